/*
 * Sends one media object at a time to a project's Worker as an HTTP request with a JSON body: POST
 * to store, DELETE to remove. Both paths start in endpoint(), which checks the names and builds
 * the address, and then pass through request(), where the bearer token is attached. An upload also
 * reads the file and encodes it as base64 inside the body. A transfer can fail before any answer
 * exists, with the HTTP client's text, or through an answer outside 2xx, with the status in the
 * text.
 */
#include "deploy/worker_asset_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "json/value.hpp"
#include "media/asset_names.hpp"
#include "platform/folders/folders.hpp"
#include "platform/http/http_client.hpp"
#include "support/base64.hpp"
#include "support/error_texts.hpp"
#include "support/file_io.hpp"

namespace quorvane::deploy {
namespace {

namespace fs = std::filesystem;

// Stands in when an answer has no reason phrase, as with HTTP/2, which does not transmit one.
constexpr std::string_view unknown_status_reason = "<unknown status code>";

// A 3xx answer counts as a failure: the client does not follow redirects, so a 302 means nothing
// was stored or removed.
bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::string status_text(const http::HttpResponse& response) {
  return fmt::format(
      "{} {}", response.status,
      response.reason.empty() ? unknown_status_reason : std::string_view(response.reason));
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 in a UTF-8 name would be where char is signed.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

// Only the text after the last dot counts: "a.png.JPG" gives "jpg" and so jpeg. For "photo."
// substr starts at the end of the name, which is allowed and yields an empty extension that falls
// through to webp.
std::int32_t upload_format_code(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return media::target_format::png;
  const std::string extension = lower_ascii(std::string_view(name).substr(dot + 1));
  if (extension == "png") return media::target_format::png;
  if (extension == "jpg" || extension == "jpeg") return media::target_format::jpeg;
  if (extension == "gif") return media::target_format::gif;
  if (extension == "svg") return media::target_format::svg;
  if (extension == "avif") return media::target_format::avif;
  return media::target_format::webp;
}

// The members are written by hand in name order, so a new one has to be inserted at its sorted
// place. The key and project name go through the JSON writer for escaping, while data_base64 is
// copied as it is and must therefore really be base64. The spare 64 bytes in the reservation cover
// member names, quotes and the format number; a key full of escapes may exceed them, and the
// string then simply grows.
std::string upload_body(std::int64_t article_id, std::string_view data_base64,
                        std::int32_t format_code, std::string_view key,
                        std::string_view project_name) {
  std::string body = "{\"article_id\":" + std::to_string(article_id) + ",\"data\":";
  // Base64 needs no escaping; the body is the size of the data anyway.
  body.reserve(body.size() + data_base64.size() + key.size() + project_name.size() + 64);
  body += '"';
  body += data_base64;
  body += "\",\"format\":" + std::to_string(format_code) + ",\"key\":";
  json::append_string(body, key);
  body += ",\"project_name\":";
  json::append_string(body, project_name);
  body += '}';
  return body;
}

std::string delete_body(std::string_view key, std::string_view project_name) {
  std::string body = "{\"key\":";
  json::append_string(body, key);
  body += ",\"project_name\":";
  json::append_string(body, project_name);
  body += '}';
  return body;
}

// Nothing is checked here: an unusable subdomain or project name shows up as the error of the
// first transfer.
WorkerAssetClient::WorkerAssetClient(std::string subdomain, std::string project_name,
                                     std::string token,
                                     std::optional<std::chrono::milliseconds> timeout)
    : subdomain_(std::move(subdomain)),
      project_name_(std::move(project_name)),
      token_(std::move(token)),
      // No redirects: the token is meant for the project's Worker alone.
      client_(http::ClientOptions{.total_timeout = timeout, .follow_redirects = false}) {}

// Runs anew for each transfer and before request(), so a refused name ends the call before a
// request with the token exists.
Result<std::string> WorkerAssetClient::endpoint() const {
  // Both names become labels of the host the token is sent to.
  QV_TRY(folders::check_project_name(project_name_));
  if (!http::is_host_label(subdomain_))
    return fail(std::string(subdomain_.empty()
                                ? "ERR_SUBDOMAIN_MISSING: the account has no Workers subdomain"
                                : "ERR_INVALID_SUBDOMAIN: the Workers subdomain is not a host "
                                  "name label"));
  return http::worker_origin(project_name_, subdomain_) + "/api/assets";
}

http::HttpRequest WorkerAssetClient::request(std::string method, std::string url,
                                             std::string body) const {
  http::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + token_);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

Status WorkerAssetClient::upload_file(std::string_view key, const fs::path& path,
                                      std::int64_t article_id) {
  // The error_code overload keeps a failed lookup from throwing; such a failure is reported as a
  // missing file too. A path that exists but cannot be read gets past this and fails below with
  // the reader's text.
  std::error_code status_error;
  if (!fs::exists(fs::status(path, status_error)) || status_error)
    return fail(fmt::format("File not found: {}", path.string()));
  // Settled before the file is read, so a bad name does not cost loading and encoding a large
  // file.
  QV_TRY_ASSIGN(const std::string address, endpoint());
  std::string body;
  {
    // The file's bytes are dropped as soon as their base64 text exists, so one
    // transfer holds the file about twice, not three times.
    QV_TRY_ASSIGN(const std::string bytes, read_whole_file(path));
    body =
        upload_body(article_id, base64_encode(bytes), upload_format_code(path), key, project_name_);
  }
  // The body is moved, since a copy would hold the whole encoded file a second time during the
  // transfer.
  const auto response = client_.send(request("POST", address, std::move(body)));
  if (!response) return fail(response.error().text);
  if (is_success(response->status)) return {};
  return fail(fmt::format("Upload API failed: HTTP {}", status_text(*response)));
}

Status WorkerAssetClient::delete_object(std::string_view key) {
  QV_TRY_ASSIGN(const std::string address, endpoint());
  // The key travels in the body and not in the address, so it needs no URL encoding.
  const auto response = client_.send(request("DELETE", address, delete_body(key, project_name_)));
  if (!response) return fail(response.error().text);
  if (is_success(response->status)) return {};
  return fail(
      fmt::format("Delete API failed (HTTP {}): {}", status_text(*response), response->text()));
}

// The client lives for this one call, so its connection is not reused, and no time-out is set. For
// a series of files, keep one WorkerAssetClient instead.
Status upload_file_via_worker(std::string_view subdomain, std::string_view project_name,
                              std::string_view token, std::string_view key, const fs::path& path,
                              std::int64_t article_id) {
  WorkerAssetClient client{std::string(subdomain), std::string(project_name), std::string(token)};
  return client.upload_file(key, path, article_id);
}

Status delete_r2_object_via_worker(std::string_view subdomain, std::string_view project_name,
                                   std::string_view token, std::string_view key) {
  WorkerAssetClient client{std::string(subdomain), std::string(project_name), std::string(token)};
  return client.delete_object(key);
}

}  // namespace quorvane::deploy
