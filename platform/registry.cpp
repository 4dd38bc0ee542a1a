#include "platform/file_io.h"
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/format.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace platform {
namespace {

// The store file's text form, one value per line:
//   "name"=sz:"text"            REG_SZ holding valid UTF-16 text and one terminator
//   "name"=dword:0000002a       REG_DWORD of exactly 4 bytes
//   "name"=qword:000000000000002a  REG_QWORD of exactly 8 bytes
//   "name"=hex(3):00,01,ff      any type (decimal number) as its raw bytes
// Quoted texts are UTF-8 with \\ \" \n \r \t \xHH and \uHHHH escapes. Blank
// lines and lines starting with ';' are ignored; anything else that does not
// parse makes the whole file damaged.
constexpr char kHeader[] = "; Tamberlyn settings store (registry values), format 1\n";
constexpr char kStoreExtension[] = ".reg";
constexpr char kLockSuffix[] = ".lock";
constexpr char kTempSuffix[] = ".tmp-XXXXXX";
constexpr char kDamagedSuffix[] = ".damaged-";
constexpr char kDamagedDiagnostic[] = "settings.store.damaged";

// A settings store holds a few dozen small values; anything this large is not
// one of ours, and reading it whole must not exhaust memory. Writes that would
// grow the file past it are refused so that the store never damages itself.
constexpr size_t kMaxStoreBytes = 16u << 20;

// Set-aside names get "-2", "-3"... when one from the same second exists; the
// bound only keeps a broken file system from looping forever.
constexpr int kMaxAsideAttempts = 1000;

struct Entry {
  std::wstring name;
  RegValue value;
};
using Values = std::vector<Entry>;

Values::iterator FindEntry(Values& values, std::wstring_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it->name == name) return it;
  }
  return values.end();
}

// True when every character is a Unicode scalar value, so that the text
// survives the trip through UTF-8 in the file unchanged.
bool IsRepresentable(std::wstring_view text) {
  return Utf8ToWide(WideToUtf8(text)) == text;
}

// ---- Writing the text form ------------------------------------------------

void AppendQuoted(std::string& out, std::wstring_view text) {
  out += '"';
  for (wchar_t ch : text) {
    const auto c = static_cast<char32_t>(ch);
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        // C0, DEL and C1 controls would break lines or hide in an editor.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += FormatText("\\x%02x", static_cast<unsigned>(c));
        } else {
          out += WideToUtf8(std::wstring_view(&ch, 1));
        }
    }
  }
  out += '"';
}

// The text of a REG_SZ value when its bytes are exactly what writing that text
// back produces (valid UTF-16LE, one terminator, no other NUL); nullopt when
// only the raw form keeps every byte.
std::optional<std::wstring> CanonicalSzText(const std::string& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  const std::string_view payload(data.data(), data.size() - 2);
  if (data[data.size() - 2] != '\0' || data[data.size() - 1] != '\0') return std::nullopt;
  for (size_t i = 0; i < payload.size(); i += 2) {
    if (payload[i] == '\0' && payload[i + 1] == '\0') return std::nullopt;
  }
  std::wstring text = Utf16LeToWide(payload);
  if (WideToUtf16Le(text) != payload) return std::nullopt;  // unpaired surrogate
  return text;
}

