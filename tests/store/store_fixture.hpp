#pragma once
// A temporary installation with helpers to make projects and look into them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/shared/command_context.hpp"
#include "storage/connection.hpp"
#include "storage/databases.hpp"
#include "storage/project_schema.hpp"
#include "storage/template_store_schema.hpp"
#include "store/temp_home.hpp"

namespace quorvane::testing {

class StoreTest : public ::testing::Test {
 protected:
  TempHome home;
  CommandContext context{nullptr, "test"};

  std::filesystem::path project_folder(const std::string& name) const {
    return home.roaming() / ("blog_" + name);
  }
  std::filesystem::path project_db(const std::string& name) const {
    return project_folder(name) / "project_local.db";
  }

  // A project folder with the current schema and no rows but the seeds.
  storage::Connection make_project(const std::string& name) {
    std::filesystem::create_directories(project_folder(name));
    EXPECT_TRUE(storage::initialize_project_database(name));
    return open(project_db(name));
  }

  static storage::Connection open(const std::filesystem::path& path) {
    auto db = storage::Connection::open(path);
    EXPECT_TRUE(db) << db.error();
    return std::move(*db);
  }

  // global_assets.db with the template store's tables and these block types.
  void make_block_types(std::initializer_list<std::string> ids) {
    auto global = open(home.roaming() / "global_assets.db");
    ASSERT_TRUE(storage::create_template_store_tables(global));
    for (const auto& id : ids) {
      auto insert = global
                        .prepare(
                            "INSERT INTO block_types (id, name, html_template, block_group, "
                            "allowed_area) VALUES (?1, ?1, '', 'design', 'any')")
                        .value();
      ASSERT_TRUE(insert.bind(1, id));
      ASSERT_TRUE(insert.run());
    }
  }

  static std::int64_t block_number(storage::Connection& global, const std::string& id) {
    auto select = global.prepare("SELECT block_id FROM block_types WHERE id = ?1").value();
    EXPECT_TRUE(select.bind(1, id));
    EXPECT_TRUE(select.step().value());
    return select.column_int64(0);
  }

  static std::int64_t scalar(storage::Connection& db, const std::string& sql) {
    auto select = db.prepare(sql);
    EXPECT_TRUE(select) << select.error();
    auto row = select->step();
    EXPECT_TRUE(row && *row) << sql;
    return select->column_int64(0);
  }

  // Puts a view in place of `table` (whose columns are `columns`, comma-separated)
  // that reads its rows, except that `column` of the row with `rowid` evaluates
  // malformed JSON: a statement that reads that row fails while it steps, as a
  // damaged page would make it fail. The rows are kept in "{table}_rows".
  static void break_row(storage::Connection& db, const std::string& table,
                        const std::string& columns, const std::string& column,
                        std::int64_t rowid = 2) {
    std::string selected;
    std::size_t start = 0;
    while (start <= columns.size()) {
      std::size_t end = columns.find(',', start);
      if (end == std::string::npos) end = columns.size();
      const std::string name = columns.substr(start, end - start);
      if (!selected.empty()) selected += ", ";
      selected += name == column ? "CASE WHEN rowid = " + std::to_string(rowid) +
                                       " THEN json('broken') ELSE " + name + " END AS " + name
                                 : name;
      start = end + 1;
    }
    ASSERT_TRUE(db.execute("ALTER TABLE " + table + " RENAME TO " + table + "_rows"));
    ASSERT_TRUE(
        db.execute("CREATE VIEW " + table + " AS SELECT " + selected + " FROM " + table + "_rows"));
  }

  static std::string text(storage::Connection& db, const std::string& sql) {
    auto select = db.prepare(sql);
    EXPECT_TRUE(select) << select.error();
    auto row = select->step();
    EXPECT_TRUE(row && *row) << sql;
    return select->column_is_null(0) ? "<null>" : select->column_bytes(0);
  }
};

}  // namespace quorvane::testing
