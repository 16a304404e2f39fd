/*
 * Writes content to a uniquely named temporary file and ties that file's life to one object.
 */
#include "cloud/tool_input_file.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>
#include <utility>

#include "support/error_texts.hpp"
#include "support/file_io.hpp"

namespace quorvane::cloud {

Result<ToolInputFile> ToolInputFile::write(std::string_view stem, std::string_view suffix,
                                           std::string_view content) {
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  if (error) return fail(io_error_text(error));
  std::string pattern = (folder / (std::string(stem) + "-XXXXXX")).string() + std::string(suffix);
  // mkstemps fills in the X's in place, so `pattern` holds the real name afterwards; the suffix
  // length tells it where they end.
  FileDescriptor file(::mkstemps(pattern.data(), static_cast<int>(suffix.size())));
  if (!file.is_open()) return fail(last_os_error_text());
  // Owns the file before anything is written, so a failed write or close below removes it on
  // return.
  ToolInputFile written{std::filesystem::path(pattern)};
  QV_TRY(write_all(file.get(), content));
  QV_TRY(file.close());
  return written;
}

// Empties the source's path, so its destructor does not remove the file.
ToolInputFile::ToolInputFile(ToolInputFile&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

ToolInputFile::~ToolInputFile() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace quorvane::cloud
