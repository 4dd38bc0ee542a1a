/*
 * Builds the support mailto address from the looked-up texts, percent-encodes it as UTF-8, and
 * hands it to xdg-open as a detached process.
 */
#include "window/frame/shell_commands.h"

#include <cstdio>
#include <string_view>

#include "platform/process.h"
#include "platform/text.h"

namespace window {

std::wstring BuildFeedbackAddress(const TextLookup& texts) {
  std::wstring address = L"mailto:" + texts.Get(L"SUPPORT_EMAIL") + L"?Subject=\"" + texts.Get(L"APP_NAME") +
                         L" - support request\"";
  // The cut counts wide characters before encoding, so the encoded form can exceed 255 bytes.
  if (address.size() > 255) address.resize(255);
  return address;
}

std::string EncodeMailtoAddress(const std::wstring& address) {
  const std::string utf8 = platform::WideToUtf8(address);
  std::string out;
  for (unsigned char c : utf8) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~:@?=&+,;/!*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      // Two upper-case hex digits: a blank (0x20) becomes "%20". The four-byte buffer holds "%",
      // two digits and the NUL.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

void OpenFeedbackMail(const TextLookup& texts) {
  platform::StartDetached({"xdg-open", EncodeMailtoAddress(BuildFeedbackAddress(texts))});
}

}  // namespace window
