#pragma once
// Link previews of web pages: the title, the image and the address given, found
// by plain substring scans (no HTML parser) in at most a little over 2 MiB of
// the page. The title is shown as the page shows it (character references
// decoded); the image address is kept as written.

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvane::system {

struct LinkPreview {
  std::string title;
  std::string image;
  std::string url;
};

inline constexpr std::string_view link_preview_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
inline constexpr unsigned long long largest_declared_length = 5'242'880;
inline constexpr std::size_t sniffing_length = 4'096;
inline constexpr std::size_t reading_limit = 2'097'152;

// The content of the first `<meta` tag (lower case) naming `property` through a
// `property=` or `name=` attribute, exactly as written; none when no tag gives
// one.
std::optional<std::string> extract_og_properties(std::string_view page, std::string_view property);
// The text between the first "<title>" and the next "</title>", as written.
std::optional<std::string> extract_html_title(std::string_view page);

// `text` with its character references decoded once, as a browser shows it:
// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and "&nbsp;", and numeric ones
// ("&#39;", "&#x27;"), each ended by ";". A numeric reference to no character
// (zero, a surrogate, above U+10FFFF) gives U+FFFD; any other "&" stays as
// written.
std::string decode_character_references(std::string_view text);

// Reads the page at `url` (5 seconds in all) and makes its preview. Fails with
// "Request failed: …", "HTTP Error: …", "Unsupported Content-Type: …",
// "Content too large: … bytes" or "Response payload does not contain HTML
// structure".
Result<LinkPreview> fetch_link_preview(const std::string& url);

}  // namespace quorvane::system
