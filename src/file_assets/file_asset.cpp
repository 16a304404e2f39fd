/*
 * Turns a file's path and hash into the values under which its copy is recorded and stored, and
 * checks such values when they come back in. The chain runs from path to recorded name, from name
 * to extension and from extension to category; hash and extension then form the stored name, which
 * ends the object key. The functions keep no state and work on text alone, apart from the bucket
 * name, which is looked up in the configuration.
 */
#include "file_assets/file_asset.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "config/config.hpp"
#include "json/value.hpp"
#include "support/utf8.hpp"

namespace quorvane::file_assets {

namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

void append_field(std::string& out, std::string_view key, std::int64_t value) {
  json::append_string(out, key);
  out += ':';
  out += std::to_string(value);
}

void append_field(std::string& out, std::string_view key, std::string_view value) {
  json::append_string(out, key);
  out += ':';
  json::append_string(out, value);
}

}  // namespace

// The commas are placed by hand, so a field added to FileAsset reaches the JSON only when it gets
// its own lines here.
std::string to_json(const FileAsset& asset) {
  std::string out = "{";
  append_field(out, "id", asset.id);
  out += ',';
  append_field(out, "project_id", asset.project_id);
  out += ',';
  append_field(out, "file_hash", asset.file_hash);
  out += ',';
  append_field(out, "original_name", asset.original_name);
  out += ',';
  append_field(out, "extension", asset.extension);
  out += ',';
  append_field(out, "category", asset.category);
  out += ',';
  append_field(out, "storage_type", asset.storage_type);
  out += ',';
  append_field(out, "file_size", asset.file_size);
  out += ',';
  append_field(out, "created_at", asset.created_at);
  out += '}';
  return out;
}

// Takes the extension without its point: "MP3" becomes "mp3" and gives "audio", while ".mp3"
// matches no list and falls through to "others".
std::string_view file_asset_category(std::string_view extension) {
  const std::string lower = unicode_lower(extension);
  if (is_one_of(lower, {"mp3", "wav", "aac", "m4a", "ogg", "flac"})) return "audio";
  if (is_one_of(lower, {"mp4", "mov", "avi", "mkv", "webm"})) return "video";
  if (is_one_of(lower,
                {"pdf", "doc", "xls", "ppt", "txt", "zip", "tar", "docx", "xlsx", "pptx", "gz"})) {
    return "documents";
  }
  return "others";
}

bool is_file_asset_category(std::string_view category) {
  return is_one_of(category, {"audio", "video", "documents", "others"});
}

std::string unicode_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules such as the Turkish dotless i.
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  // Without a case map the text goes back as it came, upper case included.
  if (U_FAILURE(status)) return std::string(text);
  // The lower-case form can take more bytes than the text, hence 8 spare ones; "MP3" gets a buffer
  // of 11 and is cut back to the 3 written.
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t length =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
    // On overflow ICU reports the full length needed, so the second round has a buffer that fits.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::string(text);
}

std::string recorded_file_name(std::string_view path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "file";
  return name;
}

std::string recorded_extension(std::string_view file_name) {
  // The last point of ".." is at 1, not 0, so the test below would let it through with an empty
  // extension.
  if (file_name == "..") return "bin";
  // Only the last point counts: "archive.tar.gz" gives "gz".
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "bin";
  const std::string_view extension = file_name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return "bin";
  return unicode_lower(extension);
}

std::string stored_file_name(std::string_view hash, std::string_view extension) {
  return fmt::format("{}.{}", hash, extension);
}

std::string r2_object_key(std::string_view project_name, std::string_view category,
                          std::string_view stored_name) {
  return fmt::format("{}/files/{}/{}", project_name, category, stored_name);
}

bool is_file_hash(std::string_view text) {
  // Upper-case digits are refused, because the digest is printed in lower case.
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_valid_bucket_name(std::string_view name) {
  auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.size() < 3 || name.size() > 63) return false;
  // The length test has to come first, as front and back need a non-empty name.
  if (!alphanumeric(name.front()) || !alphanumeric(name.back())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return alphanumeric(c) || c == '-'; });
}

Result<std::string> shared_bucket_name(std::string_view account_id) {
  std::string bucket = config::bucket_of_account(account_id);
  // A name such as "my_files" fails here for its underscore, before a wrangler command is built
  // with it.
  if (!is_valid_bucket_name(bucket)) {
    return fail(fmt::format("Invalid R2 bucket name: {}", json::quote_for_error(bucket)));
  }
  return bucket;
}

}  // namespace quorvane::file_assets
