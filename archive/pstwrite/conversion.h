// ConvertOstToPst with its choices spelled out, for the engine's own callers
// and tests: whether the copy is full and whether it holds e-mail only.
#pragma once

#include <cstdint>

#include "archive/pst_export.h"

namespace tovrin {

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

// The options ConvertOstToPst derives: a full copy when FullCopyEnabled(),
// e-mail only without one or when `filter` is a SkipUnlessRemoved.
ConversionOptions DefaultConversionOptions(const MessageSkipFilter* filter);

}  // namespace tovrin
