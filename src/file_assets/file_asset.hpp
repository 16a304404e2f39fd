#pragma once
// Downloadable files of a site that are not handled as images (audio, video,
// documents, anything else): their record, their category and the names under
// which their copies are stored.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::file_assets {

// One row of `file_assets`. Its stored name is `file_hash` + "." + `extension`.
struct FileAsset {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string file_hash;
  std::string original_name;
  std::string extension;
  std::string category;
  std::string storage_type;
  std::int64_t file_size = 0;
  std::int64_t created_at = 0;

  friend bool operator==(const FileAsset&, const FileAsset&) = default;
};

// The nine fields in declaration order.
std::string to_json(const FileAsset& asset);

inline constexpr std::string_view storage_type_r2 = "r2";
inline constexpr std::string_view storage_type_local = "local";
// A copy in the build folder is published as a static asset, whose size the
// edge limits to 25 MiB; a file of exactly this size is accepted.
inline constexpr std::uint64_t local_size_limit = 26'214'400;

// "audio", "video", "documents" or "others" by the extension, lower-cased with
// full Unicode case mapping first; never fails.
std::string_view file_asset_category(std::string_view extension);
bool is_file_asset_category(std::string_view category);

// The full Unicode lower-case form of UTF-8 `text`.
std::string unicode_lower(std::string_view text);

// The name recorded for a file: the last component of `path`, "file" when there
// is none or it is not UTF-8.
std::string recorded_file_name(std::string_view path);
// The extension recorded for a file name: the lower-cased text after its last
// point; "bin" when there is none (no point, a leading point as in ".env", the
// name ".."), the empty text for a name that ends in a point.
std::string recorded_extension(std::string_view file_name);

// hash + "." + extension.
std::string stored_file_name(std::string_view hash, std::string_view extension);
// "{project}/files/{category}/{stored name}": the object key in the bucket.
std::string r2_object_key(std::string_view project_name, std::string_view category,
                          std::string_view stored_name);

// 16 characters, each a digit or a lower-case letter a to f.
bool is_file_hash(std::string_view text);
// An R2 bucket name: 3 to 63 lower-case letters, digits and hyphens, starting
// and ending with a letter or digit; so it can never be read as an option.
bool is_valid_bucket_name(std::string_view name);

// The bucket stored for the selected account, or the default one. Fails when
// the stored name is not a bucket name.
Result<std::string> shared_bucket_name(std::string_view account_id);

}  // namespace quorvane::file_assets
