/*
 * Compares the media files of a project's local build folder with what is stored remotely and
 * reports what to copy and what to delete. Both checks list the local names first. One then asks
 * the project's Worker for its index of assets, the other lists the bucket itself; each turns its
 * answer into file names, and `compare_names` builds the three lists from them. Nothing is copied
 * or deleted here.
 */
#include "deploy/media_alignment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "cloud/cloudflare_refusal.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/diagnostics.hpp"
#include "cloud/login_token.hpp"
#include "config/config.hpp"
#include "deploy/orphan_r2_projects.hpp"
#include "deploy/r2_rest_objects.hpp"
#include "platform/folders/folders.hpp"
#include "platform/http/http_client.hpp"
#include "platform/secrets/secrets.hpp"
#include "support/utf8.hpp"

namespace quorvane::deploy {
namespace {

namespace fs = std::filesystem;

// Code 3 gives `jpg`; a code without its own case, such as 1, falls to `webp`, so a new format
// needs a case here or its files are compared under the wrong name.
std::string_view extension_of_format(std::int64_t format) {
  switch (format) {
    case 2:
      return "png";
    case 3:
      return "jpg";
    case 4:
      return "gif";
    case 5:
      return "svg";
    case 6:
      return "avif";
    default:
      return "webp";
  }
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Result<std::vector<std::string>> local_media(std::string_view project_name,
                                             std::string_view sub_dir) {
  // The folder name is one component of a path below the build folder: "..",
  // "a/../.." or an absolute path would list any folder of the computer.
  QV_TRY(folders::check_single_component(sub_dir));
  QV_TRY_ASSIGN(const fs::path build, folders::build_dir(project_name));
  return local_file_names(build / "assets" / fs::path(std::string(sub_dir)));
}

}  // namespace

std::vector<std::string> local_file_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code overload a missing or unreadable folder does not throw; it counts as a
  // folder without files.
  fs::directory_iterator entries(folder, error);
  if (error) return names;
  // Stepping with `increment` reports a failure in `error` instead of throwing, and the names
  // gathered up to then are returned.
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    // Kept apart from `error` so that one entry whose type cannot be read is skipped without
    // ending the listing.
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    std::string name = it->path().filename().string();
    if (is_valid_utf8(name)) names.push_back(std::move(name));
  }
  return names;
}

// Rebuilds file names from index entries: a `file_name` of "cover" with a `format` of 3 becomes
// `cover.jpg`. Entries lacking either value, or whose number has no signed 64-bit form, are left
// out, and an answer that is not an array gives no names.
std::vector<std::string> indexed_file_names(const json::Value& answer) {
  std::vector<std::string> names;
  if (!answer.is_array()) return names;
  for (const json::Value& element : answer.as_array()) {
    const json::Value* name = element.find("file_name");
    const json::Value* format = element.find("format");
    if (!name || !name->is_string() || !format || !format->is_number()) continue;
    const std::optional<std::int64_t> code = format->as_number().as_i64();
    if (!code) continue;
    names.push_back(fmt::format("{}.{}", name->as_string(), extension_of_format(*code)));
  }
  return names;
}

void append_names_under(const json::Array& objects, std::string_view prefix,
                        std::vector<std::string>& names) {
  for (const json::Value& object : objects) {
    const json::Value* key = object.find("key");
    if (!key || !key->is_string()) continue;
    const std::string& text = key->as_string();
    // The key must be longer than the prefix, so one that equals it adds no empty name. With the
    // prefix `demo/images/`, the key `demo/images/a.png` adds `a.png`.
    if (text.size() > prefix.size() && text.starts_with(prefix))
      names.push_back(text.substr(prefix.size()));
  }
}

// Local a, b against remote b, c gives `to_copy` a, `to_delete` c and `r2_files` b, c. Names are
// compared exactly, so a difference in letter case puts the local spelling in one list and the
// remote spelling in the other.
AlignmentLists compare_names(std::vector<std::string> local, std::vector<std::string> remote) {
  AlignmentLists lists;
  for (const std::string& name : local)
    if (!contains(remote, name)) lists.to_copy.push_back(name);
  for (const std::string& name : remote)
    if (!contains(local, name)) lists.to_delete.push_back(name);
  // Moved only after both loops, which still read `remote`.
  lists.r2_files = std::move(remote);
  return lists;
}

json::Value to_json(const AlignmentLists& lists) {
  const auto texts = [](const std::vector<std::string>& names) {
    json::Array array;
    for (const std::string& name : names) array.emplace_back(name);
    return json::Value(std::move(array));
  };
  json::Object report;
  report.emplace("r2_files", texts(lists.r2_files));
  report.emplace("to_copy", texts(lists.to_copy));
  report.emplace("to_delete", texts(lists.to_delete));
  return json::Value(std::move(report));
}

