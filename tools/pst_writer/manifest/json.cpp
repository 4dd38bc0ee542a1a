#include "tools/pst_writer/manifest/json.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <utility>

namespace pstformat {

const JsonValue* JsonValue::Find(std::string_view name) const {
  const JsonValue* found = nullptr;
  for (const auto& [k, v] : members) {
    if (k == name) found = &v;
  }
  return found;
}

namespace {
// The largest block a parse on this thread gave back, for the next parse to
// start in: messages are parsed one after another, and a block of fresh
// memory for each was a page fault or more on every message.
thread_local JsonArena::Block spareBlock;
}  // namespace

JsonArena::~JsonArena() {
  for (Block& b : blocks_) {
    if (b.size > spareBlock.size && b.size <= kLargestBlock) spareBlock = std::move(b);
  }
}

void* JsonArena::Take(size_t bytes, size_t align) {
  const size_t skip = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (next_ == nullptr || skip + bytes > left_) {
    if (blocks_.empty() && spareBlock.size >= bytes + align) {
      blocks_.push_back(std::move(spareBlock));
      spareBlock = Block{};
    } else {
      // Blocks grow as a parse does, so a large tree takes few of them.
      const size_t size = std::max(nextBlock_, bytes + align);
      blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(size), size});
      nextBlock_ = std::min(nextBlock_ * 2, kLargestBlock);
    }
    next_ = blocks_.back().bytes.get();
    left_ = blocks_.back().size;
    return Take(bytes, align);
  }
  std::byte* at = next_ + skip;
  next_ = at + bytes;
  left_ -= skip + bytes;
  return at;
}

const char* JsonKindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return "a boolean";
    case JsonValue::Kind::kNumber:
      return "a number";
    case JsonValue::Kind::kString:
      return "a string";
    case JsonValue::Kind::kArray:
      return "an array";
    case JsonValue::Kind::kObject:
      return "an object";
  }
  return "a value";
}

namespace {

// The bytes of a 64-byte block that are a quote, a backslash, an opening
// and a closing bracket, one bit each (bit i for byte i).
struct BlockBits {
  uint64_t quote = 0, backslash = 0, open = 0, close = 0;
};

// Blocks classified 16 bytes at a time (every x86-64 processor can), or
// byte by byte elsewhere.
struct NarrowBlocks {
  static BlockBits Classify(const char* p) {
    BlockBits b;
#ifdef __SSE2__
    // '[' and ']' are '{' and '}' with the 0x20 bit clear, and no other
    // byte becomes either with that bit set: one comparison finds both.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), open = _mm_set1_epi8('{'),
                  close = _mm_set1_epi8('}'), caseBit = _mm_set1_epi8(0x20);
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i folded = _mm_or_si128(v, caseBit);
      const int at = 16 * k;
      b.quote |= Bits(_mm_cmpeq_epi8(v, quote)) << at;
      b.backslash |= Bits(_mm_cmpeq_epi8(v, backslash)) << at;
      b.open |= Bits(_mm_cmpeq_epi8(folded, open)) << at;
      b.close |= Bits(_mm_cmpeq_epi8(folded, close)) << at;
    }
#else
    for (int i = 0; i < 64; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      switch (p[i]) {
        case '"': b.quote |= bit; break;
        case '\\': b.backslash |= bit; break;
        case '{': case '[': b.open |= bit; break;
        case '}': case ']': b.close |= bit; break;
        default: break;
      }
    }
#endif
    return b;
  }
#ifdef __SSE2__
  static uint64_t Bits(__m128i hit) { return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))); }
#endif
  static int Count(uint64_t x) {
#ifdef __POPCNT__
    return __builtin_popcountll(x);
#else
    // Without the instruction the builtin is a call, once per block.
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
  }
};

