// How the format core's layers (ndb/, ltp/, messaging/) report failure to
// their callers: every public call that can fail answers with a Status or a
// Result<T> (the program's one result template with a Status for its error),
// never with an exception. An error has a kind, which tells the
// caller what to do about it, and a text naming what was wrong.
//
// Success costs no allocation: the error lives behind a pointer that stays
// null, so results can be returned on every block write and node read.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/result.h"

namespace pstformat {

// kIo: the file could not be opened, read or written (worth retrying);
// kNoSpace: a file could not be written because its drive (or the user's
// quota on it) is full; not worth retrying until room is made;
// kBadInput: the caller asked for something the format cannot hold;
// kDamaged: the file's content is damaged or not one this code reads;
// kInternal: a fault of this code.
// A kDamaged error may also say that the damage is a loop: a structure that
// reaches a part of itself again (a tree naming itself, an ancestor or
// another parent's child; values claiming the same sub-node or bytes).
// Whoever reads the file on after us must not follow it, so the mark travels
// with the error wherever its text goes and is never read back from the text.
enum class ErrorKind { kIo, kNoSpace, kBadInput, kDamaged, kInternal };

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(ErrorKind kind, std::string text, bool loop = false)
      : error_(std::make_unique<Error>(Error{kind, std::move(text), loop})) {}
  Status(const Status& other) : error_(other.error_ ? std::make_unique<Error>(*other.error_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other) error_ = other.error_ ? std::make_unique<Error>(*other.error_) : nullptr;
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  // kInternal for a success, which has no kind.
  ErrorKind kind() const { return error_ ? error_->kind : ErrorKind::kInternal; }
  // Empty for a success.
  const std::string& text() const {
    static const std::string kNone;
    return error_ ? error_->text : kNone;
  }
  // Whether the error is damage that loops (see ErrorKind); false for a
  // success.
  bool loops() const { return error_ && error_->loop; }
  // The same error with `prefix` before its text (what was being read).
  Status Within(const std::string& prefix) const {
    return ok() ? Status() : Status(error_->kind, prefix + error_->text, error_->loop);
  }

 private:
  struct Error {
    ErrorKind kind;
    std::string text;
    bool loop;
  };
  std::unique_ptr<Error> error_;
};

inline Status IoError(std::string text) { return Status(ErrorKind::kIo, std::move(text)); }
inline Status BadInput(std::string text) { return Status(ErrorKind::kBadInput, std::move(text)); }
inline Status Damaged(std::string text) { return Status(ErrorKind::kDamaged, std::move(text)); }
inline Status LoopDamage(std::string text) { return Status(ErrorKind::kDamaged, std::move(text), true); }
inline Status InternalError(std::string text) { return Status(ErrorKind::kInternal, std::move(text)); }

// A value, or the error that kept it from being made.
template <typename T>
using Result = platform::Result<T, Status>;

}  // namespace pstformat
