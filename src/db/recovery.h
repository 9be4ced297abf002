// How Database::open_or_recover tells a damaged database file from one that
// cannot be used for reasons outside it, and what it tells the user then.
#ifndef VELMO_DB_RECOVERY_H_
#define VELMO_DB_RECOVERY_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "db/sqlite.h"
#include "error/io_error.h"

namespace velmo::db {

// Whether `error` says the file is out of reach rather than damaged: a
// SQLite failure whose primary code is PERM, BUSY, LOCKED, NOMEM, READONLY,
// INTERRUPT, IOERR, FULL, CANTOPEN or PROTOCOL. Such a file is never set
// aside; anything else (CORRUPT, NOTADB, a schema statement that fails, a
// failure not from SQLite) is damage.
bool is_environmental(const DbError& error);

// The database goes off because of `error`: writes "[db] database
// unavailable: {error}" and returns the reason shown to the user: "Velmo
// isn't allowed to write to it" (PERM, READONLY, CANTOPEN), "another copy of
// Velmo or another app is using it" (BUSY, LOCKED), "the disk is full"
// (FULL), else the error's own message.
std::string off(const DbError& error);

// Sets a damaged database aside: moves "db.sqlite", "db.sqlite-wal" and
// "db.sqlite-shm" in `data_dir` to "db.sqlite.corrupt-{n}" and the same with
// "-wal" and "-shm", where n is `seconds`, or the next number none of whose
// three names is taken (two set-asides within one second): an earlier copy
// is never replaced. A missing source is skipped; any other failure stops
// the set-aside, files already moved keeping their new names.
IoResult<void> set_aside(const std::filesystem::path& data_dir, uint64_t seconds);

// Removes every set-aside copy in `data_dir` but the two with the highest
// numbers, each with its "-wal" and "-shm" (the number is the decimal
// digits after "db.sqlite.corrupt-" up to the next "-"; other names are
// left alone). Removal failures are ignored; a listing failure is returned.
IoResult<void> keep_newest_copies(const std::filesystem::path& data_dir);

}  // namespace velmo::db

#endif  // VELMO_DB_RECOVERY_H_
