// The local projects as the interface lists them: read by projects/local_projects.

#include "api/projects/commands.hpp"
#include "projects/local_projects.hpp"

namespace quorvane::api::projects {
namespace {

// A missing text becomes a default json::Value rather than a left-out key, so each entry has the
// same keys whether or not its optional fields are set.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

Result<json::Value> get_local_projects(CommandContext&) {
  // A listing that fails ends the command here with its error; no projects at all gives an empty
  // array.
  QV_TRY_ASSIGN(auto entries, quorvane::projects::list_local_projects());
  json::Array answer;
  for (auto& entry : entries) {
    json::Object object;
    // The entries are a local list used only once, so the name can be moved out of it.
    object.emplace("name", std::move(entry.name));
    object.emplace("account_id", optional_text(entry.account_id));
    object.emplace("site_title", optional_text(entry.site_title));
    answer.emplace_back(std::move(object));
  }
  return json::Value(std::move(answer));
}

Result<json::Value> get_local_projects_domains_api(CommandContext&) {
  QV_TRY_ASSIGN(auto entries, quorvane::projects::list_local_project_domains());
  json::Array answer;
  for (auto& entry : entries) {
    json::Object object;
    object.emplace("name", std::move(entry.name));
    // A project without a domain stays in the list.
    object.emplace("domain", optional_text(entry.domain));
    answer.emplace_back(std::move(object));
  }
  return json::Value(std::move(answer));
}

}  // namespace quorvane::api::projects
