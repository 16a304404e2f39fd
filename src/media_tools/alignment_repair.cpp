/*
 * Acts on an audit's findings in two stages, rows first and files last, with one commit between
 * them. Orphan rows are deleted, the hashes reported missing are resolved to original file names,
 * and a new audit on the same connection tells which owner needs which image in which sizes. Each
 * owner is then analysed and trimmed back to those sizes. The same audit report is used once more
 * after the commit, together with the names the remaining rows publish, to decide which variant
 * files may stay.
 */
#include "media_tools/alignment_repair.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "media/asset_analyzer.hpp"
#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "media/settings_reader.hpp"
#include "media_tools/texts.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "support/error_texts.hpp"
#include "support/utf8.hpp"

namespace quorvane::media_tools {
namespace {

namespace fs = std::filesystem;

// Matches on all three columns, so other sizes of the image, and the same image under other
// articles, stay.
constexpr std::string_view delete_orphan_sql =
    "DELETE FROM project_assets WHERE article_id = ?1 AND asset_id = ?2 AND size = ?3";
constexpr std::string_view dictionary_sql =
    "SELECT id, asset_hash, target_format FROM assets_dictionary";
// The sizes to keep arrive as one JSON array, which json_each turns into rows, so one cached
// statement serves lists of any length. A hash without a dictionary row makes the subquery NULL,
// which equals nothing, and no row is deleted.
constexpr std::string_view delete_unneeded_sizes_sql =
    "DELETE FROM project_assets WHERE article_id = ?1 AND asset_id = (SELECT id FROM "
    "assets_dictionary WHERE asset_hash = ?2) AND size NOT IN (SELECT value FROM json_each(?3))";
constexpr std::int64_t site_wide = -1;

// Tests from the outside in: object, member, number, then integer. No accessor is called on a
// value of another kind.
std::int64_t member_or_zero(const json::Value& element, std::string_view key) {
  if (!element.is_object()) return 0;
  const json::Value* member = element.find(key);
  if (!member || !member->is_number()) return 0;
  return member->as_number().as_i64().value_or(0);
}

// Runs inside the caller's transaction, so a failure half-way leaves it to that transaction to
// undo the earlier deletions. A row that is already gone matches nothing and is no error.
Status delete_orphans(storage::Connection& connection, const std::vector<json::Value>& orphans) {
  for (const json::Value& orphan : orphans) {
    QV_TRY_ASSIGN(auto statement, connection.cached(delete_orphan_sql));
    QV_TRY(statement.bind_all(member_or_zero(orphan, "article_id"),
                              member_or_zero(orphan, "asset_id"), member_or_zero(orphan, "size")));
    QV_TRY(statement.run());
  }
  return {};
}

// The audit makes one entry for each size of an image, so a hash can arrive several times; the set
// folds these into one.
std::set<std::string> missing_hashes(const std::vector<json::Value>& missing) {
  std::set<std::string> hashes;
  for (const json::Value& element : missing) {
    const json::Value* hash = element.is_object() ? element.find("hash") : nullptr;
    if (hash && hash->is_string()) hashes.insert(hash->as_string());
  }
  return hashes;
}

// hash → original file name, for the listed hashes whose original is present.
Result<std::map<std::string, std::string>> originals_to_analyse(storage::Connection& connection,
                                                                const std::set<std::string>& hashes,
                                                                const fs::path& media_folder) {
  std::unordered_map<std::string, std::int32_t> formats;
  {
    QV_TRY_ASSIGN(auto statement, connection.prepare(dictionary_sql));
    while (true) {
      const auto has_row = statement.step();
      if (!has_row || !*has_row) break;
      auto hash = statement.read_text(1);
      const auto format = statement.read_int64(2);
      // SQLite integers have up to 64 bits, so the format is checked against 32 before the cast. A
      // row that fails is passed over and its hash counts as unknown below.
      if (!hash || !format || !std::in_range<std::int32_t>(*format)) continue;
      formats.insert_or_assign(std::move(*hash), static_cast<std::int32_t>(*format));
    }
  }
  std::map<std::string, std::string> originals;
  for (const std::string& hash : hashes) {
    const auto format = formats.find(hash);
    if (format == formats.end()) continue;
    std::string name = media::original_asset_file_name(hash, format->second);
    std::error_code ignored;
    // The name is built from stored text, so it must be a single path component before it is
    // joined to the folder; a separator in it could lead elsewhere. An existence check that fails
    // counts as absent.
    if (!folders::is_single_component(name) || !fs::exists(media_folder / name, ignored)) continue;
    originals.emplace(hash, std::move(name));
  }
  return originals;
}

// One owner's share: `images` goes to the analyzer, `sizes` says what may remain afterwards. Both
// cover the same hashes.
struct OwnerWork {
  std::vector<std::string> images;                      // original file names
  std::map<std::string, std::set<std::int32_t>> sizes;  // hash → sizes the references need
};

// What each owner's references need of the images to analyse, as the audit
// computes it: -1 first, then the articles in ascending order.
std::map<std::int64_t, OwnerWork> work_by_owner(
    const AssetIntegrityReport& references, const std::map<std::string, std::string>& originals) {
  std::map<std::int64_t, OwnerWork> work;
  // Creates the site-wide entry even when nothing refers to it, so the analyzer also runs for -1
  // with an empty image list.
  work[site_wide];
  for (const auto* list : {&references.body_images, &references.block_images, &references.bg_images,
                           &references.favicon}) {
    for (const AssetIntegrityEntry& entry : *list) {
      const auto original = originals.find(entry.hash);
      if (original == originals.end()) continue;
      OwnerWork& owner = work[entry.owner_id];
      // Has to come before the insert on the next line, which makes the hash known. An image
      // needed in small and original is thus listed once, with both sizes in its set.
      if (!owner.sizes.contains(entry.hash)) owner.images.push_back(original->second);
      owner.sizes[entry.hash].insert(entry.size);
    }
  }
  return work;
}

Status drop_unneeded_sizes(storage::Connection& connection, std::int64_t owner,
                           const OwnerWork& work) {
  for (const auto& [hash, sizes] : work.sizes) {
    // Not empty here, because work_by_owner creates a set only to put a size into it. With an
    // empty array NOT IN would hold for every size and delete all the owner's rows of this image.
    json::Array needed(sizes.begin(), sizes.end());
    QV_TRY_ASSIGN(auto statement, connection.cached(delete_unneeded_sizes_sql));
    QV_TRY(statement.bind_all(owner, hash, json::write(json::Value(std::move(needed)))));
    QV_TRY(statement.run());
  }
  return {};
}

// A name the variant creator writes: 16 hexadecimal digits, a size suffix or
// none, ".webp". Only such files are regenerable and safe to remove here.
bool is_variant_file_name(std::string_view name) {
  constexpr std::string_view extension = ".webp";
  // The shortest name accepted has 16 + 5 = 21 characters. Without this test the unsigned
  // subtraction for the suffix length below could wrap around; at 21 it gives 0, an empty suffix.
  if (name.size() < 16 + extension.size() || !name.ends_with(extension)) return false;
  const std::string_view hash = name.substr(0, 16);
  if (!is_hex_text(hash)) return false;
  const std::string_view suffix = name.substr(16, name.size() - 16 - extension.size());
  for (const std::int32_t size : {media::asset_size::large, media::asset_size::medium,
                                  media::asset_size::small, media::asset_size::original, 0})
    if (suffix == media::size_suffix(size)) return true;
  return false;
}

// Removes the variant files that no reference expects. The folder is listed
// whole first: a listing that fails half-way removes nothing.
Status remove_unexpected_variants(const fs::path& build_media,
                                  const std::unordered_set<std::string>& expected) {
  std::vector<fs::path> leftovers;
  std::error_code error;
  // A folder that cannot be opened, such as one not built yet, holds nothing to remove and counts
  // as success.
  fs::directory_iterator entries(build_media, error);
  if (error) return {};
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return {};
    std::error_code status_error;
    if (!entries->is_regular_file(status_error)) continue;
    const std::string name = entries->path().filename().string();
    if (!is_valid_utf8(name) || expected.contains(name) || !is_variant_file_name(name)) continue;
    leftovers.push_back(entries->path());
  }
  // One file that cannot be removed does not stop the others; the failures are collected into a
  // single message. A file that vanished after the listing is no failure.
  std::vector<std::string> failures;
  for (const fs::path& path : leftovers) {
    std::error_code removal;
    fs::remove(path, removal);
    if (removal) failures.push_back(path.filename().string() + " (" + io_error_text(removal) + ")");
  }
  if (failures.empty()) return {};
  std::string joined;
  for (const std::string& failure : failures) joined += (joined.empty() ? "" : ", ") + failure;
  return fail(fmt::format(texts::fix_incomplete, joined));
}

}  // namespace

