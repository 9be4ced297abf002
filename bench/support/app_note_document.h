// A vault note's document as the indexer task builds it, for benchmarks and
// tools that feed the engine the app's real documents.
#ifndef VELMO_BENCH_APP_NOTE_DOCUMENT_H_
#define VELMO_BENCH_APP_NOTE_DOCUMENT_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "frontmatter/front_matter.h"
#include "search/index/note_document.h"
#include "search/schema.h"
#include "skelvan/document/document.h"
#include "vault/content_hash.h"
#include "vault/note.h"
#include "vault/note_files.h"

namespace velmo::bench {

// The document of the note at `path` below `root`; nothing when its file
// cannot be read.
inline std::optional<skelvan::document::SkelvanDocument> app_note_document(
    const search::SearchSchema& s, const std::filesystem::path& root, const std::string& path) {
  auto note = search::index::read_note_file(root / path);
  if (!note) return std::nullopt;
  const std::string hash = vault::content_hash(note->text);
  const uint64_t size = note->text.size();
  frontmatter::ParsedContent parsed = frontmatter::parse_owned_content(std::move(note->text));
  const vault::NoteTimes times = vault::note_timestamps(note->times, parsed.front_matter);
  return search::index::note_document(s, path, size, std::move(parsed), times, hash);
}

}  // namespace velmo::bench

#endif  // VELMO_BENCH_APP_NOTE_DOCUMENT_H_
