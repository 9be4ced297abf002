// The notes as the indexing benchmarks write them: one document per note of
// the benchmark corpus with its path (whole, stored), its text (the default
// analyzer with frequencies and positions, stored) and a modification date
// (indexed, fast); and a scratch folder for the index.
#ifndef VELMO_BENCH_NOTE_DOCUMENTS_H_
#define VELMO_BENCH_NOTE_DOCUMENTS_H_

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "corpus/bench_vault.h"
#include "skelvan/document/document.h"
#include "skelvan/schema/schema.h"

namespace velmo::bench {

inline const corpus::VaultNotes& corpus_notes() { return corpus::BenchVault::shared_notes(); }

struct NoteFields {
  skelvan::schema::Field path{0}, body{1}, modified{2};
};

inline skelvan::schema::Schema note_schema() {
  namespace schema = skelvan::schema;
  schema::SchemaBuilder b;
  schema::TextOptions path = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}.set_tokenizer("raw").set_record_option(
          schema::IndexRecordOption::kBasic));
  path.stored = true;
  b.add_field(schema::FieldEntry::new_text("path", path));
  schema::TextOptions body = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}.set_tokenizer("default").set_record_option(
          schema::IndexRecordOption::kWithFreqsAndPositions));
  body.stored = true;
  b.add_field(schema::FieldEntry::new_text("body", body));
  b.add_field(
      schema::FieldEntry::new_date("modified", schema::DateOptions{true, false, true, true}));
  return std::move(b).build();
}

// Note `i` of the corpus as a document, modified a minute after note i - 1.
inline skelvan::document::SkelvanDocument note_document(size_t i) {
  const corpus::VaultNotes& c = corpus_notes();
  const NoteFields f;
  skelvan::document::SkelvanDocument doc;
  doc.add_text(f.path, c.paths[i]);
  doc.add_text(f.body, c.texts[i]);
  doc.add_field_value(f.modified, skelvan::document::OwnedValue::date(
                                      skelvan::common::DateTime::from_timestamp_millis(
                                          1'600'000'000'000 + static_cast<int64_t>(i) * 60'000)));
  return doc;
}

// A fresh folder under the system's temporary folder, removed with the
// object.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmo::bench

#endif  // VELMO_BENCH_NOTE_DOCUMENTS_H_
