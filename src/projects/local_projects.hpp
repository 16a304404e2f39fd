#pragma once
// The local projects of the selected account: the "blog_" folders of its
// roaming account folder, read by the project list and the orphan detections.

#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace quorvane::projects {

struct LocalProjectEntry {
  std::string name;
  std::optional<std::string> account_id;
  std::optional<std::string> site_title;
};

struct LocalProjectDomain {
  std::string name;
  std::optional<std::string> domain;  // "CUSTOM_DOMAIN" of the site settings, trimmed
};

// Fails only when the application-data folder cannot be resolved (or the
// selected account id is unusable); database problems give null values.
Result<std::vector<LocalProjectEntry>> list_local_projects();
Result<std::vector<LocalProjectDomain>> list_local_project_domains();

}  // namespace quorvane::projects
