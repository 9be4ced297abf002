#include "search/index/prepared_note.h"

#include <string_view>
#include <utility>

#include "frontmatter/front_matter.h"
#include "vault/content_hash.h"

namespace velmo::search::index {

PreparedNote prepare_scanned_note(const ScanNoteSource& source, size_t position) {
  PreparedNote prepared;
  const std::string_view path = source.paths[position];
  auto note = read_note_beneath(source.root, path, &source.buffers);
  if (!note) return prepared;
  prepared.read = true;
  prepared.hash = vault::content_hash(note->text);
  prepared.size = note->text.size();
  prepared.stamp = note->stamp;
  frontmatter::ParsedContent parsed = frontmatter::parse_owned_content(std::move(note->text));
  prepared.times = vault::note_timestamps(note->times, parsed.front_matter);
  // A note whose document the index already holds needs no code text.
  const auto known = source.stored.find(path);
  prepared.stored = known != source.stored.end();
  const bool unchanged = prepared.stored && known->second == prepared.hash;
  BodyStructure structure = body_structure(parsed.body, source.with_rows, !unchanged);
  prepared.tasks = std::move(structure.tasks);
  if (source.with_rows) {
    // Resolved where the rows are written (RowWriter::resolve_links_with),
    // a thread with time to spare where the preparers have little.
    prepared.links = vault::find_links(parsed.body);
    prepared.title = first_line_or_default(parsed.body);
  }
  if (unchanged) {
    // Its text goes to no document: straight back for a next note's read.
    source.buffers.give_back(std::move(parsed.body));
    return prepared;
  }
  prepared.document =
      note_document(source.schema, path, prepared.size, std::move(parsed),
                    std::move(structure.code), prepared.times, prepared.hash, &source.buffers);
  return prepared;
}

}  // namespace velmo::search::index
