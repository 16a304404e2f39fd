/*
 * Builds, recognises and orders the file names of a project's database copies, lists them and
 * deletes the surplus. The fixed-width timestamp is the key throughout: names compare as text in
 * time order, so modification times are not consulted. For a new copy, next_copy_timestamp scans
 * what list_prefixed_files returns and steps past the greatest timestamp when the clock is not
 * ahead of it.
 */
#include "backup/deployed_copies.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <system_error>

#include "support/utf8.hpp"

namespace quorvane::backup {
namespace {

namespace fs = std::filesystem;

std::string_view ending_of(CopyForm form) {
  return form == CopyForm::plain ? plain_ending : compressed_ending;
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects a range already known to hold digits only, so the result of from_chars is not looked at.
// Leading zeros are harmless: "08" gives 8.
int number_at(std::string_view text, std::size_t at, std::size_t length) {
  int value = 0;
  std::from_chars(text.data() + at, text.data() + at + length, value);
  return value;
}

std::string format_time(const std::tm& time) {
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", time.tm_year + 1900, time.tm_mon + 1,
                     time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
}

}  // namespace

// The length test comes first because it makes text[8] and substr(9) valid. Only the shape is
// tested, not the calendar: "20241301_000000" passes.
bool is_well_formed_timestamp(std::string_view text) {
  return text.size() == timestamp_length && text[8] == '_' && all_digits(text.substr(0, 8)) &&
         all_digits(text.substr(9));
}

std::string copy_file_name(std::string_view timestamp, CopyForm form) {
  return fmt::format("{}{}{}", deployed_copy_prefix, timestamp, ending_of(form));
}

std::optional<std::string> written_copy_timestamp(std::string_view name, CopyForm form) {
  const std::string_view ending = ending_of(form);
  // The exact length keeps prefix, timestamp and ending from overlapping. The 15 characters
  // between them are not examined here, so a caller that needs digits tests for them.
  if (name.size() != deployed_copy_prefix.size() + timestamp_length + ending.size()) return {};
  if (!name.starts_with(deployed_copy_prefix) || !name.ends_with(ending)) return {};
  return std::string(name.substr(deployed_copy_prefix.size(), timestamp_length));
}

// The order of the loops shows in odd names: with the prefix gone, "T.db.gz.db" becomes "T", but
// "T.db.db.gz" becomes "T.db". A name of nothing but the prefix gives an empty text, which the
// readers skip.
std::string history_timestamp(std::string_view name) {
  while (name.starts_with(deployed_copy_prefix)) name.remove_prefix(deployed_copy_prefix.size());
  while (name.ends_with(plain_ending)) name.remove_suffix(plain_ending.size());
  while (name.ends_with(compressed_ending)) name.remove_suffix(compressed_ending.size());
  return std::string(name);
}

std::optional<std::vector<fs::path>> list_prefixed_files(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::vector<fs::path> files;
  for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
    // A failure part way through keeps the files found so far; only a folder that cannot be opened
    // gives none.
    if (error) break;
    std::error_code status_error;
    if (!fs::is_regular_file(entries->path(), status_error) || status_error) continue;
    const std::string name = entries->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with(deployed_copy_prefix)) continue;
    files.push_back(entries->path());
  }
  return files;
}

std::string local_timestamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return format_time(local);
}

std::optional<std::string> timestamp_plus_one_second(std::string_view timestamp) {
  if (!is_well_formed_timestamp(timestamp)) return std::nullopt;
  // Calendar arithmetic only: the fields are read as UTC so that no time-zone
  // rule moves them.
  std::tm fields{};
  fields.tm_year = number_at(timestamp, 0, 4) - 1900;
  fields.tm_mon = number_at(timestamp, 4, 2) - 1;
  fields.tm_mday = number_at(timestamp, 6, 2);
  fields.tm_hour = number_at(timestamp, 9, 2);
  fields.tm_min = number_at(timestamp, 11, 2);
  // The second may reach 60 here; timegm carries it over, so 20241231_235959 becomes
  // 20250101_000000.
  fields.tm_sec = number_at(timestamp, 13, 2) + 1;
  const std::time_t moment = ::timegm(&fields);
  std::tm next{};
  ::gmtime_r(&moment, &next);
  return format_time(next);
}

std::string next_copy_timestamp(const fs::path& folder, std::string_view now) {
  std::string greatest;
  for (const fs::path& file : list_prefixed_files(folder).value_or(std::vector<fs::path>())) {
    const std::string name = file.filename().string();
    for (CopyForm form : {CopyForm::plain, CopyForm::compressed}) {
      auto timestamp = written_copy_timestamp(name, form);
      // Letters sort above digits, so without the form check one oddly named file could become the
      // greatest.
      if (timestamp && is_well_formed_timestamp(*timestamp) && *timestamp > greatest)
        greatest = *timestamp;
    }
  }
  // Strictly less: when `now` equals the greatest, say 20250301_120000, the result is
  // 20250301_120001. With no copies the greatest is empty and `now` is used.
  if (greatest < now) return std::string(now);
  return timestamp_plus_one_second(greatest).value_or(std::string(now));
}

void delete_oldest(const std::vector<fs::path>& files, std::size_t keep) {
  if (files.size() <= keep) return;
  std::vector<fs::path> sorted = files;
  std::sort(sorted.begin(), sorted.end(), [](const fs::path& left, const fs::path& right) {
    return left.filename().string() < right.filename().string();
  });
  // Adding `keep` to the index avoids an unsigned subtraction. With 7 files and a `keep` of 5,
  // indexes 0 and 1 are deleted.
  for (std::size_t index = 0; index + keep < sorted.size(); ++index) {
    std::error_code ignored;
    fs::remove(sorted[index], ignored);
  }
}

}  // namespace quorvane::backup
