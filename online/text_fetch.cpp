#include "online/text_fetch.h"

#include <cwctype>

#include "app/application.h"
#include "online/http_client.h"
#include "online/transfer_limits.h"
#include "platform/text.h"

namespace online {

namespace {

// A line read takes at most this many bytes, carriage returns not counted.
constexpr size_t kMaxLineRead = 8190;
// Of each line read, this many bytes are kept.
constexpr size_t kMaxLineKept = 4096;

// Turns the body, as it arrives in pieces, into the joined lines.
class LineAssembler {
 public:
  void Add(std::string_view piece) {
    for (char c : piece) {
      if (c == '\r') continue;
      line_ += c;
      if (c == '\n' || line_.size() == kMaxLineRead) Flush();
    }
  }

  std::wstring Finish() {
    if (!line_.empty()) Flush();
    return std::move(text_);
  }

 private:
  void Flush() {
    std::string_view line = line_;
    line = line.substr(0, line.find('\0'));
    if (line.size() > kMaxLineKept) {
      // When the cut falls inside a character, the cut moves to its lead byte,
      // so the kept bytes never end in half a character (which would read as
      // U+FFFD). Bytes that are not UTF-8 to begin with are cut where they are.
      size_t cut = kMaxLineKept;
      auto isContinuation = [&line](size_t i) { return (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80; };
      for (int back = 0; back < 3 && isContinuation(cut); ++back) --cut;
      if ((static_cast<unsigned char>(line[cut]) & 0xC0) != 0xC0) cut = kMaxLineKept;
      line = line.substr(0, cut);
    }
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    text_ += platform::Utf8ToWide(line);
    text_ += L'\n';
    line_.clear();
  }

  std::string line_;
  std::wstring text_;
};

}  // namespace

std::string TextFetchUserAgent() { return platform::WideToUtf8(app::CTamberlynApp::GetAppName()); }

std::wstring TrimWide(std::wstring_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::iswspace(static_cast<wint_t>(text[begin]))) ++begin;
  while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
  return std::wstring(text.substr(begin, end - begin));
}

std::wstring HttpGetText(const std::wstring& url) { return HttpGetText(url, TextFetchLimits{}); }

std::wstring HttpGetText(const std::wstring& url, const TextFetchLimits& limits) {
  if (!InitNetwork()) throw NetworkUnavailable();
  const std::string address = platform::WideToUtf8(url);
  const std::string agent = TextFetchUserAgent();
  HttpLimits httpLimits;
  httpLimits.totalTimeoutMs = limits.attemptTimeoutMs;
  httpLimits.maxBodyBytes = limits.maxBodyBytes;
  httpLimits.maxRedirects = kTextMaxRedirects;
  for (int attempt = 0; attempt < limits.attempts; ++attempt) {
    if (TransferCancelledOnThisThread()) break;
    LineAssembler lines;
    const HttpResult result = HttpGet(address, agent, httpLimits, [&lines](std::string_view piece) {
      lines.Add(piece);
      return true;
    });
    if (result.outcome == HttpOutcome::kNoClient) throw NetworkUnavailable();
    if (result.outcome == HttpOutcome::kDone && result.status > 0 && result.status < 400) {
      return TrimWide(lines.Finish());
    }
  }
  return {};
}

}  // namespace online
