#pragma once
// The system configuration, kept as config.json in the application-data folder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "records/text_map.hpp"

namespace quorvane::records {

struct Config {
  std::string access_token;  // required; a login marker, never a credential
  TextMap d1_db_ids;         // account id to id, as are the next four maps
  TextMap d1_assets_db_ids;
  TextMap kv_namespace_ids;
  TextMap r2_bucket_names;
  TextMap r2_custom_domains;
  std::optional<std::string> lang;
  std::optional<std::string> theme_color;
  std::optional<std::string> button_radius;
  std::optional<std::string> font_size;
  std::optional<std::vector<json::Value>> accounts;
  std::optional<std::string> selected_account_id;
  std::optional<std::string> email;

  friend bool operator==(const Config&, const Config&) = default;
};

inline Config default_config() {
  return Config{};
}

Result<Config> config_from_json(std::string_view text);  // the file reader
Result<Config> config_from_value(const json::Value& value);
std::string config_to_json(const Config& config);
// The reader of the command argument `cfg`.
Result<Config> read_config_argument(const json::Value& value);

}  // namespace quorvane::records
