/*
 * Turns an engine error string into the user's message for a file that did not open, or whose
 * messages could not be collected. Compose lays out the path, the chosen explanation, the
 * not-changed line and the raw engine text as details. DescribeCollectFailure answers collection's
 * own step errors by checking whether the file still exists, and hands every other error to
 * DescribeOpenFailure.
 */
#include "window/archive_panel/open_failure.h"

#include "archive/message_collection.h"
#include "archive/pst_archive.h"
#include "platform/file_io.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace window {
namespace {

// The message for `path`: `what` is wrong with it, the file was not
// changed, and `details` (when not empty) below.
std::wstring Compose(const std::wstring& path, const KeyedText& what, const std::string& details,
                     const TextLookup& texts) {
  std::wstring text;
  // With an empty path the message starts with the explanation itself, with no blank lines before
  // it.
  if (!path.empty()) text = path + L"\r\n\r\n";
  text += texts.Get(what);
  text += L"\r\n";
  text += texts.Get(kOpenFailedUnchanged);
  if (!details.empty()) text += L"\r\n\r\n" + texts.Get(kOpenFailedDetails) + platform::Utf8ToWide(details);
  return text;
}

}  // namespace

std::wstring DescribeOpenFailure(const std::wstring& path, const std::string& engineError,
                                 const TextLookup& texts) {
  // Any error text not named below, an empty one included, reads as unreadable.
  const KeyedText* what = &kOpenFailedUnreadable;
  if (engineError == tovrin::kErrFileNotFound || engineError == tovrin::kErrPathEmpty) {
    what = &kOpenFailedNotFound;
  } else if (engineError == tovrin::kErrBadSignature) {
    what = &kOpenFailedNotArchive;
  }
  return Compose(path, *what, engineError, texts);
}

std::wstring DescribeCollectFailure(const std::wstring& path, const std::string& engineError,
                                    const TextLookup& texts) {
  for (const char* own : {tovrin::kCollectNullPath, tovrin::kCollectLibpffNotAvailable,
                          tovrin::kCollectInitializeFailed, tovrin::kCollectCannotOpen, tovrin::kCollectNoRootFolder}) {
    if (engineError != own) continue;
    // A file gone since it was opened is said to be gone.
    const bool gone = path.empty() || !platform::PathExists(platform::NarrowPath(path));
    // The engine text is dropped here (empty details), since these texts name the engine's step,
    // not what is wrong.
    return Compose(path, gone ? kOpenFailedNotFound : kOpenFailedUnreadable, std::string(), texts);
  }
  return DescribeOpenFailure(path, engineError, texts);
}

}  // namespace window
