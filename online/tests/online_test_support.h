// Small helpers of the online services' tests.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/maker_config.h"
#include "online/http_client.h"
#include "platform/text.h"

namespace onlinetest {

inline std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Trusts the test CA while it lives.
class ScopedTestCa {
 public:
  explicit ScopedTestCa(const std::string& caFile) { online::SetCaFileForTesting(caFile); }
  ~ScopedTestCa() { online::SetCaFileForTesting({}); }
  ScopedTestCa(const ScopedTestCa&) = delete;
  ScopedTestCa& operator=(const ScopedTestCa&) = delete;
};

// Points one of the maker's servers elsewhere while it lives.
class ScopedMakerValue {
 public:
  ScopedMakerValue(app::MakerValue value, const std::string& text)
      : value_(value), old_(app::GetMakerConfig().Get(value)) {
    app::SetMakerValueForTesting(value, platform::Utf8ToWide(text));
  }
  ~ScopedMakerValue() { app::SetMakerValueForTesting(value_, old_); }
  ScopedMakerValue(const ScopedMakerValue&) = delete;
  ScopedMakerValue& operator=(const ScopedMakerValue&) = delete;

 private:
  app::MakerValue value_;
  std::wstring old_;
};

// Loopback requests never go through a proxy the machine may have set.
inline const bool kNoProxyForLoopback = [] {
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  return true;
}();

}  // namespace onlinetest
