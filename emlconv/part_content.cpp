#include "emlconv/part_content.h"

#include <fcntl.h>
#include <unistd.h>


#include "emlconv/text_decoders.h"
#include "platform/file_io.h"

namespace emlconv {
namespace {

// Large enough that the system calls do not count, small enough that a
// chunk's decoded bytes never matter beside the message.
constexpr size_t kChunk = 1 << 20;

// Where a quoted-printable chunk may end without cutting an escape or a
// soft line break in two: after the last LF of the window; on a line longer
// than the window, where neither of the two bytes before the cut is "="
// (an escape reaches two bytes ahead, no further).
size_t QuotedPrintableCut(std::string_view text, size_t limit) {
  if (limit >= text.size()) return text.size();
  const size_t lf = text.rfind('\n', limit - 1);
  if (lf != std::string_view::npos) return lf + 1;
  size_t cut = limit;
  while (cut >= 2 && (text[cut - 1] == '=' || text[cut - 2] == '=')) --cut;
  if (cut >= 2) return cut;
  const size_t next = text.find('\n', limit);
  return next == std::string_view::npos ? text.size() : next + 1;
}

}  // namespace

PartContent::PartContent(std::string decoded) : held_(std::make_shared<const std::string>(std::move(decoded))) {
  encoded_ = *held_;
}

std::string PartContent::Decoded() const {
  switch (coding_) {
    case TransferCoding::kBase64: return DecodeBase64(encoded_);
    case TransferCoding::kQuotedPrintable: return DecodeQuotedPrintable(encoded_);
    case TransferCoding::kUuencode: return DecodeUuencode(encoded_);
    case TransferCoding::kIdentity: break;
  }
  return std::string(encoded_);
}

bool PartContent::DecodesEmpty() const {
  switch (coding_) {
    case TransferCoding::kBase64: {
      // Two alphabet values before the first "=" make a byte.
      int values = 0;
      for (const char c : encoded_) {
        if (c == '=') break;
        if (IsBase64Value(c) && ++values == 2) return false;
      }
      return true;
    }
    case TransferCoding::kQuotedPrintable:
      // Only soft line breaks ("=" before CR or LF) decode to nothing.
      for (size_t i = 0; i < encoded_.size(); ++i) {
        if (encoded_[i] != '=') return false;
        if (encoded_.find_first_not_of(" \t", i + 1) == std::string_view::npos) return true;
        const char next = encoded_[i + 1];
        if (next == '\r') {
          i += (i + 2 < encoded_.size() && encoded_[i + 2] == '\n') ? 2 : 1;
        } else if (next == '\n') {
          i += 1;
        } else {
          return false;
        }
      }
      return true;
    case TransferCoding::kUuencode: return DecodeUuencode(encoded_).empty();
    case TransferCoding::kIdentity: break;
  }
  return encoded_.empty();
}

bool PartContent::WriteDecoded(const std::string& path) const {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  std::string chunk;
  switch (coding_) {
    case TransferCoding::kIdentity: ok = platform::WriteAll(fd, encoded_); break;
    case TransferCoding::kUuencode: ok = platform::WriteAll(fd, DecodeUuencode(encoded_)); break;
    case TransferCoding::kBase64: {
      Base64Decoder decoder;
      for (size_t at = 0; ok && at < encoded_.size(); at += kChunk) {
        chunk.clear();
        decoder.Feed(encoded_.substr(at, kChunk), chunk);
        ok = platform::WriteAll(fd, chunk);
      }
      chunk.clear();
      decoder.Finish(chunk);
      ok = ok && platform::WriteAll(fd, chunk);
      break;
    }
    case TransferCoding::kQuotedPrintable: {
      std::string_view rest = encoded_;
      while (ok && !rest.empty()) {
        const size_t cut = QuotedPrintableCut(rest, kChunk);
        ok = platform::WriteAll(fd, DecodeQuotedPrintable(rest.substr(0, cut)));
        rest.remove_prefix(cut);
      }
      break;
    }
  }
  return close(fd) == 0 && ok;
}

}  // namespace emlconv
