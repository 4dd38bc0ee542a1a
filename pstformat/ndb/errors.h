// How failures travel inside the writer. Each kind maps to one documented exit
// code in main(): an input/output failure is worth retrying, bad input is the
// caller's mistake, a bad seed is a file this program cannot start from.
#pragma once

#include <stdexcept>
#include <string>

namespace pstw {

enum class ErrorKind { kIo, kBadInput, kBadSeed, kInternal };

class PstError : public std::runtime_error {
 public:
  PstError(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// Convenience constructors that read like the failure they report.
[[noreturn]] inline void ThrowIo(const std::string& what) { throw PstError(ErrorKind::kIo, what); }
[[noreturn]] inline void ThrowBadSeed(const std::string& what) { throw PstError(ErrorKind::kBadSeed, what); }
[[noreturn]] inline void ThrowBadInput(const std::string& what) { throw PstError(ErrorKind::kBadInput, what); }
[[noreturn]] inline void ThrowInternal(const std::string& what) { throw PstError(ErrorKind::kInternal, what); }

}  // namespace pstw