Status fix_local_assets_alignment(std::string_view project_name,
                                  const std::vector<json::Value>& missing_assets,
                                  const std::vector<json::Value>& orphan_assets,
                                  const ProgressSink& progress) {
  auto send = [&progress](AuditStep step) {
    if (progress) progress(step);
  };
  send(AuditStep::repair_started);
  QV_TRY_ASSIGN(auto connection, storage::open_project_db(project_name, storage::IfMissing::fail));
  // The audit and the analyzer get this same connection, so they see the deletions before they are
  // committed.
  QV_TRY_ASSIGN(auto transaction, storage::Transaction::begin(connection));
  QV_TRY(delete_orphans(connection, orphan_assets));

  QV_TRY_ASSIGN(const fs::path project_folder, folders::project_dir(project_name));
  QV_TRY_ASSIGN(const fs::path build_folder, folders::build_dir(project_name));
  AuditInputs inputs;
  inputs.project_name = std::string(project_name);
  inputs.limits = media::read_optimization_settings(project_name);
  inputs.project_media_folder = project_folder / "assets" / "media";
  inputs.build_media_folder = build_folder / "assets" / "media";
  // Block names serve only titles and log lines, which a repair does not use, so an unreadable
  // global database need not stop it.
  inputs.block_types = AuditInputs::BlockTypes::optional;

  AssetIntegrityReport references;
  if (!missing_assets.empty()) {
    send(AuditStep::missing_originals_found);
    QV_TRY_ASSIGN(const auto originals,
                  originals_to_analyse(connection, missing_hashes(missing_assets),
                                       inputs.project_media_folder));
    QV_TRY_ASSIGN(references, audit_open_project(connection, inputs, {}));
    const auto work = work_by_owner(references, originals);
    send(AuditStep::missing_references_found);
    std::vector<std::string> logs;
    for (const auto& [owner, owner_work] : work) {
      QV_TRY(media::analyze_assets_for_sync(connection, project_name, owner, owner_work.images,
                                            owner_work.images, logs));
      // Follows the analysis, which creates the rows to be trimmed.
      QV_TRY(drop_unneeded_sizes(connection, owner, owner_work));
    }
  } else {
    // Needed even when nothing is missing: its expected file names protect files in the cleanup
    // below.
    QV_TRY_ASSIGN(references, audit_open_project(connection, inputs, {}));
  }
  // Removed files cannot be rolled back, so the cleanup waits for the commit; otherwise a failed
  // commit would restore rows whose files are gone.
  QV_TRY(transaction.commit());
  // A file that a remaining row publishes stays, whichever reference made it.
  QV_TRY_ASSIGN(const media::AssetUsage usage,
                media::read_asset_usage(connection, inputs.project_media_folder));
  std::unordered_set<std::string> expected = std::move(references.expected_file_names);
  for (std::string& name : usage.published_file_names()) expected.insert(std::move(name));
  QV_TRY(remove_unexpected_variants(inputs.build_media_folder, expected));
  // Not reached when the cleanup fails, although the rows are committed by then.
  send(AuditStep::repair_committed);
  return {};
}

}  // namespace quorvane::media_tools
