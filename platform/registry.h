// The registry of the current user, kept as files. A key path such as
// L"Software\\brindlewax\\JQD" is one store file below the configuration
// folder ("brindlewax/JQD.reg"), holding typed values in a text form a person
// can read. Values keep the Windows registry's model exactly: a type number and
// raw data bytes (string values hold UTF-16LE text with its terminator), so
// callers read and write the same bytes, sizes and types as on Windows.
//
// Writes are atomic (temporary file, fsync, rename) and serialised between
// processes with flock on a lock file beside the store: each write re-reads the
// file under the lock and changes only its own value, so two processes saving
// different values at once lose neither. A store file that cannot be parsed is
// renamed aside (never overwritten), the key starts empty so the callers'
// defaults apply, and a diagnostic line says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Value types, numbered as the Windows registry numbers them.
enum class RegType : uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

struct RegValue {
  RegType type = RegType::None;
  std::string data;  // raw bytes
};

enum class RegStatus {
  Ok,        // value read
  NotFound,  // no such value
  MoreData,  // the value is larger than the caller's buffer; nothing read
};

class RegistryKey {
 public:
  // Opens the key of HKCU named by `keyPath` (components separated by
  // backslashes; a leading "Software" component is dropped from the file path).
  // With `create` the store's folder is made when missing; the store file
  // itself appears with the first value written. `*created` (when given) is set
  // to true when the key did not exist before this call. Returns nullptr when
  // the key does not exist and `create` is false, or when the path is unusable
  // (no configuration folder, a ".." component).
  static std::unique_ptr<RegistryKey> Open(std::wstring_view keyPath, bool create,
                                           bool* created = nullptr);

  // Reads one value from the snapshot taken when the key was opened (and kept
  // up to date by this object's own writes), as RegQueryValueEx does with a
  // buffer of `bufferBytes`: MoreData when the data is larger.
  RegStatus Query(std::wstring_view name, size_t bufferBytes, RegValue* out) const;

  // Typed reads: nullopt when the value is absent, of another type or of
  // another size (a DWORD is exactly 4 bytes, a QWORD 8).
  std::optional<uint32_t> QueryDword(std::wstring_view name) const;
  std::optional<uint64_t> QueryQword(std::wstring_view name) const;
  // A REG_SZ value whose data, with its terminator, fits in `bufferBytes`;
  // the text up to the first NUL.
  std::optional<std::wstring> QueryString(std::wstring_view name, size_t bufferBytes) const;
  // The same for a path: a name's bytes that are not UTF-8 stay as they were
  // stored (see path_text.h).
  std::optional<std::wstring> QueryPath(std::wstring_view name, size_t bufferBytes) const;

  // Writes one value (locked read-modify-write of the store file). False when
  // the file could not be written; the store is then unchanged.
  bool Set(std::wstring_view name, RegType type, std::string_view data);
  bool SetDword(std::wstring_view name, uint32_t value);
  bool SetQword(std::wstring_view name, uint64_t value);
  // REG_SZ: UTF-16LE text plus a two-byte terminator.
  bool SetString(std::wstring_view name, std::wstring_view text);
  bool SetPath(std::wstring_view name, std::wstring_view path);
  bool SetBinary(std::wstring_view name, std::string_view bytes);
  bool Delete(std::wstring_view name);

  // The store file's path.
  const std::string& FilePath() const;

  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

 private:
  struct Impl;
  explicit RegistryKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The store file that holds `keyPath` (for tests and diagnostics); empty when
// the path is unusable.
std::string RegistryFilePath(std::wstring_view keyPath);

}  // namespace platform
