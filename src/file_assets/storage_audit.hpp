#pragma once
// How much room each project of the selected account takes on the local disk,
// and how many cloud backups its Worker lists. Only reads: files, the project
// database and, for a project with an id, a subdomain and a token, the
// Worker's backup list.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/results.hpp"

namespace quorvane::file_assets {

// "{} B" below 1 KiB, then "{:.1} KB", "{:.2} MB" and "{:.2} GB"; the unit is
// chosen before rounding, so 1,048,575 bytes are "1024.0 KB".
std::string size_text(std::uint64_t bytes);

// Where the audit asks for the Worker's token and the account's subdomain;
// the defaults read the credential store and the account configuration.
struct WorkerAccess {
  std::function<std::optional<std::string>(std::string_view project)> token;
  std::function<std::string()> subdomain;
};
WorkerAccess stored_worker_access();

// One line per project folder ("blog_<name>", any number of leading "blog_"
// removed, "demo_page" and the empty name skipped) of `account_folder`, largest
// total first, equal totals in listing order. A missing or unlistable folder
// gives no lines. No failure within a project ends the audit.
std::vector<records::StorageSummary> audit_local_storage(
    const std::filesystem::path& account_folder, const WorkerAccess& access);

// The number of cloud backups the project's Worker lists; 0 when it cannot be
// asked or its answer is not a JSON array of strings. Waits at most 3 s.
std::uint32_t count_cloud_backups(std::string_view project_name, std::string_view subdomain,
                                  std::string_view token, std::int64_t project_id);

}  // namespace quorvane::file_assets
