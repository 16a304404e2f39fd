/*
 * Finds a file's media type by a binary search of its extension in a table fixed at compile time.
 * The search needs the keys in order, which the build checks, and an extension in lower case, as
 * the keys are. The answers are views of string literals, so they stay valid for the whole run.
 */
#include "support/media_types.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace quorvane {
namespace {

constexpr std::string_view unknown_type = "application/octet-stream";

// Sorted by extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 43> types{{
    {"aac", "audio/aac"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"ogg", "audio/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"zip", "application/zip"},
}};

// An entry added out of order stops the build here; otherwise the binary search could miss
// extensions that are in the table.
static_assert(std::ranges::is_sorted(types, {},
                                     &std::pair<std::string_view, std::string_view>::first));

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const auto slash = file_name.rfind('/');
  // A dot before the last slash belongs to a folder: in "v1.2/readme" the dot is at 2 and the
  // slash at 4, so the name has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
    return unknown_type;
  std::string extension(file_name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto found = std::ranges::lower_bound(
      types, extension, {}, &std::pair<std::string_view, std::string_view>::first);
  // The search gives the first key not less than the extension, so "jpx" lands on "js" and must
  // still be compared. The empty extension of a name ending in a dot lands on "aac" and is refused
  // the same way.
  if (found == types.end() || found->first != extension) return unknown_type;
  return found->second;
}

}  // namespace quorvane