#if defined(__x86_64__) && defined(__GNUC__)
// 32 bytes at a time and the population count in one instruction, where
// the processor has them (most do): the first pass runs before any helper
// starts, so its every instruction is the run's.
struct WideBlocks {
  __attribute__((target("avx2"))) static BlockBits Classify(const char* p) {
    BlockBits b;
    const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\'), open = _mm256_set1_epi8('{'),
                  close = _mm256_set1_epi8('}'), caseBit = _mm256_set1_epi8(0x20);
    for (int k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      const __m256i folded = _mm256_or_si256(v, caseBit);
      const int at = 32 * k;
      b.quote |= Bits(_mm256_cmpeq_epi8(v, quote)) << at;
      b.backslash |= Bits(_mm256_cmpeq_epi8(v, backslash)) << at;
      b.open |= Bits(_mm256_cmpeq_epi8(folded, open)) << at;
      b.close |= Bits(_mm256_cmpeq_epi8(folded, close)) << at;
    }
    return b;
  }
  __attribute__((target("avx2"))) static uint64_t Bits(__m256i hit) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hit)));
  }
  __attribute__((target("popcnt"))) static int Count(uint64_t x) { return __builtin_popcountll(x); }
};
#endif

// The bytes of a block that a backslash escapes (bit i for byte i): the
// byte after each run of backslashes of odd length. `carry` is 1 when the
// block's first byte is escaped by the block before, and learns whether
// the next block's is. In valid JSON backslashes stand only in strings.
uint64_t EscapedBytes(uint64_t backslash, uint64_t& carry) {
  constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
  if (backslash == 0) return std::exchange(carry, 0);
  // A backslash escaped by the block before escapes nothing.
  const uint64_t starts = backslash & ~carry;
  // Subtracting each run of backslashes from the odd bits with the run
  // moved one byte up borrows through the run: with the odd bits flipped
  // back, each backslash that escapes and each byte escaped are the set
  // bits that are not a backslash of the run's other parity.
  const uint64_t codes = (((starts << 1) | kOddBits) - starts) ^ kOddBits;
  const uint64_t escaped = codes ^ (backslash | carry);
  carry = (codes & backslash) >> 63;
  return escaped;
}

// Where a scan for the end of an element stands between blocks.
struct BlockScan {
  long limit = 0;  // open brackets allowed, with a value inside
  long open = 0;
  bool inString = false;
  uint64_t escapedNext = 0;  // 1: the next block starts with an escaped byte
};

// Scans the whole 64-byte blocks of `t` from `at` for the end of the
// element that starts there: past its closing bracket when found, else 0,
// with `at` at the first byte not scanned and `scan.open` at `scan.limit`
// when it nests too deep.
template <typename Blocks>
size_t ScanBlocksWith(const char* t, size_t n, size_t& at, BlockScan& scan) {
  for (; at + 64 <= n; at += 64) {
    const BlockBits b = Blocks::Classify(t + at);
    // Inside a string from each opening quote up to its closing one.
    uint64_t in = b.quote & ~EscapedBytes(b.backslash, scan.escapedNext);
    in ^= in << 1;
    in ^= in << 2;
    in ^= in << 4;
    in ^= in << 8;
    in ^= in << 16;
    in ^= in << 32;
    if (scan.inString) in = ~in;
    scan.inString = (in >> 63) != 0;
    const uint64_t opens = b.open & ~in, closes = b.close & ~in;
    if ((opens | closes) == 0) continue;
    const long up = Blocks::Count(opens), down = Blocks::Count(closes);
    if (scan.open - down > 0 && scan.open + up < scan.limit) {
      scan.open += up - down;
      continue;
    }
    for (uint64_t m = opens | closes; m != 0; m &= m - 1) {
      const uint64_t bit = m & (~m + 1);
      if (opens & bit) {
        if (++scan.open >= scan.limit) return 0;
      } else if (--scan.open == 0) {
        return at + static_cast<size_t>(__builtin_ctzll(bit)) + 1;
      }
    }
  }
  return 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Everything the scan calls is compiled into it for the wider instructions.
__attribute__((target("avx2,popcnt"), flatten)) size_t ScanBlocksWide(const char* t, size_t n, size_t& at,
                                                                     BlockScan& scan) {
  return ScanBlocksWith<WideBlocks>(t, n, at, scan);
}
#endif

size_t ScanBlocks(const char* t, size_t n, size_t& at, BlockScan& scan) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  if (wide) return ScanBlocksWide(t, n, at, scan);
#endif
  return ScanBlocksWith<NarrowBlocks>(t, n, at, scan);
}

