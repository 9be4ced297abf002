#include "search/freshness.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "frontmatter/unicode_space.h"
#include "pathtext/path_text.h"
#include "vault/link_grammar.h"
#include "vault/link_key.h"
#include "vault/note.h"
#include "vault/note_files.h"
#include "vault/paths.h"

namespace velmo::search::freshness {
namespace {

namespace fs = std::filesystem;

// Whether the file at `rel` is the one the indexer last saw there. The
// paths come from the vault walk, which follows no symbolic link and enters
// no hidden folder, so they are joined to the root as they are; a path whose
// name was not UTF-8 names no file and so never matches, which is the safe
// answer.
bool indexed_as_is(const fs::path& root, const std::string& rel, const index::StampMap& stamps) {
  const auto recorded = stamps.find(rel);
  if (recorded == stamps.end()) return false;
  const std::optional<index::FileStamp> now = index::FileStamp::of(root / rel);
  return now && *now == recorded->second;
}

// The scope a move asks for before its file moves: the candidates, or none
// for the whole vault when nothing is known to be indexed or the links
// cannot be read.
vault::MoveScope candidates_scope(const fs::path& root,
                                  const std::optional<index::StampMap>& stamps,
                                  const LinkRowsSource& link_rows) {
  return [&root, &stamps, &link_rows](
             std::string_view old_path,
             std::string_view new_path) -> std::optional<std::set<std::string>> {
    // An empty snapshot limits nothing, so the database is not worth reading.
    if (!stamps || stamps->empty() || !link_rows) return std::nullopt;
    std::optional<std::vector<db::LinkRow>> links = link_rows();
    if (!links) return std::nullopt;
    return move_candidates(root, *stamps, *links, old_path, new_path);
  };
}

}  // namespace

std::string name_key(std::string_view text) {
  const std::string_view name = vault::strip_md_extension(frontmatter::trim(text));
  return vault::link_key(pathtext::last_component(name));
}

std::optional<std::set<std::string>> move_candidates(const fs::path& root,
                                                     const index::StampMap& stamps,
                                                     std::span<const db::LinkRow> links,
                                                     std::string_view old_path,
                                                     std::string_view new_path) {
  if (stamps.empty()) return std::nullopt;
  const std::string old_key = name_key(old_path);
  const std::string new_key = name_key(new_path);

  std::set<std::string> candidates;
  // A vault links to the same few names many times over; each distinct
  // target text is keyed once.
  std::unordered_map<std::string_view, bool> names_either;
  for (const db::LinkRow& link : links) {
    bool points_here = link.target_path && *link.target_path == old_path;
    if (!points_here) {
      auto [known, fresh] = names_either.try_emplace(link.target_text, false);
      if (fresh) {
        const std::string key = name_key(link.target_text);
        known->second = key == old_key || key == new_key;
      }
      points_here = known->second;
    }
    if (points_here) candidates.insert(link.source_path);
  }
  for (std::string& note : vault::list_note_paths(root)) {
    if (!indexed_as_is(root, note, stamps)) candidates.insert(std::move(note));
  }
  candidates.emplace(old_path);
  return candidates;
}

std::vector<index::IndexJob> index_jobs(std::span<const vault::PathMove> moves,
                                        std::span<const vault::FileChange> changes) {
  std::vector<index::IndexJob> jobs;
  jobs.reserve(moves.size() * 2 + changes.size());
  std::vector<std::string_view> changed;
  std::unordered_set<std::string_view> remembered;
  for (const vault::PathMove& move : moves) {
    jobs.push_back(index::IndexJob::removed(move.from));
    // A move's destination is remembered whether or not it already was, so
    // two moves to one path each keep their job.
    changed.push_back(move.to);
    remembered.insert(move.to);
  }
  for (const vault::FileChange& change : changes) {
    if (remembered.insert(change.path).second) changed.push_back(change.path);
  }
  for (std::string_view path : changed) jobs.push_back(index::IndexJob::changed(std::string(path)));
  return jobs;
}

Result<IncrementalMove> move_note_incrementally(const fs::path& root,
                                                const std::optional<index::StampMap>& stamps,
                                                const LinkRowsSource& link_rows,
                                                std::string_view path,
                                                std::string_view destination) {
  auto moved = vault::Note::move_note_scoped(root, path, destination,
                                             candidates_scope(root, stamps, link_rows));
  if (!moved) return std::unexpected(moved.error());
  // A note already in the destination comes back under the path as given.
  if (moved->relocated.path == path) return IncrementalMove{std::move(moved->relocated), {}, {}};
  vault::Journal journal = vault::Journal::of_step(vault::normal_rel(path), moved->relocated.path,
                                                   std::move(moved->changes));
  std::vector<index::IndexJob> jobs = index_jobs(journal.moves(), journal.changes());
  return IncrementalMove{std::move(moved->relocated), std::move(journal), std::move(jobs)};
}

}  // namespace velmo::search::freshness
