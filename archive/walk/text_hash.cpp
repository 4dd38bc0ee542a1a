#include "archive/walk/text_hash.h"

namespace tovrin {
namespace {

bool IsSpace(unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

}  // namespace

uint64_t Fnv1a64(std::string_view text) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (const char ch : text) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001B3ULL;
  }
  return h;
}

std::string NormaliseText(std::string_view text) {
  std::string out;
  AppendNormalisedText(out, text);
  return out;
}

void AppendNormalisedText(std::string& out, std::string_view text) {
  // Room for the whole text is made once and written through a pointer:
  // normalising only ever drops bytes.
  const size_t start = out.size();
  out.resize(start + text.size());
  char* const first = out.data() + start;
  char* o = first;
  bool pendingBlank = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsSpace(c)) {
      pendingBlank = o != first;
      continue;
    }
    if (pendingBlank) {
      *o++ = ' ';
      pendingBlank = false;
    }
    *o++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : ch;
  }
  out.resize(start + static_cast<size_t>(o - first));
}

namespace {

// The FNV-1a hash of the normalised text of bytes fed one at a time: the
// hash of NormaliseText's result, without building that text.
class NormalisedHash {
 public:
  void Add(unsigned char c) {
    if (IsSpace(c)) {
      pendingBlank_ = started_;
      return;
    }
    if (pendingBlank_) {
      Mix(' ');
      pendingBlank_ = false;
    }
    Mix(c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c);
    started_ = true;
  }
  uint64_t value() const { return hash_; }

 private:
  void Mix(unsigned char c) {
    hash_ ^= c;
    hash_ *= 0x100000001B3ULL;
  }
  uint64_t hash_ = 0xCBF29CE484222325ULL;
  bool started_ = false;
  bool pendingBlank_ = false;
};

}  // namespace

uint64_t HashBodyText(std::string_view htmlBody, std::string_view plainBody) {
  NormalisedHash hash;
  if (!plainBody.empty()) {
    for (const char ch : plainBody) hash.Add(static_cast<unsigned char>(ch));
    return hash.value();
  }
  bool inTag = false;
  for (const char ch : htmlBody) {
    if (ch == '<') {
      inTag = true;
    } else if (ch == '>') {
      inTag = false;
      hash.Add(' ');
    } else if (!inTag) {
      hash.Add(static_cast<unsigned char>(ch));
    }
  }
  return hash.value();
}

}  // namespace tovrin
