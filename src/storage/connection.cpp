/*
 * Wraps the SQLite C API in owning objects: a connection closes its handle, a statement finalizes
 * itself or goes back for reuse, and a transaction rolls back unless committed. A statement from
 * prepare belongs to its holder, while one from cached is taken out of a pool shared with the
 * connection and returned by its destructor. SQLite's error codes become failed results carrying
 * its text. A connection has to be used by one thread at a time, because it is opened without
 * SQLite's own mutex.
 */
#include "storage/connection.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace quorvane::storage {

// Idle prepared statements of one connection, by SQL text.
struct Statement::Cache {
  // Holds only statements that nobody is using. Two borrowers of the same SQL at once get separate
  // statements, and both come back under one key, hence the multimap.
  std::unordered_multimap<std::string, sqlite3_stmt*> idle;
  ~Cache() {
    for (auto& [sql, statement] : idle) sqlite3_finalize(statement);
  }
};

ErrorText sqlite_error_text(sqlite3* db, int code) {
  // The handle's message describes its most recent call, so it is used only when that call's code
  // matches; otherwise the general text for the code is given.
  if (db != nullptr && sqlite3_errcode(db) == code) return sqlite3_errmsg(db);
  return sqlite3_errstr(code);
}

// ---- Statement ----

Statement::Statement(sqlite3_stmt* statement, std::shared_ptr<Cache> cache, std::string key)
    : statement_(statement), cache_(std::move(cache)), key_(std::move(key)) {}

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      cache_(std::move(other.cache_)),
      key_(std::move(other.key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement moves into a local, whose destructor finalizes it or returns it to its
    // cache at the end of the block.
    Statement dropped(std::move(*this));
    statement_ = std::exchange(other.statement_, nullptr);
    cache_ = std::move(other.cache_);
    key_ = std::move(other.key_);
  }
  return *this;
}

Statement::~Statement() {
  if (statement_ == nullptr) return;
  if (!cache_) {
    sqlite3_finalize(statement_);
    return;
  }
  // A statement left unreset could keep a read transaction open while idle, and leftover bindings
  // would reach the next borrower, so both are cleared before it goes back. The reset's code is
  // ignored because it repeats an error that step already reported.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  cache_->idle.emplace(std::move(key_), statement_);
}

Status Statement::check(int code) const {
  if (code == SQLITE_OK) return {};
  return fail(sqlite_error_text(sqlite3_db_handle(statement_), code));
}

Status Statement::bind(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(statement_, index, value));
}

Status Statement::bind(int index, double value) {
  return check(sqlite3_bind_double(statement_, index, value));
}

Status Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive it.
  return check(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8));
}

Status Statement::bind(int index, std::nullptr_t) {
  return check(sqlite3_bind_null(statement_, index));
}

Result<bool> Statement::step() {
  int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(sqlite_error_text(sqlite3_db_handle(statement_), code));
}

