#pragma once
// Reading one command argument from a call, and the two rejection texts that
// the command machinery itself produces.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/argument_types.hpp"
#include "main/command_call.hpp"
#include "records/records.hpp"
#include "support/result.hpp"

namespace quorvane {

// "Command {name} not found": the rejection of a name that is not in the table.
ErrorText command_not_found_text(std::string_view name);

// "invalid args `{key}` for command `{command}`: {detail}".
ErrorText invalid_arguments_text(std::string_view command, std::string_view key,
                                 std::string_view detail);

ErrorText missing_key_detail(std::string_view command, std::string_view key);
ErrorText bytes_payload_detail(std::string_view command, std::string_view key);

// The member under `key` of the call's arguments, or nullptr when the key is
// absent or the arguments are no JSON object. Fails with the bytes-payload
// rejection when the call carries a raw byte body.
Result<json::Value*> find_argument(CommandCall& call, std::string_view command,
                                   std::string_view key);

// The bytes of the byte list `key` that the call's text was read into, moved
// out of the call; none when the key was not read as bytes.
std::optional<std::vector<std::uint8_t>> take_read_bytes(CommandCall& call, std::string_view key);

// The bytes of a JSON array of integers from 0 to 255, or none when an
// element is anything else (the record reader then words the error).
std::optional<std::vector<std::uint8_t>> fast_byte_list(const json::Value& member);

// The bytes of a byte-list argument sent as base64 text, the compact form (a
// list of numbers takes about four times the bytes to send and far more to
// read); any other text fails with the invalid-arguments text and the
// reader's own detail for a text where a sequence belongs.
Result<std::vector<std::uint8_t>> base64_byte_list(std::string_view text, std::string_view command,
                                                   std::string_view key);

// Reads the argument `key` of `command` as `type`. An optional type answers
// none for an absent key or null; every other type fails on an absent key
// with the missing-key detail and on a value of the wrong kind or range with
// the record reader's text. Every failure is the whole invalid-arguments text.
//
// A text or JSON value is moved out of the call's arguments rather than
// copied (a page's HTML may be megabytes): each key is read once per call.
template <ArgumentType type>
Result<ArgumentValue<type>> read_argument(CommandCall& call, std::string_view command,
                                          std::string_view key) {
  using Value = ArgumentValue<type>;
  if constexpr (type == ArgumentType::byte_list) {
    if (auto bytes = take_read_bytes(call, key)) return std::move(*bytes);
  }
  QV_TRY_ASSIGN(json::Value * found, find_argument(call, command, key));
  if (found == nullptr) {
    if constexpr (is_optional_argument<Value>) return Value();
    return fail(invalid_arguments_text(command, key, missing_key_detail(command, key)));
  }
  json::Value& member = *found;
  if constexpr (type == ArgumentType::text || type == ArgumentType::optional_text) {
    if (member.is_string()) return Value(std::move(member.as_string()));
  } else if constexpr (type == ArgumentType::json_value) {
    return std::exchange(member, json::Value());
  } else if constexpr (type == ArgumentType::byte_list) {
    if (member.is_string()) {
      QV_TRY_ASSIGN(auto bytes, base64_byte_list(member.as_string(), command, key));
      member = json::Value();
      return bytes;
    }
    if (auto bytes = fast_byte_list(member)) return std::move(*bytes);
  } else if constexpr (type == ArgumentType::article) {
    Result<Value> article = records::read_article_argument(member);
    if (!article) return fail(invalid_arguments_text(command, key, article.error()));
    return article;
  }
  // Null for a required kind other than a JSON value is refused by the reader itself.
  Result<Value> value = records::read_field<Value>(member);
  if (!value) return fail(invalid_arguments_text(command, key, value.error()));
  return value;
}

}  // namespace quorvane
