// A note of a full scan made ready on any thread: everything the scan does
// with the note that needs neither the database nor the index writer (its
// read, hash, header, times, Markdown parse, links found, title and
// document).
#ifndef VELMO_SEARCH_INDEX_PREPARED_NOTE_H_
#define VELMO_SEARCH_INDEX_PREPARED_NOTE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "search/index/file_stamp.h"
#include "search/index/note_document.h"
#include "search/index/stored_hashes.h"
#include "search/schema.h"
#include "search/tasks.h"
#include "skelvan/document/document.h"
#include "skelvan/document/text_buffer_pool.h"
#include "vault/links.h"
#include "vault/note.h"
#include "vault/packed_strings.h"

namespace velmo::search::index {

// What every note of one scan is prepared from. Everything is only read
// while notes are prepared, so one source serves several threads at once;
// the buffer pool is the one shared thing written, under its own mutex.
struct ScanNoteSource {
  const VaultRoot& root;
  const vault::PackedStrings& paths;  // the scan's notes, in walk order
  const HashMap& stored;              // path -> hash of the last commit's document
  const SearchSchema& schema;
  bool with_rows;  // the notes' rows will be written (links, title, tasks)
  skelvan::document::TextBufferPool& buffers;
};

struct PreparedNote {
  bool read = false;  // the file could be read; nothing below is set otherwise
  uint64_t size = 0;  // bytes of the whole text
  std::string hash;
  FileStamp stamp;
  vault::NoteTimes times;
  // The rows' pieces, when the source asked for rows; the links not yet
  // resolved.
  std::string title;
  std::vector<vault::ParsedLink> links;
  std::vector<search::ParsedTask> tasks;
  bool stored = false;  // the last commit holds a document of this path
  // None when the stored document already holds this text.
  std::optional<skelvan::document::SkelvanDocument> document;
  // The NotePreparers thread that prepared it, which frees it when it is
  // given back; SIZE_MAX: none (prepared on the taker's thread).
  size_t preparer = SIZE_MAX;
};

// Prepares the note at `position` of `source.paths`. A note that
// cannot be read gives `read` false. The text is read, and the body copied,
// into buffers of `source.buffers`; an unchanged note's buffer goes straight
// back to them. Safe to call from several threads with the same source.
PreparedNote prepare_scanned_note(const ScanNoteSource& source, size_t position);

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_PREPARED_NOTE_H_
