/*
 * Gathers, over one connection, which images a project uses, where it uses them and which variants
 * are recorded for them. read_asset_usage runs a UsageReader, which loads the dictionary and the
 * variant rows first, because the layout scan and the choice of kept originals look things up in
 * them, and then collects references from articles, block settings and layouts. AssetUsage holds
 * references and variant links apart, as lists in reading order and as sets of hashes for quick
 * tests, and its queries combine them. The free functions decide which text counts as a hash.
 */
#include "media/asset_usage.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "json/value.hpp"
#include "media/asset_names.hpp"
#include "media/variant_creator.hpp"
#include "storage/article_values.hpp"
#include "storage/unicode_text.hpp"

namespace quorvane::media {

namespace {

namespace fs = std::filesystem;

// Must equal the number of digits compute_asset_hash produces.
constexpr std::size_t hash_length = 16;
// Owner id under which the site-wide layout and the block settings are filed in place of an
// article id.
constexpr std::int64_t site_wide = -1;

constexpr std::string_view dictionary_sql =
    "SELECT id, asset_hash, target_format FROM assets_dictionary";
// The inner join drops variant rows whose asset_id has no dictionary row, as they have no hash to
// be known by.
constexpr std::string_view links_sql =
    "SELECT p.article_id, d.asset_hash, p.size FROM project_assets p INNER JOIN "
    "assets_dictionary d ON p.asset_id = d.id";
constexpr std::string_view articles_sql =
    "SELECT id, title, content, direct_html, thumbnail_source, no_thumbnail FROM articles";
constexpr std::string_view instances_sql =
    "SELECT block_id, instance_number, settings_json FROM block_instances";
constexpr std::string_view layouts_sql =
    "SELECT article_id, layouts_json, background_json FROM article_layouts";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hex_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_hex_digit);
}

// Steps through every row; a failed step fails the reading.
template <class Visit>
Status for_each_row(storage::Statement& statement, Visit&& visit) {
  // The visitor's result is not looked at, so a row it cannot use is skipped by returning early
  // and the reading goes on.
  while (true) {
    QV_TRY_ASSIGN(const bool has_row, statement.step());
    if (!has_row) return {};
    visit(statement);
  }
}

std::string text_or_empty(const storage::Statement& row, int column) {
  auto text = row.read_optional_text(column);
  // The outer test is for a failed read, the inner one for NULL; both give an empty string.
  return text && *text ? std::move(**text) : std::string();
}

}  // namespace

// Accepts a bare hash, a file name or a path: "/media/0123456789abcdef_large.webp" is cut to
// "0123456789abcdef_large" and gives "0123456789abcdef". Without a dot find returns npos and the
// whole text is kept.
std::optional<std::string> referenced_hash(std::string_view text) {
  text = storage::trim_unicode_whitespace(text);
  if (const auto slash = text.rfind('/'); slash != std::string_view::npos)
    text = text.substr(slash + 1);
  text = text.substr(0, text.find('.'));
  if (text.size() < hash_length || !is_hex_text(text.substr(0, hash_length))) return std::nullopt;
  // Only "_" may follow the hash, so a 17-digit hexadecimal name is refused rather than shortened
  // to its first 16 digits.
  if (text.size() > hash_length && text[hash_length] != '_') return std::nullopt;
  return std::string(text.substr(0, hash_length));
}

// Slides a 16-digit window over each stretch of hexadecimal digits, since a hash may touch other
// digits: a stretch of 18 gives three overlapping candidates, ending at its 16th, 17th and 18th
// digit. Many are no hashes at all, so the caller has to filter them. Each candidate is returned
// once, in order of first appearance.
std::vector<std::string> hexadecimal_runs(std::string_view text) {
  std::vector<std::string> runs;
  // The views point into `text`, which outlives this set, so a string is allocated only for a new
  // candidate.
  std::unordered_set<std::string_view> seen;
  std::size_t run_start = 0;
  for (std::size_t end = 0; end < text.size(); ++end) {
    if (!is_hex_digit(text[end])) {
      run_start = end + 1;
      continue;
    }
    if (end + 1 - run_start < hash_length) continue;
    const std::string_view window = text.substr(end + 1 - hash_length, hash_length);
    if (seen.insert(window).second) runs.emplace_back(window);
  }
  return runs;
}

// A variant row alone makes an image used, even when no text names it; is_referenced below ignores
// such rows.
bool AssetUsage::is_used(std::string_view hash) const {
  const std::string key(hash);
  return referenced_.contains(key) || linked_.contains(key);
}

bool AssetUsage::is_referenced(std::string_view hash) const {
  return referenced_.contains(std::string(hash));
}

std::vector<std::string> AssetUsage::used_hashes() const {
  std::unordered_set<std::string> all = referenced_;
  all.insert(linked_.begin(), linked_.end());
  return {all.begin(), all.end()};
}

