#pragma once
// The Cloudflare settings of one account, and where one project's media and
// backups go. Each is kept whole in a JSON file of its own.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::records {

struct AccountConfig {
  std::optional<std::string> parent_domain;
  std::optional<std::string> custom_domain;
  // Secrets never live in configuration files: a text found here is dropped on
  // reading and the field is always written as null.
  std::optional<std::string> api_token;
  std::optional<std::string> zone_id;
  std::optional<std::string> backup_bucket_name;
  std::optional<std::string> subdomain;

  friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

struct ProjectStorageConfig {
  std::optional<std::string> image_destination;   // "local" or "r2_custom"
  std::optional<std::string> backup_destination;  // "kv"

  friend bool operator==(const ProjectStorageConfig&, const ProjectStorageConfig&) = default;
};

Result<AccountConfig> account_config_from_json(std::string_view text);
std::string write_account_config_json(const AccountConfig& config);
Result<ProjectStorageConfig> project_storage_config_from_json(std::string_view text);
std::string write_project_storage_config_json(const ProjectStorageConfig& config);

}  // namespace quorvane::records
