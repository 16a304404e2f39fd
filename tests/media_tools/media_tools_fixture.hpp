/*
 * Builds the state that the media command tests act on and lets them look at it afterwards.
 * Constructing the fixture writes the configuration, creates the project database and leaves db
 * open on it. A test then adds files and rows, sends a command and reads back rows, file names or
 * events. The member order matters, because make_site runs while the object is still being
 * constructed.
 */
#pragma once
// A temporary installation with one selected account and one project "site",
// images made on the fly, calls of whole commands through the dispatcher with a
// headless application, and small views into the database and the folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/command_harness.hpp"
#include "imaging/encode.hpp"
#include "json/value.hpp"
#include "main/dispatcher.hpp"
#include "media/asset_names.hpp"
#include "platform/headless/headless_application.hpp"
#include "storage/connection.hpp"
#include "storage/project_schema.hpp"
#include "store/temp_home.hpp"

namespace quorvane::testing {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Missing parent folders are created first, so a test can write into folders the project doesn't
// have yet. An existing file is replaced.
inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A smooth RGB(A) picture: every image of one size and seed has the same bytes.
inline imaging::Image make_picture(std::uint32_t width, std::uint32_t height, int seed = 0,
                                   imaging::PixelLayout layout = imaging::PixelLayout::rgb8) {
  imaging::Image image{width, height, layout, {}};
  const int channels = imaging::channel_count(layout);
  // Widened before multiplying, so the product isn't limited to 32 bits.
  image.pixels.resize(std::size_t{width} * height * static_cast<std::size_t>(channels));
  std::size_t at = 0;
  // Each channel has its own slope, and values wrap at 256. At x 2, y 1, seed 1 the first three
  // channels are 2 + 3 + 37 = 42, 4 + 3 + 37 = 44 and 6 + 3 + 37 = 46. Seeds 256 apart give the
  // same picture.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        image.pixels[at++] = static_cast<std::uint8_t>((x * (c + 1) + y * 3 + seed * 37) & 0xff);
  return image;
}

inline std::string png_bytes(std::uint32_t width, std::uint32_t height, int seed = 0) {
  const auto encoded = imaging::encode_png(make_picture(width, height, seed)).value();
  return {encoded.begin(), encoded.end()};
}

class MediaToolsTest : public ::testing::Test {
 protected:
  // Both names also stand as literals in the JSON and SQL below, so a change here must be made
  // there too.
  static constexpr const char* account = "acc";
  static constexpr const char* project = "site";

  // Declared first, so it exists before make_site uses its folders and is destroyed after db.
  TempHome home;
  std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();
  storage::Connection db = make_site();

  fs::path account_folder() const { return home.roaming() / account; }
  fs::path project_folder() const { return account_folder() / "blog_site"; }
  fs::path media_folder() const { return project_folder() / "assets" / "media"; }
  fs::path build_media_folder() const {
    return home.local() / account / "build_site" / "assets" / "media";
  }

  // Runs as the initialiser of db, so it may use home but not db itself.
  storage::Connection make_site() {
    // initialize_project_database gets just the project name, so the selected account and the
    // folders are put in place before it.
    write_file(home.roaming() / "config.json", R"({"selected_account_id":"acc"})");
    write_file(account_folder() / "config.json", R"({"subdomain":"sub"})");
    fs::create_directories(project_folder());
    EXPECT_TRUE(storage::initialize_project_database(project));
    auto connection = storage::Connection::open(project_folder() / "project_local.db");
    // ASSERT needs a void function, so EXPECT is used here and in the other helpers that return a
    // value.
    EXPECT_TRUE(connection) << connection.error();
    auto opened = std::move(*connection);
    // The overload that takes a connection is needed, as the member db isn't constructed yet. The
    // title given here is what a refused deletion calls the site's own use.
    exec(opened, "INSERT INTO projects (name, site_title) VALUES ('site', 'Site')");
    return opened;
  }

