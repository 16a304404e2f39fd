// The originals published as they are, placed into the build media folder.

#include <fmt/format.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "media/analyzer_support.hpp"
#include "media/asset_analyzer.hpp"
#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "platform/folders/folders.hpp"
#include "support/error_texts.hpp"

namespace quorvane::media {
namespace {

namespace fs = std::filesystem;
using detail::exists_now;

bool same_size(const fs::path& one, const fs::path& other) {
  std::error_code first;
  std::error_code second;
  const auto one_size = fs::file_size(one, first);
  const auto other_size = fs::file_size(other, second);
  return !first && !second && one_size == other_size;
}

// Written beside its final name and renamed into place, so that a deploy
// reading the folder never meets half a file; the temporary name is the one
// the start-up sweep removes after a kill.
Status copy_into_place(const fs::path& source, const fs::path& target) {
  const fs::path temporary =
      target.parent_path() / fmt::format(".{}.{}-0.part", target.filename().string(), ::getpid());
  std::error_code error;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(temporary, target, error);
  if (!error) return {};
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return fail(
      fmt::format("Failed to copy {}: {}", source.filename().string(), io_error_text(error)));
}

}  // namespace

Status place_kept_originals(storage::Connection& connection, std::string_view project_name) {
  QV_TRY_ASSIGN(const fs::path build, folders::build_dir(project_name));
  QV_TRY_ASSIGN(const fs::path project, folders::project_dir(project_name));
  const fs::path media_folder = project / "assets" / "media";
  const fs::path variant_folder = build / "assets" / "media";
  QV_TRY_ASSIGN(const AssetUsage usage, read_asset_usage(connection, media_folder));
  if (usage.kept_originals().empty()) return {};
  std::error_code error;
  fs::create_directories(variant_folder, error);
  if (error) return fail(io_error_text(error));
  for (const std::string& hash : usage.kept_originals()) {
    const std::string name = original_asset_file_name(hash, *usage.dictionary_row(hash)->format);
    if (!folders::is_single_component(name)) continue;
    const fs::path original = media_folder / name;
    const fs::path placed = variant_folder / name;
    if (!exists_now(original) || same_size(original, placed)) continue;
    QV_TRY(copy_into_place(original, placed));
  }
  return {};
}

}  // namespace quorvane::media
