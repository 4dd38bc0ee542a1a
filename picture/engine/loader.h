// Loading a picture file of any supported kind into a CxImage: the kit's own
// codecs, icons, camera RAW through LibRaw, Photoshop documents, and AVIF,
// HEIC and WebP through external converter programs that lie beside the
// executable ("avifdec", "heif", "heift", "dwebp", "cwebp"). A converter is
// run on a copy of the source in the engine's private temporary folder; the
// picture it writes there is loaded through the kit. Every step traces its
// work, failures included, in the picture log (see work_files.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/ximage.h"

namespace picture {

// The folder the converter programs are looked for in; the executable's own
// folder unless set (tests point it at a folder of their choosing). An empty
// text restores the executable's folder.
void SetConverterFolder(const std::string& folder);
std::string ConverterFolder();

// Runs one program with `arguments` in `workingFolder` and waits at most 15
// minutes (a program still running then is ended). No result: callers judge
// by the files the program wrote. A program that cannot be started leaves the
// log line "RunCommand: CreateProcess failed ...".
void RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& workingFolder);

// The previews' entry: true when the picture then holds pixels. Decoders run
// in preview mode (smaller pictures where a converter can make them sooner).
bool LoadAnyImage(const std::wstring& path, CxImage& picture);

// An icon, made 512 x 512 pixels from its best entry.
bool LoadIcoFile(const std::wstring& path, CxImage& picture);

// Camera RAW: the embedded preview in preview mode when it is a JPEG or an
// 8-bit RGB bitmap, else the developed picture (8 bits a sample; the high
// byte of 16-bit samples).
bool raw2image(const std::wstring& path, CxImage* picture, bool preview);

// HEIC/HEIF through "heift" (preview) or "heif": first to JPEG, then to PNG.
// With `exif` the container's EXIF block is captured too. A file declaring
// more pixels than the picture's limit is not converted.
bool heif2image(const std::wstring& path, CxImage* picture, bool preview,
                std::vector<uint8_t>* exif = nullptr);

// AVIF through "avifdec" (the preview flag has no effect).
bool LoadAvif(const std::wstring& path, CxImage& picture, bool preview);

// Runs "avifdec" into a PNG in the temporary folder and sets `output` to its
// path (the caller tests whether it exists, then loads and deletes it). False
// when the source could not be copied, or declares more pixels than the
// limit (the program is then not run; `output` stays empty).
bool DecodeAvifToPng(const std::wstring& source, std::string& output);

// Runs "dwebp" (scaled to 200 pixels wide in preview mode) into a PNG in the
// temporary folder; `output` as above. False when the source could not be
// copied or declares more pixels than the limit (`output` then stays
// empty).
bool DecodeWebpToPng(const std::wstring& source, std::string& output, bool preview);

// Runs "cwebp" on a PNG and copies its output over `destination` when it made
// one. False only when the source could not be copied: whether the
// destination was written shows only in the file itself.
bool EncodeWebp(const std::wstring& pngSource, const std::wstring& destination);

// A Photoshop document as a 24-bit picture; the picture is left as it was
// when the file cannot be opened and empty when it could not be read whole.
void LoadPsd(const std::wstring& path, CxImage& picture);

}  // namespace picture
