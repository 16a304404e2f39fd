/*
 * Checks an id's length and bytes and, on refusal, builds an error that starts with the caller's
 * code and quotes the id through shown_value.
 */
#include "api/articles/short_ids.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/error_texts.hpp"

namespace quorvane::api::articles {

Status check_short_id(std::string_view id, std::string_view code, std::string_view noun) {
  const bool has_control = std::any_of(id.begin(), id.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20;
    // the cast keeps ids with non-ASCII letters valid.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (!id.empty() && id.size() <= longest_short_id && !has_control) return {};
  return fail(fmt::format("{}: {} (a {} has 1 to {} bytes and no control characters)", code,
                          shown_value(id), noun, longest_short_id));
}

}  // namespace quorvane::api::articles
