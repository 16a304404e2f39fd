#pragma once
// A project with a live database and deployed copies made the way publication
// makes them (the SQLite backup API), for the comparison tests.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "json/value.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::testing {

// Copies `live` to `path` with the backup API, as publication does.
inline void backup_database(storage::Connection& live, const std::filesystem::path& path) {
  sqlite3* copy = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &copy), SQLITE_OK);
  sqlite3_backup* backup = sqlite3_backup_init(copy, "main", live.handle(), "main");
  EXPECT_NE(backup, nullptr);
  EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  sqlite3_close(copy);
}

class CompareTest : public StoreTest {
 protected:
  static constexpr const char* project = "site";

  std::filesystem::path backups() const { return project_folder(project) / "backups"; }

  // A project with its schema and its `projects` row.
  storage::Connection make_site() {
    auto db = make_project(project);
    exec(db,
         "INSERT INTO projects (name, site_title, site_meta_description, translation_data_json, "
         "image_optimization_json, adsense_code) VALUES ('site', 'Site', NULL, '{}', '{}', NULL)");
    return db;
  }

  static void exec(storage::Connection& db, const std::string& sql) {
    if (sql.empty()) return;
    auto done = db.execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // Copies the live database to backups/project_local_deployed_<stamp><suffix>.
  std::filesystem::path deploy(storage::Connection& live,
                               const std::string& stamp = "20240101_120000",
                               const std::string& suffix = ".db") {
    std::filesystem::create_directories(backups());
    auto path = backups() / ("project_local_deployed_" + stamp + suffix);
    backup_database(live, path);
    return path;
  }

  static std::string write(const Result<json::Value>& answer) {
    if (!answer) return "error: " + answer.error();
    return json::write(*answer);
  }
};

}  // namespace quorvane::testing
