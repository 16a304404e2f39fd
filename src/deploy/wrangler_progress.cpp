/*
 * Turns wrangler's console output into upload progress. Output arrives in arbitrary pieces through
 * feed(), which joins them into lines; each finished line is stripped of colours and blanks and
 * tried against the known wordings, and a match goes to the sink as a sent and total pair.
 * finish() has to follow the last piece, or a final line without a line end is lost.
 */
#include "deploy/wrangler_progress.hpp"

#include <charconv>
#include <cstdint>

namespace quorvane::deploy {
namespace {

// The line without ANSI escape sequences (wrangler colours some lines when
// asked to, e.g. by FORCE_COLOR).
std::string without_escapes(std::string_view line) {
  std::string plain;
  plain.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1b') {
      plain.push_back(line[i]);
      continue;
    }
    // Skips up to the closing byte of the sequence: in "\x1b[32mUploaded" the loop stops at "m"
    // and the outer ++i steps over it. A sequence cut off by the line's end drops the rest; an
    // escape without "[" loses only itself.
    if (i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
    }
  }
  return plain;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Reads the prefix `word` from `text`; false when it is not there.
bool take(std::string_view& text, std::string_view word) {
  // On a mismatch the text stays untouched, so a caller can go on to test another word.
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  return true;
}

// Accepts plain digits only, without sign or leading blank; a number too large for 64 bits counts
// as no match.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// "Uploaded {n} of {m} asset" or "... assets", the whole line.
std::optional<records::WorkProgress> batch_line(std::string_view text) {
  // "Uploaded 3 of 12 assets" gives {3, 12}. Any further text, or more sent than the total,
  // rejects the line.
  if (!take(text, "Uploaded ")) return std::nullopt;
  const auto sent = take_number(text);
  if (!sent || !take(text, " of ")) return std::nullopt;
  const auto total = take_number(text);
  if (!total || !take(text, " asset")) return std::nullopt;
  if (!(text.empty() || text == "s") || *sent > *total) return std::nullopt;
  return records::WorkProgress{*sent, *total};
}

// "{mark} Found {m} new or modified static asset(s) to upload. ..."
std::optional<records::WorkProgress> found_line(std::string_view text) {
  const auto at = text.find("Found ");
  // Counted in bytes: a four-byte emoji and a blank put "Found" at 5.
  if (at == std::string_view::npos || at > 8) return std::nullopt;  // after the emoji only
  text.remove_prefix(at + 6);
  const auto total = take_number(text);
  if (!total || !take(text, " new or modified static asset")) return std::nullopt;
  // The result is ignored because the plural is optional.
  take(text, "s");
  if (!take(text, " to upload.")) return std::nullopt;
  return records::WorkProgress{0, *total};
}

// "{mark} Success! Uploaded {m} file(s) ..."
std::optional<records::WorkProgress> success_line(std::string_view text) {
  const auto at = text.find("Success! Uploaded ");
  if (at == std::string_view::npos || at > 8) return std::nullopt;
  // 18 is the length of "Success! Uploaded ".
  text.remove_prefix(at + 18);
  const auto total = take_number(text);
  if (!total || !take(text, " file")) return std::nullopt;
  return records::WorkProgress{*total, *total};
}

}  // namespace

std::optional<records::WorkProgress> upload_progress_of_line(std::string_view line) {
  // Kept in a named variable because text is only a view into it.
  const std::string plain = without_escapes(line);
  const std::string_view text = trimmed(plain);
  if (text.starts_with("No updated asset files to upload.")) return records::WorkProgress{0, 0};
  if (auto batch = batch_line(text)) return batch;
  if (auto found = found_line(text)) return found;
  return success_line(text);
}

// "Uploaded 1 of" followed by " 3 assets\nUp" reports {1, 3} and keeps "Up" for the next piece.
void UploadProgressReader::feed(std::string_view piece) {
  while (!piece.empty()) {
    const auto end = piece.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(piece);
      return;
    }
    partial_.append(piece.substr(0, end));
    take_line(partial_);
    partial_.clear();
    piece.remove_prefix(end + 1);
  }
}

// Clearing the rest makes a second call harmless.
void UploadProgressReader::finish() {
  if (!partial_.empty()) take_line(partial_);
  partial_.clear();
}

// Without a sink, lines are dropped unparsed.
void UploadProgressReader::take_line(std::string_view line) {
  if (!sink_) return;
  if (auto progress = upload_progress_of_line(line)) sink_(*progress);
}

}  // namespace quorvane::deploy
