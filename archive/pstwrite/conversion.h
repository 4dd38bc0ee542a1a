// ConvertOstToPst with its choices spelled out, for the engine's own callers
// and tests: whether the copy is full and whether it holds e-mail only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/pstwrite/conversion_types.h"
#include "platform/result.h"

namespace tovrin {

// The failure texts of ConvertOstToPst. Texts handed on from the libpff
// loader, libpff itself and the writer launcher stay as those wrote them.
inline constexpr char kConvertNullPath[] = "ConvertOstToPst: null path argument";
inline constexpr char kConvertLibpffNotAvailable[] = "ConvertOstToPst: libpff.so not available";
inline constexpr char kConvertBadSignature[] = "ConvertOstToPst: not a valid OST/PST file (bad signature).";
inline constexpr char kConvertInitializeFailed[] = "ConvertOstToPst: libpff_file_initialize failed.";
inline constexpr char kConvertCannotOpen[] = "ConvertOstToPst: cannot open source (unsupported/encrypted/corrupt).";
inline constexpr char kConvertNoRootFolder[] = "ConvertOstToPst: no root folder in source.";
inline constexpr char kConvertCannotCreateManifest[] = "ConvertOstToPst: cannot create manifest.json";
inline constexpr char kConvertCannotWriteManifest[] = "ConvertOstToPst: cannot write manifest.json";
inline constexpr char kConvertWriterFailed[] = "ConvertOstToPst: pst_writer failed";
inline constexpr char kConvertCannotFinalize[] = "ConvertOstToPst: cannot finalize output chunk";
inline constexpr char kConvertNothingToWrite[] = "ConvertOstToPst: source has no mail messages to convert.";

struct ConversionOptions {
  // Every item of every class with every property, the folder tree from the
  // store's IPM subtree, the folders beside it and the store's properties
  // (see ConvertOstToPst). Off: e-mail only, with the manifest's named
  // members alone.
  bool fullCopy = false;
  // Only e-mail items, also in a full copy (the archive of removed
  // duplicates): other items are never written, and a source without any
  // e-mail to write fails as having no mail.
  bool emailOnly = false;
  // Helper threads that write a chunk's messages where the loaded library
  // lets several threads read the file: below 0, as many as the processors
  // allow (up to three); 0, the conversion thread writes them all.
  int helpers = -1;
};

// ConvertOstToPst with `options` in place of the ones it derives.
bool ConvertOstToPstWith(const wchar_t* source, const wchar_t* output, const wchar_t* writer, const wchar_t* seed,
                         int32_t maxMessages, bool includeImages, const MessageSkipFilter* filter,
                         const ConversionOptions& options);

// What one conversion did: whether it wrote its output (else the English
// text of why not) and, after a success or a failure alike, what it left out
// and which messages the output holds.
struct Conversion {
  platform::TextStatus status;
  std::vector<LeftOutItem> leftOut;
  WrittenMessages written;
};

// ConvertOstToPstWith on the calling thread for paths that are not empty,
// answering with all it did instead of the thread's last error and lists,
// which it leaves alone. An empty writer or seed is searched for.
Conversion ConvertArchive(const std::wstring& source, const std::wstring& output, const std::wstring& writer,
                          const std::wstring& seed, int32_t maxMessages, bool includeImages,
                          const MessageSkipFilter* filter, const ConversionOptions& options);

// The options ConvertOstToPst derives: a full copy when FullCopyEnabled(),
// e-mail only without one or when `filter` is a SkipUnlessRemoved.
ConversionOptions DefaultConversionOptions(const MessageSkipFilter* filter);

}  // namespace tovrin
