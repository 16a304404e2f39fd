#pragma once
// Shared steps of the configuration files: each write happens under the file's
// lock, and a file whose content is not a record of its kind is kept aside
// before new content replaces it.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "config/file_io.hpp"

namespace quorvane::config::detail {

// Keeps what is at `path` aside when it cannot stand as the file: a folder, or
// a regular file whose text is not UTF-8 or does not read as a record (`reads`
// answers whether it does). A file that cannot be read for another reason is
// left for the write to report.
template <class Reads>
void keep_aside_unless_record(const std::filesystem::path& path, Reads reads) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    if (!std::filesystem::is_regular_file(path, error)) return;
    auto text = read_text_if_present(path);
    if (text && (!*text || reads(**text))) return;
    if (!text && text.error() != invalid_utf8_text) return;
  }
  // A failure here must not stop the write: the caller's record is what the user
  // asked for, and the file's content was unusable either way.
  (void)keep_corrupt_aside(path);
}

}  // namespace quorvane::config::detail
