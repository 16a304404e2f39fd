#pragma once
// A temporary installation with one project, calls of whole commands through
// the dispatcher with a headless application, and views into the database.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/command_harness.hpp"
#include "json/value.hpp"
#include "main/dispatcher.hpp"
#include "media/asset_names.hpp"
#include "platform/headless/headless_application.hpp"
#include "storage/sql_values.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::testing {

namespace fs = std::filesystem;

inline fs::path fixture_image(const std::string& name) {
  return fs::path(QUORVANE_SOURCE_DIR) / "tests" / "fixtures" / "media" / name;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

class ArticlesTest : public StoreTest {
 protected:
  std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();
  storage::Connection db = make_project("site");

  fs::path media_folder() const { return project_folder("site") / "assets" / "media"; }
  fs::path variant_folder() const { return home.local() / "build_site" / "assets" / "media"; }

  // One call as the interface makes it, answered (waited for when asynchronous).
  Answer call(const std::string& command, const std::string& arguments) {
    return call_command(command, arguments, application);
  }

  // The payloads of the "wrangler-log" events, decoded.
  std::vector<std::string> log_events() const {
    std::vector<std::string> lines;
    for (const auto& event : application->events()) {
      if (event.event != "wrangler-log") continue;
      auto payload = json::parse(event.payload_json);
      lines.push_back(payload && payload->is_string() ? payload->as_string() : "<not a string>");
    }
    return lines;
  }

  // Copies a fixture image into the media folder under its stored name and
  // records it in the dictionary, as an import does; answers its hash.
  std::string add_image(const std::string& fixture, std::int32_t format) {
    const std::string hash = media::compute_file_asset_hash(fixture_image(fixture)).value();
    fs::create_directories(media_folder());
    fs::copy_file(fixture_image(fixture),
                  media_folder() / media::original_asset_file_name(hash, format),
                  fs::copy_options::overwrite_existing);
    record_hash(hash, format);
    return hash;
  }

  void record_hash(const std::string& hash, std::optional<std::int64_t> format) {
    auto insert = db.prepare(
                        "INSERT OR REPLACE INTO assets_dictionary (asset_hash, target_format) "
                        "VALUES (?1, ?2)")
                      .value();
    ASSERT_TRUE(insert.bind_all(hash, format));
    ASSERT_TRUE(insert.run());
  }

  // Every row of every table, in a stable order: equal dumps mean an equal database.
  std::string dump() {
    std::string out;
    auto tables =
        db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").value();
    std::vector<std::string> names;
    while (tables.step().value_or(false)) names.push_back(tables.column_bytes(0));
    for (const auto& name : names) {
      out += name + ":\n";
      auto rows = db.prepare("SELECT * FROM " + storage::quote_identifier(name) + " ORDER BY rowid")
                      .value();
      while (rows.step().value_or(false)) out += json::write(storage::row_to_json(rows)) + "\n";
    }
    return out;
  }

  // The first column of every row of a query, as text.
  std::vector<std::string> values(const std::string& sql) {
    std::vector<std::string> found;
    auto select = db.prepare(sql);
    EXPECT_TRUE(select) << select.error();
    if (!select) return found;
    while (select->step().value_or(false)) found.push_back(select->column_bytes(0));
    return found;
  }

  // The rows of a query, each as compact JSON.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> found;
    auto select = db.prepare(sql);
    EXPECT_TRUE(select) << select.error();
    if (!select) return found;
    while (select->step().value_or(false))
      found.push_back(json::write(storage::row_to_json(*select)));
    return found;
  }
};

}  // namespace quorvane::testing