// The pointer leads into the map itself, so it is good only while this object lives and its
// dictionary is unchanged. Null means that the hash has no row.
const DictionaryAsset* AssetUsage::dictionary_row(std::string_view hash) const {
  const auto found = dictionary_.find(std::string(hash));
  return found == dictionary_.end() ? nullptr : &found->second;
}

bool AssetUsage::keeps_original(std::string_view hash) const {
  return kept_.contains(std::string(hash));
}

// References come before variant links, each hash at its first appearance, so an image both named
// by an article and recorded for it is listed once. Owner -1 also gets the images of block
// settings.
std::vector<std::string> AssetUsage::hashes_of_owner(std::int64_t owner_id) const {
  std::vector<std::string> hashes;
  std::unordered_set<std::string> seen;
  for (const AssetReference& reference : references_)
    if (reference.owner_id == owner_id && seen.insert(reference.hash).second)
      hashes.push_back(reference.hash);
  for (const LinkedVariant& link : links_)
    if (link.article_id == owner_id && seen.insert(link.hash).second) hashes.push_back(link.hash);
  return hashes;
}

std::vector<std::int64_t> AssetUsage::owners_of(std::string_view hash) const {
  std::vector<std::int64_t> owners;
  const auto add_owner = [&owners](std::int64_t owner) {
    if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
  };
  for (const AssetReference& reference : references_)
    if (reference.hash == hash) add_owner(reference.owner_id);
  for (const LinkedVariant& link : links_)
    if (link.hash == hash) add_owner(link.article_id);
  return owners;
}

// The set makes names distinct and sorted: two articles linking the same variant yield one file
// name.
std::vector<std::string> AssetUsage::published_file_names() const {
  std::set<std::string> names;
  for (const LinkedVariant& link : links_)
    names.insert(variant_asset_file_name(link.hash, link.size));
  for (const std::string& hash : kept_originals_)
    names.insert(original_asset_file_name(hash, *dictionary_.at(hash).format));
  return {names.begin(), names.end()};
}

void AssetUsage::add(AssetReference reference) {
  // The hash is copied into the set before the reference is moved from; the reverse order would
  // insert an emptied string.
  referenced_.insert(reference.hash);
  references_.push_back(std::move(reference));
}

// Fills an AssetUsage from one connection; every statement is read to its end.
class UsageReader {
 public:
  UsageReader(storage::Connection& connection, const fs::path& media_folder)
      : connection_(connection), media_folder_(media_folder) {}

  // The order matters: add_layout_runs tests against the dictionary, and find_kept_originals needs
  // the dictionary, the links and all references. The result is moved out, so a reader serves for
  // one call.
  Result<AssetUsage> read() {
    QV_TRY(read_dictionary());
    QV_TRY(read_links());
    QV_TRY(read_articles());
    QV_TRY(read_block_instances());
    QV_TRY(read_layouts());
    find_kept_originals();
    return std::move(usage_);
  }

 private:
  Status read_dictionary() {
    QV_TRY_ASSIGN(auto statement, connection_.prepare(dictionary_sql));
    return for_each_row(statement, [this](const storage::Statement& row) {
      const auto id = row.read_int64(0);
      auto hash = row.read_text(1);
      const auto format = row.read_optional_int64(2);
      // A value that cannot be read skips the row, whereas a NULL or out-of-range format keeps the
      // row without a format, so the hash is still recognised in layouts.
      if (!id || !hash || !format) return;
      DictionaryAsset asset{*id, std::nullopt};
      if (*format && std::in_range<std::int32_t>(**format))
        asset.format = static_cast<std::int32_t>(**format);
      usage_.dictionary_.insert_or_assign(std::move(*hash), asset);
    });
  }

  Status read_links() {
    QV_TRY_ASSIGN(auto statement, connection_.prepare(links_sql));
    return for_each_row(statement, [this](const storage::Statement& row) {
      const auto article = row.read_int64(0);
      auto hash = row.read_text(1);
      const auto size = row.read_int64(2);
      if (!article || !hash || !size || !std::in_range<std::int32_t>(*size)) return;
      // This copy must come before the move in the next line.
      usage_.linked_.insert(*hash);
      usage_.links_.push_back({*article, std::move(*hash), static_cast<std::int32_t>(*size)});
    });
  }

  void add(std::string hash, ReferenceKind kind, std::int64_t owner, std::int64_t source,
           std::string title = {}) {
    // The trailing 0 and empty string are the block id and setting name, which only block settings
    // fill.
    usage_.add({std::move(hash), kind, owner, source, std::move(title), 0, {}});
  }