class Parser {
 public:
  Parser(std::string_view t, int maxDepth, const std::vector<std::string>* deferMembers, JsonParse& out,
         const std::function<void(size_t)>* passed = nullptr, bool delimitOnly = false)
      : t_(t),
        maxDepth_(maxDepth),
        deferMembers_(deferMembers),
        passed_(passed),
        delimitOnly_(delimitOnly),
        unescaped_(&out.unescaped),
        arena_(&out.arena) {
    // A list for every depth a value may have, made once for the thread:
    // the list of a depth is then found without a check of its size, and
    // none moves while a value deeper down is read.
    const auto depths = static_cast<size_t>(std::max(maxDepth, 0)) + 2;
    if (itemScratch_.size() < depths) itemScratch_.resize(depths);
    if (memberScratch_.size() < depths) memberScratch_.resize(depths);
  }

  bool Parse(JsonValue& out) {
    // A byte-order mark is not JSON, but editors add one; it carries no meaning.
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    SkipSpace();
    if (!Value(out, 0)) return false;
    SkipSpace();
    if (pos_ != t_.size()) return Fail("unexpected text after the JSON value");
    return true;
  }
  bool ParseAt(size_t offset, JsonValue& out) {
    pos_ = offset;
    return Value(out, 0);
  }
  std::string error;
  size_t deferredCount = 0;
  void ExpectUsual(const JsonPairShape* shape) {
    if (shape == nullptr) return;
    head_ = Word16(shape->Head());
    middle_ = Word16(shape->Middle());
    usual_ = head_.size > 0 && middle_.size > 0;
  }

