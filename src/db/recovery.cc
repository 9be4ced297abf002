// Opening the command connection with its damage check, and the set-aside,
// salvage and rebuild of a damaged file.
#include "db/recovery.h"

#include <fmt/core.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "db/database.h"
#include "db/sql.h"
#include "error/diagnostics.h"
#include "error/io_error.h"
#include "vault/atomic_write.h"

namespace velmo::db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDamageFound = "quick_check found damage";
// Set-aside copies kept after each set-aside, the newest by their number.
constexpr size_t kCopiesKept = 2;
// How many numbers after the clock's seconds a set-aside tries when copies
// already hold the earlier ones (several set-asides within one second).
constexpr uint64_t kSetAsideAttempts = 1000;

OpenOutcome off_outcome(std::string reason) {
  return OpenOutcome{std::nullopt, vault::IndexNotice::off(std::move(reason))};
}

IoError io_error_of(const std::error_code& ec) { return IoError::from_errno(ec.value()); }

// "PRAGMA quick_check": sound only when it answers exactly one row, "ok".
DbResult<bool> quick_check(Connection& connection) {
  auto statement = connection.prepare(sql::kQuickCheck);
  if (!statement) return std::unexpected(std::move(statement.error()));
  size_t rows = 0;
  bool all_ok = true;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    ++rows;
    all_ok = all_ok && statement->text(0) == sql::kQuickCheckSound;
  }
  return rows == 1 && all_ok;
}

struct FilingEntry {
  std::string path;
  std::string folder;
  int64_t filed_at;
};

// The filing-history rows of the damaged file that can still be read, in
// SQLite's order, up to the first row that cannot be stepped or read as
// (text, text, integer). Nothing when the file or the table cannot be
// opened at all.
std::vector<FilingEntry> salvage_filing_history(const fs::path& file) {
  std::vector<FilingEntry> rows;
  auto connection = Connection::open(file, Connection::Mode::kReadOnly);
  if (!connection) return rows;
  auto statement = connection->prepare(sql::kSalvageFilingHistory);
  if (!statement) return rows;
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) return rows;
    if (statement->type(0) != ColumnType::kText || statement->type(1) != ColumnType::kText ||
        statement->type(2) != ColumnType::kInteger) {
      return rows;
    }
    rows.push_back(FilingEntry{std::string(statement->text(0)), std::string(statement->text(1)),
                               statement->int64(2)});
  }
}

bool something_at(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string set_aside_name(uint64_t number, std::string_view suffix) {
  return fmt::format("{}{}{}", kSetAsidePrefix, number, suffix);
}

// The number of a set-aside copy's file name: the decimal digits after the
// prefix, up to the first "-" or the end.
std::optional<uint64_t> set_aside_number(std::string_view name) {
  if (!name.starts_with(kSetAsidePrefix)) return std::nullopt;
  name.remove_prefix(kSetAsidePrefix.size());
  name = name.substr(0, name.find('-'));
  if (name.empty()) return std::nullopt;
  uint64_t number = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return number;
}

}  // namespace

IoResult<void> set_aside(const fs::path& dir, uint64_t seconds) {
  const std::string main_name(kDatabaseFileName);
  uint64_t number = seconds;
  for (uint64_t attempt = 0;; ++attempt, ++number) {
    if (attempt == kSetAsideAttempts) {
      return std::unexpected(
          IoError::custom(IoKind::kAlreadyExists, "no free name to set the database aside"));
    }
    if (something_at(dir / set_aside_name(number, "")) ||
        something_at(dir / set_aside_name(number, "-wal")) ||
        something_at(dir / set_aside_name(number, "-shm"))) {
      continue;
    }
    auto moved = vault::rename_no_replace(dir / main_name, dir / set_aside_name(number, ""));
    if (moved || moved.error().kind() == IoKind::kNotFound) break;
    if (moved.error().kind() == IoKind::kAlreadyExists) continue;  // taken meanwhile
    return moved;
  }
  for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-shm")}) {
    auto moved = vault::rename_no_replace(dir / (main_name + std::string(suffix)),
                                          dir / set_aside_name(number, suffix));
    if (!moved && moved.error().kind() != IoKind::kNotFound) return moved;
  }
  return {};
}

