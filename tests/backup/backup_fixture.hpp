#pragma once
// A temporary installation with the selected account "acc" (Workers subdomain
// "sub") and the project "site", whole commands called through the dispatcher
// with a headless application, and helpers for the copies in `backups`.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/call_harness.hpp"
#include "json/value.hpp"
#include "main/dispatcher.hpp"
#include "platform/headless/headless_application.hpp"
#include "storage/connection.hpp"
#include "storage/project_schema.hpp"
#include "store/temp_home.hpp"

namespace quorvane::testing {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Answer {
  bool ok = false;
  std::string json;  // the value's JSON text, or the error's JSON string
  json::Value value() const { return json::parse(json).value_or(json::Value()); }
  std::string error() const {
    const auto parsed = value();
    return parsed.is_string() ? parsed.as_string() : json;
  }
};

class BackupTest : public ::testing::Test {
 protected:
  static constexpr const char* prefix = "project_local_deployed_";

  TempHome home;
  std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();

  BackupTest() {
    write_bytes(home.roaming() / "config.json", R"({"selected_account_id":"acc"})");
    write_bytes(home.roaming() / "acc" / "config.json", R"({"subdomain":"sub"})");
    make_project("site", 7);
  }

  fs::path project_folder(const std::string& name = "site") const {
    return home.roaming() / "acc" / ("blog_" + name);
  }
  fs::path database(const std::string& name = "site") const {
    return project_folder(name) / "project_local.db";
  }
  fs::path backups() const { return project_folder() / "backups"; }

  // A project folder with its database, one project row and the given id.
  void make_project(const std::string& name, std::optional<std::int64_t> project_id) {
    fs::create_directories(project_folder(name));
    ASSERT_TRUE(storage::initialize_project_database(name));
    auto db = storage::Connection::open(database(name)).value();
    auto insert =
        db.prepare("INSERT INTO projects (name, site_title, project_id) VALUES (?1, 'Site', ?2)")
            .value();
    ASSERT_TRUE(insert.bind_all(name, project_id));
    ASSERT_TRUE(insert.run());
  }

  static void exec(const fs::path& path, const std::string& sql) {
    auto db = storage::Connection::open(path).value();
    const auto done = db.execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // The first column of every row, joined by ",".
  static std::string column(const fs::path& path, const std::string& sql) {
    auto db = storage::Connection::open(path, storage::OpenMode::read_only).value();
    auto select = db.prepare(sql).value();
    std::string out;
    while (select.step().value_or(false)) {
      if (!out.empty()) out += ",";
      out += select.column_bytes(0);
    }
    return out;
  }

  std::string copy_name(const std::string& timestamp, const std::string& ending = ".db") const {
    return prefix + timestamp + ending;
  }

  // A deployed copy of the project database as it stands, under `timestamp`.
  void add_plain_copy(const std::string& timestamp) {
    write_bytes(backups() / copy_name(timestamp), read_bytes(database()));
  }

  // One call as the interface makes it, answered (waited for when asynchronous).
  Answer call(const std::string& command, const std::string& arguments) {
    auto outcome = std::make_shared<Outcome>();
    auto parsed = json::parse(arguments);
    EXPECT_TRUE(parsed) << arguments;
    CommandCall request{command, parsed.value_or(json::Value()), application,
                        recording_reply(outcome)};
    EXPECT_TRUE(dispatch_command(request)) << command;
    EXPECT_TRUE(outcome->wait(std::chrono::seconds(30))) << command;
    return {outcome->ok(), outcome->json_text()};
  }
};

}  // namespace quorvane::testing
