#pragma once
// SQLite connections with the settings every connection of the system has:
// busy time-out 5 s, foreign keys on, double-quoted string literals off. A
// connection is owned by one command on one thread (no per-connection mutex).
//
// Errors are the database's display text (sqlite3_errmsg), passed on unchanged.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/result.hpp"

namespace quorvane::storage {

inline constexpr int busy_timeout_ms = 5000;

enum class OpenMode : std::uint8_t {
  read_write_create,  // the file is created when missing
  read_write,         // the file must exist
  read_only,          // copies and other files that must not change
};

class Connection;

// One prepared statement. Bind positions count from 1, columns from 0.
// A statement taken from a connection's cache goes back to it, reset and with
// its bindings cleared, when it is dropped: a statement left on a row would keep
// a read lock that makes another connection's commit wait and fail.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, std::nullptr_t);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  // Binds the values in order from position 1.
  template <class... Ts>
  Status bind_all(const Ts&... values) {
    int index = 0;
    Status status;
    ((status = status ? bind(++index, values) : status), ...);
    return status;
  }

  // Runs one step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Runs the statement to its end, ignoring rows.
  Status run();
  // Back to the start, bindings kept.
  void reset();

  int column_count() const;
  std::string column_name(int column) const;
  int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...
  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // The column's bytes (text or blob) as they are stored.
  std::string column_bytes(int column) const;

  // Typed reads that refuse another storage class, with the text of the error
  // ("Invalid column type Null at index: 3, name: project_id").
  Result<std::int64_t> read_int64(int column) const;
  Result<std::string> read_text(int column) const;
  Result<std::optional<std::string>> read_optional_text(int column) const;
  Result<std::optional<std::int64_t>> read_optional_int64(int column) const;

  sqlite3_stmt* handle() const { return statement_; }

 private:
  friend class Connection;
  struct Cache;
  Statement(sqlite3_stmt* statement, std::shared_ptr<Cache> cache, std::string key);
  Status check(int code) const;
  ErrorText column_type_error(int column) const;

  sqlite3_stmt* statement_ = nullptr;
  std::shared_ptr<Cache> cache_;  // set for cached statements
  std::string key_;
};

class Connection {
 public:
  // Opens `path` with the system's connection settings. A failure is the
  // database's text (for a missing folder: "unable to open database file").
  static Result<Connection> open(const std::filesystem::path& path,
                                 OpenMode mode = OpenMode::read_write_create);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection();

  // Runs SQL text without parameters (one or more statements).
  Status execute(std::string_view sql);
  // A new statement; finalised when dropped.
  Result<Statement> prepare(std::string_view sql);
  // A statement from this connection's cache, prepared on first use; reset and
  // returned to the cache when dropped. The connection must outlive it.
  Result<Statement> cached(std::string_view sql);

  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // The database's display text of the last failure on this connection.
  ErrorText error_text() const;

  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  Connection() = default;

  // Declared before the handle so that the cached statements are finalised
  // before the connection closes.
  std::unique_ptr<sqlite3, Closer> db_;
  std::shared_ptr<Statement::Cache> cache_;
};

// Runs one statement from the connection's cache with `values` bound from
// position 1, to its end.
template <class... Values>
Status run_bound(Connection& db, std::string_view sql, const Values&... values) {
  QV_TRY_ASSIGN(auto statement, db.cached(sql));
  QV_TRY(statement.bind_all(values...));
  return statement.run();
}

enum class TransactionKind : std::uint8_t {
  deferred,   // "BEGIN DEFERRED": the write lock comes with the first write
  immediate,  // "BEGIN IMMEDIATE": for read-modify-write of one row
};

// A transaction that rolls back unless committed. A failed rollback is ignored:
// the connection then leaves the transaction when it closes.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection,
                                   TransactionKind kind = TransactionKind::deferred);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT"; on failure the transaction is rolled back and the text answered.
  Status commit();
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

// The display text of a failure code on `db` (its message when it has one).
ErrorText sqlite_error_text(sqlite3* db, int code);

}  // namespace quorvane::storage
