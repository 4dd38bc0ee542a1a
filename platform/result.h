// A value or the error that kept it from being made, returned together: how
// each layer's calls answer at its face (the format core with its Status,
// the archive sources and the engines with an English text). C++20 has no
// std::expected; this is the part of it the program uses.
//
// A value converts to a result of its own accord. An error does so only when
// its type cannot be mistaken for a value: a text error is always written
// Fail(text), since a string literal would otherwise turn into a value of a
// result of bool. Result<void, E> is the answer of a call that gives nothing
// but may fail.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// An error on its way into a result.
template <typename E>
struct Failure {
  E error;
};

template <typename E>
Failure<std::decay_t<E>> Fail(E&& error) {
  return {std::forward<E>(error)};
}
inline Failure<std::string> Fail(const char* text) { return {std::string(text)}; }

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: a value reads as its result
  template <typename F>
    requires std::is_constructible_v<E, F>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT
  Result(E error)  // NOLINT: an error of its own type needs no marking
    requires(std::is_class_v<E> && !std::is_constructible_v<E, const char*> && !std::is_same_v<E, T>)
      : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only for an ok() result.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only for a failed result.
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename F>
    requires std::is_constructible_v<E, F>
  Result(Failure<F> failure) : error_(std::move(failure.error)), failed_(true) {}  // NOLINT
  Result(E error)  // NOLINT
    requires(std::is_class_v<E> && !std::is_constructible_v<E, const char*>)
      : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Only for a failed result.
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

// A call that gives nothing but may fail with an English text.
using TextStatus = Result<void, std::string>;

}  // namespace platform
