#pragma once
// The deployed copies of a project database in its `backups` folder:
//   project_local_deployed_<YYYYmmdd_HHMMSS>.db     the newest, plain
//   project_local_deployed_<YYYYmmdd_HHMMSS>.db.gz  earlier ones, gzip
// Timestamps are local time and sort in byte order, which is their
// chronological order, so the newest copy has the greatest name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/deployed_comparison.hpp"
#include "support/result.hpp"

namespace quorvane::backup {

using storage::backups_folder;
using storage::deployed_copy_prefix;

inline constexpr std::string_view plain_ending = ".db";
inline constexpr std::string_view compressed_ending = ".db.gz";
inline constexpr std::size_t timestamp_length = 15;

enum class CopyForm : std::uint8_t { plain, compressed };

// Eight digits, "_", six digits: the form every written copy's timestamp has.
bool is_well_formed_timestamp(std::string_view text);

// prefix + timestamp + ".db" or ".db.gz".
std::string copy_file_name(std::string_view timestamp, CopyForm form);

// The 15-character timestamp of a name the system writes (prefix, timestamp,
// ending of the given form); none for any other name.
std::optional<std::string> written_copy_timestamp(std::string_view name, CopyForm form);

// The timestamp as the history and the sizes read it: the prefix and every
// repetition of it removed from the front, then every trailing ".db", then
// every trailing ".db.gz". The name must begin with the prefix.
std::string history_timestamp(std::string_view name);

// The regular files (links followed) of `folder` whose names are UTF-8 and
// begin with the prefix, in listing order. None when the folder cannot be
// listed; entries that cannot be examined are passed over.
std::optional<std::vector<std::filesystem::path>> list_prefixed_files(
    const std::filesystem::path& folder);

// The local time now as "%Y%m%d_%H%M%S".
std::string local_timestamp_now();

// The timestamp for a new copy in `folder`: now, unless a copy of either form
// already carries now or a later time (two commits in one second, a clock set
// back, the hour repeated when summer time ends); then one second past the
// greatest timestamp there, so that every copy gets its own name and the
// newest copy keeps the greatest one.
std::string next_copy_timestamp(const std::filesystem::path& folder, std::string_view now);

// One second after a well-formed timestamp, by the calendar; none for a text
// that is not one.
std::optional<std::string> timestamp_plus_one_second(std::string_view timestamp);

// Deletes all but the `keep` files with the greatest names, the oldest
// (smallest name) first; failures are ignored.
void delete_oldest(const std::vector<std::filesystem::path>& files, std::size_t keep);

}  // namespace quorvane::backup
