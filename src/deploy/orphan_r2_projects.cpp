#include "deploy/orphan_r2_projects.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cloud/cloudflare_refusal.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/diagnostics.hpp"
#include "cloud/login_token.hpp"
#include "deploy/r2_rest_objects.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::deploy {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void add_project_name(std::string_view key, std::set<std::string>& names) {
  const std::string_view name = key.substr(0, key.find('/'));
  if (name.empty() || name == "zoreva_diduro.bat") return;
  names.emplace(name);
}

}  // namespace

void add_project_names(const json::Array& objects, std::set<std::string>& names) {
  for (const json::Value& object : objects) {
    const json::Value* key = object.find("key");
    if (key && key->is_string()) add_project_name(key->as_string(), names);
  }
}

void add_project_names(const ListingPage& page, std::set<std::string>& names) {
  add_project_names(page.objects, names);
  for (const json::Value& prefix : page.prefixes)
    if (prefix.is_string()) add_project_name(prefix.as_string(), names);
}

Result<std::vector<std::string>> detect_orphan_r2_projects(const LocalNames& local_names) {
  QV_TRY_ASSIGN(const BucketAccess access, bucket_access());
  cloud::diagnostic_line(
      fmt::format("[R2_ALIGN_DEBUG] detect_orphan_r2_projects_api starting.\n"
                  "  - Account: {}\n  - Bucket: {}\n  - Token(Masked): {}",
                  access.account_id, access.bucket, cloud::masked_token(access.token)));
  std::set<std::string> remote;
  http::HttpClient client;
  // The first segment of a key names its project: asking for the keys cut at
  // the first "/" lists each project once, not every one of its objects.
  QV_TRY(list_bucket_pages(
      client, access, {{"delimiter", "/"}},
      [&access](long status, const http::HttpResponse& response) {
        const std::string body = cloud::mask_token_in(body_text(response), access.token);
        cloud::diagnostic_line(
            fmt::format("[R2_ALIGN_DEBUG] detect_orphan_r2_projects_api failed. Status: {}, "
                        "Body: {}",
                        cloud::status_text(status), body));
        // Without the shared bucket there is nothing to scan: the account has
        // no R2 set up, which the interface says in words of its own.
        if (status == 404)
          return fmt::format("{}: the bucket {} does not exist", r2_not_configured_error,
                             access.bucket);
        return fmt::format("R2 objects list failed: {}", cloud::refusal_text(response));
      },
      [&](const ListingPage& page) { add_project_names(page, remote); }));
  QV_TRY_ASSIGN(const std::vector<std::string> local, local_names());
  std::vector<std::string> orphans;
  for (const std::string& name : remote)
    if (!contains(local, name)) orphans.push_back(name);
  return orphans;
}

Status cleanup_orphan_r2_project(std::string_view project_name,
                                 const std::vector<std::string>& local_names) {
  // A blank name would address objects of no project or, trimmed by the
  // service, of every project; a local project's media are still in use.
  if (storage::trim_unicode_whitespace(project_name).empty())
    return fail(std::string("ERR_INVALID_NAME: the project name is empty"));
  if (contains(local_names, project_name))
    return fail(
        fmt::format("ERR_LOCAL_PROJECT: '{}' is a project on this computer; its media "
                    "are not orphaned",
                    project_name));
  QV_TRY_ASSIGN(const BucketAccess access, bucket_access());
  http::HttpClient client;
  QV_TRY_ASSIGN(const PrefixDeletion outcome,
                delete_objects_under(client, access, std::string(project_name) + "/",
                                     [](long, const http::HttpResponse& response) {
                                       return fmt::format("R2 objects list failed: {}",
                                                          cloud::refusal_text(response));
                                     }));
  if (outcome.left > 0)
    return fail(fmt::format("R2 object delete failed: {} of {} objects are still in the bucket",
                            outcome.left, outcome.listed));
  return {};
}

}  // namespace quorvane::deploy
