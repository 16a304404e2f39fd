#pragma once
// Which images a project's pages use. Every command that decides whether an
// image is unused, may be deleted, is an orphan, must be uploaded or must be
// resolved asks this one reading, so that none of them can disagree with the
// others about an image a page shows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/connection.hpp"
#include "support/result.hpp"

namespace quorvane::media {

enum class ReferenceKind {
  body,            // a data-hash in an article's content or direct HTML
  thumbnail,       // an article's thumbnail_source
  block_setting,   // a setting of a block instance
  site_layout,     // the site-wide layout's text (its blocks, icon, background)
  article_layout,  // an article's own layout text
  background,      // a layout row's background settings
  favicon,         // the site-wide layout's icon
};

// Where one page element names an image. `owner_id` is the article whose
// project_assets rows hold the image's variants: the article for its body,
// thumbnail, layout and background, -1 for what the whole site shows.
struct AssetReference {
  std::string hash;
  ReferenceKind kind = ReferenceKind::body;
  std::int64_t owner_id = 0;
  std::int64_t source_id = 0;  // the article id, or the block instance number
  std::string source_title;    // the article title; empty for site-wide sources
  std::int64_t block_id = 0;   // block settings only
  std::string setting_key;     // block settings only
};

struct DictionaryAsset {
  std::int64_t id = 0;
  std::optional<std::int32_t> format;  // none when the row has no format code
};

class AssetUsage {
 public:
  // Every reference of every page, in reading order; an image a page names
  // twice is named twice.
  const std::vector<AssetReference>& references() const { return references_; }

  // Whether a page names the image, or a project_assets row links it.
  bool is_used(std::string_view hash) const;
  bool is_referenced(std::string_view hash) const;

  // Every image that is_used, each once, in no set order.
  std::vector<std::string> used_hashes() const;

  // The dictionary row of a hash, when there is one.
  const DictionaryAsset* dictionary_row(std::string_view hash) const;

  // Whether the used image is published as its original, without size
  // variants: a GIF, SVG or AVIF, a format without variants, or an original
  // too large for them.
  bool keeps_original(std::string_view hash) const;

  // The used images whose references (or variant rows) belong to `owner_id`,
  // each once, in the order first met.
  std::vector<std::string> hashes_of_owner(std::int64_t owner_id) const;

  // The owners (article ids, -1 for the site) whose references or variant rows
  // use the image, each once, references first.
  std::vector<std::int64_t> owners_of(std::string_view hash) const;

  // The used images published as their originals, each once.
  const std::vector<std::string>& kept_originals() const { return kept_originals_; }

  // The file names the site publishes: the variant of every project_assets
  // row and every kept original under its own name, each once.
  std::vector<std::string> published_file_names() const;

  friend class UsageReader;

 private:
  struct LinkedVariant {
    std::int64_t article_id = 0;
    std::string hash;
    std::int32_t size = 0;
  };
  void add(AssetReference reference);

  std::vector<AssetReference> references_;
  std::vector<LinkedVariant> links_;
  std::unordered_set<std::string> referenced_;
  std::unordered_set<std::string> linked_;
  std::unordered_map<std::string, DictionaryAsset> dictionary_;
  std::unordered_set<std::string> kept_;
  std::vector<std::string> kept_originals_;
};

// Reads every page of the project on `connection` (articles and templates,
// block instances, layout rows) and the asset dictionary; `media_folder` holds
// the originals, whose headers tell an original too large for variants. Fails
// with the database's text when any statement cannot be prepared or stepped
// to its end: an answer that missed a page would let its images go.
Result<AssetUsage> read_asset_usage(storage::Connection& connection,
                                    const std::filesystem::path& media_folder);

// The hash a stored reference names: its last "/" segment up to the first
// ".", when that starts with 16 hexadecimal digits followed by nothing or by
// "_" (a bare hash, "<hash>.png", "/assets/media/<hash>_large.webp").
std::optional<std::string> referenced_hash(std::string_view text);

// The distinct runs of 16 hexadecimal digits in `text` (every window of a
// longer run), in order of their first appearance.
std::vector<std::string> hexadecimal_runs(std::string_view text);

}  // namespace quorvane::media
