#include "db/database.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "db/sql.h"
#include "search/tasks.h"
#include "vault/link_resolver.h"
#include "vault/links.h"
#include "vault/note.h"

namespace velmo::db {
namespace {

AppError to_app_error(const DbError& error) { return AppError::database(error.message); }

template <class T>
Result<T> app_result(DbResult<T> result) {
  if (!result) return std::unexpected(to_app_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Whether the tasks table has its `indent` column (a name in the second
// column of table_info's rows).
DbResult<bool> tasks_have_indent(Connection& connection) {
  auto columns = connection.prepare(sql::kTasksTableInfo);
  if (!columns) return std::unexpected(std::move(columns.error()));
  for (;;) {
    auto row = columns->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return false;
    if (columns->text(1) == sql::kIndentColumn) return true;
  }
}

// The schema transaction of open_at: the batch, the `indent` migration and
// the user version.
DbResult<void> apply_schema(Connection& connection) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto done = connection.execute_batch(sql::kSchemaBatch); !done) return done;

  auto has_indent = tasks_have_indent(connection);
  if (!has_indent) return std::unexpected(std::move(has_indent.error()));
  if (!*has_indent) {
    if (auto done = connection.execute_batch(sql::kAddIndentColumn); !done) return done;
  }
  if (auto done = connection.execute_batch(sql::kSetUserVersion); !done) return done;
  return transaction->commit();
}

DbResult<void> apply_connection_settings(Connection& connection) {
  for (std::string_view pragma :
       {sql::kForeignKeysOn, sql::kJournalModeWal, sql::kSynchronousNormal, sql::kTempStoreMemory,
        sql::kCacheSize}) {
    if (auto done = connection.execute_batch(pragma); !done) return done;
  }
  return {};
}

// Runs one statement with every parameter bound by `bind`, to its end. The
// statement is prepared once per connection: the indexer runs the same few
// writes for every note of a vault.
template <class Bind>
DbResult<void> run(Connection& connection, std::string_view text, Bind&& bind) {
  auto statement = connection.cached(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  bind(**statement);
  return (*statement)->run();
}

// Clears a statement's bindings when it goes out of scope, so that text
// bound with bind_borrowed is never left behind in it, whatever way out.
class BorrowedBindings {
 public:
  explicit BorrowedBindings(Statement* statement) : statement_(statement) {}
  BorrowedBindings(const BorrowedBindings&) = delete;
  BorrowedBindings& operator=(const BorrowedBindings&) = delete;
  ~BorrowedBindings() { statement_->clear_bindings(); }

 private:
  Statement* statement_;
};

// run for a `bind` that binds borrowed text (the caller's, alive for the
// call): a copy bound for SQLite was an allocation and a free per text on
// every note's rows, where the text outlives the run anyway.
template <class Bind>
DbResult<void> run_borrowed(Connection& connection, std::string_view text, Bind&& bind) {
  auto statement = connection.cached(text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  const BorrowedBindings borrowed(*statement);
  bind(**statement);
  return (*statement)->run();
}

// ---- Rows already stored ----
//
// A full scan writes every note's rows, and most notes have not changed
// since the last one. Replacing a note's links costs four b-tree deletes and
// four inserts per link at random places (the table, its key, the two target
// indexes) plus the log pages to commit and checkpoint; reading them back is
// one seek. So each replacement reads first and writes only when the stored
// rows differ: the table ends exactly as the replacement would leave it.

bool text_is(const Statement& s, int column, std::string_view value) {
  return s.type(column) == ColumnType::kText && s.text(column) == value;
}
bool integer_is(const Statement& s, int column, int64_t value) {
  return s.type(column) == ColumnType::kInteger && s.int64(column) == value;
}

// Whether `stored` (bound, not yet stepped) gives exactly one row per item of
// `wanted`, in order, each as `same` compares it. The statement is reset
// afterwards, so that it keeps no read open.
template <class T, class Same>
DbResult<bool> stored_rows_are(Statement& stored, std::span<const T* const> wanted, Same&& same) {
  size_t matched = 0;
  DbResult<bool> answer = false;
  for (;;) {
    auto row = stored.step();
    if (!row) {
      answer = std::unexpected(std::move(row.error()));
      break;
    }
    if (!*row) {
      answer = matched == wanted.size();
      break;
    }
    if (matched == wanted.size() || !same(stored, *wanted[matched])) break;
    ++matched;
  }
  stored.reset();
  return answer;
}

// Whether `path`'s notes row holds exactly `row`'s values.
DbResult<bool> note_row_is(Connection& connection, const NoteRow& row) {
  auto stored = connection.cached(sql::kStoredNoteRow);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const BorrowedBindings borrowed(*stored);
  (*stored)->bind_borrowed(1, row.path);
  const NoteRow* wanted[] = {&row};
  return stored_rows_are<NoteRow>(**stored, wanted, [](const Statement& s, const NoteRow& r) {
    return text_is(s, 0, r.title) && integer_is(s, 1, r.created_at) &&
           integer_is(s, 2, r.modified_at) &&
           integer_is(s, 3, static_cast<int64_t>(r.size_bytes)) && text_is(s, 4, r.hash);
  });
}

// Whether `source_path` holds exactly `links` (rows keyed by position, so
// compared in position order).
DbResult<bool> links_are(Connection& connection, std::string_view source_path,
                         std::span<const vault::ParsedLink> links) {
  std::vector<const vault::ParsedLink*> by_position;
  by_position.reserve(links.size());
  for (const vault::ParsedLink& link : links) by_position.push_back(&link);
  std::ranges::sort(by_position, {}, &vault::ParsedLink::position);
  auto stored = connection.cached(sql::kStoredLinksFrom);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const BorrowedBindings borrowed(*stored);
  (*stored)->bind_borrowed(1, source_path);
  return stored_rows_are<vault::ParsedLink>(
      **stored, by_position, [](const Statement& s, const vault::ParsedLink& link) {
        const bool target_same =
            link.resolved ? text_is(s, 1, *link.resolved) : s.type(1) == ColumnType::kNull;
        return integer_is(s, 0, static_cast<int64_t>(link.position)) && target_same &&
               text_is(s, 2, link.target);
      });
}

// Whether `note_path` holds exactly `tasks` (rows keyed by line).
DbResult<bool> tasks_are(Connection& connection, std::string_view note_path,
                         std::span<const search::ParsedTask> tasks) {
  std::vector<const search::ParsedTask*> by_line;
  by_line.reserve(tasks.size());
  for (const search::ParsedTask& task : tasks) by_line.push_back(&task);
  std::ranges::sort(by_line, {}, &search::ParsedTask::line);
  auto stored = connection.cached(sql::kStoredNoteTasks);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const BorrowedBindings borrowed(*stored);
  (*stored)->bind_borrowed(1, note_path);
  return stored_rows_are<search::ParsedTask>(
      **stored, by_line, [](const Statement& s, const search::ParsedTask& task) {
        return integer_is(s, 0, int64_t{task.line}) && text_is(s, 1, task.text) &&
               integer_is(s, 2, task.checked ? 1 : 0) && integer_is(s, 3, int64_t{task.indent});
      });
}

// ---- One note's rows ----

// Whether a replacement reads the stored rows first and writes nothing when
// they already hold the values given. While a bulk fill runs, the scan's
// notes have no rows but those another connection wrote meanwhile, so the
// reads would only ever find a difference: the rows are replaced at once.
enum class ReadFirst : bool { kNo, kYes };

ReadFirst read_first(bool bulk_filling) { return bulk_filling ? ReadFirst::kNo : ReadFirst::kYes; }

DbResult<void> write_note_row(Connection& connection, const NoteRow& row, ReadFirst read_first) {
  if (read_first == ReadFirst::kYes) {
    auto unchanged = note_row_is(connection, row);
    if (!unchanged) return std::unexpected(std::move(unchanged.error()));
    if (*unchanged) return {};
  }
  return run_borrowed(connection, sql::kUpsertNote, [&](Statement& s) {
    s.bind_borrowed(1, row.path)
        .bind_borrowed(2, row.title)
        .bind(3, row.created_at)
        .bind(4, row.modified_at)
        .bind(5, static_cast<int64_t>(row.size_bytes))
        .bind_borrowed(6, row.hash);
  });
}

// How many rows one insert statement of a note's links or tasks writes at
// most. Each statement run costs its own reset, step and halt, as much as
// the row itself; a note has some eight links on average and a few hundred
// at most.
constexpr size_t kRowsPerInsert = 16;

// The texts of the inserts of 1 to kRowsPerInsert rows: `head`, then
// `row_text(i)` for each row i from 0, separated by ", ".
using InsertTexts = std::array<std::string, kRowsPerInsert + 1>;
template <class RowText>
InsertTexts insert_texts(std::string_view head, RowText&& row_text) {
  InsertTexts texts;
  for (size_t n = 1; n <= kRowsPerInsert; ++n) {
    std::string& text = texts[n];
    text = head;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) text += ", ";
      text += row_text(i);
    }
  }
  return texts;
}

std::string links_row_text(size_t i) {
  return fill_template(sql::kInsertLinksRow, {std::to_string(3 * i + 2), std::to_string(3 * i + 3),
                                              std::to_string(3 * i + 4)});
}

std::string tasks_row_text(size_t i) {
  return fill_template(sql::kInsertTasksRow,
                       {std::to_string(4 * i + 2), std::to_string(4 * i + 3),
                        std::to_string(4 * i + 4), std::to_string(4 * i + 5)});
}

std::string_view insert_links_text(size_t rows) {
  static const InsertTexts kTexts = insert_texts(sql::kInsertLinksHead, links_row_text);
  return kTexts[rows];
}

std::string_view insert_tasks_text(size_t rows) {
  static const InsertTexts kTexts = insert_texts(sql::kInsertTasksHead, tasks_row_text);
  return kTexts[rows];
}

std::string_view insert_new_links_text(size_t rows) {
  static const InsertTexts kTexts = insert_texts(sql::kInsertNewLinksHead, links_row_text);
  return kTexts[rows];
}

std::string_view insert_new_tasks_text(size_t rows) {
  static const InsertTexts kTexts = insert_texts(sql::kInsertNewTasksHead, tasks_row_text);
  return kTexts[rows];
}

// How an insert of several rows fails: whole (its rows taken back), or
// keeping the rows it inserted before the failing one (for rows that their
// writer deletes on failure anyway).
enum class Partial : bool { kTakenBack, kKept };

// Writes `rows` of the note `owner` by inserts of up to kRowsPerInsert rows:
// `text_for(n)` is the insert of n rows, whose first parameter is the owner's
// path and whose rows take `columns` parameters each, bound by `bind_row`
// from the row's first parameter index. A failing insert stops the writing.
template <class Row, class BindRow>
DbResult<void> insert_rows(Connection& connection, std::string_view owner,
                           std::span<const Row> rows, std::string_view (*text_for)(size_t),
                           int columns, BindRow&& bind_row) {
  while (!rows.empty()) {
    const std::span<const Row> chunk = rows.first(std::min(rows.size(), kRowsPerInsert));
    rows = rows.subspan(chunk.size());
    auto cached = connection.cached(text_for(chunk.size()));
    if (!cached) return std::unexpected(std::move(cached.error()));
    Statement* insert = *cached;
    const BorrowedBindings borrowed(insert);
    insert->bind_borrowed(1, owner);
    int first = 2;
    for (const Row& row : chunk) {
      bind_row(*insert, first, row);
      first += columns;
    }
    if (auto done = insert->run(); !done) return done;
  }
  return {};
}

DbResult<void> insert_links(Connection& connection, std::string_view source_path,
                            std::span<const vault::ParsedLink> links,
                            Partial partial = Partial::kTakenBack) {
  return insert_rows(connection, source_path, links,
                     partial == Partial::kKept ? insert_new_links_text : insert_links_text, 3,
                     [](Statement& insert, int first, const vault::ParsedLink& link) {
                       if (link.resolved) {
                         insert.bind_borrowed(first, *link.resolved);
                       } else {
                         insert.bind_null(first);
                       }
                       insert.bind_borrowed(first + 1, link.target)
                           .bind(first + 2, static_cast<int64_t>(link.position));
                     });
}

DbResult<void> insert_tasks(Connection& connection, std::string_view note_path,
                            std::span<const search::ParsedTask> tasks,
                            Partial partial = Partial::kTakenBack) {
  return insert_rows(connection, note_path, tasks,
                     partial == Partial::kKept ? insert_new_tasks_text : insert_tasks_text, 4,
                     [](Statement& insert, int first, const search::ParsedTask& task) {
                       insert.bind(first, int64_t{task.line})
                           .bind_borrowed(first + 1, task.text)
                           .bind(first + 2, int64_t{task.checked ? 1 : 0})
                           .bind(first + 3, int64_t{task.indent});
                     });
}

// REQUIRES: inside a transaction, which a failure leaves to roll back.
DbResult<void> write_links(Connection& connection, std::string_view source_path,
                           std::span<const vault::ParsedLink> links, ReadFirst read_first) {
  if (read_first == ReadFirst::kYes) {
    auto unchanged = links_are(connection, source_path, links);
    if (!unchanged) return std::unexpected(std::move(unchanged.error()));
    if (*unchanged) return {};
  }
  auto cleared = run_borrowed(connection, sql::kDeleteLinksFrom,
                              [&](Statement& s) { s.bind_borrowed(1, source_path); });
  if (!cleared) return cleared;
  return insert_links(connection, source_path, links);
}

// REQUIRES: inside a transaction, which a failure leaves to roll back.
DbResult<void> write_tasks(Connection& connection, std::string_view note_path,
                           std::span<const search::ParsedTask> tasks, ReadFirst read_first) {
  if (read_first == ReadFirst::kYes) {
    auto unchanged = tasks_are(connection, note_path, tasks);
    if (!unchanged) return std::unexpected(std::move(unchanged.error()));
    if (*unchanged) return {};
  }
  auto cleared = run_borrowed(connection, sql::kDeleteNoteTasks,
                              [&](Statement& s) { s.bind_borrowed(1, note_path); });
  if (!cleared) return cleared;
  return insert_tasks(connection, note_path, tasks);
}

// Whether any table holds a row of the note at `path`.
DbResult<bool> note_holds_rows(Connection& connection, std::string_view path) {
  auto holds = connection.cached(sql::kNoteHoldsRows);
  if (!holds) return std::unexpected(std::move(holds.error()));
  const BorrowedBindings borrowed(*holds);
  (*holds)->bind_borrowed(1, path);
  auto row = (*holds)->step();
  const bool any = row && *row && (*holds)->int64(0) != 0;
  (*holds)->reset();
  if (!row) return std::unexpected(std::move(row.error()));
  return any;
}

// The two parameters every re-keying statement takes.
DbResult<void> run_rekey(Connection& connection, const std::string& text,
                         std::string_view old_folder, std::string_view new_folder) {
  return run(connection, text, [&](Statement& s) { s.bind(1, old_folder).bind(2, new_folder); });
}

std::string under_folder_test(std::string_view column) {
  std::string out;
  const std::string_view text = sql::kUnderFolderTest;
  constexpr std::string_view kSlot = "{c}";
  for (size_t at = 0; at < text.size();) {
    if (text.substr(at, kSlot.size()) == kSlot) {
      out += column;
      at += kSlot.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string rekeyed_value(std::string_view column) {
  return fill_template(sql::kRekeyedValue, {column});
}

DbResult<void> rekey_in_transaction(Connection& connection, std::string_view old_folder,
                                    std::string_view new_folder) {
  const std::string path_test = under_folder_test("path");
  const std::string note_path_test = under_folder_test("note_path");
  const std::string statements[] = {
      fill_template(sql::kDropNotesAtRekeyedPaths, {rekeyed_value("path"), path_test}),
      fill_template(sql::kDropTasksAtRekeyedPaths, {rekeyed_value("note_path"), note_path_test}),
      fill_template(sql::kRekeyColumn, {"notes", "path", rekeyed_value("path"), path_test}),
      fill_template(sql::kRekeyColumn, {"links", "source_path", rekeyed_value("source_path"),
                                        under_folder_test("source_path")}),
      fill_template(sql::kRekeyColumn, {"links", "target_path", rekeyed_value("target_path"),
                                        under_folder_test("target_path")}),
      fill_template(sql::kRekeyColumn,
                    {"tasks", "note_path", rekeyed_value("note_path"), note_path_test}),
      fill_template(sql::kRekeyFilingColumn, {"filing_history", "path", path_test}),
      fill_template(
          sql::kRekeyFilingColumn,
          {"filing_history", "folder",
           fill_template(sql::kFolderOrUnderTest, {"folder", under_folder_test("folder")})}),
  };
  for (const std::string& text : statements) {
    if (auto done = run_rekey(connection, text, old_folder, new_folder); !done) return done;
  }
  return {};
}

DbResult<bool> row_exists(Connection& connection, std::string_view path) {
  auto statement = connection.prepare(sql::kNoteRowExists);
  if (!statement) return std::unexpected(std::move(statement.error()));
  statement->bind(1, path);
  return statement->step();
}

DbResult<void> rename_in_transaction(Connection& connection, std::string_view old_path,
                                     std::string_view new_path) {
  if (auto done = connection.execute_batch(sql::kDeferForeignKeys); !done) return done;
  auto old_exists = row_exists(connection, old_path);
  if (!old_exists) return std::unexpected(std::move(old_exists.error()));
  if (*old_exists) {
    auto new_exists = row_exists(connection, new_path);
    if (!new_exists) return std::unexpected(std::move(new_exists.error()));
    if (*new_exists) {
      auto dropped = run(connection, sql::kDeleteNote, [&](Statement& s) { s.bind(1, new_path); });
      if (!dropped) return dropped;
    }
  }
  constexpr struct {
    std::string_view text;
    bool takes_old_path;
  } kMoves[] = {
      {sql::kRenameNoteRow, true},     {sql::kRenameLinkSources, true},
      {sql::kRenameLinkTargets, true}, {sql::kDropTasksAtNewPath, false},
      {sql::kRenameTasks, true},       {sql::kDropFilingAtNewPath, false},
      {sql::kRenameFiling, true},
  };
  for (const auto& move : kMoves) {
    auto done = run(connection, move.text, [&](Statement& s) {
      s.bind(1, new_path);
      if (move.takes_old_path) s.bind(2, old_path);
    });
    if (!done) return done;
  }
  return {};
}

// Runs `body` inside one transaction, committing when it succeeds.
template <class Body>
Result<void> in_transaction(Connection& connection, Body&& body) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return std::unexpected(to_app_error(transaction.error()));
  if (auto done = body(); !done) return std::unexpected(to_app_error(done.error()));
  return app_result(transaction->commit());
}

// Reads every row of a prepared statement through `read`.
template <class Row, class Read>
Result<std::vector<Row>> collect(DbResult<Statement> statement, Read&& read) {
  if (!statement) return std::unexpected(to_app_error(statement.error()));
  std::vector<Row> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(to_app_error(row.error()));
    if (!*row) return rows;
    rows.push_back(read(*statement));
  }
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

// ---- Opening ------------------------------------------------------------------

DbResult<Database> Database::open_at(const std::filesystem::path& file) {
  auto connection = Connection::open(file, Connection::Mode::kReadWriteCreate);
  if (!connection) return std::unexpected(std::move(connection.error()));
  connection->set_busy_timeout(kBusyTimeoutMs);
  // Only a speed setting, and without effect on a file that holds pages: a
  // failure here is left to the schema's own statements to report.
  (void)connection->execute_batch(sql::kNewFilePageSize);
  if (auto schema = apply_schema(*connection); !schema) {
    return std::unexpected(std::move(schema.error()));
  }
  if (auto settings = apply_connection_settings(*connection); !settings) {
    return std::unexpected(std::move(settings.error()));
  }
  return Database(std::move(*connection));
}

Result<Database> Database::open(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(AppError::io(IoError::from_errno(ec.value())));
  return app_result(open_at(data_dir / kDatabaseFileName));
}

Result<Transaction> Database::begin_group() { return app_result(Transaction::begin(connection_)); }

// ---- Filling an empty database in bulk ------------------------------------------

Result<bool> Database::begin_bulk_fill() {
  bool empty = false;
  auto done = in_transaction(connection_, [&]() -> DbResult<void> {
    {
      // Finalized before the drop: SQLite refuses to drop an index while a
      // statement of the connection is still reading.
      auto holds_no_rows = connection_.prepare(sql::kHoldsNoRows);
      if (!holds_no_rows) return std::unexpected(std::move(holds_no_rows.error()));
      auto row = holds_no_rows->step();
      if (!row) return std::unexpected(std::move(row.error()));
      empty = *row && holds_no_rows->int64(0) != 0;
    }
    if (!empty) return {};
    return connection_.execute_batch(sql::kDropSecondaryIndexes);
  });
  if (!done) return std::unexpected(std::move(done.error()));
  if (!empty) return false;
  if (auto unchecked = app_result(connection_.execute_batch(sql::kForeignKeysOff)); !unchecked) {
    (void)end_bulk_fill();
    return std::unexpected(std::move(unchecked.error()));
  }
  bulk_filling_ = true;
  // Only a smaller cache: a failure to set it costs memory, not rows.
  (void)connection_.execute_batch(sql::kBulkFillCacheSize);
  return true;
}

Result<void> Database::end_bulk_fill() {
  const Result<void> checked = end_bulk_writes();
  // The indexes are built whatever happens to the pragma: without them
  // every query of the links scans the table.
  if (auto built = build_missing_indexes(); !built) return built;
  return checked;
}

Result<void> Database::end_bulk_writes() {
  bulk_filling_ = false;
  return app_result(connection_.execute_batch(sql::kForeignKeysOn));
}

Result<void> Database::build_missing_indexes() {
  if (auto spilled = app_result(connection_.execute_batch(sql::kTempStoreFile)); !spilled) {
    return spilled;
  }
  Result<void> outcome;
  for (std::string_view index : sql::kSecondaryIndexes) {
    outcome = in_transaction(connection_, [&] { return connection_.execute_batch(index); });
    if (!outcome) break;
  }
  auto back = app_result(connection_.execute_batch(sql::kTempStoreMemory));
  if (back) back = app_result(connection_.execute_batch(sql::kCacheSize));
  if (!outcome) return outcome;
  return back;
}

void Database::set_cache_small(bool small) {
  (void)connection_.execute_batch(small ? sql::kBulkFillCacheSize : sql::kCacheSize);
}

void Database::release_cache_memory() { connection_.release_memory(); }

// ---- Notes rows -----------------------------------------------------------------

Result<void> Database::upsert_note(const vault::Note& note) {
  return upsert_note(NoteRow{note.path, note.title, note.created_at, note.modified_at,
                             note.size_bytes, note.hash});
}

Result<void> Database::upsert_note(const NoteRow& row) {
  return app_result(write_note_row(connection_, row, read_first(bulk_filling_)));
}

namespace {

// Writes the rows of a note that has none, inside a bulk fill's row group,
// without a savepoint of its own: on failure it deletes what it wrote, which
// leaves the note without rows, as a rollback of a savepoint would. At the
// first opening of a vault nearly every note is such a note, and its
// savepoint cost a tenth of the rows' instructions: each page the note's rows
// touched was first copied into the savepoint's journal, and its release
// freed that journal again. No other connection can write while the group
// holds the write lock, so the note still has no rows when they are written.
DbResult<void> write_fresh_note_rows(Connection& connection, const NoteRow& row,
                                     std::span<const vault::ParsedLink> links,
                                     std::span<const search::ParsedTask> tasks) {
  auto written = write_note_row(connection, row, ReadFirst::kNo);
  if (written) written = insert_links(connection, row.path, links, Partial::kKept);
  if (written) written = insert_tasks(connection, row.path, tasks, Partial::kKept);
  // Some failures end the whole transaction, and with it every row written
  // here.
  if (!written && connection.in_transaction()) {
    const auto bind_path = [&](Statement& s) { s.bind(1, row.path); };
    for (std::string_view clear :
         {sql::kDeleteLinksFrom, sql::kDeleteNoteTasks, sql::kDeleteNote}) {
      (void)run(connection, clear, bind_path);
    }
  }
  return written;
}

}  // namespace

NoteRowsOutcome Database::write_note_rows(const NoteRow& row,
                                          std::span<const vault::ParsedLink> links,
                                          std::span<const search::ParsedTask> tasks) {
  const auto write_whole = [&]() -> DbResult<void> {
    if (auto done = write_note_row(connection_, row, read_first(bulk_filling_)); !done) return done;
    if (auto done = write_links(connection_, row.path, links, read_first(bulk_filling_)); !done)
      return done;
    return write_tasks(connection_, row.path, tasks, read_first(bulk_filling_));
  };
  Result<void> whole;
  const bool fresh = bulk_filling_ && connection_.in_transaction() &&
                     !note_holds_rows(connection_, row.path).value_or(true);
  if (fresh) {
    whole = app_result(write_fresh_note_rows(connection_, row, links, tasks));
  } else {
    whole = in_transaction(connection_, write_whole);
  }
  if (whole) return {};
  // Rolled back whole: each write again on its own, so that one failing
  // leaves the others written, as three separate calls would.
  NoteRowsOutcome outcome;
  if (auto done = upsert_note(row); !done) outcome.note_row = std::move(done.error());
  if (outcome.note_row && bulk_filling_) {
    // Links without their notes row are what the foreign key refuses; a
    // bulk fill does not check it, so they are refused here.
    outcome.links = *outcome.note_row;
  } else if (auto done = replace_links_for(row.path, links); !done) {
    outcome.links = std::move(done.error());
  }
  if (auto done = replace_tasks_for(row.path, tasks); !done)
    outcome.tasks = std::move(done.error());
  return outcome;
}

Result<void> Database::delete_note(std::string_view path) {
  const auto bind_path = [&](Statement& s) { s.bind(1, path); };
  // A bulk fill does not enforce the foreign key, whose cascade deletes the
  // note's links otherwise.
  if (bulk_filling_) {
    if (auto done = run(connection_, sql::kDeleteLinksFrom, bind_path); !done) {
      return app_result(done);
    }
  }
  if (auto done = run(connection_, sql::kDeleteNote, bind_path); !done) return app_result(done);
  return app_result(run(connection_, sql::kDeleteNoteTasks, bind_path));
}

Result<bool> Database::note_row_exists(std::string_view path) {
  return app_result(row_exists(connection_, path));
}

Result<std::vector<std::string>> Database::paths_with_rows() {
  return collect<std::string>(connection_.prepare(sql::kPathsWithRows),
                              [](const Statement& s) { return std::string(s.text(0)); });
}

Result<void> Database::visit_paths_with_rows(const std::function<void(std::string_view)>& visit) {
  auto statement = connection_.prepare(sql::kPathsWithRowsInTableOrder);
  if (!statement) return std::unexpected(to_app_error(statement.error()));
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(to_app_error(row.error()));
    if (!*row) return {};
    visit(statement->text(0));
  }
}

Result<void> Database::rename_note(std::string_view old_path, std::string_view new_path) {
  if (old_path == new_path) return {};
  return in_transaction(connection_,
                        [&] { return rename_in_transaction(connection_, old_path, new_path); });
}

Result<void> Database::rekey_folder(std::string_view old_folder, std::string_view new_folder) {
  if (old_folder == new_folder) return {};
  return in_transaction(connection_, [&]() -> DbResult<void> {
    if (auto done = connection_.execute_batch(sql::kDeferForeignKeys); !done) return done;
    return rekey_in_transaction(connection_, old_folder, new_folder);
  });
}

// ---- Links ------------------------------------------------------------------------

Result<void> Database::replace_links_for(std::string_view source_path,
                                         std::span<const vault::ParsedLink> links) {
  return in_transaction(connection_, [&] {
    return write_links(connection_, source_path, links, read_first(bulk_filling_));
  });
}

Result<uint64_t> Database::reresolve_links(const vault::LinkResolver& resolver) {
  // A row whose target changes: its key and the new target. Rows are
  // resolved while they are read and only the changed ones are kept, so
  // memory follows the changes, not the size of the table.
  struct Change {
    std::string source_path;
    int64_t position;
    std::optional<std::string> target_path;
  };
  uint64_t changed = 0;
  auto done = in_transaction(connection_, [&]() -> DbResult<void> {
    std::vector<Change> changes;
    {
      auto all = connection_.prepare(sql::kAllLinksForResolving);
      if (!all) return std::unexpected(std::move(all.error()));
      for (;;) {
        auto row = all->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        const auto resolved = resolver.resolve_via(all->text(3), all->text(0));
        const std::optional<std::string_view> stored = all->optional_text(2);
        const bool same =
            resolved.has_value() == stored.has_value() && (!resolved || resolved->path == *stored);
        if (same) continue;
        changes.push_back(
            Change{std::string(all->text(0)), all->int64(1),
                   resolved ? std::optional<std::string>(resolved->path) : std::nullopt});
      }
    }
    auto update = connection_.prepare(sql::kSetLinkTarget);
    if (!update) return std::unexpected(std::move(update.error()));
    for (const Change& change : changes) {
      update->reset();
      update->bind_or_null(1, change.target_path)
          .bind(2, change.source_path)
          .bind(3, change.position);
      if (auto ran = update->run(); !ran) return ran;
    }
    changed = changes.size();
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return changed;
}

Result<BacklinkCountMap> Database::count_backlinks_per_target() {
  BacklinkCountMap counts;
  auto read = visit_backlink_counts(
      [&](std::string_view path, uint32_t count) { counts[std::string(path)] += count; });
  if (!read) return std::unexpected(std::move(read.error()));
  return counts;
}

Result<void> Database::visit_backlink_counts(
    const std::function<void(std::string_view path, uint32_t count)>& visit) {
  const bool grouped = !bulk_filling_;
  auto statement = connection_.prepare(grouped ? sql::kCountBacklinksPerTarget : sql::kLinkTargets);
  if (!statement) return std::unexpected(to_app_error(statement.error()));
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(to_app_error(row.error()));
    if (!*row) return {};
    visit(statement->text(0), grouped ? static_cast<uint32_t>(statement->int64(1)) : 1);
  }
}

Result<std::vector<BacklinkRow>> Database::find_backlinks_to(std::string_view path) {
  auto statement = connection_.prepare(sql::kFindBacklinksTo);
  if (statement) statement->bind(1, path);
  return collect<BacklinkRow>(std::move(statement), [](const Statement& s) {
    return BacklinkRow{std::string(s.text(0)), std::string(s.text(1)),
                       static_cast<uint64_t>(s.int64(2))};
  });
}

Result<std::vector<std::string>> Database::outgoing_targets(std::string_view path) {
  auto statement = connection_.prepare(sql::kOutgoingTargets);
  if (statement) statement->bind(1, path);
  return collect<std::string>(std::move(statement),
                              [](const Statement& s) { return std::string(s.text(0)); });
}

Result<std::vector<LinkRow>> Database::link_rows() {
  return collect<LinkRow>(connection_.prepare(sql::kLinkRows), [](const Statement& s) {
    return LinkRow{std::string(s.text(0)), owned(s.optional_text(1)), std::string(s.text(2))};
  });
}

// ---- Tasks --------------------------------------------------------------------------

Result<void> Database::replace_tasks_for(std::string_view note_path,
                                         std::span<const search::ParsedTask> tasks) {
  return in_transaction(connection_, [&] {
    return write_tasks(connection_, note_path, tasks, read_first(bulk_filling_));
  });
}

Result<std::vector<TaskRow>> Database::list_tasks() {
  const std::string text = fill_template(sql::kListTasks, {sql::kVisibleTaskCondition});
  return collect<TaskRow>(connection_.prepare(text), [](const Statement& s) {
    return TaskRow{
        std::string(s.text(0)), owned(s.optional_text(1)), static_cast<uint32_t>(s.int64(2)),
        std::string(s.text(3)), s.int64(4) != 0,           static_cast<uint32_t>(s.int64(5))};
  });
}

Result<uint32_t> Database::count_open_tasks() {
  const std::string text = fill_template(sql::kCountOpenTasks, {sql::kVisibleTaskCondition});
  auto counts = collect<uint32_t>(connection_.prepare(text), [](const Statement& s) {
    return static_cast<uint32_t>(s.int64(0));
  });
  if (!counts) return std::unexpected(std::move(counts.error()));
  return counts->empty() ? 0 : counts->front();
}

Result<void> Database::set_task_checked(bool checked, std::string_view note_path, uint32_t line) {
  return app_result(run(connection_, sql::kSetTaskChecked, [&](Statement& s) {
    s.bind(1, int64_t{checked ? 1 : 0}).bind(2, note_path).bind(3, int64_t{line});
  }));
}

// ---- Inbox and filing ------------------------------------------------------------------

Result<std::optional<vault::NoteSummary>> Database::next_inbox_note() {
  auto statement = connection_.prepare(sql::kNextInboxNote);
  if (statement) statement->bind(1, sql::kInboxPattern);
  auto notes = collect<vault::NoteSummary>(std::move(statement), [](const Statement& s) {
    vault::NoteSummary summary;
    summary.path = s.text(0);
    summary.title = s.text(1);
    summary.folder = "Inbox";
    summary.created_at = s.int64(2);
    summary.modified_at = s.int64(3);
    summary.size_bytes = static_cast<uint64_t>(s.int64(4));
    return summary;
  });
  if (!notes) return std::unexpected(std::move(notes.error()));
  if (notes->empty()) return std::nullopt;
  return std::move(notes->front());
}

Result<std::vector<FilingRow>> Database::filing_history() {
  return collect<FilingRow>(connection_.prepare(sql::kFilingHistory), [](const Statement& s) {
    return FilingRow{std::string(s.text(0)), std::string(s.text(1))};
  });
}

Result<void> Database::record_filing(std::string_view path, std::string_view folder,
                                     int64_t filed_at) {
  return app_result(run(connection_, sql::kRecordFiling,
                        [&](Statement& s) { s.bind(1, path).bind(2, folder).bind(3, filed_at); }));
}

Result<void> Database::forget_filing(std::string_view path) {
  return app_result(run(connection_, sql::kForgetFiling, [&](Statement& s) { s.bind(1, path); }));
}

}  // namespace velmo::db
