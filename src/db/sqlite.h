// A thin RAII layer over SQLite's C interface: a connection, a prepared
// statement with numbered parameters, and a transaction guard. It adds no
// policy of its own; the metadata database (database.h) decides what runs.
//
// Every failure is a DbError carrying SQLite's extended result code and
// message, so that callers can classify it by its primary code.
#ifndef VELMO_DB_SQLITE_H_
#define VELMO_DB_SQLITE_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmo::db {

// A failure of the database layer.
struct DbError {
  // SQLite's extended result code (SQLITE_BUSY_SNAPSHOT, ...); 0 for a
  // failure that did not come from SQLite.
  int code = 0;
  // SQLite's message for the failure, or the program's own text.
  std::string message;

  bool from_sqlite() const { return code != 0; }
  // The primary result code (SQLITE_BUSY for SQLITE_BUSY_SNAPSHOT); 0 when
  // not from SQLite.
  int primary_code() const { return code & 0xff; }
};

template <class T>
using DbResult = std::expected<T, DbError>;

class Statement;

// The storage class of a value in a row.
enum class ColumnType { kInteger, kFloat, kText, kBlob, kNull };

// One open SQLite connection, closed when dropped. Opened without SQLite's
// per-connection mutex: one thread uses it at a time.
class Connection {
 public:
  enum class Mode {
    kReadWriteCreate,  // read-write, the file created when missing, URI names
    kReadOnly,         // read-only, never created
  };

  // Opens `path` with extended result codes on. A failure closes the
  // half-open handle and returns SQLite's code and message.
  static DbResult<Connection> open(const std::filesystem::path& path, Mode mode);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Waits up to `milliseconds` for a lock another connection holds.
  void set_busy_timeout(int milliseconds);

  // Prepares the one statement `sql` (text after it must be blank).
  DbResult<Statement> prepare(std::string_view sql);
  // The connection's own prepared statement of `sql`, prepared on first use
  // and kept until the connection closes, reset before it is handed out: for
  // statements run again and again (a scan writes rows note after note).
  // Valid until the connection goes; REQUIRES: not in use by a caller up the
  // stack (each use runs it to its end before the next).
  DbResult<Statement*> cached(std::string_view sql);
  // Runs every statement of `sql` in order, each to its end, rows ignored;
  // the first failure stops the batch.
  DbResult<void> execute_batch(std::string_view sql);
  // Runs the one statement `sql` to its end through cached(): for the
  // statements without parameters run again and again (the savepoint of
  // every row operation inside a group).
  DbResult<void> execute_cached(std::string_view sql);

  // Whether a transaction is open (SQLite left autocommit mode).
  bool in_transaction() const;
  // The error SQLite last recorded for this connection, as a DbError.
  DbError last_error() const;
  // Frees the connection's cached pages that no statement holds; later
  // reads load them from the file again. Only memory: nothing can fail.
  void release_memory();

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  // Finalizes the cached statements and closes the connection.
  void close();

  sqlite3* db_ = nullptr;  // owned; null once moved from
  // Statements of cached(), by their text; finalized before db_ closes.
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

// One prepared statement. Parameters are bound by their number (?1 is 1);
// a bind failure (an unknown number) is kept and reported by the next step,
// so a chain of binds needs one check.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Text is copied by SQLite, so the argument may go away after the call.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, int64_t value);
  Statement& bind_or_null(int index, const std::optional<std::string_view>& text);  // none: NULL
  Statement& bind_null(int index);
  // Text is not copied: SQLite reads it where it lies when the statement
  // steps, which spares an allocation and a copy per value on the rows a
  // scan writes. REQUIRES: `text` stays valid until every step that uses
  // this binding is over; clear_bindings() before it goes if the statement
  // may step again without being bound anew.
  Statement& bind_borrowed(int index, std::string_view text);
  // Every parameter back to NULL, so that no binding points at text that
  // is gone.
  void clear_bindings();

  // Moves to the next row: true for a row, false at the end.
  DbResult<bool> step();
  // Steps to the end, rows ignored.
  DbResult<void> run();
  // Back to before the first row, bindings kept, so the statement runs again.
  void reset();

  // The number of columns of the statement's rows.
  int column_count() const;
  // Column values of the current row; REQUIRES: the last step gave a row.
  ColumnType type(int column) const;
  bool is_null(int column) const { return type(column) == ColumnType::kNull; }
  int64_t int64(int column) const;
  // Valid until the next step, reset or drop.
  std::string_view text(int column) const;
  std::optional<std::string_view> optional_text(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  void note_bind(int rc);

  sqlite3* db_ = nullptr;           // the connection, for error messages
  sqlite3_stmt* stmt_ = nullptr;    // owned; null once moved from
  std::optional<DbError> pending_;  // the first bind failure, reported by step()
};

// An open transaction on a connection. commit() ends it; a guard dropped
// without a successful commit rolls back what it did, so a failed operation
// leaves no trace. Opened inside another transaction (a group of
// operations), it is a savepoint of that one: it still succeeds or fails
// whole, and the group's commit writes it.
class Transaction {
 public:
  // "BEGIN IMMEDIATE": the write lock is taken now, waiting out the busy
  // timeout while another connection writes. Inside a transaction,
  // "SAVEPOINT velmo_step".
  static DbResult<Transaction> begin(Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back unless committed: "ROLLBACK", or for a savepoint "ROLLBACK TO
  // velmo_step" and "RELEASE velmo_step". Nothing when SQLite has already
  // ended the transaction itself (after some failures it does).
  ~Transaction();

  // "COMMIT", or "RELEASE velmo_step" for a savepoint. On failure the guard
  // still rolls back when dropped.
  DbResult<void> commit();

 private:
  Transaction(Connection* connection, bool savepoint)
      : connection_(connection), savepoint_(savepoint) {}

  Connection* connection_;  // null once committed or moved from
  bool savepoint_;          // opened inside another transaction
};

// `text` with each "{}" replaced by the next of `args` and each "{N}" by
// args[N]; the "{}" count is not moved by "{N}". Used to build statements
// from the fixed templates of sql.h, never from outside input.
// REQUIRES: every placeholder has its argument.
std::string fill_template(std::string_view text, std::initializer_list<std::string_view> args);

}  // namespace velmo::db

#endif  // VELMO_DB_SQLITE_H_
