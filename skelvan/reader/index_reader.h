// IndexReader: the one way to search an index: it hands out the current
// Searcher, an immutable view of one generation of the index's segments,
// and renews it when asked (reload) or, in the reload-on-commit mode, soon
// after every commit.
//
// Handing out a searcher takes no lock and allocates nothing: the current
// searcher sits in an atomically replaced slot, and a searcher that was
// replaced lives on, unchanged, with its own segment readers, for as long as
// anyone holds it. Copies of a reader are cheap and share everything; when
// the last copy goes, the reload-on-commit subscription goes with it and no
// reload runs for it any more. Any thread may use a reader and its copies.
//
// Usage:
//   auto reader = reader::try_into(index.reader_builder());
//   core::Searcher searcher = reader->searcher();
#ifndef SKELVAN_READER_INDEX_READER_H_
#define SKELVAN_READER_INDEX_READER_H_

#include <memory>

#include "skelvan/core/searcher.h"
#include "skelvan/directory/watch_callback_list.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/index_reader_builder.h"

namespace skelvan::reader {

using index::IndexReaderBuilder;
using index::ReloadMode;

class IndexReader;

// Opens the reader `builder` describes, with its first searcher already
// built (the errors of reload). In ReloadOnCommit mode it subscribes to the
// index directory's "meta.json" watch, whose failure is returned; a reload
// after a commit that fails leaves the previous searcher current and is
// not reported (the next commit or reload tries again). That reload is
// reload_if_changed: a commit that changed no segment and no deletes keeps
// the current searcher.
SkelvanResult<IndexReader> try_into(IndexReaderBuilder builder);

class IndexReader {
 public:
  // Builds a searcher over the segments of the index's last commit, runs
  // the warmers on it and makes it current. The segment metas are read and
  // every segment reader opened under the index's meta lock, so that no
  // garbage collection deletes their files meanwhile. Errors: LockFailure
  // without a message when the meta lock cannot be taken; the errors of
  // reading "meta.json", of opening a segment reader or a document store,
  // and of the warmers. On any error the current searcher stays.
  // Concurrent reloads each build their own searcher; the one stored last
  // stays current.
  SkelvanResult<void> reload() const;

  // Reloads only when the index's last commit lists other segments, or
  // other deletes, than the current searcher; answers whether it did. A
  // commit that changed nothing costs one read of "meta.json": the current
  // searcher stays, with its generation and its segment readers. Errors:
  // those of reading "meta.json" and of reload; the current searcher stays.
  SkelvanResult<bool> reload_if_changed() const;

  // The current searcher. Never fails, takes no lock and allocates
  // nothing; calls with no reload between them give the same generation.
  core::Searcher searcher() const;

 private:
  struct Inner;
  friend SkelvanResult<IndexReader> try_into(IndexReaderBuilder builder);

  IndexReader(std::shared_ptr<Inner> inner,
              std::shared_ptr<const directory::WatchSubscription> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

  std::shared_ptr<Inner> inner_;  // shared by every copy
  // The reload-on-commit subscription (null in ManualReload mode), shared by
  // every copy: the directory holds the callback only weakly.
  std::shared_ptr<const directory::WatchSubscription> watch_;
};

}  // namespace skelvan::reader

#endif  // SKELVAN_READER_INDEX_READER_H_