Result<AlignmentLists> verify_alignment_with_worker(std::string_view project_name,
                                                    std::string_view sub_dir) {
  // Listing first means that a bad folder name fails before a token is loaded or a request is
  // sent.
  QV_TRY_ASSIGN(std::vector<std::string> local, local_media(project_name, sub_dir));
  if (folders::read_selected_account_id().empty()) return fail(std::string("Account ID not found"));
  QV_TRY_ASSIGN(const std::optional<std::string> token,
                secrets::load_project_api_token_api(project_name));
  if (!token) return fail(std::string("Project API Token not found"));
  // A missing record and a missing field both end as the empty text, for which the check below has
  // its own message.
  const std::string subdomain = config::load_account_config().subdomain.value_or("");
  // Both names become labels of the host the Worker token is sent to.
  QV_TRY(folders::check_project_name(project_name));
  if (!http::is_host_label(subdomain))
    return fail(std::string(subdomain.empty()
                                ? "ERR_SUBDOMAIN_MISSING: the account has no Workers subdomain"
                                : "ERR_INVALID_SUBDOMAIN: the Workers subdomain is not a host "
                                  "name label"));
  const std::string address =
      fmt::format("{}/api/assets?project_name={}", http::worker_origin(project_name, subdomain),
                  cloud::form_encode(project_name));

  // No redirects: the token is meant for the project's Worker alone.
  http::HttpClient client(http::ClientOptions{.follow_redirects = false});
  const auto response = client.send(
      {.method = "GET", .url = address, .headers = {{"Authorization", "Bearer " + *token}}});
  if (!response) return fail(fmt::format("HTTP request failed: {}", response.error().text));
  if (!cloud::is_success_status(response->status)) {
    const std::string status = cloud::status_text(response->status);
    const std::string body = body_text(*response);
    cloud::diagnostic_line(fmt::format(
        "[R2_ALIGN_DEBUG] verify_r2_alignment_api failed. Status: {}, Body: {}", status, body));
    return fail(fmt::format("D1 assets fetch failed (HTTP {}): {} - Body: {}", status, body, body));
  }
  const auto parsed = json::parse(response->body);
  if (!parsed) return fail(fmt::format("error decoding response body: {}", parsed.error()));
  return compare_names(std::move(local), indexed_file_names(*parsed));
}

Result<AlignmentLists> verify_alignment_with_bucket(std::string_view project_name,
                                                    std::string_view sub_dir) {
  QV_TRY_ASSIGN(std::vector<std::string> local, local_media(project_name, sub_dir));
  QV_TRY_ASSIGN(const BucketAccess access, bucket_access());
  cloud::diagnostic_line(fmt::format(
      "[R2_ALIGN_DEBUG] verify_r2_direct_alignment_api starting.\n"
      "  - Account: {}\n  - Bucket: {}\n  - Prefix: {}/{}/\n"
      "  - Token(Masked): {}",
      access.account_id, access.bucket, project_name, sub_dir, cloud::masked_token(access.token)));
  // The closing slash keeps a sibling such as `images2` out of a listing for `images`, and it is
  // cut off together with the prefix.
  const std::string prefix = fmt::format("{}/{}/", project_name, sub_dir);
  std::vector<std::string> remote;
  http::HttpClient client;
  // The first callback makes the failure text for a refused request; the second adds each page's
  // names to `remote`. A failure returns here and drops the names gathered so far, because files
  // on unlisted pages would look absent and land in `to_copy`.
  QV_TRY(list_bucket_pages(
      client, access, {{"prefix", prefix}},
      [&access](long status, const http::HttpResponse& response) {
        // A service echoing the request must not put the token in a log line.
        const std::string text = cloud::mask_token_in(body_text(response), access.token);
        cloud::diagnostic_line(
            fmt::format("[R2_ALIGN_DEBUG] verify_r2_direct_alignment_api failed. Status: {}, "
                        "Body: {}",
                        cloud::status_text(status), text));
        // Without the shared bucket the account has no R2 set up: the
        // interface says so in its own words rather than show the refusal.
        if (status == 404)
          return fmt::format("{}: the bucket {} does not exist", r2_not_configured_error,
                             access.bucket);
        return fmt::format("R2 objects fetch failed: {}", cloud::refusal_text(response));
      },
      [&](const ListingPage& page) { append_names_under(page.objects, prefix, remote); }));
  return compare_names(std::move(local), std::move(remote));
}

}  // namespace quorvane::deploy
