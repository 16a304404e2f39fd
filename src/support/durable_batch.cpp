/*
 * Collects files already written and flushed under temporary names, then gives them their final
 * names in one pass. Threads that stage share only the list of flushed files, guarded by a mutex,
 * and do their disk work outside it. A file that fails to stage, or is dropped from the list,
 * removes its temporary file through its own clean-up.
 */
#include "support/durable_batch.hpp"

#include <string_view>
#include <utility>

namespace quorvane {

Status DurableBatch::stage(const std::filesystem::path& target,
                           std::span<const std::uint8_t> bytes) {
  QV_TRY_ASSIGN(DurableFile file, DurableFile::create(target));
  QV_TRY(file.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  QV_TRY(file.flush());
  const std::lock_guard lock(mutex_);
  staged_.push_back(std::move(file));
  return {};
}

std::map<std::filesystem::path, std::string> DurableBatch::place() {
  const std::lock_guard lock(mutex_);
  std::map<std::filesystem::path, std::string> failures;
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> renamed_into;
  for (DurableFile& file : staged_) {
    if (auto moved = file.rename_into_place(); !moved) {
      failures.emplace(file.target(), moved.error());
      continue;
    }
    renamed_into[file.target().parent_path()].push_back(file.target());
  }
  for (const auto& [folder, files] : renamed_into) {
    if (auto synced = sync_folder_of(files); !synced)
      for (const std::filesystem::path& file : files) failures.emplace(file, synced.error());
  }
  staged_.clear();
  return failures;
}

void DurableBatch::drop(const std::set<std::filesystem::path>& targets) {
  const std::lock_guard lock(mutex_);
  // DurableFile has no move assignment, so the survivors are move-constructed into a new list
  // rather than shifted within the old one.
  std::vector<DurableFile> kept;
  for (DurableFile& file : staged_)
    if (!targets.contains(file.target())) kept.push_back(std::move(file));
  // A DurableFile removes its temporary file when it goes.
  staged_ = std::move(kept);
}

}  // namespace quorvane
