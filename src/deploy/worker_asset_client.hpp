#pragma once
// Storing and removing single media objects of the shared R2 bucket through the
// project's deployed Worker (`/api/assets`), which keeps its asset index in step
// with the bucket. Each request carries the project's Worker token as a bearer
// token and nothing else of it; the token never appears in an error text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_client.hpp"
#include "support/result.hpp"

namespace quorvane::deploy {

// The format code an uploaded file is registered with, from the extension of
// its name, letter case ignored: png 2, jpg/jpeg 3, gif 4, svg 5, avif 6, webp
// and every other extension (also the empty one of a name ending in a dot) 1;
// no extension at all (also ".hidden") 2.
std::int32_t upload_format_code(const std::filesystem::path& path);

// The compact JSON bodies, members in ascending name order.
std::string upload_body(std::int64_t article_id, std::string_view data_base64,
                        std::int32_t format_code, std::string_view key,
                        std::string_view project_name);
std::string delete_body(std::string_view key, std::string_view project_name);

// One project's asset route with one HTTP connection kept alive between
// requests: a client serves one thread at a time.
class WorkerAssetClient {
 public:
  // No time-out unless one is given: a large upload may take long.
  WorkerAssetClient(std::string subdomain, std::string project_name, std::string token,
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Reads the whole file and POSTs it under `key`. Fails with
  // "File not found: {path}", the file system's text, the address check's text,
  // the HTTP client's text, or "Upload API failed: HTTP {status} {reason}".
  Status upload_file(std::string_view key, const std::filesystem::path& path,
                     std::int64_t article_id);

  // DELETEs the object `key`. Fails with the address check's text, the HTTP
  // client's text or "Delete API failed (HTTP {status} {reason}): {body}".
  Status delete_object(std::string_view key);

 private:
  Result<std::string> endpoint() const;
  http::HttpRequest request(std::string method, std::string url, std::string body) const;

  std::string subdomain_;
  std::string project_name_;
  std::string token_;
  http::HttpClient client_;
};

// Single transfers with a client of their own.
Status upload_file_via_worker(std::string_view subdomain, std::string_view project_name,
                              std::string_view token, std::string_view key,
                              const std::filesystem::path& path, std::int64_t article_id);
Status delete_r2_object_via_worker(std::string_view subdomain, std::string_view project_name,
                                   std::string_view token, std::string_view key);

}  // namespace quorvane::deploy
