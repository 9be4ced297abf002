/*
 * Wraps SQLite's C calls so that destructors release the handles and failures come back as DbError
 * values. A Connection compiles text into Statements, which go to the caller or stay in its cache;
 * a Statement is bound, then stepped, then its columns are read. A Transaction brackets such work
 * by running control statements through the connection's cache. Statements and guards hold plain
 * pointers, so they must end before their connection does. fill_template stands apart and only
 * builds text to be prepared later.
 */
#include "db/sqlite.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "db/sql.h"

namespace velmo::db {
namespace {

// Must run right after the failing call, since the next call on the same connection replaces the
// recorded code and message. Without a handle only the generic text for `rc` is available.
DbError error_of(sqlite3* db, int rc) {
  if (db == nullptr) return DbError{rc, sqlite3_errstr(rc)};
  return DbError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

}  // namespace

// ---- Connection ---------------------------------------------------------------

DbResult<Connection> Connection::open(const std::filesystem::path& path, Mode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= mode == Mode::kReadWriteCreate
               ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI
               : SQLITE_OPEN_READONLY;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, so this comes before the check of
  // `rc`.
  if (db != nullptr) sqlite3_extended_result_codes(db, 1);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied out before the close.
    DbError error = error_of(db, rc);
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  return Connection(db);
}

// Moving the map keeps each cached Statement at its address, so pointers from cached() survive the
// move. A Transaction points at the Connection object itself, so no guard may be open across one.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The old cached statements belong to the old handle and must be finalized before it closes,
    // thus before either member is overwritten.
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

// Statements are owned by their callers (or the cache, emptied first) and
// finalized before the connection goes, so close never finds one left open.
Connection::~Connection() { close(); }

void Connection::close() {
  // sqlite3_close refuses a connection that still has unfinalized statements, so the cache goes
  // first.
  cache_.clear();
  sqlite3_close(db_);
  db_ = nullptr;
}

DbResult<Statement*> Connection::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    // Ends whatever the last run left, as SQLite refuses new bindings on a statement that has been
    // stepped and not reset. The old bindings stay, so a caller binds every parameter again.
    it->second->reset();
    return it->second.get();
  }
  auto prepared = prepare(sql);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  it = cache_.emplace(std::string(sql), std::make_unique<Statement>(std::move(*prepared))).first;
  return it->second.get();
}

void Connection::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

DbResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  // Owned from here on, so the early returns below finalize it.
  Statement statement(db_, stmt);
  // Blank or comment-only text compiles without error but gives no statement.
  if (stmt == nullptr) return std::unexpected(DbError{0, "empty statement"});
  // SQLite compiles only the first statement and points `tail` behind it. "SELECT 1; \n" passes;
  // "SELECT 1; SELECT 2" is refused, and so is a comment after the semicolon.
  for (const char* p = tail; p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r') {
      return std::unexpected(DbError{0, "more than one statement in one prepared text"});
    }
  }
  return statement;
}

// Each statement is compiled only after the ones before it have run, so an index can name a table
// created just above it. Statements finished before a failure are not undone here; that takes a
// surrounding transaction.
DbResult<void> Connection::execute_batch(std::string_view sql) {
  const char* at = sql.data();
  const char* const end = sql.data() + sql.size();
  while (at < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &stmt, &tail);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    at = tail;
    if (stmt == nullptr) continue;  // only blanks or comments were left
    Statement statement(db_, stmt);
    if (auto done = statement.run(); !done) return done;
  }
  return {};
}

DbResult<void> Connection::execute_cached(std::string_view sql) {
  auto statement = cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return (*statement)->run();
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

DbError Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

void Connection::release_memory() { sqlite3_db_release_memory(db_); }

// ---- Statement ----------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      pending_(std::move(other.pending_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-assignment would finalize the statement and then keep the dead
  // pointer.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::note_bind(int rc) {
  // Later failures in a chain don't replace the first, and its message is read now, before another
  // bind overwrites it.
  if (rc != SQLITE_OK && !pending_) pending_ = error_of(db_, rc);
}

