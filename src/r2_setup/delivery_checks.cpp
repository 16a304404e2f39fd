/*
 * Tests a bucket's delivery path from upload to edge cache. One entry point puts a small stamped
 * text in the bucket and reads it back over HTTPS; the other requests an object three times, looks
 * for cache hits and then deletes it. The first returns the object key that the second takes, so
 * the upload comes first and its object stays in the bucket until the second has run. Names are
 * checked before the tool or the network is used, and tool and HTTP output is gathered into one
 * text for the user.
 */
#include "r2_setup/delivery_checks.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "cloud/cloud_names.hpp"
#include "cloud/cloudflare_rest.hpp"
#include "cloud/tool_input_file.hpp"
#include "cloud/wrangler_run.hpp"
#include "platform/http/http_client.hpp"
#include "storage/unicode_text.hpp"
#include "support/error_texts.hpp"
#include "support/unix_time.hpp"

namespace quorvane::r2_setup {
namespace {

constexpr auto delivery_timeout = std::chrono::seconds(5);

// The action fills both headings, so an upload's output can be told from a deletion's in a longer
// report.
std::string tool_section(std::string_view action, const cloud::ToolResult& run) {
  return fmt::format("--- WRANGLER {0} STDOUT ---\n{1}\n--- WRANGLER {0} STDERR ---\n{2}", action,
                     run.standard_output, run.standard_error);
}

// Accepts a tab and the codes 32 to 126. A UTF-8 byte such as 0xC3 counts as 195 and is refused;
// an empty text passes.
bool is_visible_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// A header with other bytes gets the same fallback as an absent one, which keeps the report plain
// ASCII at that place.
std::string header_or(const http::HttpResponse& response, std::string_view lower_name,
                      std::string_view fallback) {
  auto value = response.header(lower_name);
  if (value && is_visible_header_text(*value)) return *value;
  return std::string(fallback);
}

// The first refusal wins, in the order account, domain, bucket.
Status check_delivery_target(std::string_view account_id, std::string_view domain,
                             std::string_view bucket) {
  QV_TRY(cloud::check_tool_account(account_id));
  QV_TRY(cloud::check_domain_name(domain));
  return cloud::check_bucket_name(bucket);
}

// Puts `content` under `key` from a file of its own for this call, so that two
// checks running together cannot upload or remove each other's file.
Result<cloud::ToolResult> upload_test_object(std::string_view account_id,
                                             std::string_view bucket_name, std::string_view key,
                                             std::string_view content) {
  // Held in a named local so that it outlives the wrangler run, which is given only the file's
  // path.
  QV_TRY_ASSIGN(const auto staging,
                cloud::ToolInputFile::write("r2_connection_test", ".txt", content));
  // `--remote` makes wrangler work on the real bucket instead of its local emulation.
  return cloud::run_wrangler_for_account(
      {"r2", "object", "put", fmt::format("{}/{}", bucket_name, key),
       "--file=" + staging.path().string(), "--remote"},
      account_id);
}

}  // namespace

Result<json::Value> upload_and_fetch_test_object(std::string_view account_id,
                                                 std::string_view custom_domain,
                                                 std::string_view bucket_name) {
  QV_TRY(check_delivery_target(account_id, custom_domain, bucket_name));
  const auto stamp = unix_now();
  // The same stamp goes into key and payload: 1700000000 gives "r2_connection_test_1700000000.txt"
  // holding "R2_TEST_PAYLOAD_1700000000", so an object left by an earlier check does not match.
  const std::string key = fmt::format("r2_connection_test_{}.txt", stamp);
  const std::string content = fmt::format("R2_TEST_PAYLOAD_{}", stamp);

  auto upload = upload_test_object(account_id, bucket_name, key, content);
  // No result means there is no tool output to show, so the error goes out alone; a run that ended
  // badly is reported below with both of its streams.
  if (!upload) return fail(upload.error());
  const std::string upload_section = tool_section("UPLOAD", *upload);
  if (!upload->succeeded()) return fail("[UPLOAD_FAILED]\n" + upload_section);

  http::HttpClient client({.total_timeout = delivery_timeout});
  auto response = client.send({.url = fmt::format("https://{}/{}", custom_domain, key)});
  if (!response) {
    return fail(fmt::format(
        "Network connection failed (SSL/DNS propagation in progress).\n{}\n\n--- HTTP FETCH "
        "ERROR ---\n{}",
        upload_section, response.error().text));
  }
  const std::string body = response->text();
  const std::string log =
      fmt::format("{}\n\n--- HTTP FETCH STATUS ---\n{}\n--- HTTP FETCH BODY ---\n{}",
                  upload_section, cloud::status_text(response->status), body);
  // The status alone is not enough, since a placeholder page can also answer 200. Only the fetched
  // side is trimmed, so whitespace around the payload is tolerated.
  if (!cloud::is_success_status(response->status) ||
      storage::trim_unicode_whitespace(body) != content) {
    return fail("Fetched content mismatch or HTTP failure.\n" + log);
  }
  json::Object result;
  result["log"] = log;
  result["object_key"] = key;
  return json::Value(std::move(result));
}

Result<std::string> verify_edge_caching(std::string_view account_id, std::string_view custom_domain,
                                        std::string_view bucket_name, std::string_view object_key) {
  QV_TRY(check_delivery_target(account_id, custom_domain, bucket_name));
  // This key comes from the caller and ends up in both an address and a delete command.
  QV_TRY(cloud::check_test_object_key(object_key));
  const std::string address = fmt::format("https://{}/{}", custom_domain, object_key);
  http::HttpClient client({.total_timeout = delivery_timeout});

  std::string sections;
  bool second_hit = false;
  bool third_hit = false;
  for (int fetch = 1; fetch <= 3; ++fetch) {
    if (fetch > 1) sections += "\n";
    auto response = client.send({.url = address});
    // A failed fetch does not end the loop: its flag stays false and the deletion below is still
    // reached.
    if (!response) {
      sections += fmt::format("--- HTTP FETCH #{} ERROR ---\n{}\n", fetch, response.error().text);
    } else {
      const std::string cache_status = header_or(*response, "cf-cache-status", "MISS/NONE");
      // The first fetch may miss, as it is the one that can fill the cache. MISS, HIT, HIT passes;
      // HIT, MISS, HIT does not.
      if (fetch == 2) second_hit = cache_status == "HIT";
      if (fetch == 3) third_hit = cache_status == "HIT";
      sections += fmt::format(
          "--- HTTP FETCH #{} STATUS ---\n{}\nCF-Cache-Status: {}\nCache-Control: {}\nAge: {} "
          "seconds\n",
          fetch, cloud::status_text(response->status), cache_status,
          header_or(*response, "cache-control", "NOT SET"), header_or(*response, "age", "0"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // Deletes before the verdict, so the object is removed for a failed check too. If the tool gives
  // no result, its error replaces the report; a run that ended badly shows only in the DELETE
  // section.
  QV_TRY_ASSIGN(auto deletion, cloud::run_wrangler_for_account(
                                   {"r2", "object", "delete",
                                    fmt::format("{}/{}", bucket_name, object_key), "--remote"},
                                   account_id));
  const std::string report = sections + "\n\n" + tool_section("DELETE", deletion);
  if (second_hit && third_hit) return report;
  return fail("ERR_R2_CACHE_RULE_VERIFICATION_FAILED\n\n" + report);
}

}  // namespace quorvane::r2_setup