uint64_t LittleEndian(const std::string& data) {
  uint64_t v = 0;
  for (size_t i = data.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(data[i]);
  return v;
}

std::string LittleEndianBytes(uint64_t v, size_t count) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

void AppendValue(std::string& out, const RegValue& value) {
  const auto type = static_cast<uint32_t>(value.type);
  if (value.type == RegType::Sz) {
    if (std::optional<std::wstring> text = CanonicalSzText(value.data)) {
      out += "sz:";
      AppendQuoted(out, *text);
      return;
    }
  } else if (value.type == RegType::Dword && value.data.size() == 4) {
    out += FormatText("dword:%08llx", static_cast<unsigned long long>(LittleEndian(value.data)));
    return;
  } else if (value.type == RegType::Qword && value.data.size() == 8) {
    out += FormatText("qword:%016llx", static_cast<unsigned long long>(LittleEndian(value.data)));
    return;
  }
  out += FormatText("hex(%u):", type);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < value.data.size(); ++i) {
    const auto b = static_cast<unsigned char>(value.data[i]);
    if (i != 0) out += ',';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
}

std::string Serialize(const Values& values) {
  std::string out = kHeader;
  for (const Entry& e : values) {
    AppendQuoted(out, e.name);
    out += '=';
    AppendValue(out, e.value);
    out += '\n';
  }
  return out;
}

// ---- Parsing the text form ------------------------------------------------

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `count` hex digits at `pos`; false when they are not there.
bool ReadHex(std::string_view line, size_t& pos, size_t count, uint64_t* out) {
  if (line.size() - pos < count) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    const int d = HexDigit(line[pos + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  pos += count;
  *out = v;
  return true;
}

bool ConsumeLiteral(std::string_view line, size_t& pos, std::string_view literal) {
  if (line.substr(pos, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

// Parses a quoted text starting at `pos` (the opening quote); false when it is
// malformed, unterminated, holds a raw control character or invalid UTF-8.
bool ParseQuoted(std::string_view line, size_t& pos, std::wstring* out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  std::wstring text;
  size_t runStart = pos;
  auto flushRun = [&](size_t end) {
    const std::string_view run = line.substr(runStart, end - runStart);
    const std::wstring wide = Utf8ToWide(run);
    if (WideToUtf8(wide) != run) return false;  // invalid UTF-8 became U+FFFD
    text += wide;
    return true;
  };
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == '"') {
      if (!flushRun(pos)) return false;
      ++pos;
      *out = std::move(text);
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (c != '\\') {
      ++pos;
      continue;
    }
    if (!flushRun(pos)) return false;
    if (++pos >= line.size()) return false;
    const char e = line[pos++];
    uint64_t code = 0;
    switch (e) {
      case '\\': text += L'\\'; break;
      case '"': text += L'"'; break;
      case 'n': text += L'\n'; break;
      case 'r': text += L'\r'; break;
      case 't': text += L'\t'; break;
      case 'x':
        if (!ReadHex(line, pos, 2, &code)) return false;
        text += static_cast<wchar_t>(code);
        break;
      case 'u':
        if (!ReadHex(line, pos, 4, &code)) return false;
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        text += static_cast<wchar_t>(code);
        break;
      default:
        return false;
    }
    runStart = pos;
  }
  return false;  // no closing quote
}

bool ParseValue(std::string_view line, size_t pos, RegValue* out) {
  uint64_t number = 0;
  if (ConsumeLiteral(line, pos, "sz:")) {
    std::wstring text;
    if (!ParseQuoted(line, pos, &text) || pos != line.size()) return false;
    if (text.find(L'\0') != std::wstring::npos) return false;
    out->type = RegType::Sz;
    out->data = WideToUtf16Le(text) + std::string(2, '\0');
    return true;
  }
  if (ConsumeLiteral(line, pos, "dword:")) {
    if (!ReadHex(line, pos, 8, &number) || pos != line.size()) return false;
    out->type = RegType::Dword;
    out->data = LittleEndianBytes(number, 4);
    return true;
  }
  if (ConsumeLiteral(line, pos, "qword:")) {
    if (!ReadHex(line, pos, 16, &number) || pos != line.size()) return false;
    out->type = RegType::Qword;
    out->data = LittleEndianBytes(number, 8);
    return true;
  }
  if (!ConsumeLiteral(line, pos, "hex(")) return false;
  const size_t digitsStart = pos;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && number <= UINT32_MAX) {
    number = number * 10 + static_cast<uint64_t>(line[pos++] - '0');
  }
  if (pos == digitsStart || number > UINT32_MAX) return false;
  if (!ConsumeLiteral(line, pos, "):")) return false;
  std::string data;
  while (pos < line.size()) {
    if (!data.empty() && !ConsumeLiteral(line, pos, ",")) return false;
    uint64_t byte = 0;
    if (!ReadHex(line, pos, 2, &byte)) return false;
    data += static_cast<char>(byte);
  }
  out->type = static_cast<RegType>(number);
  out->data = std::move(data);
  return true;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// False when any line does not parse, a name repeats, or the last line lacks
// its newline (a file cut short mid-line could otherwise still parse: a hex
// list cut after a comma pair, say).
bool Parse(std::string_view text, Values* out) {
  Values values;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (IsBlank(line) || line.front() == ';') continue;
    Entry entry;
    size_t pos = 0;
    if (!ParseQuoted(line, pos, &entry.name)) return false;
    if (!ConsumeLiteral(line, pos, "=")) return false;
    if (!ParseValue(line, pos, &entry.value)) return false;
    if (FindEntry(values, entry.name) != values.end()) return false;
    values.push_back(std::move(entry));
  }
  *out = std::move(values);
  return true;
}

// ---- Files ----------------------------------------------------------------

template <typename F>
auto Retry(F call) {
  decltype(call()) r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and reports whether the close succeeded (a delayed write error can
  // surface only here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

enum class ReadState {
  Ok,       // parsed
  Missing,  // no store file
  Damaged,  // present but not a store we can read (garbage, too large, not a file)
  Failed,   // could not be read at all (permissions, I/O error); leave it alone
};

ReadState ReadStore(const std::string& path, Values* values) {
  // O_NONBLOCK: a FIFO or device under the store's name must not block the
  // open; fstat then shows it is no store.
  Fd fd(Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!fd.valid()) return errno == ENOENT ? ReadState::Missing : ReadState::Failed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadState::Failed;
  if (!S_ISREG(st.st_mode)) return ReadState::Damaged;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = Retry([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) return ReadState::Failed;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxStoreBytes) return ReadState::Damaged;
  }
  return Parse(text, values) ? ReadState::Ok : ReadState::Damaged;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: every writer holds the exclusive
  // lock while setting aside, so checking first cannot race with ours.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Renames a damaged store to "<path>.damaged-YYYYMMDD-HHMMSS[-N]", never over
// an existing file, and says so. Call with the exclusive lock held. False when
// it could not be moved (the damaged file then stays where it is, and writes
// must fail rather than replace it).
bool SetAsideDamaged(const std::string& path) {
  const time_t now = ::time(nullptr);
  struct tm local {};
  char stamp[32] = "00000000-000000";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + kDamagedSuffix + stamp;
  for (int n = 1; n <= kMaxAsideAttempts; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (RenameNoReplace(path, aside)) {
      ReportDiagnostic(kDamagedDiagnostic, FormatText("file=%s kept=%s", path.c_str(), aside.c_str()));
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// The flock on "<store>.lock". Opened per operation: flock belongs to the open
// file description, so a descriptor shared between threads would let both
// believe they hold the lock.
class StoreLock {
 public:
  // False when the lock file cannot be opened or locked.
  bool Acquire(const std::string& lockPath, int operation) {
    if (!fd_.valid()) {
      fd_.Reset(Retry([&] { return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }));
      if (!fd_.valid()) return false;
    }
    return Retry([&] { return ::flock(fd_.get(), operation); }) == 0;
  }

 private:
  Fd fd_;
};

// Replaces the store with `text` atomically: temporary file beside it, fsync,
// rename, fsync of the folder. False (and the store untouched) on any failure
// before the rename.
bool ReplaceStore(const std::string& path, const std::string& folder, const std::string& text) {
  std::string temp = path + kTempSuffix;
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (!fd.valid()) return false;
  const bool written = platform::WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  if (!fd.Close() || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename is what makes the new file durable under its name. Once it has
  // happened the store holds the new values for every reader, so a failed
  // folder sync cannot be undone and is not reported as a failed write.
  Fd dir(Retry([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (dir.valid()) ::fsync(dir.get());
  return true;
}

struct StorePaths {
  std::string folder;
  std::string file;
};

std::optional<StorePaths> ResolvePaths(std::wstring_view keyPath) {
  std::vector<std::wstring_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = keyPath.find(L'\\', start);
    parts.push_back(keyPath.substr(start, end == std::wstring_view::npos ? end : end - start));
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  auto isSoftware = [](std::wstring_view p) {
    constexpr std::wstring_view kSoftware = L"software";
    if (p.size() != kSoftware.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      wchar_t c = p[i];
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
      if (c != kSoftware[i]) return false;
    }
    return true;
  };
  if (isSoftware(parts.front())) parts.erase(parts.begin());
  if (parts.empty()) return std::nullopt;
  for (std::wstring_view p : parts) {
    if (p.empty() || p == L"." || p == L".." || p.find(L'/') != std::wstring_view::npos ||
        p.find(L'\0') != std::wstring_view::npos || !IsRepresentable(p)) {
      return std::nullopt;
    }
  }
  std::string folder = ConfigFolder();
  if (folder.empty()) return std::nullopt;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (size_t i = 0; i + 1 < parts.size(); ++i) folder += "/" + WideToUtf8(parts[i]);
  StorePaths paths;
  paths.file = folder + "/" + WideToUtf8(parts.back()) + kStoreExtension;
  paths.folder = std::move(folder);
  return paths;
}

}  // namespace

struct RegistryKey::Impl {
  StorePaths paths;
  std::string lockPath;
  Values values;  // the snapshot Query reads

  enum class LoadResult {
    Ok,      // `*out` holds the store's values (empty when missing or set aside)
    Stuck,   // damaged and could not be set aside: it must not be overwritten
    Failed,  // not readable, or the lock could not be had
  };

  // Reads the store under `lock` (held shared or exclusive). A damaged store is
  // set aside under the exclusive lock (upgrading a shared one) and reads as
  // empty. `*existed` tells whether a store file was there.
  LoadResult Load(StoreLock& lock, bool exclusive, Values* out, bool* existed) const {
    ReadState state = ReadStore(paths.file, out);
    *existed = state != ReadState::Missing;
    if (state == ReadState::Damaged && !exclusive) {
      // Another process may have replaced or set it aside while we waited.
      if (!lock.Acquire(lockPath, LOCK_EX)) return LoadResult::Failed;
      state = ReadStore(paths.file, out);
    }
    switch (state) {
      case ReadState::Ok:
        return LoadResult::Ok;
      case ReadState::Missing:
        out->clear();
        return LoadResult::Ok;
      case ReadState::Damaged:
        out->clear();
        return SetAsideDamaged(paths.file) ? LoadResult::Ok : LoadResult::Stuck;
      case ReadState::Failed:
        break;
    }
    return LoadResult::Failed;
  }

  // Locked read-modify-write: `change` edits the freshly read values and
  // answers whether the file must be rewritten. False when nothing was stored.
  template <typename Change>
  bool Update(Change change) {
    StoreLock lock;
    if (!lock.Acquire(lockPath, LOCK_EX)) return false;
    Values current;
    bool existed = false;
    if (Load(lock, true, &current, &existed) != LoadResult::Ok) return false;
    if (change(current)) {
      const std::string text = Serialize(current);
      if (text.size() > kMaxStoreBytes) return false;
      if (!ReplaceStore(paths.file, paths.folder, text)) return false;
    }
    values = std::move(current);
    return true;
  }
};

RegistryKey::RegistryKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryKey::~RegistryKey() = default;

std::string RegistryFilePath(std::wstring_view keyPath) {
  std::optional<StorePaths> paths = ResolvePaths(keyPath);
  return paths ? paths->file : std::string();
}

std::unique_ptr<RegistryKey> RegistryKey::Open(std::wstring_view keyPath, bool create, bool* created) {
  std::optional<StorePaths> paths = ResolvePaths(keyPath);
  if (!paths) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->paths = std::move(*paths);
  impl->lockPath = impl->paths.file + kLockSuffix;
  if (create) {
    if (!EnsureFolder(impl->paths.folder)) return nullptr;
  } else {
    // Checked before locking so that probing a missing key leaves no lock file.
    struct stat st {};
    if (::lstat(impl->paths.file.c_str(), &st) != 0) return nullptr;
  }
  StoreLock lock;
  if (!lock.Acquire(impl->lockPath, LOCK_SH)) return nullptr;
  bool existed = false;
  // A damaged store that could not be moved still opens (empty) so that the
  // callers' defaults apply; its writes fail until it is moved. An unreadable
  // one is refused as an access error would be.
  if (impl->Load(lock, false, &impl->values, &existed) == Impl::LoadResult::Failed) return nullptr;
  if (!existed && !create) return nullptr;
  if (created != nullptr) *created = !existed;
  return std::unique_ptr<RegistryKey>(new RegistryKey(std::move(impl)));
}

RegStatus RegistryKey::Query(std::wstring_view name, size_t bufferBytes, RegValue* out) const {
  auto it = FindEntry(impl_->values, name);
  if (it == impl_->values.end()) return RegStatus::NotFound;
  if (it->value.data.size() > bufferBytes) return RegStatus::MoreData;
  if (out != nullptr) *out = it->value;
  return RegStatus::Ok;
}

std::optional<uint32_t> RegistryKey::QueryDword(std::wstring_view name) const {
  RegValue v;
  if (Query(name, 4, &v) != RegStatus::Ok || v.type != RegType::Dword || v.data.size() != 4) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(LittleEndian(v.data));
}

std::optional<uint64_t> RegistryKey::QueryQword(std::wstring_view name) const {
  RegValue v;
  if (Query(name, 8, &v) != RegStatus::Ok || v.type != RegType::Qword || v.data.size() != 8) {
    return std::nullopt;
  }
  return LittleEndian(v.data);
}

std::optional<std::wstring> RegistryKey::QueryString(std::wstring_view name, size_t bufferBytes) const {
  RegValue v;
  if (Query(name, bufferBytes, &v) != RegStatus::Ok) return std::nullopt;
  if (v.type != RegType::Sz && v.type != RegType::ExpandSz) return std::nullopt;
  const std::wstring text = Utf16LeToWide(v.data);
  return text.substr(0, text.find(L'\0'));
}

std::optional<std::wstring> RegistryKey::QueryPath(std::wstring_view name, size_t bufferBytes) const {
  RegValue v;
  if (Query(name, bufferBytes, &v) != RegStatus::Ok) return std::nullopt;
  if (v.type != RegType::Sz && v.type != RegType::ExpandSz) return std::nullopt;
  const std::wstring path = Utf16LeToPath(v.data);
  return path.substr(0, path.find(L'\0'));
}

bool RegistryKey::Set(std::wstring_view name, RegType type, std::string_view data) {
  if (!IsRepresentable(name)) return false;
  return impl_->Update([&](Values& values) {
    auto it = FindEntry(values, name);
    if (it == values.end()) {
      values.push_back(Entry{std::wstring(name), RegValue{}});
      it = values.end() - 1;
    }
    it->value.type = type;
    it->value.data.assign(data);
    return true;
  });
}

bool RegistryKey::SetDword(std::wstring_view name, uint32_t value) {
  return Set(name, RegType::Dword, LittleEndianBytes(value, 4));
}

bool RegistryKey::SetQword(std::wstring_view name, uint64_t value) {
  return Set(name, RegType::Qword, LittleEndianBytes(value, 8));
}

bool RegistryKey::SetString(std::wstring_view name, std::wstring_view text) {
  return Set(name, RegType::Sz, WideToUtf16Le(text) + std::string(2, '\0'));
}

bool RegistryKey::SetPath(std::wstring_view name, std::wstring_view path) {
  return Set(name, RegType::Sz, PathToUtf16Le(path) + std::string(2, '\0'));
}

bool RegistryKey::SetBinary(std::wstring_view name, std::string_view bytes) {
  return Set(name, RegType::Binary, bytes);
}

bool RegistryKey::Delete(std::wstring_view name) {
  return impl_->Update([&](Values& values) {
    auto it = FindEntry(values, name);
    if (it == values.end()) return false;
    values.erase(it);
    return true;
  });
}

const std::string& RegistryKey::FilePath() const { return impl_->paths.file; }

}  // namespace platform