  void exec(const std::string& sql) { exec(db, sql); }
  // A failed assertion leaves this function alone; the calling test is marked as failed but runs
  // on.
  static void exec(storage::Connection& connection, const std::string& sql) {
    const auto done = connection.execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // Writes a PNG original into the media folder and records it as an import
  // does; answers its hash.
  std::string add_png(std::uint32_t width, std::uint32_t height, int seed = 0,
                      std::optional<std::int64_t> created_at = 1000,
                      std::optional<std::string> original_filename = std::nullopt) {
    const std::string bytes = png_bytes(width, height, seed);
    // The hash is taken from the very bytes written, and the extension and format code 2 both say
    // PNG, so row and file agree. Separate assets of one size need different seeds.
    const std::string hash = media::compute_asset_hash(bytes);
    write_file(media_folder() / (hash + ".png"), bytes);
    auto insert = db.prepare(
                        "INSERT INTO assets_dictionary (asset_hash, target_format, created_at, "
                        "original_filename) VALUES (?1, 2, ?2, ?3)")
                      .value();
    EXPECT_TRUE(insert.bind_all(hash, created_at, original_filename));
    EXPECT_TRUE(insert.run());
    return hash;
  }

  // Link rows refer to an asset by this id and not by its hash, so its row must exist before it is
  // linked.
  std::int64_t asset_id(const std::string& hash) {
    return scalar("SELECT id FROM assets_dictionary WHERE asset_hash = '" + hash + "'");
  }

  std::int64_t scalar(const std::string& sql) {
    auto select = db.prepare(sql);
    EXPECT_TRUE(select) << select.error();
    const auto row = select->step();
    // The step may fail or may find no row; both are reported with the query.
    EXPECT_TRUE(row && *row) << sql;
    return select->column_int64(0);
  }

  // The rows of a query, each as its columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto select = db.prepare(sql);
    EXPECT_TRUE(select) << select.error();
    if (!select) return out;
    // A failed step ends the loop just as the last row does.
    while (select->step().value_or(false)) {
      std::string line;
      for (int column = 0; column < select->column_count(); ++column) {
        // A row of 1, NULL and a becomes 1|NULL|a, so a NULL looks the same as the text NULL.
        if (column > 0) line += "|";
        line += select->column_is_null(column) ? "NULL" : select->column_bytes(column);
      }
      out.push_back(line);
    }
    return out;
  }

  // Folders are listed by name too but not entered. A folder that doesn't exist gives an empty
  // list. Sorting is needed because the iterator's order is unspecified.
  static std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // One call as the interface makes it, answered (waited for when asynchronous).
  Answer call(const std::string& command, const std::string& arguments) {
    // Passing the fixture's application lets steps() see the events the command sends.
    return call_command(command, arguments, application);
  }

  json::Value audit() {
    const Answer answer = call("audit_local_assets_api", R"({"projectName":"site"})");
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value();
  }

  // The repair as the interface asks for it from an audit's report.
  Answer repair(const json::Value& report) {
    json::Array missing;
    for (const char* list : {"body_images", "block_images", "bg_images", "favicon"}) {
      for (const json::Value& entry : report.find(list)->as_array()) {
        // An entry with both its row and its file needs no repair; any other state is passed on.
        if (entry.find("db_status")->as_string() == "registered" &&
            entry.find("file_status")->as_string() == "exists")
          continue;
        json::Object item;
        item.emplace("hash", *entry.find("hash"));
        // The report says source_id where the repair expects article_id; the other two keys keep
        // their names.
        item.emplace("article_id", *entry.find("source_id"));
        item.emplace("size_label", *entry.find("size_label"));
        missing.emplace_back(std::move(item));
      }
    }
    json::Object arguments;
    arguments.emplace("projectName", json::Value("site"));
    arguments.emplace("missingAssets", json::Value(std::move(missing)));
    arguments.emplace("orphanAssets", *report.find("db_orphans"));
    return call("fix_local_assets_alignment_api", json::write(json::Value(std::move(arguments))));
  }

  // The step numbers of one event, in the order sent.
  std::vector<int> steps(std::string_view event) const {
    std::vector<int> numbers;
    // std::stoi throws when a payload doesn't start with a number, so this suits just events that
    // carry a bare step number.
    for (const auto& sent : application->events())
      if (sent.event == event) numbers.push_back(std::stoi(sent.payload_json));
    return numbers;
  }
};

}  // namespace quorvane::testing
