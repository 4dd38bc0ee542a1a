// The window's per-file picture step and its Preview command, without the
// window: for one source picture the output path is built from the
// destination and the naming options, an existing output is settled by the
// caller's overwrite answer, and the picture is decoded, edited, sized and
// encoded in the output format (multi-page TIFF and GIF kept, JPEG with its
// EXIF block, WebP through the external encoder), with the source's file
// times. The Preview renders the current picture the same way into a
// temporary file and reads back what was written.
//
// Output files are written whole or not at all: everything needed from the
// source (pixels, frames, EXIF block, file times) is read first, the result
// goes to a temporary file in the output folder and is renamed over the
// output only when complete. So "Overwrite original files" never truncates a
// source, and a source that cannot be decoded leaves no file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/file_exist_prompt.h"
#include "app/settings.h"
#include "picture/ximage.h"

namespace picture {

// What the window's controls say for a run (read on the user-interface
// thread before the items start).
struct BatchOptions {
  std::wstring destination;       // the destination list's text
  std::wstring overwriteOriginal; // the text that means "next to the source" ("Overwrite original files")
  bool useFolderStructure = false;
  std::wstring formatText;        // the output format list's text, e.g. "JPG (*.jpg) JPEG Bitmap"
  // The resize page.
  int width = 1280, height = 1024;
  int widthUnit = 1, heightUnit = 1;  // 0 percent, 1 pixels, 2 KB
  bool aspect = true, switchSides = false, smartCrop = false, notSmaller = false, heightPriority = false;
};

// The size fields of the settings from the resize page, as the Preview and a
// run read them: percent flags by the unit lists, target-size mode while the
// width list is at KB (its value the size in KB).
void StoreSizeSettings(const BatchOptions& options, app::SettingsOptions& settings);

// ".html" for export type 1, ".txt" for 2, ".pdf" for any other.
std::wstring GetExportExtension(int type);
// BMP, GIF, JPEG, PNG, TIFF, TGA, PCX and WebP (ids 1 to 4, 6 to 8 and 21).
bool IsWritableFormat(int formatId);

// The output path of `source`: the destination folder (the source's own for
// "Overwrite original files", else the destination, with the source's folder
// below it when the folder structure is kept; that folder is created), then
// prefix, name, suffix and the output format's extension (the source's own,
// or the export extension for an archive, when the format text names none).
// The letter case option changes the file name only: folder names on Linux
// are case-sensitive.
std::wstring BuildOutputPath(const std::wstring& source, const BatchOptions& options,
                             const app::SettingsOptions& settings = app::theSettings);

// The format id to encode with: the one the format text names, else the
// source's own when it can be written, else JPEG.
int GetOutputFormat(const std::wstring& source, const BatchOptions& options);

// Creates the folder and every missing folder above it. True when the folder
// exists afterwards.
bool CreateDirectoryTree(const std::wstring& path);

// The new size the batch resamples to (before a smart crop), from the
// picture's size and the settings' size fields; every side at least 1.
struct BatchSize {
  int32_t width = 0, height = 0;
};
BatchSize ComputeBatchSize(uint32_t width, uint32_t height, const BatchOptions& options,
                           const app::SettingsOptions& settings);
// The same for the Preview, which turns the box to the picture's orientation
// when switch sides is on and knows no height priority.
BatchSize ComputePreviewSize(uint32_t width, uint32_t height, const BatchOptions& options,
                             const app::SettingsOptions& settings);

// Edits, size, smart crop or canvas, then the codec options and resolution,
// in place. Sets the settings' smart-crop and not-smaller flags from the page.
void ApplyImageSettings(CxImage& picture, const BatchOptions& options, app::SettingsOptions& settings);

// Converts `source` into `out`. True when `out` was written; false, with a
// picture-log line, when the source cannot be decoded (no file is left), when
// it has too many or too large frames, or when writing failed.
bool ProcessOneFile(const std::wstring& source, const std::wstring& out, const BatchOptions& options,
                    app::SettingsOptions& settings);

// One item of a run. An existing output is settled by the run's protocol
// (its prompt and sticky "all" answer): the item acts on the decision it was
// given, read under the protocol's lock, never on another item's answer.
// True when the item failed; false when it was written or skipped. An output
// path the file system cannot hold (a name over 255 bytes, a path of
// PATH_MAX bytes or more) fails the item.
bool ConvertOneItem(const std::wstring& source, const BatchOptions& options, app::SettingsOptions& settings,
                    app::FileExistProtocol& protocol);

// The Preview: the picture decoded in preview mode, edited and sized as the
// options say, written in the output format to a temporary file "Preview..."
// in the engine's private temporary folder and read back into `shown`. The
// temporary files are deleted on every path. False (and `shown` left alone)
// when the picture cannot be decoded or the result cannot be read back.
bool RenderPreview(const std::wstring& source, const BatchOptions& options, app::SettingsOptions& settings,
                   CxImage& shown);

}  // namespace picture
