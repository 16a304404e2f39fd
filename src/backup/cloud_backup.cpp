/*
 * Talks over HTTP to a project's Worker at /api/backup to store, list, fetch and delete compressed
 * copies of project databases. Requests are built by worker_request, which adds the bearer token
 * when there is one, and sent by a client from worker_client, which sets the timeout and refuses
 * redirects; a subdomain passes check_subdomain before anything is sent to it. Work on a single
 * project uses that project's own Worker and token, while finding and deleting orphans borrows
 * those of the first local project. Nothing is kept between calls: the ids of the local projects
 * are read afresh, and only a key whose id is not among them counts as orphaned.
 */
#include "backup/cloud_backup.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>

#include "config/config.hpp"
#include "platform/folders/folders.hpp"
#include "platform/http/http_client.hpp"
#include "platform/secrets/secrets.hpp"
#include "projects/local_projects.hpp"
#include "storage/connection.hpp"
#include "storage/databases.hpp"
#include "support/base64.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"
#include "support/log_line.hpp"
#include "support/secret_mask.hpp"

namespace quorvane::backup {
namespace {

namespace fs = std::filesystem;

// Bounds the listings and also the deletions of orphans; uploads, downloads and the deletions made
// while pruning pass no total timeout.
constexpr std::chrono::seconds listing_timeout{5};
// A Worker answering its first request after a deployment may take longer
// than one quick try allows, most of all on a busy computer: each try waits
// twice as long as the one before.
constexpr std::array<std::chrono::seconds, 3> token_check_timeouts{
    std::chrono::seconds{3}, std::chrono::seconds{6}, std::chrono::seconds{12}};
// Three tries have two pauses between them, so the slowest outcome takes about 3 + 0.5 + 6 + 0.5 +
// 12 = 22 seconds.
constexpr std::chrono::milliseconds token_check_pause{500};
constexpr std::string_view backup_route = "/api/backup";
constexpr std::string_view backup_key_prefix = "backup:";
constexpr std::string_view generation_not_found_text = "ERR_GENERATION_BACKUP_NOT_FOUND";

// Every line passes the secret mask: a response body may echo the token.
void write_line(std::string_view line) {
  print_line(mask_secrets(line));
}

// ---- Requests ----

std::string status_text(const http::HttpResponse& response) {
  // HTTP/2 responses carry no reason phrase, so an empty one is replaced: status 503 then reads
  // "503 <unknown status code>".
  return fmt::format("{} {}", response.status,
                     response.reason.empty() ? "<unknown status code>" : response.reason);
}

// Since redirects are not followed, a 3xx answer reaches this test and counts as a failure.
bool is_success(const http::HttpResponse& response) {
  return response.status >= 200 && response.status <= 299;
}

// A Workers subdomain is one host label: anything else could send the token to
// another host. The empty text stays allowed, as an empty label on which the
// request itself fails.
Status check_subdomain(std::string_view subdomain) {
  if (!subdomain.empty() && !http::is_host_label(subdomain)) {
    return fail("the Workers subdomain is not a host name label");
  }
  return {};
}

// Checks nothing itself: callers run check_subdomain before they send a request to the result.
std::string backup_address(std::string_view project_name, std::string_view subdomain) {
  return http::worker_origin(project_name, subdomain) + std::string(backup_route);
}

// Query values are percent-encoded, so that a listed key holding "&" or "#"
// cannot change which backup a request names.
std::string query_value(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    // These characters stand for themselves in a query; any other byte becomes a percent sign and
    // two hex digits, so "a&b" turns into "a%26b". Looping over unsigned char keeps bytes above
    // 127 from being negative, which would not format as two digits.
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string deletion_address(std::string_view base, std::string_view project_id,
                             std::string_view timestamp) {
  return fmt::format("{}?project_id={}&timestamp={}", base, query_value(project_id),
                     query_value(timestamp));
}

// Without a token the request goes out with no Authorization header, which leaves the refusal to
// the Worker.
http::HttpRequest worker_request(std::string method, std::string url,
                                 const std::optional<std::string>& token) {
  http::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  return request;
}

// The token is meant for the project's Worker alone: redirects are not followed.
http::HttpClient worker_client(std::optional<std::chrono::milliseconds> timeout) {
  return http::HttpClient(http::ClientOptions{.total_timeout = timeout, .follow_redirects = false});
}

// ---- Cloud generations of one project ----

// The stored timestamps, ascending; empty after a line saying why.
std::vector<std::string> list_generations(const std::string& base, std::int64_t project_id,
                                          const std::optional<std::string>& token) {
  const std::string address = fmt::format("{}?project_id={}", base, project_id);
  auto client = worker_client(listing_timeout);
  auto response = client.send(worker_request("GET", address, token));
  // A failed connection and a refused request both end as an empty list, which the pruning reads
  // as nothing to delete, so a failed listing costs no backup.
  if (!response) {
    write_line(
        fmt::format("[KV_BACKUP_CLEANUP] [ERROR] Failed to connect to server URL: {}", address));
    return {};
  }
  if (!is_success(*response)) {
    write_line(fmt::format("[KV_BACKUP_CLEANUP] [ERROR] API request failed. Status={}, Body={}",
                           status_text(*response), response->text()));
    return {};
  }
  std::vector<std::string> timestamps;
  // A body that does not parse or is no array leaves the list empty, and elements that are not
  // strings are passed over.
  auto listing = json::parse(response->text());
  if (listing && listing->is_array()) {
    for (const json::Value& element : listing->as_array())
      if (element.is_string()) timestamps.push_back(element.as_string());
  }
  // The pruning deletes from the front, so this order decides which backups are lost. It is plain
  // text order, with the smallest timestamps going first.
  std::sort(timestamps.begin(), timestamps.end());
  return timestamps;
}

Status delete_generation(const std::string& base, std::int64_t project_id,
                         std::string_view timestamp, const std::optional<std::string>& token) {
  auto client = worker_client(std::nullopt);
  auto response = client.send(worker_request(
      "DELETE", deletion_address(base, std::to_string(project_id), timestamp), token));
  if (!response) return fail(response.error().text);
  if (!is_success(*response))
    return fail(fmt::format("KV Delete failed: {}", status_text(*response)));
  return {};
}

// ---- Orphaned backups ----

struct BackupKey {
  // Kept as text because the deletion request must name the id exactly as the key spells it;
  // parse_signed makes the number for comparisons.
  std::string project_id;  // the second part, as written
  std::string timestamp;   // the third part
};

// "a:b:c[:...]" into its second and third parts; none with fewer than three.
std::optional<BackupKey> split_key(std::string_view key) {
  // For "backup:7:abc" the colons are found at 6 and 8, which gives "7" and "abc". A third colon
  // ends the timestamp and what follows it is dropped. Only the colons are required, so the parts
  // may be empty, as in "a::".
  const std::size_t first = key.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = key.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::size_t third = key.find(':', second + 1);
  return BackupKey{
      std::string(key.substr(first + 1, second - first - 1)),
      std::string(key.substr(second + 1, third == std::string_view::npos ? std::string_view::npos
                                                                         : third - second - 1))};
}

// An optional sign and one or more decimal digits within the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus sign, so a plus is dropped and a minus
  // carried over: "+7" gives 7 and "-7" gives -7.
  std::string digits;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') digits = "-";
    text.remove_prefix(1);
  }
  // A lone sign is caught here too, since nothing is left after it.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  digits += text;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits beyond the 64-bit range are reported by from_chars as an error and give no value, not a
  // clipped one.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The outer Result reports a database that cannot be queried, the inner optional one that answers
// but holds no usable id. local_project_ids relies on the difference: the first stops its work,
// the second only leaves the project without an id.
Result<std::optional<std::int64_t>> query_first_project_id(storage::Connection& db) {
  QV_TRY_ASSIGN(auto query, db.prepare("SELECT project_id FROM projects LIMIT 1"));
  QV_TRY_ASSIGN(bool row, query.step());
  // A SQLite column can hold a value of another type than declared, and reading text as an integer
  // would convert it silently, so the stored type is looked at first.
  if (!row || query.column_type(0) != SQLITE_INTEGER) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(query.column_int64(0));
}

// The ids of the local projects. A project without a database, or whose
// database holds no integer id, has none; a database that exists but cannot be
// read fails the whole collection.
Result<std::set<std::int64_t>> local_project_ids(
    const std::vector<quorvane::projects::LocalProjectEntry>& projects) {
  std::set<std::int64_t> ids;
  for (const auto& project : projects) {
    QV_TRY_ASSIGN(fs::path account_folder, folders::roaming_account_dir());
    const fs::path database =
        account_folder / ("blog_" + project.name) / storage::project_database_file;
    std::error_code error;
    if (!fs::exists(database, error)) continue;
    // The lambda gives the QV_TRY_ASSIGN inside it a function of its own to return from, so that
    // failures to open and to query both arrive below, where the project's name is added.
    auto read = [&]() -> Result<std::optional<std::int64_t>> {
      QV_TRY_ASSIGN(auto db, storage::Connection::open(database, storage::OpenMode::read_only));
      return query_first_project_id(db);
    }();
    // Skipping the project instead would leave its id out of the set, and its cloud backups would
    // then count as orphans.
    if (!read)
      return fail(
          fmt::format("ERR_PROJECT_DB_UNREADABLE: the database of the project {} cannot be "
                      "read: {}",
                      project.name, read.error()));
    if (*read) ids.insert(**read);
  }
  return ids;
}

struct WorkerAccess {
  std::string base;  // the first local project's /api/backup address
  std::string token;
};

// The first local project's Worker and token, which reach every project's
// backups: all Workers of an account share one namespace.
Result<WorkerAccess> first_project_worker(
    const std::vector<quorvane::projects::LocalProjectEntry>& projects) {
  if (projects.empty()) return fail("ERR_NO_ACTIVE_LOCAL_PROJECTS_FOUND");
  const std::string& name = projects.front().name;
  QV_TRY_ASSIGN(auto token, secrets::load_project_api_token_api(name));
  if (!token) return fail(std::string(project_token_missing_error));
  // Name and subdomain both go into the Worker's address, so they are checked before that address
  // is built and handed out together with the token.
  QV_TRY(folders::check_project_name(name));
  const std::string subdomain = config::load_account_config().subdomain.value_or(std::string());
  QV_TRY(check_subdomain(subdomain));
  return WorkerAccess{backup_address(name, subdomain), std::move(*token)};
}

// Only the key is at hand and it holds no project name, so the entries share one fixed text in its
// place.
json::Value orphan_entry(const std::string& key, std::int64_t project_id, std::string timestamp) {
  json::Object entry;
  entry.emplace("key", key);
  entry.emplace("project_id", project_id);
  entry.emplace("project_name", std::string(obsolete_project_name));
  entry.emplace("timestamp", std::move(timestamp));
  return entry;
}

}  // namespace

// A failed read and a missing entry both come out as none, so callers cannot tell them apart.
// first_project_worker uses another loader, whose failures it passes on.
std::optional<std::string> read_worker_token(std::string_view project_name) {
  return secrets::get_secure_key(secrets::project_token_entry(project_name))
      .value_or(std::optional<std::string>());
}

Status check_upload_size(const fs::path& compressed_copy, std::string_view timestamp) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(compressed_copy, error);
  if (error) return fail(io_error_text(error));
  // Base64 writes 4 characters for every 3 bytes or part of them: 10 bytes give (10 + 2) / 3 = 4
  // groups, so 16 characters. The largest copy that passes has 19660800 bytes, which encode to
  // exactly 26214400; one byte more needs 26214404.
  const std::uint64_t encoded = (size + 2) / 3 * 4;
  if (encoded <= cloud_value_limit) return {};
  return fail(fmt::format(
      "ERR_BACKUP_TOO_LARGE_FOR_CLOUD: the backup {} needs {} bytes once encoded, more than the "
      "cloud's limit of {}; it is kept on this computer only",
      timestamp, encoded, cloud_value_limit));
}

