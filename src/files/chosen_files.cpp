#include "files/chosen_files.hpp"

#include <mutex>
#include <set>
#include <system_error>

namespace quorvane::files {
namespace {

std::mutex chosen_lock;

std::set<std::filesystem::path>& chosen_files() {
  static std::set<std::filesystem::path> files;
  return files;
}

}  // namespace

void remember_chosen_file(const std::filesystem::path& path) {
  std::error_code error;
  auto real = std::filesystem::canonical(path, error);
  if (error) return;
  std::lock_guard guard(chosen_lock);
  chosen_files().insert(std::move(real));
}

bool is_chosen_file(const std::filesystem::path& real) {
  std::lock_guard guard(chosen_lock);
  return chosen_files().contains(real);
}

}  // namespace quorvane::files
