#include "file_assets/r2_objects.hpp"

#include <fmt/format.h>

#include "platform/process/process_runner.hpp"
#include "support/media_types.hpp"

namespace quorvane::file_assets {

namespace {

std::string_view location_flag(R2Location location) {
  return location == R2Location::remote ? "--remote" : "--local";
}

}  // namespace

std::vector<std::string> r2_put_arguments(std::string_view bucket, std::string_view key,
                                          std::string_view source_path, R2Location location) {
  return {"r2", "object", "put", fmt::format("{}/{}", bucket, key),
          fmt::format("--file={}", process::lossy_utf8(source_path)),
          // Without a type R2 stores none, and the media domain then serves
          // every document, sound and film as bytes to download.
          fmt::format("--content-type={}", content_type_for(key)),
          std::string(location_flag(location))};
}

std::vector<std::string> r2_delete_arguments(std::string_view bucket, std::string_view key,
                                             R2Location location) {
  return {"r2", "object", "delete", fmt::format("{}/{}", bucket, key),
          std::string(location_flag(location))};
}

Result<cloud::ToolResult> run_r2_wrangler(std::vector<std::string> arguments,
                                          std::string_view account_id, const WranglerPlace& place) {
  const auto scope = account_id.empty() ? cloud::AccountScope::none : cloud::AccountScope::always;
  return cloud::run_wrangler(cloud::ToolRun{.arguments = std::move(arguments),
                                            .scope = scope,
                                            .account_id = std::string(account_id),
                                            .working_folder = place.working_folder});
}

}  // namespace quorvane::file_assets