  Status read_articles() {
    QV_TRY_ASSIGN(auto statement, connection_.prepare(articles_sql));
    return for_each_row(statement, [this](const storage::Statement& row) {
      const auto id = row.read_int64(0);
      // The id -1 means the site-wide owner here, so an article row bearing it would mix its
      // images with those of the layout.
      if (!id || *id == site_wide) return;
      const std::string title = text_or_empty(row, 1);
      // The braced list keeps both strings alive for the whole loop, so the views stay valid. An
      // image found in both columns is recorded twice; the queries remove such repeats.
      for (const std::string_view column : {text_or_empty(row, 2), text_or_empty(row, 3)})
        for (std::string& hash : extract_data_hashes(column))
          add(std::move(hash), ReferenceKind::body, *id, *id, title);
      const auto no_thumbnail = row.read_optional_int64(5);
      // Hidden needs a readable, non-NULL, non-zero value; with NULL the thumbnail counts as
      // shown.
      const bool hidden = no_thumbnail && *no_thumbnail && **no_thumbnail != 0;
      const std::string thumbnail = text_or_empty(row, 4);
      if (hidden || thumbnail.empty()) return;
      const auto stem = storage::thumbnail_hash(thumbnail);
      // The stem must still have the form of a hash, so other thumbnail sources add no reference.
      if (auto hash = stem ? referenced_hash(*stem) : std::nullopt)
        add(std::move(*hash), ReferenceKind::thumbnail, *id, *id, title);
    });
  }

  Status read_block_instances() {
    QV_TRY_ASSIGN(auto statement, connection_.prepare(instances_sql));
    return for_each_row(statement, [this](const storage::Statement& row) {
      const auto block_id = row.read_int64(0);
      const auto number = row.read_int64(1);
      const auto settings = json::parse(text_or_empty(row, 2));
      if (!block_id || !number || !settings || !settings->is_object()) return;
      for (const auto& [key, value] : settings->as_object()) {
        // Only strings directly in the settings object are examined; images named inside nested
        // objects or arrays are not picked up here.
        if (!value.is_string()) continue;
        auto hash = referenced_hash(value.as_string());
        if (!hash) continue;
        // The source is the instance number, which together with the block id and the key tells
        // which setting names the image.
        usage_.add({std::move(*hash),
                    ReferenceKind::block_setting,
                    site_wide,
                    *number,
                    {},
                    *block_id,
                    key});
      }
    });
  }

  // Every hash the layout's text names that the dictionary knows: blocks,
  // header images, icon and background all live somewhere in it.
  void add_layout_runs(std::string_view text, std::int64_t owner) {
    const ReferenceKind kind =
        owner == site_wide ? ReferenceKind::site_layout : ReferenceKind::article_layout;
    for (std::string& hash : hexadecimal_runs(text))
      if (usage_.dictionary_.contains(hash)) add(std::move(hash), kind, owner, owner);
  }

  // The image a JSON object's text names in one of its members (the layout's
  // "favicon", a background's "bg_image").
  void add_member(std::string_view object_text, std::string_view member, ReferenceKind kind,
                  std::int64_t owner) {
    const auto object = json::parse(object_text);
    if (!object) return;
    const json::Value* value = object->find(member);
    if (!value || !value->is_string()) return;
    // Unlike the layout scan this does not ask the dictionary, so a hash without a row is recorded
    // too.
    if (auto hash = referenced_hash(value->as_string())) add(std::move(*hash), kind, owner, owner);
  }

  Status read_layouts() {
    QV_TRY_ASSIGN(auto statement, connection_.prepare(layouts_sql));
    return for_each_row(statement, [this](const storage::Statement& row) {
      const auto owner = row.read_int64(0);
      if (!owner) return;
      const std::string layout = text_or_empty(row, 1);
      add_layout_runs(layout, *owner);
      // The scan above may already have filed the icon as part of the layout; this adds a second
      // reference that tells its role.
      if (*owner == site_wide) add_member(layout, "favicon", ReferenceKind::favicon, site_wide);
      add_member(text_or_empty(row, 2), "bg_image", ReferenceKind::background, *owner);
    });
  }

  bool keeps_original(const std::string& hash, std::int32_t format) const {
    if (!format_has_size_variants(format)) return true;
    // An image with variant rows has variants; only one without them may be
    // too large for them.
    if (usage_.linked_.contains(hash)) return false;
    const std::string name = original_asset_file_name(hash, format);
    return original_is_kept(media_folder_ / name);
  }

  void find_kept_originals() {
    for (const AssetReference& reference : usage_.references_) {
      // An image named in many places is listed once, at its first reference.
      if (usage_.kept_.contains(reference.hash)) continue;
      const DictionaryAsset* row = usage_.dictionary_row(reference.hash);
      // Without a row or a format no file name can be formed, so the image is left out;
      // published_file_names depends on this.
      if (!row || !row->format || !keeps_original(reference.hash, *row->format)) continue;
      usage_.kept_.insert(reference.hash);
      usage_.kept_originals_.push_back(reference.hash);
    }
  }

  storage::Connection& connection_;
  // Held by reference, so the path given to the constructor must outlive the reader.
  const fs::path& media_folder_;
  AssetUsage usage_;
};

Result<AssetUsage> read_asset_usage(storage::Connection& connection, const fs::path& media_folder) {
  return UsageReader(connection, media_folder).read();
}

}  // namespace quorvane::media
