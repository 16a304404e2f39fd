/*
 * Turns a web address into a title and an image by reading the start of the page and searching it
 * as plain text. fetch_link_preview drives the work: fetch_streamed hands the answer's head and
 * then its chunks to one PageReader, which can stop the transfer early and remembers why. After
 * the transfer, finish gives either that reason or the page text, which the extract functions
 * search. State shared between the callbacks lives in that one PageReader.
 */
#include "system/link_preview.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "platform/http/streamed_fetch.hpp"
#include "platform/process/process_runner.hpp"
#include "support/utf8.hpp"
#include "system/status_text.hpp"

namespace quorvane::system {

using http::fetch_streamed;
using http::Reading;
using http::ResponseHead;
using http::StreamedReader;
using http::StreamedRequest;
namespace {

constexpr std::chrono::seconds link_preview_timeout{5};

bool is_visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string ascii_lower_case(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

bool is_unquoted_end(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>';
}

std::string_view trim_white_space(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Looks for the attribute as literal text, so the order of attributes does not matter, but a space
// around "=" or upper-case letters prevent a match. The quoted forms are needed because the quote
// stands between "=" and the name.
bool names_property(std::string_view piece, std::string_view property) {
  const std::string p(property);
  const std::array<std::string, 6> forms = {"property=\"" + p + "\"", "property='" + p + "'",
                                            "property=" + p,          "name=\"" + p + "\"",
                                            "name='" + p + "'",       "name=" + p};
  return std::ranges::any_of(
      forms, [&](const std::string& form) { return piece.find(form) != std::string_view::npos; });
}

// The content attribute's value in one tag's text, as written.
std::optional<std::string> content_value(std::string_view piece) {
  constexpr std::string_view marker = "content=";
  auto found = piece.find(marker);
  if (found == std::string_view::npos) return std::nullopt;
  std::string_view rest = piece.substr(found + marker.size());
  if (rest.empty()) return std::nullopt;
  const char first = rest.front();
  if (first == '"' || first == '\'') {
    // The value ends at the kind of quote that opened it, so content="it's" gives it's. Without a
    // closing quote the tag counts as having no value.
    auto closing = rest.find(first, 1);
    if (closing == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(1, closing - 1));
  }
  auto end = std::ranges::find_if(rest, is_unquoted_end);
  // An unquoted value stops at the first blank or ">": content=Hi> gives Hi. When the rest begins
  // with a blank or has no such end, all of it is taken instead, less trailing ">" and "/" and
  // outer white space, so " Hi >" also gives Hi.
  if (!is_unquoted_end(first) && end != rest.end()) {
    return std::string(rest.begin(), end);
  }
  while (!rest.empty() && (rest.back() == '>' || rest.back() == '/')) rest.remove_suffix(1);
  return std::string(trim_white_space(rest));
}

// The answer's content type may name HTML or XHTML anywhere; an absent or
// non-ASCII header is let through.
Status check_content_type(const ResponseHead& head) {
  auto content_type = head.header("content-type");
  // An empty content type passes this line and names neither kind, so it is refused, unlike an
  // absent one.
  if (!content_type || !is_visible_ascii(*content_type)) return {};
  std::string lowered = ascii_lower_case(*content_type);
  if (lowered.find("text/html") != std::string::npos ||
      lowered.find("application/xhtml+xml") != std::string::npos) {
    return {};
  }
  return fail("Unsupported Content-Type: " + *content_type);
}

// A readable declared length above the limit refuses the page before any of
// its body is read.
Status check_declared_length(const ResponseHead& head) {
  auto declared = head.header("content-length");
  if (!declared || !is_visible_ascii(*declared)) return {};
  std::string_view digits(*declared);
  // std::from_chars takes no plus sign, so "+120" has to lose it to be read as 120.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  unsigned long long length = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // A number too big for the type is let through like an unreadable one; on_chunk still stops at
  // its own limit.
  if (error != std::errc() || end != digits.data() + digits.size()) return {};
  // This bound is wider than reading_limit: a page declaring 3,000,000 bytes is accepted, yet its
  // reading stops soon after 2,097,152.
  if (length > largest_declared_length) {
    return fail("Content too large: " + std::to_string(length) + " bytes");
  }
  return {};
}

bool looks_like_html(std::string_view prefix) {
  std::string lowered = ascii_lower_case(process::lossy_utf8(prefix));
  constexpr std::array<std::string_view, 5> markers = {"<!doctype", "<html", "<head", "<title",
                                                       "<meta"};
  return std::ranges::any_of(
      markers, [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
}

// Gathers the page: refuses it on its head or its first bytes, then takes
// chunks until a little over the reading limit.
class PageReader {
 public:
  // Checks status, then type, then length; the first to fail sets refusal_, which finish later
  // reports in place of a page.
  Reading on_head(const ResponseHead& head) {
    if (!is_success(head.status)) {
      refusal_ = "HTTP Error: " + status_text(head.status);
      return Reading::stop;
    }
    if (auto checked = check_content_type(head); !checked) {
      refusal_ = checked.error();
      return Reading::stop;
    }
    if (auto checked = check_declared_length(head); !checked) {
      refusal_ = checked.error();
      return Reading::stop;
    }
    return Reading::go_on;
  }

  Reading on_chunk(std::string_view chunk) {
    page_.append(chunk);
    // Judged once, as soon as 4,096 bytes are in; with chunks of 3,000 bytes that is at the
    // second. A shorter body is left to finish.
    if (!sniffed_ && page_.size() >= sniffing_length && !sniff()) return Reading::stop;
    // The chunk is already kept whole, so the page can exceed the limit by up to one chunk.
    return page_.size() > reading_limit ? Reading::stop : Reading::go_on;
  }

  // The page text once the body has ended, or the refusal.
  Result<std::string> finish() {
    // Has to run after the transfer: a refusal from either callback wins, and a body shorter than
    // sniffing_length is judged here, an empty one failing.
    if (!refusal_.empty()) return fail(refusal_);
    if (!sniffed_ && !sniff()) return fail(refusal_);
    return process::lossy_utf8(page_);
  }

 private:
  bool sniff() {
    sniffed_ = true;
    // Only the first bytes count, however the body was cut into chunks.
    if (looks_like_html(std::string_view(page_).substr(0, sniffing_length))) return true;
    refusal_ = "Response payload does not contain HTML structure";
    return false;
  }

  std::string page_;
  std::string refusal_;
  bool sniffed_ = false;
};

struct NamedReference {
  std::string_view name;
  std::string_view text;
};
constexpr std::array<NamedReference, 6> named_references = {
    {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00A0"}}};

// The longest reference looked for: "#x10FFFF" and the names fit with room, and
// a text of many "&" without ";" is not scanned to its end for each of them.
constexpr std::size_t longest_reference = 32;
constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t largest_code_point = 0x10FFFF;

bool is_scalar_value(char32_t code) {
  return code != 0 && code <= largest_code_point && (code < 0xD800 || code > 0xDFFF);
}

// The value of a decimal or hexadecimal digit; -1 for any other character.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character of a numeric reference's digits ("39", "x27"); none when they
// are no number.
std::optional<char32_t> numeric_reference(std::string_view digits) {
  int base = 10;
  // For "x27" the base becomes 16 and the digits give 2 * 16 + 7 = 39, the apostrophe. A lone "x"
  // leaves no digits and is no reference.
  if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int digit = digit_value(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    // Saturates: any larger number is no character either.
    value = std::min<std::uint64_t>(value * base + digit, largest_code_point + 1);
  }
  const auto code = static_cast<char32_t>(value);
  return is_scalar_value(code) ? code : replacement_character;
}

// What the reference between "&" and ";" stands for; none leaves it as written.
std::optional<std::string> reference_text(std::string_view body) {
  if (body.starts_with('#')) {
    auto code = numeric_reference(body.substr(1));
    if (!code) return std::nullopt;
    std::string text;
    append_utf8(text, *code);
    return text;
  }
  for (const auto& named : named_references) {
    if (named.name == body) return std::string(named.text);
  }
  return std::nullopt;
}

}  // namespace

// Continues behind each replaced reference, never inside its result, so "&amp;lt;" gives "&lt;"
// and not "<".
std::string decode_character_references(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t ampersand = text.find('&', position);
    decoded.append(text.substr(position, ampersand - position));
    if (ampersand == std::string_view::npos) break;
    // The extra character leaves room for the ";" after a body of 32.
    const std::string_view after = text.substr(ampersand + 1, longest_reference + 1);
    const std::size_t semicolon = after.find(';');
    auto replaced = semicolon == std::string_view::npos
                        ? std::nullopt
                        : reference_text(after.substr(0, semicolon));
    if (replaced) {
      decoded += *replaced;
      // semicolon counts from behind the "&", hence the 2: for "&lt;" at 10 it is 2, and the scan
      // resumes at 14.
      position = ampersand + semicolon + 2;
    } else {
      // Moves on by one character only, so a reference inside the rejected stretch is still found:
      // "&x&lt;" gives "&x<".
      decoded += '&';
      position = ampersand + 1;
    }
  }
  return decoded;
}

// Cuts the page at each "<"; a piece runs up to the next one and may include text behind the tag's
// ">". A tag that names the property but yields no value is passed over and the search goes on.
std::optional<std::string> extract_og_properties(std::string_view page, std::string_view property) {
  std::size_t start = page.find('<');
  while (start != std::string_view::npos) {
    std::size_t next = page.find('<', start + 1);
    std::string_view piece = page.substr(
        start + 1, next == std::string_view::npos ? std::string_view::npos : next - start - 1);
    start = next;
    if (!piece.starts_with("meta") || !names_property(piece, property)) continue;
    if (auto value = content_value(piece)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> extract_html_title(std::string_view page) {
  constexpr std::string_view opening = "<title>";
  auto begin = page.find(opening);
  if (begin == std::string_view::npos) return std::nullopt;
  // For "<title>A</title>", begin is 0 and end is 8; begin then moves to 7 and one character is
  // taken.
  auto end = page.find("</title>", begin);
  if (end == std::string_view::npos) return std::nullopt;
  begin += opening.size();
  return std::string(page.substr(begin, end - begin));
}

Result<LinkPreview> fetch_link_preview(const std::string& url) {
  PageReader page;
  StreamedRequest request{
      url,
      {{"User-Agent", std::string(link_preview_user_agent)}},
      std::chrono::duration_cast<std::chrono::milliseconds>(link_preview_timeout)};
  StreamedReader reader{[&](const ResponseHead& head) { return page.on_head(head); },
                        [&](std::string_view chunk) { return page.on_chunk(chunk); }};
  auto fetched = fetch_streamed(request, reader);
  if (!fetched) return fail("Request failed: " + fetched.error().text);
  QV_TRY_ASSIGN(std::string text, page.finish());

  // The address stands in as the title until the page offers one, og:title before the title
  // element. Without an og:image the image stays empty.
  LinkPreview preview{.title = url, .image = "", .url = url};
  if (auto title = extract_og_properties(text, "og:title")) {
    preview.title = decode_character_references(*title);
  } else if (auto element = extract_html_title(text)) {
    preview.title = decode_character_references(*element);
  }
  if (auto image = extract_og_properties(text, "og:image")) preview.image = std::move(*image);
  return preview;
}

}  // namespace quorvane::system
