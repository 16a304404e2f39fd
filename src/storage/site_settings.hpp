#pragma once
// The site settings: one flat map of keys to JSON values that the database keeps
// split over three JSON object columns of the project row. The column of a key
// depends on the key alone.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "support/result.hpp"

namespace quorvane::storage {

enum class SettingsColumn : std::uint8_t { translation, image_optimization, system_config };

// "BTN_", "LABEL_", "ALERT_" → translation; "LIMIT_" or exactly
// "IMAGE_OPTIMIZATION_FORMAT" → image optimisation; anything else → system.
SettingsColumn settings_column_of(std::string_view key);

struct SplitSiteData {
  std::string translation_data_json;  // compact JSON object texts, keys in byte order
  std::string image_optimization_json;
  std::string system_config_json;
};

// Joins the three columns (each text or NULL) into one compact JSON object text;
// on a duplicate key system_config wins over image_optimization, which wins over
// translation. Absent, unparsable or non-object columns contribute nothing.
std::string merge_site_data_columns(const std::optional<std::string>& translation_data_json,
                                    const std::optional<std::string>& image_optimization_json,
                                    const std::optional<std::string>& system_config_json);
// The merged map itself.
json::Object merge_site_data_objects(const std::optional<std::string>& translation_data_json,
                                     const std::optional<std::string>& image_optimization_json,
                                     const std::optional<std::string>& system_config_json);

// Divides a map into the three column texts.
SplitSiteData split_site_data(const json::Object& map);
// Divides a JSON object text; text that is not a JSON object counts as the empty map.
SplitSiteData split_site_data(std::string_view text);

// Reads a settings text that is about to be stored. The empty text is the empty
// map; any other text must be a JSON object, so that a malformed text is refused
// instead of wiping the stored settings.
Result<json::Object> parse_site_data(std::string_view text);

}  // namespace quorvane::storage
