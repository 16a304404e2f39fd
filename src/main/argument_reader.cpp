/*
 * Finds a command's argument in a call and words the rejections when that fails. A call holds
 * either JSON arguments or a raw byte body, and may also carry byte lists already read from its
 * text; read_argument tries those first for a byte list, then the JSON member. Lookups hand out
 * the call's own data so that large values can be moved, which is why they take the call by
 * mutable reference.
 */
#include "main/argument_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "json/value.hpp"
#include "support/base64.hpp"

namespace quorvane {

ErrorText command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

// The text names the key before the command, the reverse of the parameter order.
ErrorText invalid_arguments_text(std::string_view command, std::string_view key,
                                 std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

ErrorText missing_key_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

ErrorText bytes_payload_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

Result<json::Value*> find_argument(CommandCall& call, std::string_view command,
                                   std::string_view key) {
  // Null when the call holds something other than a JSON value, which is the bytes-payload case.
  auto* arguments = std::get_if<json::Value>(&call.arguments);
  if (arguments == nullptr) {
    return fail(invalid_arguments_text(command, key, bytes_payload_detail(command, key)));
  }
  // Arguments such as null or an array count as having no keys, so an optional argument reads as
  // none and a required one fails as missing.
  if (!arguments->is_object()) return nullptr;
  auto& members = arguments->as_object();
  auto found = members.find(key);
  if (found == members.end()) return nullptr;
  // Points into the call itself: the reader may move the value out, and the pointer holds only
  // while the object's members stay in place.
  return &found->second;
}

std::optional<std::vector<std::uint8_t>> take_read_bytes(CommandCall& call, std::string_view key) {
  auto& read = call.byte_arguments;
  auto found =
      std::find_if(read.begin(), read.end(), [&](const auto& entry) { return entry.first == key; });
  if (found == read.end()) return std::nullopt;
  // Moved out before the erase, which destroys or overwrites the entry.
  auto bytes = std::move(found->second);
  read.erase(found);
  return bytes;
}

std::optional<std::vector<std::uint8_t>> fast_byte_list(const json::Value& member) {
  if (!member.is_array()) return std::nullopt;
  const auto& elements = member.as_array();
  std::vector<std::uint8_t> bytes;
  // An empty array gives an empty list, which is a result and not the same as none.
  bytes.reserve(elements.size());
  for (const auto& element : elements) {
    if (!element.is_number()) return std::nullopt;
    // as_u64 gives none for negative and floating numbers, so -1 and `5.0` are refused here and
    // 256 by the range test, while 255 passes.
    auto value = element.as_number().as_u64();
    if (!value || *value > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*value));
  }
  return bytes;
}

Result<std::vector<std::uint8_t>> base64_byte_list(std::string_view text, std::string_view command,
                                                   std::string_view key) {
  // On failure the text is quoted by its first 64 characters at most, so a payload of megabytes
  // does not land whole in the error.
  auto decoded = base64_decode(text);
  // A text that is not base64 is refused as the list reader refuses any
  // other text, so the caller sees one wording whichever form it sent.
  if (!decoded)
    return fail(invalid_arguments_text(
        command, key,
        fmt::format("invalid type: string {}, expected a sequence", json::quote_for_error(text))));
  return std::vector<std::uint8_t>(decoded->begin(), decoded->end());
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// type added without a name. The return after it serves only a value outside the enumeration.
std::string_view argument_type_name(ArgumentType type) {
  using T = ArgumentType;
  switch (type) {
    case T::text:
      return "text";
    case T::integer:
      return "integer";
    case T::unsigned_8:
      return "integer (8-bit unsigned)";
    case T::boolean:
      return "boolean";
    case T::json_value:
      return "JSON value";
    case T::optional_text:
      return "optional text";
    case T::optional_integer:
      return "optional integer";
    case T::optional_i32:
      return "optional integer (32-bit signed)";
    case T::optional_u32:
      return "optional integer (32-bit unsigned)";
    case T::optional_boolean:
      return "optional boolean";
    case T::optional_json_value:
      return "optional JSON value";
    case T::optional_text_map:
      return "optional map of texts";
    case T::text_list:
      return "list of texts";
    case T::integer_list:
      return "list of integers";
    case T::byte_list:
      return "list of bytes";
    case T::json_value_list:
      return "list of JSON values";
    case T::template_list:
      return "list of InternalTemplate";
    case T::article:
      return "Article";
    case T::blog_data:
      return "BlogData";
    case T::config:
      return "Config";
    case T::project_metadata:
      return "ProjectMetadata";
    case T::delete_project_options:
      return "DeleteProjectOptions";
    case T::image_crop_params:
      return "ImageCropParams";
    case T::image_resize_params:
      return "ImageResizeParams";
  }
  return "unknown";
}

}  // namespace quorvane