Status Statement::run() {
  for (;;) {
    QV_TRY_ASSIGN(bool row, step());
    if (!row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(statement_);
}

int Statement::column_count() const {
  return sqlite3_column_count(statement_);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  return name == nullptr ? std::string() : std::string(name);
}

int Statement::column_type(int column) const {
  return sqlite3_column_type(statement_, column);
}

bool Statement::column_is_null(int column) const {
  return column_type(column) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double Statement::column_double(int column) const {
  return sqlite3_column_double(statement_, column);
}

std::string Statement::column_bytes(int column) const {
  // The pointer is fetched before the size, the order SQLite recommends, and using the size lets
  // text with embedded zero bytes come through whole.
  const void* data = sqlite3_column_blob(statement_, column);
  int size = sqlite3_column_bytes(statement_, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

ErrorText Statement::column_type_error(int column) const {
  static constexpr const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  int type = column_type(column);
  const char* type_name = type >= 1 && type <= 5 ? names[type] : "Unknown";
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name, column,
                     column_name(column));
}

Result<std::int64_t> Statement::read_int64(int column) const {
  // The type is tested before the value is read, because SQLite would otherwise convert: the text
  // "12" would read as 12 and a NULL as 0.
  if (column_type(column) != SQLITE_INTEGER) return fail(column_type_error(column));
  return column_int64(column);
}

Result<std::string> Statement::read_text(int column) const {
  if (column_type(column) != SQLITE_TEXT) return fail(column_type_error(column));
  return column_bytes(column);
}

Result<std::optional<std::string>> Statement::read_optional_text(int column) const {
  if (column_is_null(column)) return std::optional<std::string>();
  QV_TRY_ASSIGN(auto text, read_text(column));
  return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::int64_t>> Statement::read_optional_int64(int column) const {
  if (column_is_null(column)) return std::optional<std::int64_t>();
  QV_TRY_ASSIGN(auto value, read_int64(column));
  return std::optional<std::int64_t>(value);
}

// ---- Connection ----

void Connection::Closer::operator()(sqlite3* db) const {
  // sqlite3_close_v2 defers the real close while statements are unfinalized, so a statement that
  // outlives its connection can still be finalized.
  sqlite3_close_v2(db);
}

namespace {

int open_flags(OpenMode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::read_write_create:
      return flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case OpenMode::read_write:
      return flags | SQLITE_OPEN_READWRITE;
    case OpenMode::read_only:
      return flags | SQLITE_OPEN_READONLY;
  }
  return flags | SQLITE_OPEN_READWRITE;
}

// This SQLite build reads names starting "file:" as URIs; a relative name is
// made explicit so that it always names a plain file.
std::string file_name_text(const std::filesystem::path& path) {
  std::string text = path.string();
  if (text.starts_with("file:")) return "./" + text;
  return text;
}

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(file_name_text(path).c_str(), &raw, open_flags(mode), nullptr);
  Connection connection;
  // Taken over before the code is tested, since a failed open usually still returns a handle that
  // must be closed.
  connection.db_.reset(raw);
  if (code != SQLITE_OK) return fail(sqlite_error_text(raw, code));
  sqlite3* db = connection.db_.get();
  // Set before the first statement, so that a lock held elsewhere is waited for instead of failing
  // at once.
  sqlite3_busy_timeout(db, busy_timeout_ms);
  int ignored = 0;
  // Cascading deletes of the schema rely on foreign keys; DQS off so that a
  // misspelt identifier fails instead of being read as a string literal.
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &ignored) != SQLITE_OK ||
      sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, &ignored) != SQLITE_OK ||
      sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, &ignored) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  // In rollback-journal mode FULL flushes the journal and the database but not
  // the folder after the journal's removal: after a power cut the journal can
  // come back hot and undo a save already answered. EXTRA flushes the folder.
  if (sqlite3_exec(db, "PRAGMA synchronous = EXTRA", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(db));
  connection.cache_ = std::make_shared<Statement::Cache>();
  return connection;
}

Connection::~Connection() {
  // Drops the connection's share of the pool while the handle is still open, which finalizes the
  // idle statements. If a borrowed statement still holds a share, the pool lives until that one is
  // gone.
  cache_.reset();
}

Status Connection::execute(std::string_view sql) {
  std::string text(sql);
  int code = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(sqlite_error_text(db_.get(), code));
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  int code =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) return fail(sqlite_error_text(db_.get(), code));
  if (statement == nullptr) return fail("not an SQL statement");  // blank text or a comment
  return Statement(statement, nullptr, {});
}

Result<Statement> Connection::cached(std::string_view sql) {
  std::string key(sql);
  if (auto found = cache_->idle.find(key); found != cache_->idle.end()) {
    sqlite3_stmt* statement = found->second;
    cache_->idle.erase(found);
    return Statement(statement, cache_, std::move(key));
  }
  QV_TRY_ASSIGN(Statement fresh, prepare(sql));
  // Emptying fresh keeps its destructor from finalizing the statement, which is then wrapped again
  // with the pool and its key.
  sqlite3_stmt* statement = std::exchange(fresh.statement_, nullptr);
  return Statement(statement, cache_, std::move(key));
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_.get()) == 0;
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_.get());
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_.get());
}

ErrorText Connection::error_text() const {
  return sqlite3_errmsg(db_.get());
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  // IMMEDIATE takes the write lock now, so contention shows up here; DEFERRED takes locks at the
  // first read or write. SQLite refuses a BEGIN inside an open transaction, so these do not nest.
  QV_TRY(connection.execute(kind == TransactionKind::immediate ? "BEGIN IMMEDIATE"
                                                               : "BEGIN DEFERRED"));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  rollback();
}

Status Transaction::commit() {
  if (connection_ == nullptr) return fail("no transaction is active");
  // Cleared before COMMIT runs, so whatever the outcome the destructor has nothing left to do and
  // a second commit fails.
  Connection* connection = std::exchange(connection_, nullptr);
  auto committed = connection->execute("COMMIT");
  // A COMMIT that fails (busy, for example) can leave the transaction open.
  if (!committed && connection->in_transaction()) (void)connection->execute("ROLLBACK");
  return committed;
}

void Transaction::rollback() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr || connection->handle() == nullptr) return;
  // SQLite may have rolled back by itself after an error such as a full disk, and a ROLLBACK
  // outside a transaction would fail.
  if (connection->in_transaction()) (void)connection->execute("ROLLBACK");
}

}  // namespace quorvane::storage
