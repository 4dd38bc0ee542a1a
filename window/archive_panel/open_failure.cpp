#include "window/archive_panel/open_failure.h"

#include "archive/pst_archive.h"
#include "platform/text.h"

namespace window {

std::wstring DescribeOpenFailure(const std::wstring& path, const std::string& engineError,
                                 const TextLookup& texts) {
  const KeyedText* what = &kOpenFailedUnreadable;
  if (engineError == tovrin::kErrFileNotFound || engineError == tovrin::kErrPathEmpty) {
    what = &kOpenFailedNotFound;
  } else if (engineError == tovrin::kErrBadSignature) {
    what = &kOpenFailedNotArchive;
  }
  std::wstring text;
  if (!path.empty()) text = path + L"\r\n\r\n";
  text += texts.Get(*what);
  text += L"\r\n";
  text += texts.Get(kOpenFailedUnchanged);
  if (!engineError.empty()) text += L"\r\n\r\n" + texts.Get(kOpenFailedDetails) + platform::Utf8ToWide(engineError);
  return text;
}

}  // namespace window
