#pragma once
// A file written for one wrangler run to read (an object to upload, a list of
// keys), in the system's temporary folder under a name of its own, so that
// two runs at once never read or remove each other's file. It is removed when
// dropped.

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::cloud {

class ToolInputFile {
 public:
  // Writes `content` to a new file named `stem`, six random characters and
  // `suffix` (".txt", ".json"). Fails with the file system's text, leaving
  // no file.
  static Result<ToolInputFile> write(std::string_view stem, std::string_view suffix,
                                     std::string_view content);

  ToolInputFile(ToolInputFile&& other) noexcept;
  ToolInputFile& operator=(ToolInputFile&&) = delete;
  ToolInputFile(const ToolInputFile&) = delete;
  ToolInputFile& operator=(const ToolInputFile&) = delete;
  ~ToolInputFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ToolInputFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

}  // namespace quorvane::cloud