 private:
  // A word of up to 16 bytes, compared with the text 16 bytes at a time.
  struct Word16 {
    Word16() = default;
    explicit Word16(const std::string& w) {
      if (w.size() > 16) return;
      unsigned char b[16] = {}, m[16] = {};
      std::memcpy(b, w.data(), w.size());
      std::memset(m, 0xFF, w.size());
      std::memcpy(bytes, b, 16);
      std::memcpy(mask, m, 16);
      size = w.size();
    }
    // `p` has 16 bytes to read.
    bool At(const char* p) const {
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      return (((a ^ bytes[0]) & mask[0]) | ((b ^ bytes[1]) & mask[1])) == 0;
    }
    uint64_t bytes[2] = {}, mask[2] = {};
    size_t size = 0;
  };
  // True, past it, when the value at pos_ is an object of the usual shape:
  // valid JSON, as the general check would find it; `e` learns the sizes of
  // its number and text. Else pos_ stays. The text's last bytes are left to
  // the general check.
  bool UsualShape(JsonDeferred& e) {
    const char* t = t_.data();
    const size_t n = t_.size();
    size_t at = pos_;
    if (n - at < 48 || !head_.At(t + at)) return false;
    at += head_.size;
    const size_t digits = at;
    at = DigitRunEnd(t_, at);
    // A whole number as JSON has it: no leading zero before other digits.
    if (at == digits || (t[digits] == '0' && at > digits + 1)) return false;
    if (n - at < 16 || !middle_.At(t + at)) return false;
    const size_t text = at + middle_.size;
    const size_t end = PlainRunEnd(text);
    if (end + 1 >= n || t[end] != '"' || t[end + 1] != '}') return false;
    if (at - digits > UINT32_MAX || end - text > UINT32_MAX) return false;
    e.numberSize = static_cast<uint32_t>(at - digits);
    e.textSize = static_cast<uint32_t>(end - text);
    pos_ = end + 2;
    return true;
  }
  bool Fail(const std::string& what) {
    if (error.empty()) error = what + " at byte " + std::to_string(pos_);
    return false;
  }
  void SkipSpace() {
    // Manifests are mostly written without blanks between tokens: anything
    // above the space character ends the run at once.
    while (pos_ < t_.size() && static_cast<unsigned char>(t_[pos_]) <= ' ' &&
           (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (t_.substr(pos_, n) != word) return Fail("invalid literal");
    pos_ += n;
    return true;
  }
  bool Value(JsonValue& v, int depth) {
    if (depth > maxDepth_) return Fail("nesting too deep");
    v.offset = pos_;
    if (pos_ >= t_.size()) return Fail("unexpected end of text");
    char c = t_[pos_];
    switch (c) {
      case '{':
        return Object(v, depth);
      case '[':
        return Array(v, depth);
      case '"':
        v.kind = JsonValue::Kind::kString;
        return StringValue(v.text);
      case 't':
        v.kind = JsonValue::Kind::kBool;
        v.boolean = true;
        return Literal("true");
      case 'f':
        v.kind = JsonValue::Kind::kBool;
        return Literal("false");
      case 'n':
        v.kind = JsonValue::Kind::kNull;
        return Literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Number(&v);
        return Fail("unexpected character");
    }
  }
  // Checks one value as Value does, keeping nothing: the elements of a
  // deferred array are read again one at a time when they are needed, so
  // building them here would only be thrown away.
  bool Skip(int depth) {
    if (depth > maxDepth_) return Fail("nesting too deep");
    if (pos_ >= t_.size()) return Fail("unexpected end of text");
    const char c = t_[pos_];
    switch (c) {
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        ++pos_;
        SkipSpace();
        if (pos_ < t_.size() && t_[pos_] == close) {
          ++pos_;
          return true;
        }
        for (;;) {
          SkipSpace();
          if (c == '{') {
            if (pos_ >= t_.size() || t_[pos_] != '"') return Fail("member name expected");
            if (!String(nullptr)) return false;
            SkipSpace();
            if (pos_ >= t_.size() || t_[pos_] != ':') return Fail("':' expected");
            ++pos_;
            SkipSpace();
          }
          if (!Skip(depth + 1)) return false;
          SkipSpace();
          if (pos_ < t_.size() && t_[pos_] == ',') {
            ++pos_;
            continue;
          }
          if (pos_ < t_.size() && t_[pos_] == close) {
            ++pos_;
            return true;
          }
          return Fail(c == '{' ? "',' or '}' expected" : "',' or ']' expected");
        }
      }
      case '"':
        return String(nullptr);
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Number(nullptr);
        return Fail("unexpected character");
    }
  }
  // Finds the end of the object or array at pos_ (an element at `depth`) by
  // its strings and brackets alone, 64 bytes at a time: a text that is valid
  // there ends where a check would find it ending; one that is not may pass.
  // False, with pos_ where it was, when the text ends first or it nests
  // deeper than a check would allow: Skip then says what is wrong.
  bool Delimit(int depth) {
    const size_t n = t_.size();
    const char* t = t_.data();
    BlockScan scan;
    scan.limit = static_cast<long>(maxDepth_) - depth;
    size_t i = pos_;
    if (const size_t end = ScanBlocks(t, n, i, scan)) {
      pos_ = end;
      return true;
    }
    if (scan.open >= scan.limit) return false;
    // The last bytes, one at a time.
    bool escaped = scan.escapedNext != 0;
    for (; i < n; ++i) {
      const char c = t[i];
      if (escaped) {
        escaped = false;
      } else if (scan.inString) {
        if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          scan.inString = false;
        }
      } else if (c == '"') {
        scan.inString = true;
      } else if (c == '{' || c == '[') {
        if (++scan.open >= scan.limit) return false;
      } else if ((c == '}' || c == ']') && --scan.open <= 0) {
        pos_ = i + 1;
        return true;
      }
    }
    return false;
  }
  bool Digits() {
    const size_t end = DigitRunEnd(t_, pos_);
    if (end == pos_) return Fail("digit expected");
    pos_ = end;
    return true;
  }
  // `v` null: the number is checked, not kept.
  bool Number(JsonValue* v) {
    size_t start = pos_;
    if (t_[pos_] == '-') ++pos_;
    if (pos_ < t_.size() && t_[pos_] == '0') {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    if (pos_ < t_.size() && t_[pos_] == '.') {
      ++pos_;
      if (!Digits()) return false;
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (!Digits()) return false;
    }
    if (v != nullptr) {
      v->kind = JsonValue::Kind::kNumber;
      v->text = t_.substr(start, pos_ - start);
    }
    return true;
  }
  // Where the run of bytes from `from` that need no attention inside a
  // string ends: at a quote, a backslash, a control character or the end.
  // Eight bytes are looked at a time.
  size_t PlainRunEnd(size_t from) const {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    size_t at = from;
#ifdef __SSE2__
    // Sixteen at a time where the machine has the instructions: bodies and
    // base64 values are most of a manifest's bytes.
    const __m128i quotes = _mm_set1_epi8('"'), slashes = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    for (; at + 16 <= t_.size(); at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_.data() + at));
      // A byte is below 0x20 when the larger of it and 0x1F is 0x1F.
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quotes), _mm_cmpeq_epi8(v, slashes)),
                                       _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; at + 8 <= t_.size(); at += 8) {
      uint64_t w;
      std::memcpy(&w, t_.data() + at, 8);
      const uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
      // A byte is flagged when it is zero in `quote` or `slash`, or below 0x20.
      const uint64_t flagged = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
      if ((flagged & kHighs) != 0) break;
    }
    while (at < t_.size()) {
      const unsigned char d = static_cast<unsigned char>(t_[at]);
      if (d == '"' || d == '\\' || d < 0x20) break;
      ++at;
    }
    return at;
  }
  bool Hex4(uint32_t& out) {
    if (pos_ + 4 > t_.size()) return Fail("short \\u escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = t_[pos_++];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return Fail("bad hexadecimal digit in \\u escape");
      }
      out = out * 16 + d;
    }
    return true;
  }
  static void PutUtf8(std::string* out, uint32_t cp) {
    if (out == nullptr) return;
    std::string& s = *out;
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // A string value: a view into the text when it holds no escape, else its
  // unescaped copy, kept with the parse.
  bool StringValue(std::string_view& out) {
    const size_t start = pos_ + 1;
    const size_t end = PlainRunEnd(start);
    if (end < t_.size() && t_[end] == '"') {
      out = t_.substr(start, end - start);
      pos_ = end + 1;
      return true;
    }
    std::string& copy = unescaped_->emplace_front();
    if (!String(&copy)) return false;
    out = copy;
    return true;
  }
  // `out` null: the string is checked, not kept.
  bool String(std::string* out) {
    ++pos_;  // opening quote
    if (out != nullptr) out->clear();
    while (pos_ < t_.size()) {
      unsigned char c = static_cast<unsigned char>(t_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("control character inside a string");
      if (c != '\\') {
        // Copy the whole run of plain bytes at once: bodies and base64
        // values are long, and most of a manifest.
        const size_t end = PlainRunEnd(pos_ + 1);
        if (out != nullptr) out->append(t_.data() + pos_, end - pos_);
        pos_ = end;
        continue;
      }
      if (++pos_ >= t_.size()) break;
      char e = t_[pos_++];
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && t_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            uint32_t lo = 0;
            if (!Hex4(lo)) return false;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;  // the next escape stands on its own
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate cannot be text
          }
          PutUtf8(out, cp);
          break;
        }
        default:
          return Fail("invalid escape");
      }
      if (plain != 0 && out != nullptr) *out += plain;
    }
    return Fail("unterminated string");
  }
  // The elements of the open array or object at `depth` are gathered in a
  // vector kept for that depth, then copied into the parse's arena in one
  // piece of their exact size. Kept for the thread, since a manifest is
  // parsed message by message.
  template <typename T>
  static std::vector<T>& Scratch(std::vector<std::vector<T>>& all, int depth) {
    return all[static_cast<size_t>(depth)];
  }
  template <typename T>
  JsonList<T> Keep(std::vector<T>& gathered) {
    T* kept = arena_->Allocate<T>(gathered.size());
    std::uninitialized_copy(gathered.begin(), gathered.end(), kept);
    JsonList<T> list(kept, gathered.size());
    gathered.clear();
    return list;
  }
  bool Array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::kArray;
    ++pos_;
    SkipSpace();
    if (pos_ < t_.size() && t_[pos_] == ']') {
      ++pos_;
      return true;
    }
    std::vector<JsonValue>& items = Scratch(itemScratch_, depth);
    items.clear();
    for (;;) {
      SkipSpace();
      if (deferring_ == depth) {
        JsonDeferred element{pos_};
        const bool container = pos_ < t_.size() && (t_[pos_] == '{' || t_[pos_] == '[');
        const bool usual = usual_ && depth + 2 <= maxDepth_ && UsualShape(element);
        if (usual_ && !usual) {
          // Parsed as any value, and at once: it would only be parsed again.
          // Nothing in it is deferred, so the list of offsets stays this one's.
          const std::vector<std::string>* saved = deferMembers_;
          deferMembers_ = nullptr;
          const bool ok = Value(items.emplace_back(), depth + 1);
          deferMembers_ = saved;
          if (!ok) return false;
        } else if (!usual && !(delimitOnly_ && container && Delimit(depth + 1)) && !Skip(depth + 1)) {
          return false;
        }
        deferredScratch_.push_back(element);
        ++deferredCount;
        if (passed_ && *passed_) (*passed_)(pos_);
      } else {
        // The element lives in the scratch vector of its depth (deeper
        // levels use their own), whose buffer never moves while it is read.
        if (!Value(items.emplace_back(), depth + 1)) return false;
      }
      SkipSpace();
      if (pos_ < t_.size() && t_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < t_.size() && t_[pos_] == ']') {
        ++pos_;
        if (deferring_ == depth) {
          v.deferredItems = Keep(deferredScratch_);
          if (usual_) v.items = Keep(items);
        } else {
          v.items = Keep(items);
        }
        return true;
      }
      return Fail("',' or ']' expected");
    }
  }
  // An array whose elements are checked but kept only as their offsets, to
  // be parsed again one at a time.
  bool DeferredArray(JsonValue& v, int depth) {
    v.offset = pos_;
    // No deferred array is read inside the elements of another (they are
    // skipped, or parsed without deferring): one list serves them all.
    deferredScratch_.clear();
    const int saved = deferring_;
    deferring_ = depth;
    const bool ok = Array(v, depth);
    deferring_ = saved;
    return ok;
  }
  bool Object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::kObject;
    ++pos_;
    SkipSpace();
    if (pos_ < t_.size() && t_[pos_] == '}') {
      ++pos_;
      return true;
    }
    std::vector<std::pair<std::string_view, JsonValue>>& members = Scratch(memberScratch_, depth);
    members.clear();
    for (;;) {
      SkipSpace();
      if (pos_ >= t_.size() || t_[pos_] != '"') return Fail("member name expected");
      std::string_view name;
      if (!StringValue(name)) return false;
      SkipSpace();
      if (pos_ >= t_.size() || t_[pos_] != ':') return Fail("':' expected");
      ++pos_;
      SkipSpace();
      const bool defer = deferMembers_ && pos_ < t_.size() && t_[pos_] == '[' &&
                         std::find(deferMembers_->begin(), deferMembers_->end(), name) != deferMembers_->end();
      JsonValue& member = members.emplace_back(name, JsonValue{}).second;
      if (defer ? !DeferredArray(member, depth + 1) : !Value(member, depth + 1)) return false;
      SkipSpace();
      if (pos_ < t_.size() && t_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < t_.size() && t_[pos_] == '}') {
        ++pos_;
        v.members = Keep(members);
        return true;
      }
      return Fail("',' or '}' expected");
    }
  }

  std::string_view t_;
  size_t pos_ = 0;
  int maxDepth_;
  const std::vector<std::string>* deferMembers_;
  const std::function<void(size_t)>* passed_;
  int deferring_ = -1;  // depth of the array whose elements are deferred
  bool usual_ = false;  // deferred elements of the usual shape are checked by it
  Word16 head_, middle_;
  bool delimitOnly_ = false;
  std::forward_list<std::string>* unescaped_;
  JsonArena* arena_;
  // The offsets of the deferred array being read, kept for the thread as
  // the lists above are: every message has a few of them.
  static thread_local std::vector<JsonDeferred> deferredScratch_;
  static thread_local std::vector<std::vector<JsonValue>> itemScratch_;
  static thread_local std::vector<std::vector<std::pair<std::string_view, JsonValue>>> memberScratch_;
};

thread_local std::vector<JsonDeferred> Parser::deferredScratch_;
thread_local std::vector<std::vector<JsonValue>> Parser::itemScratch_;
thread_local std::vector<std::vector<std::pair<std::string_view, JsonValue>>> Parser::memberScratch_;

}  // namespace

JsonParse ParseJsonAt(std::string_view text, size_t offset, int maxDepth,
                      const std::vector<std::string>* deferMembers, const JsonPairShape* usual) {
  JsonParse out;
  Parser p(text, maxDepth, deferMembers, out);
  p.ExpectUsual(usual);
  if (!p.ParseAt(offset, out.value)) {
    out.error = p.error;
    out.value = JsonValue{};
  }
  return out;
}

JsonParse ParseJson(std::string_view text, int maxDepth, const std::vector<std::string>& deferMembers,
                    const std::function<void(size_t)>& passed, bool delimitOnly) {
  JsonParse out;
  Parser p(text, maxDepth, &deferMembers, out, &passed, delimitOnly);
  if (!p.Parse(out.value)) {
    out.error = p.error;
    out.value = JsonValue{};
  }
  out.deferredCount = p.deferredCount;
  return out;
}

}  // namespace pstformat
