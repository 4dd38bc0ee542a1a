// How failures travel inside a layer of the format core, and inside the
// writer program above it. Each layer throws PstError within itself and
// turns it into a Status or Result at its public calls (Guard); callers that
// keep exceptions of their own turn an error back with OrThrow. Each kind
// maps to one documented exit code of the writer: an input/output failure is
// worth retrying, bad input is the caller's mistake, a damaged file read as
// the seed is one the writer cannot start from.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "pstformat/status.h"

namespace pstformat {

class PstError : public std::runtime_error {
 public:
  PstError(ErrorKind kind, const std::string& what, bool loop = false)
      : std::runtime_error(what), kind_(kind), loop_(loop) {}
  explicit PstError(const Status& s) : std::runtime_error(s.text()), kind_(s.kind()), loop_(s.loops()) {}
  ErrorKind kind() const { return kind_; }
  // Whether the damage loops (Status::loops).
  bool loops() const { return loop_; }

 private:
  ErrorKind kind_;
  bool loop_;
};

// Convenience constructors that read like the failure they report.
[[noreturn]] inline void ThrowIo(const std::string& what) { throw PstError(ErrorKind::kIo, what); }
[[noreturn]] inline void ThrowDamaged(const std::string& what) { throw PstError(ErrorKind::kDamaged, what); }
[[noreturn]] inline void ThrowLoopDamage(const std::string& what) { throw PstError(ErrorKind::kDamaged, what, true); }
[[noreturn]] inline void ThrowBadInput(const std::string& what) { throw PstError(ErrorKind::kBadInput, what); }
[[noreturn]] inline void ThrowInternal(const std::string& what) { throw PstError(ErrorKind::kInternal, what); }

inline Status StatusOf(const PstError& e) { return Status(e.kind(), e.what(), e.loops()); }

inline void OrThrow(const Status& s) {
  if (!s.ok()) throw PstError(s);
}
template <typename T>
T OrThrow(Result<T>&& r) {
  if (!r.ok()) throw PstError(r.error());
  return std::move(r).value();
}

// Runs `work` (which throws PstError on failure) and answers with its
// outcome: a Status for work that gives nothing or a Status of its own,
// else a Result of its value.
template <typename F>
auto Guard(F&& work) {
  using T = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<T>) {
    try {
      work();
      return Status();
    } catch (const PstError& e) {
      return StatusOf(e);
    }
  } else if constexpr (std::is_same_v<T, Status>) {
    try {
      return work();
    } catch (const PstError& e) {
      return StatusOf(e);
    }
  } else {
    try {
      return Result<T>(work());
    } catch (const PstError& e) {
      return Result<T>(StatusOf(e));
    }
  }
}

}  // namespace pstformat
