// A segment's fast fields from note documents to a ".fast" file on disk and
// back, the way the notes search reads them for its hits.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "skelvan/common/write.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/document/document.h"
#include "skelvan/fastfield/fast_field_readers.h"
#include "skelvan/fastfield/fast_fields_writer.h"
#include "skelvan/schema/facet.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::fastfield {
namespace {

using document::OwnedValue;
using document::SkelvanDocument;
using schema::Facet;
using schema::Field;
using schema::FieldEntry;

// One input document. Its index in the test's list is also its document id, which is how the
// checks find the expected values.
struct Note {
  std::string path;
  int64_t modified_at;
  std::vector<std::string> tags;  // text forms
  OwnedValue meta;                // the frontmatter as a JSON object
  std::optional<schema::Ipv6Address> synced_from;
};

// Keeps the field handles next to the schema they belong to; they are ids within this schema and
// mean nothing in another. The member order matters, as notes_schema fills the struct by position.
struct NotesSchema {
  schema::Schema schema;
  Field path, title, modified_at, tags, meta, synced_from;
};

NotesSchema notes_schema() {
  schema::SchemaBuilder builder;
  schema::TextOptions path = schema::kKeywordText | schema::kStored;
  // The raw analyzer passes the text through as a single token, so a path yields exactly one term.
  path.fast = schema::FastFieldTextOptions::enabled_with_tokenizer("raw");
  schema::TextOptions title;
  title.indexing = schema::TextFieldIndexing{};
  title.stored = true;
  schema::NumericOptions time;
  time.indexed = true;
  time.fast = true;
  time.stored = true;
  schema::JsonObjectOptions meta;
  meta.fast = schema::FastFieldTextOptions::is_enabled(true);
  // Lets a key such as "review.due" be read as the path meta.review.due, as if it had been nested
  // objects.
  meta.expand_dots_enabled = true;
  schema::IpAddrOptions ip;
  ip.fast = true;
  // The elements of a braced list are evaluated left to right, so the fields are added, and
  // numbered, in the order written. The schema can only be built once they are all in the builder,
  // which is why an empty one holds its place until then.
  NotesSchema out{schema::Schema(), builder.add_text_field("path", path),
                  builder.add_text_field("title", title),
                  builder.add_field(FieldEntry::new_i64("modified_at", time)),
                  builder.add_field(FieldEntry::new_facet("tags", schema::FacetOptions{true})),
                  builder.add_field(FieldEntry::new_json("meta", meta)),
                  builder.add_field(FieldEntry::new_ip_addr("synced_from", ip))};
  out.schema = std::move(builder).build();
  return out;
}

// Writes four notes, reads the file back from disk and checks each kind of column in turn. It also
// covers what is absent: notes without tags, metadata or an address, and a field that is not fast.
TEST(FastFieldEndToEndTest, NotesThroughAFastFileOnDisk) {
  const NotesSchema s = notes_schema();
  // Neither paths nor times are in sorted order, so values that ended up in sorted rather than
  // document order would be noticed. The third note has a negative time and no tags, metadata or
  // address.
  const std::vector<Note> notes = {
      {"Inbox/groceries.md", 1'700'000'300, {"/errand"},
       OwnedValue::object({{"status", OwnedValue::str("open")}}), schema::ipv4_mapped(10, 0, 0, 7)},
      {"Projects/Velmo/plan.md", 1'700'000'100, {"/work/velmo", "/work"},
       OwnedValue::object({{"priority", OwnedValue::i64(2)},
                           {"review.due", OwnedValue::date(common::DateTime::from_timestamp_secs(
                                              1'700'100'000))}}),
       std::nullopt},
      {"Journal/2024-03-01 café.md", -5, {}, OwnedValue::object({}), std::nullopt},
      {"Archive/old.md", 1'600'000'000, {"/errand", "/old"},
       OwnedValue::object({{"priority", OwnedValue::i64(9)}}), schema::ipv4_mapped(10, 0, 0, 2)},
  };

  // The lambda unwraps the creation result, so the writer can be initialized in one step by moving
  // it out.
  FastFieldsWriter writer = [&] {
    auto made = FastFieldsWriter::from_schema_and_tokenizer_manager(
        s.schema, tokenizer::TokenizerManager::with_defaults());
    EXPECT_TRUE(made);
    return std::move(*made);
  }();
  for (const Note& note : notes) {
    SkelvanDocument doc;
    doc.add_text(s.path, note.path);
    doc.add_text(s.title, "a title that is not fast");
    doc.add_i64(s.modified_at, note.modified_at);
    // A note without tags is given the root facet, so its row holds one value and reads back as
    // "/" rather than empty.
    if (note.tags.empty()) doc.add_field_value(s.tags, OwnedValue::facet(Facet::root()));
    for (const std::string& tag : note.tags)
      doc.add_field_value(s.tags, OwnedValue::facet(*Facet::from_text(tag)));
    doc.add_field_value(s.meta, note.meta);
    if (note.synced_from) doc.add_field_value(s.synced_from, OwnedValue::ip_addr(*note.synced_from));
    ASSERT_TRUE(writer.add_document(doc));
  }

  directory::testing::TempFolder folder;
  auto dir = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(dir);
  {
    auto file = dir->open_write("segment.fast");
    ASSERT_TRUE(file);
    // Serializing comes first, then terminate, which takes the file over and finishes it. Both
    // have to be done before the file is opened for reading.
    ASSERT_TRUE(writer.serialize(*file));
    ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*file)));
  }
  auto slice = dir->open_read("segment.fast");
  ASSERT_TRUE(slice);
  auto readers = FastFieldReaders::open(*slice, s.schema);
  ASSERT_TRUE(readers) << readers.error().text();
  EXPECT_EQ(readers->columnar().num_rows(), notes.size());

  // The search's re-ranking: for each hit, the first modified_at value and
  // the first path term.
  auto modified_at = readers->i64("modified_at");
  ASSERT_TRUE(modified_at);
  auto path = readers->str("path");
  ASSERT_TRUE(path && *path);
  // Four different paths with one term each make four dictionary entries; a path cut into tokens
  // would change this count.
  EXPECT_EQ((*path)->num_terms(), notes.size());
  // Hits arrive in ranking order, not by id, so the columns are read at random positions.
  for (const uint32_t hit : {2u, 0u, 3u, 1u}) {
    EXPECT_EQ(modified_at->first(hit), notes[hit].modified_at);
    const auto ords = (*path)->term_ords(hit);
    ASSERT_EQ(ords.size(), 1u);
    std::string text;
    ASSERT_TRUE((*path)->ord_to_str(ords[0], text).value_or(false));
    EXPECT_EQ(text, notes[hit].path);  // the raw analyzer keeps the path whole
  }

  // The facet collector's view: each note's tags, sorted by encoded bytes.
  auto tags = readers->str("tags");
  ASSERT_TRUE(tags && *tags);
  // The second note was given "/work/velmo" before "/work", but its row is sorted and the shorter
  // facet comes first.
  const std::vector<std::vector<std::string>> expected_tags = {
      {"/errand"}, {"/work", "/work/velmo"}, {"/"}, {"/errand", "/old"}};
  for (uint32_t doc = 0; doc < notes.size(); ++doc) {
    std::vector<std::string> texts;
    for (uint64_t ord : (*tags)->term_ords(doc)) {
      std::string encoded;
      ASSERT_TRUE((*tags)->ord_to_str(ord, encoded).value_or(false));
      // The dictionary holds the encoded form, so it is decoded before it is compared with the
      // slash form.
      texts.push_back(Facet::from_encoded(encoded).to_path_string());
    }
    EXPECT_EQ(texts, expected_tags[doc]) << doc;
  }

  // Frontmatter values by JSON path, dots in keys expanded.
  auto priority = readers->i64("meta.priority");
  ASSERT_TRUE(priority);
  // The first note's metadata has only a status, so its row in this column is empty.
  EXPECT_EQ(priority->first(0), std::nullopt);
  EXPECT_EQ(priority->first(1), 2);
  EXPECT_EQ(priority->first(3), 9);
  auto due = readers->date("meta.review.due");
  ASSERT_TRUE(due);
  EXPECT_EQ(due->first(1), common::DateTime::from_timestamp_secs(1'700'100'000));
  // No type is asked for, so the lookup takes the column it finds and reports its type next to it.
  auto lenient = readers->u64_lenient_for_type(std::nullopt, "meta.status");
  ASSERT_TRUE(lenient && *lenient);
  EXPECT_EQ((*lenient)->second, columnar::ColumnType::kStr);

  // Addresses, as themselves and as the codes range searches compare.
  auto synced_from = readers->column_opt<columnar::Ipv6Addr>("synced_from");
  // As with strings, the result and the optional inside it are checked separately.
  ASSERT_TRUE(synced_from && *synced_from) << synced_from.error().to_string();
  EXPECT_EQ((*synced_from)->first(0), schema::ipv4_mapped(10, 0, 0, 7));
  EXPECT_EQ((*synced_from)->first(1), std::nullopt);
  EXPECT_EQ((*synced_from)->first(3), schema::ipv4_mapped(10, 0, 0, 2));
  auto codes = readers->u64_lenient_for_type(std::nullopt, "synced_from");
  ASSERT_TRUE(codes && *codes);
  EXPECT_EQ((*codes)->second, columnar::ColumnType::kIpAddr);
  EXPECT_LT((*codes)->first.first(3), (*codes)->first.first(0));

  // A field that is stored and indexed but not fast.
  auto title = readers->str("title");
  // Asking for a field that is not fast is an error, not merely an absent column.
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error().text(), "Field \"title\" is not configured as fast field");
}

}  // namespace
}  // namespace skelvan::fastfield