Statement& Statement::bind(int index, std::string_view text) {
  note_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_borrowed(int index, std::string_view text) {
  note_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

Statement& Statement::bind(int index, int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_or_null(int index, const std::optional<std::string_view>& text) {
  return text ? bind(index, *text) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

DbResult<bool> Statement::step() {
  // A statement with a failed bind is not run at all, so no row is written with a parameter left
  // unset.
  if (pending_) return std::unexpected(*pending_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

DbResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

// The ignored result only repeats the failure that the last step already reported.
void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::kInteger;
    case SQLITE_FLOAT:
      return ColumnType::kFloat;
    case SQLITE_TEXT:
      return ColumnType::kText;
    case SQLITE_BLOB:
      return ColumnType::kBlob;
    default:
      return ColumnType::kNull;
  }
}

int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view Statement::text(int column) const {
  // The text is fetched before its size: the fetch may convert the value to UTF-8, and the size
  // must be that of the converted bytes. NULL gives an empty view, the same as empty text;
  // optional_text tells them apart.
  const auto* bytes = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)};
}

std::optional<std::string_view> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

// ---- Transaction --------------------------------------------------------------

DbResult<Transaction> Transaction::begin(Connection& connection) {
  // Nested savepoints share one name, and SQLite applies RELEASE and ROLLBACK TO to the newest, so
  // guards must end in the reverse order of their opening.
  const bool savepoint = connection.in_transaction();
  auto begun = connection.execute_cached(savepoint ? sql::kSavepoint : sql::kBegin);
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(&connection, savepoint);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), savepoint_(other.savepoint_) {}

// "ROLLBACK TO" undoes the work but leaves the savepoint open, so the release must follow, or the
// next rollback or release by that name would hit this one.
Transaction::~Transaction() {
  if (connection_ == nullptr || !connection_->in_transaction()) return;
  // Nothing to report to: the operation already failed with its own error.
  if (savepoint_) {
    (void)connection_->execute_cached(sql::kRollbackToSavepoint);
    (void)connection_->execute_cached(sql::kReleaseSavepoint);
  } else {
    (void)connection_->execute_cached(sql::kRollback);
  }
}

DbResult<void> Transaction::commit() {
  auto committed = connection_->execute_cached(savepoint_ ? sql::kReleaseSavepoint : sql::kCommit);
  // Cleared only on success, which disarms the destructor; commit() must not be called again after
  // that.
  if (committed) connection_ = nullptr;
  return committed;
}

// ---- Templates ----------------------------------------------------------------

std::string fill_template(std::string_view text, std::initializer_list<std::string_view> args) {
  // A missing argument is a mistake in the program, so it aborts before a malformed statement can
  // reach SQLite.
  const auto arg = [&](size_t i) {
    if (i >= args.size()) {
      std::fprintf(stderr, "statement template needs argument %zu: %.*s\n", i,
                   static_cast<int>(text.size()), text.data());
      std::abort();
    }
    return args.begin()[i];
  };
  std::string out;
  size_t next = 0;
  // With the arguments table, column, test, kRekeyFilingColumn takes 0 and 1 for its first two
  // "{}", 1 again for "{1}", and 2 for the last "{}". Inserted text is not scanned again, so
  // braces inside an argument stay as they are.
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '{') {
      const size_t close = text.find('}', at);
      if (close == at + 1) {
        out += arg(next++);
        at = close + 1;
        continue;
      }
      // One digit only, so "{0}" to "{9}". Other braces, such as the "{c}" of kUnderFolderTest,
      // are copied unchanged.
      if (close != std::string_view::npos && close == at + 2 && text[at + 1] >= '0' &&
          text[at + 1] <= '9') {
        out += arg(static_cast<size_t>(text[at + 1] - '0'));
        at = close + 1;
        continue;
      }
    }
    out += text[at++];
  }
  return out;
}

}  // namespace velmo::db
