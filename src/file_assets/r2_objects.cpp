#include "file_assets/r2_objects.hpp"

#include <fmt/format.h>

namespace quorvane::file_assets {

namespace {

std::string_view location_flag(R2Location location) {
  return location == R2Location::remote ? "--remote" : "--local";
}

}  // namespace

std::vector<std::string> r2_put_arguments(std::string_view bucket, std::string_view key,
                                          std::string_view source_path, R2Location location) {
  return {"wrangler",
          "r2",
          "object",
          "put",
          fmt::format("{}/{}", bucket, key),
          fmt::format("--file={}", process::lossy_utf8(source_path)),
          std::string(location_flag(location))};
}

std::vector<std::string> r2_delete_arguments(std::string_view bucket, std::string_view key,
                                             R2Location location) {
  return {"wrangler",
          "r2",
          "object",
          "delete",
          fmt::format("{}/{}", bucket, key),
          std::string(location_flag(location))};
}

process::ChildCommand wrangler_child(const std::vector<std::string>& arguments,
                                     std::string_view account_id, const WranglerPlace& place) {
  // wrangler_command runs `npx wrangler …`: its arguments start after "wrangler".
  std::vector<std::string> after_wrangler(arguments.begin() + 1, arguments.end());
  process::ChildCommand command = process::wrangler_command(std::move(after_wrangler), account_id);
  command.working_folder = place.working_folder;
  command.standard_input.reset();
  return command;
}

}  // namespace quorvane::file_assets
