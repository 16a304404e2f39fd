/*
 * Runs the SQLite wrapper on real database files: opening, constraints, transactions, bound
 * values, cached statements, waiting for locks and rows streamed as JSON. Calls return either a
 * value or an error text, and many failures are checked by their exact wording because callers
 * receive that text. The Databases tests work one level higher and check which path a project or
 * the global database gets and when a missing file may be created. Paths are taken from a
 * TempHome.
 */
#include "storage/connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/folders/folders.hpp"
#include "storage/databases.hpp"
#include "storage/sql_values.hpp"
#include "store/temp_home.hpp"

namespace quorvane::storage {
namespace {

using quorvane::testing::TempHome;

std::int64_t count(Connection& db, std::string_view sql) {
  auto statement = db.prepare(sql).value();
  EXPECT_TRUE(statement.step().value());
  return statement.column_int64(0);
}

class ConnectionTest : public ::testing::Test {
 protected:
  // Must stay above path, whose initializer uses it: members are initialized in the order of their
  // declaration.
  TempHome home;
  std::filesystem::path path = home.roaming() / "test.db";
};

TEST_F(ConnectionTest, ForeignKeysOnAndDoubleQuotedStringsOff) {
  auto db = Connection::open(path).value();
  EXPECT_EQ(count(db, "PRAGMA foreign_keys"), 1);
  // SQLite can read a double-quoted name that matches no column as a string. With that turned off,
  // a misspelt column fails when the statement is prepared.
  auto dqs = db.prepare("SELECT \"no_such_column\"");
  ASSERT_FALSE(dqs);
  EXPECT_EQ(dqs.error(), "no such column: no_such_column");
  ASSERT_TRUE(
      db.execute("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                 "CREATE TABLE c (p INTEGER REFERENCES p(id) ON DELETE CASCADE);"
                 "INSERT INTO p VALUES (1); INSERT INTO c VALUES (1);"));
  // The row in c goes through ON DELETE CASCADE, which SQLite follows only while foreign keys are
  // enforced on this connection.
  ASSERT_TRUE(db.execute("DELETE FROM p"));
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM c"), 0);
  auto dangling = db.execute("INSERT INTO c VALUES (7)");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), "FOREIGN KEY constraint failed");
}

TEST_F(ConnectionTest, OpenModes) {
  // The default mode creates a missing file but not a missing folder.
  auto missing_folder = Connection::open(home.roaming() / "nope" / "x.db");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(home.roaming() / "nope"));
  // The read_write mode opens only what exists, and the failed attempt must not leave an empty
  // file behind.
  EXPECT_FALSE(Connection::open(path, OpenMode::read_write));
  EXPECT_FALSE(std::filesystem::exists(path));
  { ASSERT_TRUE(Connection::open(path).value().execute("CREATE TABLE t (x)")); }
  auto reader = Connection::open(path, OpenMode::read_only).value();
  auto write = reader.execute("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "attempt to write a readonly database");
}

TEST_F(ConnectionTest, TransactionRollsBackWhenDropped) {
  auto db = Connection::open(path).value();
  ASSERT_TRUE(db.execute("CREATE TABLE t (x)"));
  {
    // Nothing commits this transaction, so leaving the block has to undo the insert and end the
    // transaction.
    auto transaction = Transaction::begin(db).value();
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t"), 0);
  {
    auto transaction = Transaction::begin(db, TransactionKind::immediate).value();
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
    // After a commit the destructor has nothing to undo: the count below is 1, the row with 2,
    // since the row with 1 was rolled back.
    ASSERT_TRUE(transaction.commit());
  }
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t"), 1);
}

TEST_F(ConnectionTest, BoundValuesAndTypedReads) {
  auto db = Connection::open(path).value();
  // Columns without a declared type convert nothing, so -5 stays an integer and the type errors
  // below can be told apart.
  ASSERT_TRUE(db.execute("CREATE TABLE t (i, r, s, n)"));
  auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)").value();
  // The quote and the DROP TABLE must be stored as plain data, and the empty optional as NULL.
  ASSERT_TRUE(insert.bind_all(std::int64_t{-5}, 1.5, "x'); DROP TABLE t; --",
                              std::optional<std::string>()));
  ASSERT_TRUE(insert.run());
  auto select = db.prepare("SELECT i, r, s, n FROM t").value();
  ASSERT_TRUE(select.step().value());
  EXPECT_EQ(select.read_int64(0).value(), -5);
  EXPECT_EQ(select.column_double(1), 1.5);
  EXPECT_EQ(select.read_text(2).value(), "x'); DROP TABLE t; --");
  EXPECT_EQ(select.read_optional_text(3).value(), std::nullopt);
  // The typed reads refuse a value of another kind: NULL is not read as 0, nor the integer -5 as
  // the text "-5".
  EXPECT_EQ(select.read_int64(3).error(), "Invalid column type Null at index: 3, name: n");
  EXPECT_EQ(select.read_text(0).error(), "Invalid column type Integer at index: 0, name: i");
  EXPECT_FALSE(select.step().value());
}

