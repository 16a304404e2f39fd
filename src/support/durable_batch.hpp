#pragma once
// Many files that must be whole or absent after a crash, written at once: each
// is flushed under a temporary name as soon as it is ready, and they take their
// final names together afterwards, with each folder flushed once for all of
// them rather than once a file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "support/file_io.hpp"
#include "support/result.hpp"

namespace quorvane {

class DurableBatch {
 public:
  // Writes `bytes` for `target` (whose folder must exist) under a temporary
  // sibling and flushes it; `target` is untouched until `place`. Several
  // threads may stage at once. Fails with the file system's text, keeping
  // nothing for `target`.
  Status stage(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

  // Renames every staged file over its target, in the order they were staged,
  // and then flushes each folder once. Answers the targets that did not take
  // their files durably, each with the file system's text: a failed rename
  // leaves its target as it was (and removes the temporary file); a failed
  // folder flush fails every target renamed into that folder.
  std::map<std::filesystem::path, std::string> place();

  // Removes the temporary files staged for `targets`, which `place` then
  // leaves as they were.
  void drop(const std::set<std::filesystem::path>& targets);

 private:
  std::mutex mutex_;
  std::vector<DurableFile> staged_;
};

}  // namespace quorvane
