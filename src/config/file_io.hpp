#pragma once
// Whole-file reads and crash-safe whole-file writes for the JSON files the
// system keeps, and the display texts of their failures.
//
// A write goes to a temporary file in the same folder, is flushed to the disk and
// renamed over the target, so a reader (or a crash, or kill -9) sees either the
// old or the new content, never a torn file. Writers of one file serialise on a
// process-wide lock for its path (`file_lock`).

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/error_texts.hpp"
#include "support/file_io.hpp"
#include "support/result.hpp"
#include "support/utf8.hpp"

namespace quorvane::config {

using quorvane::is_valid_utf8;

// The whole file as UTF-8 text; none when nothing is at `path`. A read failure,
// or content that is not UTF-8, is its display text.
Result<std::optional<std::string>> read_text_if_present(const std::filesystem::path& path);

// The text of a configuration file for its reader: none when nothing usable is
// at `path` (nothing, a folder, or bytes that are not UTF-8), so that the
// defaults stand in and the next write keeps it aside. Only a file that cannot
// be opened or read fails, with its display text.
Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path);

// Writes go through `write_file_atomically` (support/file_io.hpp).
using quorvane::write_file_atomically;

// The one lock of the file at `path`, the same object for every caller in this
// process. Hold it around a read-change-write of the file.
std::mutex& file_lock(const std::filesystem::path& path);

// Renames an unparsable file (or a folder in its place) to
// "<name>.corrupt-<UTC timestamp>" beside it so that defaults can replace it
// without losing what it held, and says so in one line on standard error.
// Answers the new path.
Result<std::filesystem::path> keep_corrupt_aside(const std::filesystem::path& path);

}  // namespace quorvane::config