// A cached statement left on a row would keep a read lock; its release must
// reset it so that another connection's write can commit at once.
TEST_F(ConnectionTest, CachedStatementsAreResetOnRelease) {
  auto reader = Connection::open(path).value();
  ASSERT_TRUE(reader.execute("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2)"));
  sqlite3_stmt* first_handle = nullptr;
  {
    auto statement = reader.cached("SELECT x FROM t").value();
    ASSERT_TRUE(statement.step().value());  // left on a row
    first_handle = statement.handle();
  }
  auto writer = Connection::open(path).value();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(writer.execute("INSERT INTO t VALUES (3)"));
  // A read lock left behind would hold the insert until the busy time-out, which the next test
  // puts at 4.5 seconds or more. Finishing within two seconds shows that there was no such wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  auto again = reader.cached("SELECT x FROM t").value();
  // The same handle shows that the statement was reused and not prepared again. Its first row must
  // be 1; without the reset, it would go on to 2.
  EXPECT_EQ(again.handle(), first_handle);
  ASSERT_TRUE(again.step().value());
  EXPECT_EQ(again.column_int64(0), 1);
}

// The one test that waits for the busy time-out.
TEST_F(ConnectionTest, WriteLockHeldElsewhereFailsWithBusyAfterTimeout) {
  auto holder = Connection::open(path).value();
  ASSERT_TRUE(holder.execute("CREATE TABLE t (x)"));
  // An immediate transaction takes the write lock at once, without writing anything, so the other
  // connection's insert has to wait.
  auto lock = Transaction::begin(holder, TransactionKind::immediate).value();
  auto writer = Connection::open(path).value();
  auto start = std::chrono::steady_clock::now();
  auto write = writer.execute("INSERT INTO t VALUES (1)");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

TEST(Databases, OpenProjectDbModesAndTypes) {
  TempHome home;
  auto path = home.roaming() / "blog_site" / "project_local.db";
  auto missing = open_project_db("site", IfMissing::fail);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Database file not found at: " + path.string());
  // Allowing creation covers the file only: the project's folder must already exist, and a failed
  // call must not make it.
  auto no_folder = open_project_db("site", IfMissing::create);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));

  std::filesystem::create_directories(path.parent_path());
  // With the folder in place, IfMissing::fail must still refuse and leave no file.
  EXPECT_FALSE(open_project_db("site", IfMissing::fail));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(open_project_db("site", IfMissing::create));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(open_project_db("site", IfMissing::fail));

  EXPECT_FALSE(std::filesystem::exists(home.roaming() / "global_assets.db"));
  // The type "global" selects the shared database whatever the name, and creates its file when
  // missing.
  ASSERT_TRUE(open_db_by_type("ignored", "global"));
  EXPECT_TRUE(std::filesystem::exists(home.roaming() / "global_assets.db"));
  // The type is compared with its case: "Global" is not the global database, so the project
  // "other" is looked up and, being missing, is not created.
  EXPECT_EQ(open_db_by_type("other", "Global").error(),
            "Database file not found at: " +
                (home.roaming() / "blog_other" / "project_local.db").string());
  EXPECT_FALSE(open_project_db("../x", IfMissing::create));
}

TEST(Databases, AccountsSeparateProjectsButShareTheGlobalDatabase) {
  TempHome home;
  // The stream is a temporary that closes at the end of this statement, so the account is on disk
  // before the paths are asked for.
  std::ofstream(home.roaming() / "config.json") << R"({"selected_account_id":"one"})";
  // The selected account adds a folder, "one", above the project's; the global database stays
  // directly under the roaming folder.
  EXPECT_EQ(project_db_path("site").value(),
            home.roaming() / "one" / "blog_site" / "project_local.db");
  EXPECT_EQ(global_db_path().value(), home.roaming() / "global_assets.db");
}

// The streamed rows are the text the values gave: every kind of column,
// names written in order, a repeated name once with the later column's value,
// invalid UTF-8 replaced, and no rows at all.
TEST_F(ConnectionTest, StreamedRowsAreTheTextOfTheirValues) {
  auto db = Connection::open(path).value();
  // The integers are the smallest and largest of 64 bits, and 1e999 is too large for a double, so
  // it becomes infinity. The byte FF between two ASCII letters is never valid UTF-8.
  ASSERT_TRUE(db.execute(
      "CREATE TABLE t (id INTEGER, b TEXT, r REAL, raw BLOB, \"quo\"\"te\" TEXT, \"記事\" TEXT);"
      "INSERT INTO t VALUES (-9223372036854775808, 'x\"\\y' || char(10) || char(1), 2.5, "
      "X'61FF62', 'q', '本文'), (9223372036854775807, NULL, 1e999, NULL, NULL, ''),"
      "(0, '', -0.1, X'', 'é', 'z');"));
  // In the second query both id and b go by the name id, so each object must hold b's value there.
  // The fourth matches no row.
  const char* queries[] = {
      "SELECT * FROM t",
      "SELECT id, b AS id, r FROM t",
      "SELECT r AS id, id FROM t ORDER BY id DESC",
      "SELECT id, b FROM t WHERE id = 42",
      "SELECT 1 AS z, 2 AS a, 3 AS m",
  };
  for (const char* sql : queries) {
    json::Array rows;
    // The query is prepared twice, because stepping through the first statement uses up its rows.
    auto valued = db.prepare(sql).value();
    while (valued.step().value()) rows.push_back(row_to_json(valued));
    std::string streamed;
    auto statement = db.prepare(sql).value();
    ASSERT_TRUE(append_rows_json(streamed, statement)) << sql;
    // Both ways must agree byte for byte, including on the empty array for a query without rows.
    EXPECT_EQ(streamed, json::write(json::Value(std::move(rows)))) << sql;
  }
}

}  // namespace
}  // namespace quorvane::storage
