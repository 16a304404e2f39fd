/*
 * Ties each argument type of the command table to the C++ type it is read into, at compile time.
 * The enumerator is a template argument: ArgumentValue looks up its traits to give read_argument
 * its return type, and is_optional_argument then decides from that type whether an absent key is
 * an answer or a failure.
 */
#pragma once
// The argument types of the command table and the C++ type each is read into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "records/records.hpp"

namespace quorvane {

// A new enumerator also needs a row in the list below and a case in argument_type_name.
enum class ArgumentType : std::uint8_t {
  text,
  integer,
  unsigned_8,
  boolean,
  json_value,
  optional_text,
  optional_integer,
  optional_i32,
  optional_u32,
  optional_boolean,
  optional_json_value,
  optional_text_map,
  text_list,
  integer_list,
  byte_list,
  json_value_list,
  template_list,
  article,
  blog_data,
  config,
  project_metadata,
  delete_project_options,
  image_crop_params,
  image_resize_params,
};

// The type's name as the command rows write it ("text", "optional integer
// (32-bit signed)", "list of InternalTemplate", "BlogData" ...).
std::string_view argument_type_name(ArgumentType type);

// Declared without a body, so using an enumerator that has no row below fails to compile.
template <ArgumentType>
struct ArgumentTraits;

// A comma between template arguments, as in std::map<K, V>, would split cpp_type into two macro
// arguments; such a type needs an alias.
#define QV_ARGUMENT_TYPE(type_name, cpp_type)      \
  template <>                                      \
  struct ArgumentTraits<ArgumentType::type_name> { \
    using Type = cpp_type;                         \
  };

QV_ARGUMENT_TYPE(text, std::string)
QV_ARGUMENT_TYPE(integer, std::int64_t)
QV_ARGUMENT_TYPE(unsigned_8, std::uint8_t)
QV_ARGUMENT_TYPE(boolean, bool)
QV_ARGUMENT_TYPE(json_value, json::Value)
QV_ARGUMENT_TYPE(optional_text, std::optional<std::string>)
QV_ARGUMENT_TYPE(optional_integer, std::optional<std::int64_t>)
QV_ARGUMENT_TYPE(optional_i32, std::optional<std::int32_t>)
QV_ARGUMENT_TYPE(optional_u32, std::optional<std::uint32_t>)
QV_ARGUMENT_TYPE(optional_boolean, std::optional<bool>)
QV_ARGUMENT_TYPE(optional_json_value, std::optional<json::Value>)
QV_ARGUMENT_TYPE(optional_text_map, std::optional<records::TextMap>)
QV_ARGUMENT_TYPE(text_list, std::vector<std::string>)
QV_ARGUMENT_TYPE(integer_list, std::vector<std::int64_t>)
QV_ARGUMENT_TYPE(byte_list, std::vector<std::uint8_t>)
QV_ARGUMENT_TYPE(json_value_list, std::vector<json::Value>)
QV_ARGUMENT_TYPE(template_list, std::vector<records::InternalTemplate>)
QV_ARGUMENT_TYPE(article, records::Article)
QV_ARGUMENT_TYPE(blog_data, records::BlogData)
QV_ARGUMENT_TYPE(config, records::Config)
QV_ARGUMENT_TYPE(project_metadata, records::ProjectMetadata)
QV_ARGUMENT_TYPE(delete_project_options, records::DeleteProjectOptions)
QV_ARGUMENT_TYPE(image_crop_params, records::ImageCropParams)
QV_ARGUMENT_TYPE(image_resize_params, records::ImageResizeParams)

#undef QV_ARGUMENT_TYPE

template <ArgumentType type>
using ArgumentValue = typename ArgumentTraits<type>::Type;

// json::Value stays false here although it can hold null: its key must be present, and a null
// under it is passed on as the value.
template <class T>
inline constexpr bool is_optional_argument = false;
// Matches std::optional itself, so an optional row is recognised by its C++ type and not by the
// enumerator's name.
template <class T>
inline constexpr bool is_optional_argument<std::optional<T>> = true;

}  // namespace quorvane