IoResult<void> keep_newest_copies(const fs::path& dir) {
  std::vector<uint64_t> numbers;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto number = set_aside_number(it->path().filename().native())) {
      numbers.push_back(*number);
    }
  }
  if (ec) return std::unexpected(io_error_of(ec));
  std::sort(numbers.begin(), numbers.end(), std::greater<>());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (size_t i = kCopiesKept; i < numbers.size(); ++i) {
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
      fs::remove(dir / set_aside_name(numbers[i], suffix), ec);
    }
  }
  return {};
}

namespace {

uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

void carry_over(Database& database, const std::vector<FilingEntry>& rows) {
  for (const FilingEntry& row : rows) {
    auto statement = database.connection().prepare(sql::kCarryOverFiling);
    DbResult<void> done =
        statement ? statement->bind(1, row.path).bind(2, row.folder).bind(3, row.filed_at).run()
                  : std::unexpected(std::move(statement.error()));
    if (!done) {
      diag("db", fmt::format("couldn't carry over filing history for {}: {}", row.path,
                             done.error().message));
    }
  }
}

// What the first opening of the file found: the connection when sound; else
// the reason it is damaged, or the error that puts it out of reach.
struct FirstLook {
  std::optional<Database> sound;
  std::string damage;
  std::optional<DbError> unavailable;
};

FirstLook failed_look(DbError error) {
  if (is_environmental(error)) return FirstLook{std::nullopt, {}, std::move(error)};
  return FirstLook{std::nullopt, std::move(error.message), std::nullopt};
}

// Opens the file and runs the damage check. Whatever the answer, a
// connection that is not handed back is closed on return.
FirstLook open_and_check(const fs::path& file) {
  auto opened = Database::open_at(file);
  if (!opened) return failed_look(std::move(opened.error()));
  auto sound = quick_check(opened->connection());
  if (!sound) return failed_look(std::move(sound.error()));
  if (!*sound) return FirstLook{std::nullopt, std::string(kDamageFound), std::nullopt};
  return FirstLook{std::move(*opened), {}, std::nullopt};
}

OpenOutcome set_aside_failed(const IoError& error) {
  diag("db", "couldn't set the damaged database aside: " + error.text());
  return off_outcome(error.text());
}

}  // namespace

bool is_environmental(const DbError& error) {
  if (!error.from_sqlite()) return false;
  switch (error.primary_code()) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

std::string off(const DbError& error) {
  diag("db", "database unavailable: " + error.message);
  if (error.from_sqlite()) {
    switch (error.primary_code()) {
      case SQLITE_PERM:
      case SQLITE_READONLY:
      case SQLITE_CANTOPEN:
        return "Velmo isn't allowed to write to it";
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return "another copy of Velmo or another app is using it";
      case SQLITE_FULL:
        return "the disk is full";
      default:
        break;
    }
  }
  return error.message;
}

OpenOutcome Database::open_or_recover(const std::filesystem::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return off_outcome(io_error_of(ec).text());

  const fs::path file = data_dir / kDatabaseFileName;
  FirstLook look = open_and_check(file);
  if (look.sound) return OpenOutcome{std::move(look.sound), std::nullopt};
  if (look.unavailable) return off_outcome(off(*look.unavailable));

  diag("db", fmt::format("{} is damaged ({}); replacing it", file.string(), look.damage));
  const std::vector<FilingEntry> salvage = salvage_filing_history(file);
  if (auto moved = set_aside(data_dir, unix_seconds_now()); !moved) {
    return set_aside_failed(moved.error());
  }
  if (auto kept = keep_newest_copies(data_dir); !kept) return set_aside_failed(kept.error());

  auto fresh = open_at(file);
  if (!fresh) return off_outcome(off(fresh.error()));
  carry_over(*fresh, salvage);
  return OpenOutcome{std::move(*fresh), vault::IndexNotice::rebuilt()};
}

}  // namespace velmo::db