Status upload_generation(const fs::path& compressed_copy, std::int64_t project_id,
                         std::string_view timestamp, std::string_view project_name,
                         std::string_view subdomain, const std::optional<std::string>& token) {
  std::error_code error;
  if (!fs::exists(compressed_copy, error)) return fail("Backup file not found");
  // The size is judged from the file's length, before the copy is read and encoded in memory.
  QV_TRY(check_upload_size(compressed_copy, timestamp));
  QV_TRY_ASSIGN(std::string bytes, read_whole_file(compressed_copy));
  // Has to come before the request is sent, because the token travels in its header.
  QV_TRY(check_subdomain(subdomain));
  json::Object body;
  body.emplace("data", base64_encode(bytes));
  body.emplace("project_id", project_id);
  body.emplace("timestamp", std::string(timestamp));
  bytes.clear();

  auto request = worker_request("POST", backup_address(project_name, subdomain), token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::write(json::Value(std::move(body)));
  // The body may run to about 25 MiB, so no total timeout is passed that a slow connection could
  // exceed.
  auto client = worker_client(std::nullopt);
  auto response = client.send(request);
  if (!response) return fail(response.error().text);
  if (!is_success(*response))
    return fail(fmt::format("KV upload failed: {}", status_text(*response)));
  return {};
}

Result<std::string> download_generation(std::string_view project_name, std::string_view subdomain,
                                        std::int64_t project_id, std::string_view timestamp,
                                        const std::optional<std::string>& token) {
  QV_TRY(check_subdomain(subdomain));
  // The GET names its generation with the same query as a deletion; only the method differs.
  const std::string address = deletion_address(backup_address(project_name, subdomain),
                                               std::to_string(project_id), timestamp);
  auto client = worker_client(std::nullopt);
  auto response = client.send(worker_request("GET", address, token));
  if (!response) return fail(response.error().text);
  // Tested before the general failure, so that a generation the cloud does not hold gets its own
  // error text.
  if (response->status == 404) return fail(std::string(generation_not_found_text));
  if (!is_success(*response))
    return fail(fmt::format("Backup download failed: {}", status_text(*response)));
  // The answer is bare base64 text, whereas the upload wraps it in a JSON object. Decoding gives
  // the bytes of the compressed copy, which are not unpacked here.
  auto bytes = base64_decode(response->body);
  if (!bytes) {
    return fail(fmt::format(
        "ERR_BACKUP_DAMAGED: the backup {} cannot be restored: the cloud's copy is not base64",
        timestamp));
  }
  return std::move(*bytes);
}

namespace {

// An answer that says nothing about the token: the Worker or the edge in front
// of it failed or asked for patience. Reading it as a refusal would set the
// secret again for nothing.
bool says_nothing_of_token(const http::HttpResponse& response) {
  return response.status == 429 || response.status >= 500;
}

}  // namespace

bool worker_accepts_token(std::string_view project_name, std::string_view subdomain) {
  // Unsound names end here, before the token is read or a request is made.
  if (!folders::check_project_name(project_name) || !check_subdomain(subdomain)) return false;
  const auto token = read_worker_token(project_name);
  if (!token) return false;
  // Project id 0 is no site's: the listing is empty, and answered only to the token.
  const std::string address = backup_address(project_name, subdomain) + "?project_id=0";
  for (std::size_t attempt = 0; attempt < token_check_timeouts.size(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(token_check_pause);
    // The timeout is fixed when a client is made, so each try builds a new one with its own longer
    // wait.
    auto client = worker_client(token_check_timeouts[attempt]);
    const auto response = client.send(worker_request("GET", address, token));
    if (response && is_success(*response)) return true;
    // A clear answer such as 401 or 404, and also a redirect, ends the tries at once. A transport
    // error, 429 or 5xx goes on to the next try and, after the last one, to the false below.
    if (response && !says_nothing_of_token(*response)) return false;
  }
  return false;
}

void prune_cloud_generations(std::string_view project_name, std::string_view subdomain,
                             std::int64_t project_id) {
  const auto token = read_worker_token(project_name);
  std::vector<std::string> timestamps;
  const std::string base = backup_address(project_name, subdomain);
  // An unsound subdomain is reported like a failed connection and leaves the list empty, so the
  // count below is 0 and nothing is deleted.
  if (auto checked = check_subdomain(subdomain); !checked) {
    write_line(
        fmt::format("[KV_BACKUP_CLEANUP] [ERROR] Failed to connect to server URL: {}", base));
  } else {
    timestamps = list_generations(base, project_id, token);
  }
  write_line(fmt::format("[KV_BACKUP_CLEANUP] Found {} backup generation(s) in Cloud KV.",
                         timestamps.size()));
  if (timestamps.size() <= cloud_generation_limit) {
    write_line("[KV_BACKUP_CLEANUP] Backup count is within limit (<= 10). No cleanup required.");
    return;
  }
  // The return above keeps this unsigned subtraction from wrapping. With 13 generations the excess
  // is 3, and indexes 0 to 2 of the ascending list are deleted.
  const std::size_t excess = timestamps.size() - cloud_generation_limit;
  write_line(
      fmt::format("[KV_BACKUP_CLEANUP] Backup count exceeds limit ({} > 10). Deleting {} oldest "
                  "generation(s)...",
                  timestamps.size(), excess));
  std::size_t deleted = 0;
  for (std::size_t index = 0; index < excess; ++index) {
    const std::string& timestamp = timestamps[index];
    if (auto done = delete_generation(base, project_id, timestamp, token); !done) {
      write_line(fmt::format(
          "[KV_BACKUP_CLEANUP] [WARNING] Failed to delete obsolete backup from KV. Timestamp: {}. "
          "Error: {}",
          timestamp, done.error()));
      // A generation that could not be deleted stays in the cloud, so a later pruning can list it
      // and try again; it is not counted as deleted.
      continue;
    }
    ++deleted;
    write_line(fmt::format("[KV_BACKUP_CLEANUP] Deleted obsolete backup from KV. Timestamp: {}",
                           timestamp));
  }
  write_line(fmt::format(
      "[KV_BACKUP_CLEANUP] Cleanup completed. Successfully deleted {} obsolete generation(s).",
      deleted));
}

Result<json::Value> detect_orphan_backups() {
  if (folders::read_selected_account_id().empty()) return fail("Account ID not found");
  QV_TRY_ASSIGN(auto projects, quorvane::projects::list_local_projects());
  // Comes before the request, so an unreadable local database ends the call before there is a
  // listing to compare with.
  QV_TRY_ASSIGN(auto local_ids, local_project_ids(projects));
  QV_TRY_ASSIGN(auto worker, first_project_worker(projects));

  auto client = worker_client(listing_timeout);
  // This query asks for the keys of all projects, where list_generations names one project_id. The
  // elements are therefore read as whole keys and not as bare timestamps.
  auto response = client.send(worker_request("GET", worker.base + "?all=true", worker.token));
  if (!response) return fail(fmt::format("HTTP request failed: {}", response.error().text));
  if (!is_success(*response))
    return fail(fmt::format("KV API fetch failed (HTTP {})", status_text(*response)));
  auto listing = json::parse(response->text());
  if (!listing) return fail(fmt::format("error decoding response body: {}", listing.error()));

  json::Array orphans;
  // Valid JSON that is no array counts as an empty listing, while a body that does not parse has
  // already failed above.
  if (!listing->is_array()) return json::Value(std::move(orphans));
  for (const json::Value& element : listing->as_array()) {
    if (!element.is_string()) continue;
    const std::string& key = element.as_string();
    if (!key.starts_with(backup_key_prefix)) continue;
    auto parts = split_key(key);
    if (!parts) continue;
    auto project_id = parse_signed(parts->project_id);
    // A key whose id is no 64-bit number is left out, as it cannot be compared with the local ids.
    // With local ids 3 and 7, "backup:9:abc" is reported and "backup:7:abc" is not.
    if (!project_id || local_ids.contains(*project_id)) continue;
    orphans.push_back(orphan_entry(key, *project_id, std::move(parts->timestamp)));
  }
  return json::Value(std::move(orphans));
}

Status delete_orphan_backups(const std::vector<std::string>& keys) {
  QV_TRY_ASSIGN(auto projects, quorvane::projects::list_local_projects());
  QV_TRY_ASSIGN(auto worker, first_project_worker(projects));
  QV_TRY_ASSIGN(auto local_ids, local_project_ids(projects));

  // The first pass only checks the keys and requests start after it, so a single key of a local
  // project stops the call with nothing deleted. The pointers refer to the caller's strings, which
  // must stay unchanged until the call returns.
  std::vector<std::pair<const std::string*, BackupKey>> deletions;
  for (const std::string& key : keys) {
    const bool blank = std::all_of(key.begin(), key.end(), [](unsigned char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
    if (blank) continue;
    auto parts = split_key(key);
    // Blank keys and keys with fewer than three parts are dropped without an error and are missing
    // from the total reported at the end.
    if (!parts) continue;
    auto project_id = parse_signed(parts->project_id);
    // Compares by value, not by spelling: "backup:007:abc" is refused when a local project has the
    // id 7.
    if (project_id && local_ids.contains(*project_id))
      return fail(
          fmt::format("ERR_BACKUP_OF_LOCAL_PROJECT: the key {} belongs to a project on "
                      "this computer and is not deleted",
                      key));
    deletions.emplace_back(&key, std::move(*parts));
  }

  auto client = worker_client(listing_timeout);
  std::vector<std::string> refused;
  for (const auto& [key, parts] : deletions) {
    auto response = client.send(worker_request(
        "DELETE", deletion_address(worker.base, parts.project_id, parts.timestamp), worker.token));
    // A transport error ends the loop at once: keys deleted earlier stay deleted, and refusals
    // collected so far appear only in the written lines, not in this error.
    if (!response) return fail(response.error().text);
    if (is_success(*response)) continue;
    write_line(fmt::format("[KV_CLEANUP_WARN] Failed to delete key {} via API. Status: {}", *key,
                           status_text(*response)));
    refused.push_back(fmt::format("{} ({})", *key, status_text(*response)));
  }
  // Also reached when no key was usable, which counts as success.
  if (refused.empty()) return {};
  return fail(fmt::format("ERR_BACKUP_DELETE_FAILED: {} of {} backups could not be deleted: {}",
                          refused.size(), deletions.size(), fmt::join(refused, ", ")));
}

}  // namespace quorvane::backup
