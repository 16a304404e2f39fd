/*
 * Splits one flat JSON settings map over three column texts and joins such texts back into a map.
 * Splitting picks a key's column through settings_column_of, while merging never consults it and
 * takes a key from whichever column holds it. The merge skips bad column text, and so does the
 * text form of the split, which falls back to an empty map; parse_site_data reports an error
 * instead.
 */
#include "storage/site_settings.hpp"

#include <fmt/format.h>

namespace quorvane::storage {
namespace {

void merge_into(json::Object& map, const std::optional<std::string>& column) {
  if (!column) return;
  auto value = json::parse(*column);
  if (!value || !value->is_object()) return;
  for (auto& [key, member] : value->as_object()) map.insert_or_assign(key, std::move(member));
}

}  // namespace

// Prefixes are case-sensitive and match only at the start of the key: LIMIT_X goes to
// image_optimization, but limit_x and IMAGE_OPTIMIZATION_FORMAT_2 fall through to system_config.
SettingsColumn settings_column_of(std::string_view key) {
  if (key.starts_with("BTN_") || key.starts_with("LABEL_") || key.starts_with("ALERT_")) {
    return SettingsColumn::translation;
  }
  if (key.starts_with("LIMIT_") || key == "IMAGE_OPTIMIZATION_FORMAT") {
    return SettingsColumn::image_optimization;
  }
  return SettingsColumn::system_config;
}

json::Object merge_site_data_objects(const std::optional<std::string>& translation_data_json,
                                     const std::optional<std::string>& image_optimization_json,
                                     const std::optional<std::string>& system_config_json) {
  json::Object map;
  // The call order is the precedence, because each call overwrites keys set by the one before.
  merge_into(map, translation_data_json);
  merge_into(map, image_optimization_json);
  merge_into(map, system_config_json);
  return map;
}

std::string merge_site_data_columns(const std::optional<std::string>& translation_data_json,
                                    const std::optional<std::string>& image_optimization_json,
                                    const std::optional<std::string>& system_config_json) {
  return json::write(json::Value(
      merge_site_data_objects(translation_data_json, image_optimization_json, system_config_json)));
}

SplitSiteData split_site_data(const json::Object& map) {
  json::Object parts[3];
  for (const auto& [key, value] : map) {
    // The enumerator's value is the array index, so SettingsColumn must keep the order in which
    // the parts are returned below.
    parts[static_cast<int>(settings_column_of(key))].emplace(key, value);
  }
  return SplitSiteData{json::write(json::Value(std::move(parts[0]))),
                       json::write(json::Value(std::move(parts[1]))),
                       json::write(json::Value(std::move(parts[2])))};
}

SplitSiteData split_site_data(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return split_site_data(json::Object{});
  return split_site_data(value->as_object());
}

Result<json::Object> parse_site_data(std::string_view text) {
  // Tested before parsing, since empty text is not valid JSON and would otherwise be refused.
  if (text.empty()) return json::Object{};
  auto value = json::parse(text);
  if (!value) return fail(fmt::format("ERR_INVALID_SITE_SETTINGS: {}", value.error()));
  if (!value->is_object()) {
    return fail(fmt::format("ERR_INVALID_SITE_SETTINGS: expected a JSON object, found {}",
                            json::describe_found(*value)));
  }
  return std::move(value->as_object());
}

}  // namespace quorvane::storage
