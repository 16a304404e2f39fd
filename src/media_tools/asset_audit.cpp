/*
 * Compares the images a project's content refers to with the dictionary, the stored variant rows,
 * the files on disk and, when asked, the names the Worker holds. A run loads the rows and
 * references, expands each reference into the sizes its image needs, and makes one report entry
 * per size. It then looks the other way, for rows and files that nothing accounts for; that step
 * reads the entries made before it, so it has to come last. One Audit object carries the lookup
 * tables and the growing report through a single run. audit_local_assets gathers the inputs
 * itself, while audit_open_project serves a caller that already has a connection.
 */
#include "media_tools/asset_audit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "imaging/decode.hpp"
#include "media/asset_names.hpp"
#include "media/asset_usage.hpp"
#include "media/settings_reader.hpp"
#include "media/variant_file.hpp"
#include "media_tools/texts.hpp"
#include "media_tools/worker_asset_list.hpp"
#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "support/error_texts.hpp"
#include "support/utf8.hpp"

namespace quorvane::media_tools {
namespace {

namespace fs = std::filesystem;
using media::asset_size::original;
using media::asset_size::small;

constexpr std::string_view dictionary_sql =
    "SELECT id, asset_hash, target_format FROM assets_dictionary";
constexpr std::string_view stored_keys_sql =
    "SELECT article_id, asset_id, size FROM project_assets";
constexpr std::string_view block_types_sql = "SELECT block_id, id, name FROM block_types";
// The join gives each row its hash, on which the confirmed keys of find_leftovers are built. A row
// whose asset_id has no dictionary entry does not appear.
constexpr std::string_view stored_rows_sql =
    "SELECT p.article_id, p.asset_id, p.size, d.asset_hash FROM project_assets p INNER JOIN "
    "assets_dictionary d ON p.asset_id = d.id";

// Carries no hash, so no expected name would ever cover it; collect_unreferenced_files leaves it
// out by name.
constexpr std::string_view favicon_file_name = "favicon.ico";

// What the checks need besides the hash, which is the map's key: `id` leads to the stored rows,
// `format` to the original's file name.
struct DictionaryRow {
  std::int64_t id = 0;
  std::int32_t format = 0;
};

using StoredKey = std::tuple<std::int64_t, std::int64_t, std::int32_t>;    // article, asset, size
using ConfirmedKey = std::tuple<std::string, std::int64_t, std::int32_t>;  // hash, owner, size

// The standard library has no hash for tuples. Each part is mixed with the shifted seed so that
// order counts, and (1, 2, size) and (2, 1, size) normally land apart. A collision costs only
// time, because the set still compares whole keys.
struct StoredKeyHash {
  std::size_t operator()(const StoredKey& key) const {
    const auto [article, asset, size] = key;
    std::size_t seed = std::hash<std::int64_t>{}(article);
    seed ^= std::hash<std::int64_t>{}(asset) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= std::hash<std::int32_t>{}(size) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

// The same mixing with the text first. It serves both visited_ and the confirmed keys in
// find_leftovers.
struct ConfirmedKeyHash {
  std::size_t operator()(const ConfirmedKey& key) const {
    const auto& [hash, owner, size] = key;
    std::size_t seed = std::hash<std::string>{}(hash);
    seed ^= std::hash<std::int64_t>{}(owner) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= std::hash<std::int32_t>{}(size) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

// Size and format codes are held in 32 bits, while SQLite stores up to 64. A value such as
// 2147483648 gives nullopt, and the callers skip the row, rather than being cut down to some other
// code.
std::optional<std::int32_t> read_int32(const storage::Statement& statement, int column) {
  const auto value = statement.read_int64(column);
  if (!value || !std::in_range<std::int32_t>(*value)) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// Steps through the rows; a failed step ends the listing with the rows read so
// far, which the audit reports as it found them.
template <class RowReader>
void for_each_row(storage::Statement& statement, RowReader&& read_row) {
  while (true) {
    const auto has_row = statement.step();
    if (!has_row || !*has_row) return;
    read_row(statement);
  }
}

// Decides whether check_image makes entries at all, and keeps path separators out of the file
// names built from a hash. Both letter cases pass but are not folded, so the same digits in
// another case are a different key.
bool is_hex_string(std::string_view text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Looks at the entry itself without following it, so a link counts as present even when its target
// is gone.
bool exists_now(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// Selects the report list, the headline and, for the favicon, a narrower choice of sizes. Article
// thumbnails go under `body`.
enum class Source { body, block, background, favicon };

class Audit {
 public:
  // Keeps references to all three arguments, so they must outlive the run.
  Audit(storage::Connection& connection, const AuditInputs& inputs, const ProgressSink& progress)
      : connection_(connection), inputs_(inputs), progress_(progress) {}

  // Meant for one call: the report is moved out at the end, and the visited keys and cached sizes
  // are not reset. The three loads must precede the checks, which look everything up in memory.
  Result<AssetIntegrityReport> run() {
    // The caller's lines go in first, so the log keeps the order in which things happened.
    report_.debug_logs = inputs_.first_log_lines;
    QV_TRY(load_dictionary());
    QV_TRY(load_stored_keys());
    QV_TRY_ASSIGN(usage_, media::read_asset_usage(connection_, inputs_.project_media_folder));
    send(AuditStep::rows_loaded);
    check_article_images();
    send(AuditStep::article_bodies_checked);
    QV_TRY(check_block_instances());
    send(AuditStep::block_instances_checked);
    check_backgrounds();
    send(AuditStep::backgrounds_checked);
    check_favicon();
    send(AuditStep::favicon_checked);
    QV_TRY(find_leftovers());
    return std::move(report_);
  }

 private:
  void send(AuditStep step) const {
    if (progress_) progress_(step);
  }
  void log(std::string line) { report_.debug_logs.push_back(std::move(line)); }

  Status load_dictionary() {
    QV_TRY_ASSIGN(auto statement, connection_.prepare(dictionary_sql));
    for_each_row(statement, [this](storage::Statement& row) {
      const auto id = row.read_int64(0);
      auto hash = row.read_text(1);
      const auto format = read_int32(row, 2);
      if (!id || !hash || !format) return;
      // If two rows hold the same hash, the later one replaces the earlier.
      dictionary_.insert_or_assign(std::move(*hash), DictionaryRow{*id, *format});
    });
    return {};
  }

  Status load_stored_keys() {
    QV_TRY_ASSIGN(auto statement, connection_.prepare(stored_keys_sql));
    for_each_row(statement, [this](storage::Statement& row) {
      const auto article = row.read_int64(0);
      const auto asset = row.read_int64(1);
      const auto size = read_int32(row, 2);
      if (!article || !asset || !size) return;
      stored_keys_.insert({*article, *asset, *size});
    });
    log(fmt::format(texts::stored_rows_loaded, stored_keys_.size()));
    // Walks an unordered set, so these lines do not follow the table's order.
    for (const auto& [article, asset, size] : stored_keys_)
      log(fmt::format(texts::stored_row, article, asset, size));
    return {};
  }

  // An article's thumbnail is one of its images, as its body's are.
  void check_article_images() {
    for (const media::AssetReference& reference : usage_.references()) {
      if (reference.kind != media::ReferenceKind::body &&
          reference.kind != media::ReferenceKind::thumbnail)
        continue;
      // The block label stays empty, since headline reads it only for Source::block.
      check_image(Source::body, reference.hash, reference.owner_id, reference.source_id,
                  reference.source_title, {});
    }
  }

  Status check_block_instances() {
    QV_TRY_ASSIGN(const auto block_names, load_block_names());
    for (const media::AssetReference& reference : usage_.references()) {
      if (reference.kind != media::ReferenceKind::block_setting) continue;
      // A block whose name is unknown is checked all the same, under a fallback label.
      const auto found = block_names.find(reference.block_id);
      const std::string name =
          found != block_names.end() ? found->second : std::string(unknown_block_names.label);
      const std::string title =
          fmt::format(texts::block_title, name, reference.source_id, reference.setting_key);
      // Block images belong to the site as a whole, so their rows are looked up under -1; the
      // instance's own number travels as the source id.
      check_image(Source::block, reference.hash, -1, reference.source_id, title,
                  BlockLabel{name, reference.source_id, reference.setting_key});
    }
    return {};
  }

  // block_id → display name; of two rows with one id the later one wins.
  Result<std::unordered_map<std::int64_t, std::string>> load_block_names() {
    std::unordered_map<std::int64_t, std::string> names;
    // Settles all three failures below. When names are required the audit ends with the error;
    // otherwise it goes on with an empty map, and every block gets the fallback label.
    const bool required = inputs_.block_types == AuditInputs::BlockTypes::required;
    auto global_path = storage::global_db_path();
    if (!global_path) {
      if (required) return fail(global_path.error());
      return names;
    }
    // Opened without being created: an audit only reads.
    auto global = storage::Connection::open(*global_path, storage::OpenMode::read_only);
    if (!global) {
      if (required) return fail(global.error());
      return names;
    }
    auto statement = global->prepare(block_types_sql);
    if (!statement) {
      if (required) return fail(statement.error());
      return names;
    }
    for_each_row(*statement, [&names](storage::Statement& row) {
      const auto block_id = row.read_int64(0);
      const auto id = row.read_text(1);
      auto name = row.read_text(2);
      // The id is not part of the answer, but a row whose id cannot be read is passed over too.
      if (!block_id || !id || !name) return;
      names.insert_or_assign(*block_id, std::move(*name));
    });
    return names;
  }

  void check_backgrounds() {
    for (const media::AssetReference& reference : usage_.references()) {
      if (reference.kind != media::ReferenceKind::background) continue;
      const std::int64_t owner = reference.owner_id;
      const std::string title = owner == -1
                                    ? std::string(texts::global_background_title)
                                    : fmt::format(texts::individual_background_title, owner);
      // A background has no source besides its owner, so the owner is passed for both ids.
      check_image(Source::background, reference.hash, owner, owner, title, {});
    }
  }

  void check_favicon() {
    for (const media::AssetReference& reference : usage_.references()) {
      if (reference.kind != media::ReferenceKind::favicon) continue;
      check_image(Source::favicon, reference.hash, -1, -1, std::string(texts::favicon_title), {});
    }
  }

  // The parts of a block's headline, passed separately because the report's title already joins
  // them into one text.
  struct BlockLabel {
    std::string name;
    std::int64_t instance_number = 0;
    std::string key;
  };

  // The sizes an original needs, read from its header once per hash.
  const std::vector<std::int32_t>& required_sizes(const std::string& hash, std::int32_t format) {
    // The hash alone is the key, because dictionary_ holds a single format for each hash.
    const auto cached = required_sizes_.find(hash);
    if (cached != required_sizes_.end()) return cached->second;
    // Remains the answer when the file is absent or its header cannot be read, so such an image
    // still gets an entry.
    std::vector<std::int32_t> sizes{original};
    const fs::path path =
        inputs_.project_media_folder / media::original_asset_file_name(hash, format);
    if (exists_now(path)) {
      if (const auto dimensions = imaging::read_dimensions(path))
        sizes = media::required_variant_sizes(
            dimensions->width, dimensions->height, media::SmallerSizes::all,
            inputs_.limits.large_limit, inputs_.limits.medium_limit, inputs_.limits.small_limit);
    }
    // Returns a reference into the cache. It stays valid when other hashes are added, since an
    // unordered_map does not move its elements on growth.
    return required_sizes_.emplace(hash, std::move(sizes)).first->second;
  }

  // The cases run from the simplest. A kept original has no variants, so only the original size
  // counts. Without a dictionary row the format, and with it the file name, is unknown, so fixed
  // sizes are used. Otherwise the original's dimensions decide.
  std::vector<std::int32_t> sizes_for(Source source, const std::string& hash) {
    if (usage_.keeps_original(hash)) return {original};
    const auto row = dictionary_.find(hash);
    if (source != Source::favicon) {
      if (row == dictionary_.end()) return {original};
      return required_sizes(hash, row->second.format);
    }
    if (row == dictionary_.end()) return {small, original};
    const auto& required = required_sizes(hash, row->second.format);
    std::vector<std::int32_t> sizes;
    // A favicon is used in two sizes at most, and only where the image needs them: large, medium,
    // small and original become small and original, while original alone stays as it is.
    for (const std::int32_t size : {small, original})
      if (std::find(required.begin(), required.end(), size) != required.end())
        sizes.push_back(size);
    // Keeps a favicon that needs neither size from dropping out of the report without an entry.
    if (sizes.empty()) sizes.push_back(original);
    return sizes;
  }

  std::string headline(Source source, const std::string& hash, std::int64_t source_id,
                       const std::string& title, const BlockLabel& block, std::int32_t size) const {
    // There is no default case, so a compiler can warn when a new Source is not handled. The
    // favicon leaves the switch for the return below, which gives every path an answer.
    switch (source) {
      case Source::body:
        return fmt::format(texts::headline_body, source_id, hash, size);
      case Source::block:
        return fmt::format(texts::headline_block, block.name, block.instance_number, block.key,
                           hash, size);
      case Source::background:
        return fmt::format(texts::headline_background, title, hash, size);
      case Source::favicon:
        break;
    }
    return fmt::format(texts::headline_favicon, hash, size);
  }

  // Returns a reference, so that check_image appends to the report itself and not to a copy.
  std::vector<AssetIntegrityEntry>& list_of(Source source) {
    switch (source) {
      case Source::body:
        return report_.body_images;
      case Source::block:
        return report_.block_images;
      case Source::background:
        return report_.bg_images;
      case Source::favicon:
        break;
    }
    return report_.favicon;
  }

  // Answers three separate questions for each needed size: does the Worker have it, is there a
  // stored row, is the file on disk. An image needing small and original gives two entries.
  // Without a dictionary row the last two answers stay false, as there is neither an asset id nor
  // a format to look with.
  void check_image(Source source, std::string_view candidate, std::int64_t owner_id,
                   std::int64_t source_id, const std::string& title, const BlockLabel& block) {
    if (!is_hex_string(candidate)) return;
    const std::string hash(candidate);
    const auto row = dictionary_.find(hash);
    for (const std::int32_t size : sizes_for(source, hash)) {
      // insert reports false for a key already present, so an image used in an article's body and
      // as its thumbnail is listed once per size. The other sources get an entry for every use.
      if (source == Source::body && !visited_.insert({hash, owner_id, size}).second) continue;
      AssetIntegrityEntry entry{hash, source_id, title, size, owner_id, false, false, false};
      // The Worker names an object by its file name without the extension: a
      // kept original by its hash alone.
      const bool kept = usage_.keeps_original(hash);
      entry.in_worker =
          inputs_.worker_names.contains(kept ? hash : hash + std::string(media::size_suffix(size)));
      // Tells a name the Worker lacks from a Worker that was not asked; in_worker is false in both
      // cases.
      entry.worker_checked = inputs_.worker_index;
      log(headline(source, hash, source_id, title, block, size));
      if (row != dictionary_.end()) {
        log(fmt::format(texts::in_dictionary, row->second.id, row->second.format));
        // A kept original needs no row: it is published from its own file.
        entry.registered = kept || stored_keys_.contains({owner_id, row->second.id, size});
        log(std::string(entry.registered ? texts::row_matches : texts::row_missing));
        // A kept original is looked for in the project's folder and only has to exist. A variant
        // is looked for in the build folder and must also pass as a whole file, so a damaged one
        // can be reported as absent.
        entry.file_exists =
            kept ? exists_now(inputs_.project_media_folder /
                              media::original_asset_file_name(hash, row->second.format))
                 : media::is_whole_variant_file(inputs_.build_media_folder /
                                                media::variant_asset_file_name(hash, size));
        log(std::string(entry.file_exists ? texts::file_present : texts::file_absent));
      } else {
        log(std::string(texts::not_in_dictionary));
      }
      list_of(source).push_back(std::move(entry));
    }
  }

  // Must run after find_leftovers has completed expected_file_names, or files in use would be
  // listed as orphans. Subfolders are not entered, and a folder that cannot be opened adds
  // nothing.
  void collect_unreferenced_files(const fs::path& folder, std::set<std::string>& found) const {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) return;
      std::error_code status_error;
      if (!entries->is_regular_file(status_error)) continue;
      std::string name = entries->path().filename().string();
      // The names end up in JSON, which has to be UTF-8, so a name in another encoding is left
      // out.
      if (!is_valid_utf8(name) || name == favicon_file_name) continue;
      if (report_.expected_file_names.contains(name)) continue;
      found.insert(std::move(name));
    }
  }

  // Collects what is accounted for, then tests the stored rows and last the files. Rows come
  // before files because a row held by a layout still adds its variant's name to the expected
  // ones.
  Status find_leftovers() {
    std::unordered_set<ConfirmedKey, ConfirmedKeyHash> confirmed;
    for (const auto* list :
         {&report_.body_images, &report_.block_images, &report_.bg_images, &report_.favicon}) {
      for (const AssetIntegrityEntry& entry : *list) {
        // A kept original counts as registered without a row, so if it does have one in its
        // original size, that row is confirmed here and not reported as an orphan.
        if (entry.registered) confirmed.insert({entry.hash, entry.owner_id, entry.size});
        const auto row = dictionary_.find(entry.hash);
        if (row == dictionary_.end()) continue;
        // The names are added whether or not the files exist: the set says what may be there, not
        // what is.
        report_.expected_file_names.insert(media::variant_asset_file_name(entry.hash, entry.size));
        report_.expected_file_names.insert(
            media::original_asset_file_name(entry.hash, row->second.format));
      }
    }

    // A layout's text names images whose rows its save made; they are in use
    // in whatever sizes those rows hold, like the originals every page uses.
    std::set<std::pair<std::string, std::int64_t>> layout_owned;
    for (const media::AssetReference& reference : usage_.references()) {
      if (reference.kind == media::ReferenceKind::site_layout ||
          reference.kind == media::ReferenceKind::article_layout)
        layout_owned.insert({reference.hash, reference.owner_id});
      // Applies to every kind of reference, so an original stays expected even when its image made
      // no entry above.
      const auto row = dictionary_.find(reference.hash);
      if (row != dictionary_.end())
        report_.expected_file_names.insert(
            media::original_asset_file_name(reference.hash, row->second.format));
    }

    QV_TRY_ASSIGN(auto statement, connection_.prepare(stored_rows_sql));
    for_each_row(statement, [&](storage::Statement& row) {
      const auto article = row.read_int64(0);
      const auto asset = row.read_int64(1);
      const auto size = read_int32(row, 2);
      auto hash = row.read_text(3);
      if (!article || !asset || !size || !hash) return;
      // A layout's claim ignores the size, while a confirmed key must match it. If a layout of
      // article 7 names an image, its small and large rows both stay; if only the body uses it and
      // needs small, the large row is an orphan.
      const bool by_layout = layout_owned.contains({*hash, *article});
      const bool in_use = by_layout || confirmed.contains({*hash, *article, *size});
      // Layout references make no entries in the checks, so their variant names can only come from
      // the rows.
      if (by_layout)
        report_.expected_file_names.insert(media::variant_asset_file_name(*hash, *size));
      log(fmt::format(texts::orphan_check, *article, *asset, *size, *hash,
                      in_use ? "true" : "false"));
      // Moves the hash away, so this has to follow its last use in the log line.
      if (!in_use) report_.db_orphans.push_back({*article, *asset, *size, std::move(*hash)});
    });

    std::set<std::string> leftovers;  // sorted by bytes, each name once
    collect_unreferenced_files(inputs_.project_media_folder, leftovers);
    collect_unreferenced_files(inputs_.build_media_folder, leftovers);
    report_.file_orphans.assign(leftovers.begin(), leftovers.end());
    return {};
  }

  storage::Connection& connection_;
  const AuditInputs& inputs_;
  const ProgressSink& progress_;
  // Both result and working state: find_leftovers reads back the four lists and the expected
  // names.
  AssetIntegrityReport report_;
  std::unordered_map<std::string, DictionaryRow> dictionary_;
  // Every readable row's key, so check_image can test a size without a query of its own.
  std::unordered_set<StoredKey, StoredKeyHash> stored_keys_;
  // Filled for Source::body only; the other sources do not consult it.
  std::unordered_set<ConfirmedKey, ConfirmedKeyHash> visited_;
  std::unordered_map<std::string, std::vector<std::int32_t>> required_sizes_;
  // Assigned in run before the first check, all of which walk its references.
  media::AssetUsage usage_;
};

json::Value entry_value(const AssetIntegrityEntry& entry) {
  json::Object object;
  object["hash"] = entry.hash;
  object["source_id"] = entry.source_id;
  object["source_title"] = entry.source_title;
  object["size_label"] = std::string(size_label(entry.size));
  object["db_status"] = std::string(entry.registered ? texts::registered : texts::unregistered);
  object["file_status"] = std::string(entry.file_exists ? texts::exists : texts::missing);
  // Three states from two flags. The unasked state is tested first, so in_worker is read only when
  // there was a list to compare with.
  object["d1_status"] = std::string(!entry.worker_checked ? texts::not_used
                                    : entry.in_worker     ? texts::registered
                                                          : texts::unregistered);
  return object;
}

// Inside this function `texts` is the parameter and hides the namespace of that name.
json::Value text_array(const std::vector<std::string>& texts) {
  json::Array array;
  array.reserve(texts.size());
  for (const std::string& text : texts) array.emplace_back(text);
  return json::Value(std::move(array));
}

json::Value entries_value(const std::vector<AssetIntegrityEntry>& entries) {
  json::Array array;
  array.reserve(entries.size());
  for (const AssetIntegrityEntry& entry : entries) array.push_back(entry_value(entry));
  return array;
}

}  // namespace

// Orphan rows carry whatever size the database holds, so a code outside the four gets a label of
// its own instead of failing.
std::string_view size_label(std::int32_t size_code) {
  switch (size_code) {
    case media::asset_size::large:
      return "large";
    case media::asset_size::medium:
      return "medium";
    case media::asset_size::small:
      return "small";
    case media::asset_size::original:
      return "original";
    default:
      return "unknown";
  }
}

// The key names are shared with the repair: it reads "hash" from image entries, and "article_id",
// "asset_id" and "size" from orphans, so elements of this value can be handed to it unchanged.
// expected_file_names is left out, as it serves callers of audit_open_project.
json::Value report_value(const AssetIntegrityReport& report) {
  json::Array orphans;
  orphans.reserve(report.db_orphans.size());
  for (const StoredVariantOrphan& orphan : report.db_orphans) {
    json::Object item;
    item.emplace("article_id", json::Value(orphan.article_id));
    item.emplace("asset_id", json::Value(orphan.asset_id));
    item.emplace("size", json::Value(static_cast<std::int64_t>(orphan.size)));
    item.emplace("hash", json::Value(orphan.hash));
    item.emplace("size_label", json::Value(size_label(orphan.size)));
    orphans.emplace_back(std::move(item));
  }
  json::Object object;
  object.emplace("body_images", entries_value(report.body_images));
  object.emplace("block_images", entries_value(report.block_images));
  object.emplace("bg_images", entries_value(report.bg_images));
  object.emplace("favicon", entries_value(report.favicon));
  object.emplace("db_orphans", json::Value(std::move(orphans)));
  object.emplace("file_orphans", text_array(report.file_orphans));
  object.emplace("debug_logs", text_array(report.debug_logs));
  return json::Value(std::move(object));
}

// Uses the caller's connection as it stands, so an audit within an open transaction sees its
// uncommitted changes, as the repair needs.
Result<AssetIntegrityReport> audit_open_project(storage::Connection& connection,
                                                const AuditInputs& inputs,
                                                const ProgressSink& progress) {
  return Audit(connection, inputs, progress).run();
}

// Asks the Worker before opening the connection the audit uses, so the project database is not
// held open during the wait.
Result<AssetIntegrityReport> audit_local_assets(std::string_view project_name,
                                                const std::optional<std::string>& token,
                                                std::string_view subdomain, WorkerIndex index,
                                                const ProgressSink& progress) {
  if (progress) progress(AuditStep::started);
  AuditInputs inputs;
  inputs.project_name = std::string(project_name);
  {
    // Only to learn that the database exists before the Worker is asked.
    QV_TRY(storage::open_project_db(project_name, storage::IfMissing::fail));
  }
  inputs.limits = media::read_optimization_settings(project_name);
  if (index == WorkerIndex::compared) {
    QV_TRY_ASSIGN(WorkerAssetNames worker,
                  fetch_worker_asset_names(project_name, token, subdomain));
    inputs.worker_names = std::move(worker.names);
    inputs.first_log_lines = std::move(worker.log_lines);
  } else {
    // Reaches every entry as worker_checked, so that the empty list of names is not taken for
    // images missing from the Worker.
    inputs.worker_index = false;
    inputs.first_log_lines = {std::string(texts::worker_index_absent)};
  }

  // Opened anew, because the first connection was dropped after the check; a database that
  // disappeared in the meantime fails here.
  QV_TRY_ASSIGN(auto connection, storage::open_project_db(project_name, storage::IfMissing::fail));
  QV_TRY_ASSIGN(const fs::path project_folder, folders::project_dir(project_name));
  QV_TRY_ASSIGN(const fs::path build_folder, folders::build_dir(project_name));
  // The same two folders that the repair uses, so both judge the same files.
  inputs.project_media_folder = project_folder / "assets" / "media";
  inputs.build_media_folder = build_folder / "assets" / "media";
  QV_TRY_ASSIGN(AssetIntegrityReport report, audit_open_project(connection, inputs, progress));
  // Sent on success only; after a failure the last step reported shows how far the audit came.
  if (progress) progress(AuditStep::finished);
  return report;
}

}  // namespace quorvane::media_tools
