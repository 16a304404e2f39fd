#pragma once
// Errors are values: every fallible routine answers Result<T>, whose error is the
// display text that finally reaches the interface as a command's rejection.

#include <expected>
#include <string>
#include <utility>

namespace quorvane {

using ErrorText = std::string;

template <class T>
using Result = std::expected<T, ErrorText>;

using Status = std::expected<void, ErrorText>;

inline std::unexpected<ErrorText> fail(ErrorText text) { return std::unexpected(std::move(text)); }

}  // namespace quorvane

// QV_TRY(expr): evaluates a Result or Status; on error returns the error from the
// enclosing function. QV_TRY_ASSIGN(var, expr) also binds the value.
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)

#define QV_TRY(expr)                                        \
  do {                                                      \
    auto&& qv_try_result_ = (expr);                         \
    if (!qv_try_result_) return ::quorvane::fail(std::move(qv_try_result_).error()); \
  } while (false)

#define QV_TRY_ASSIGN(var, expr) QV_TRY_ASSIGN_IMPL(QV_CONCAT(qv_try_, __LINE__), var, expr)
#define QV_TRY_ASSIGN_IMPL(tmp, var, expr)                           \
  auto tmp = (expr);                                                \
  if (!tmp) return ::quorvane::fail(std::move(tmp).error());        \
  var = std::move(*tmp)
