// Value-or-error results: every fallible operation returns either its value or an
// owned English error text. Broken invariants are assertions, not results.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/check.hpp"

namespace vemora {

// An error text on its way up to the process entry.
struct Error {
  std::string message;
};

inline Error error(std::string message) {
  return Error{std::move(message)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  // This and the next constructor are implicit, so a function can return either a plain value or
  // error(...) directly.
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : data_(std::in_place_index<1>, std::move(e)) {}
  // Takes anything T can be constructed from, such as a string literal for Result<std::string>,
  // which would otherwise need two user-defined conversions in a row. T and Error themselves are
  // excluded so that they reach the constructors above.
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error>) Result(U&& value)
      : data_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    VEMORA_CHECK(ok(), "value() called on an error result");
    return std::get<0>(data_);
  }
  const T& value() const& {
    VEMORA_CHECK(ok(), "value() called on an error result");
    return std::get<0>(data_);
  }
  // Moves the value out, which is how a move-only T leaves the result. ok() stays true afterwards,
  // although the value has been moved from.
  T&& value() && {
    VEMORA_CHECK(ok(), "value() called on an error result");
    return std::get<0>(std::move(data_));
  }
  // Goes through value(), so dereferencing an error result fails the same check.
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    VEMORA_CHECK(!ok(), "error() called on a value result");
    return std::get<1>(data_).message;
  }
  Error take_error() && {
    VEMORA_CHECK(!ok(), "take_error() called on a value result");
    return std::get<1>(std::move(data_));
  }

 private:
  std::variant<T, Error> data_;
};

// A variant cannot hold void, so success is simply the default state and `return {};` reports it.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // The flag, not the text, marks failure, so an error with an empty message still counts as one.
  Result(Error e) : error_(std::move(e.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    VEMORA_CHECK(failed_, "error() called on a value result");
    return error_;
  }
  Error take_error() && {
    VEMORA_CHECK(failed_, "take_error() called on a value result");
    return Error{std::move(error_)};
  }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vemora

// Propagates the error of a Result-returning expression; otherwise yields nothing.
#define VEMORA_TRY(expr)                                                             \
  do {                                                                               \
    auto&& vemora_try_result_ = (expr);                                              \
    if (!vemora_try_result_.ok()) return std::move(vemora_try_result_).take_error(); \
  } while (0)

#define VEMORA_CONCAT_INNER_(a, b) a##b
#define VEMORA_CONCAT_(a, b) VEMORA_CONCAT_INNER_(a, b)

// Declares `lhs` from the value of a Result-returning expression, or propagates its error.
#define VEMORA_TRY_ASSIGN(lhs, expr) \
  VEMORA_TRY_ASSIGN_IMPL_(VEMORA_CONCAT_(vemora_try_tmp_, __LINE__), lhs, expr)
// Expands to several statements without a enclosing block, because a variable declared by lhs must
// outlive the macro. It therefore cannot be the unbraced body of an if or a loop. The expression
// is evaluated once, into tmp.
#define VEMORA_TRY_ASSIGN_IMPL_(tmp, lhs, expr)      \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  lhs = std::move(tmp).value()
