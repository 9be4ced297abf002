// Keeping the index fresh across a note move without a full scan: the move
// rewrites links only in the notes that may link to the moved note, and
// tells the indexer exactly which paths went away and which changed.
//
// Which notes may link to a note is drawn from two records that the indexer
// keeps: the database's link rows, which say who linked to what when each
// note was last indexed, and the indexed-file stamps, which say which notes
// have not changed since. A note whose file no longer matches its stamp may
// hold links the database has not seen, so it is visited too.
#ifndef VELMO_SEARCH_FRESHNESS_H_
#define VELMO_SEARCH_FRESHNESS_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "error/app_error.h"
#include "search/index/file_stamp.h"
#include "search/index/index_job.h"
#include "vault/journal.h"
#include "vault/relocate_apply.h"
#include "vault/relocated.h"

namespace velmo::search::freshness {

// The comparison key of a note name as a link may write it: white space
// trimmed, a final ".md" (ASCII case ignored) dropped unless it is the whole
// text, only what follows the last "/", then the link key (NFC, full
// lower-casing). "Projects/Plan.MD", "plan.md" and " plan " share "plan".
std::string name_key(std::string_view text);

// The notes whose links must be examined when the note at `old_path` moves
// to `new_path` (both vault-relative), given the stamps the indexer recorded
// and every link row of the database: the sources of links that resolved to
// `old_path` or whose target text has the name key of either path, every
// note of the vault at `root` whose file does not match its recorded stamp
// (or has none), and `old_path` itself. None, meaning "every note", when
// `stamps` is empty: nothing is known to be indexed.
std::optional<std::set<std::string>> move_candidates(const std::filesystem::path& root,
                                                     const index::StampMap& stamps,
                                                     std::span<const db::LinkRow> links,
                                                     std::string_view old_path,
                                                     std::string_view new_path);

// The index jobs that bring the index up to date after `moves` and
// `changes`: Removed for each move's source, in order, then Changed for each
// move's destination and each changed note, in order of first mention, a
// path named twice (byte for byte) only once. Two moves to one destination
// both keep their Changed job.
std::vector<index::IndexJob> index_jobs(std::span<const vault::PathMove> moves,
                                        std::span<const vault::FileChange> changes);

// Reads every link row of the open vault's database; none when there is no
// database or it cannot be read. The commands supply it: it holds their
// database lock only while the rows are read.
using LinkRowsSource = std::function<std::optional<std::vector<db::LinkRow>>()>;

// A note moved, with its undo record and the jobs that tell the indexer.
struct IncrementalMove {
  vault::Relocated relocated;         // the new path and the notes whose links failed
  vault::Journal journal;             // empty when nothing moved
  std::vector<index::IndexJob> jobs;  // index_jobs of the journal
};

// Moves the note at `path` into the folder `destination` as
// Note::move_note_scoped does, rewriting links in move_candidates only.
// With no `stamps` (no index open) the database is not read and every note
// is visited; so it is when `link_rows` answers none or `stamps` is empty.
// Errors are those of the move; nothing has changed when one is returned
// (but the destination folder may have been created).
Result<IncrementalMove> move_note_incrementally(const std::filesystem::path& root,
                                                const std::optional<index::StampMap>& stamps,
                                                const LinkRowsSource& link_rows,
                                                std::string_view path,
                                                std::string_view destination);

}  // namespace velmo::search::freshness

#endif  // VELMO_SEARCH_FRESHNESS_H_
