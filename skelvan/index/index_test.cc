/*
 * Exercises Index, IndexBuilder, IndexReaderBuilder and Segment, mostly against real files in a
 * temporary folder. The helpers build a small three-field schema and open or create an index over
 * it; the tests then compare file bytes, error kinds and exact error texts. A test that needs
 * files declares its TempFolder before the index, so the folder is destroyed after the index that
 * uses it. Several tests take a snapshot of the folder first, to prove that a refused or repeated
 * open leaves the files untouched.
 */
#include "skelvan/index/index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "skelvan/directory/test_util.h"
#include "skelvan/index/index_builder.h"
#include "skelvan/index/index_reader_builder.h"
#include "skelvan/index/segment.h"
#include "skelvan/schema/field_entry.h"
#include "skelvan/tokenizer/raw_tokenizer.h"

namespace skelvan::index {
namespace {

using directory::testing::TempFolder;
using schema::FacetOptions;
using schema::FieldEntry;
using schema::IndexRecordOption;
using schema::NumericOptions;
using schema::Schema;
using schema::TextFieldIndexing;
using schema::TextOptions;

// Indexed and stored but not fast, which is why BuilderValidation expects it to be refused as a
// sort field. The tokenizer is not set here and shows up as "default" in kNewNotesMeta.
FieldEntry title_entry() {
  TextOptions options = TextOptions{}.set_indexing_options(
      TextFieldIndexing{}.set_record_option(IndexRecordOption::kWithFreqsAndPositions));
  options.stored = true;
  return FieldEntry::new_text("title", options);
}
FieldEntry tags_entry(bool stored = true) {
  return FieldEntry::new_facet("tags", FacetOptions{stored});
}
// A fast numeric field, the one entry of notes_schema() that BuilderValidation accepts for
// sorting.
FieldEntry modified_entry() {
  return FieldEntry::new_u64("modified", NumericOptions{true, true, true, true, false});
}

// Fields are numbered in the order of the list, from 0; TokenizerForField looks them up by these
// numbers. build() consumes the builder, hence the move.
Schema make_schema(std::initializer_list<FieldEntry> entries) {
  schema::SchemaBuilder builder;
  for (const FieldEntry& entry : entries) builder.add_field(entry);
  return std::move(builder).build();
}
Schema notes_schema() { return make_schema({title_entry(), tags_entry(), modified_entry()}); }

// Gives a new directory object on each call, so one test can open the same folder several times.
// EXPECT is used since ASSERT only works in functions returning void.
directory::MmapDirectory open_dir(const TempFolder& folder) {
  auto dir = directory::MmapDirectory::open(folder.path());
  EXPECT_TRUE(dir.has_value());
  return std::move(*dir);
}

// Creates the index when the folder has none and opens the existing one otherwise. The error text
// is streamed only when the check fails, so error() is not called on a good result.
Index open_index(const TempFolder& folder, Schema schema) {
  auto index = Index::open_or_create(open_dir(folder), std::move(schema));
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  return std::move(*index);
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> snapshot(const TempFolder& folder) {
  // The map is sorted by name, so two snapshots compare equal whatever order the folder is listed
  // in, and an added, removed or altered file makes them differ.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    files[name] = folder.read(name);
  }
  return files;
}

// The meta.json of a new index over notes_schema(), checked by hand.
constexpr std::string_view kNewNotesMeta =
    "{\n"
    "  \"index_settings\": {\n"
    "    \"docstore_compression\": \"lz4\",\n"
    "    \"docstore_blocksize\": 16384\n"
    "  },\n"
    "  \"segments\": [],\n"
    "  \"schema\": [\n"
    "    {\n"
    "      \"name\": \"title\",\n"
    "      \"type\": \"text\",\n"
    "      \"options\": {\n"
    "        \"indexing\": {\n"
    "          \"record\": \"position\",\n"
    "          \"fieldnorms\": true,\n"
    "          \"tokenizer\": \"default\"\n"
    "        },\n"
    "        \"stored\": true,\n"
    "        \"fast\": false\n"
    "      }\n"
    "    },\n"
    "    {\n"
    "      \"name\": \"tags\",\n"
    "      \"type\": \"facet\",\n"
    "      \"options\": {\n"
    "        \"stored\": true\n"
    "      }\n"
    "    },\n"
    "    {\n"
    "      \"name\": \"modified\",\n"
    "      \"type\": \"u64\",\n"
    "      \"options\": {\n"
    "        \"indexed\": true,\n"
    "        \"fieldnorms\": true,\n"
    "        \"fast\": true,\n"
    "        \"stored\": true\n"
    "      }\n"
    "    }\n"
    "  ],\n"
    "  \"opstamp\": 0\n"
    "}\n";

// Covers both paths of open_or_create: the first call finds an empty folder and writes meta.json,
// the later ones find that file and compare its schema with the one passed in.
TEST(IndexTest, CreateWritesMetaJsonAndReopenChecksTheSchema) {
  TempFolder folder;
  {
    // The inner block destroys this index before the folder is opened again, so the later opens
    // cannot lean on a live handle.
    const Index index = open_index(folder, notes_schema());
    // Compares the exact text, so member order, indentation and the final newline are all part of
    // the check.
    EXPECT_EQ(folder.read("meta.json"), kNewNotesMeta);
    EXPECT_EQ(index.settings(), IndexSettings{});
    EXPECT_EQ(index.schema(), notes_schema());
    const auto segments = index.searchable_segment_metas();
    ASSERT_TRUE(segments.has_value());
    EXPECT_TRUE(segments->empty());
    EXPECT_EQ(index.directory().managed_paths(), std::vector<std::string>{"meta.json"});
  }
  ASSERT_TRUE(Index::exists(open_dir(folder)).value());
  const auto before = snapshot(folder);

  // The same schema opens the index and writes nothing.
  open_index(folder, notes_schema());
  EXPECT_EQ(snapshot(folder), before);

  // A differing entry, or only another order, is refused; nothing changes.
  for (const Schema& other :
       {make_schema({title_entry(), tags_entry(/*stored=*/false), modified_entry()}),
        make_schema({tags_entry(), title_entry(), modified_entry()}),
        make_schema({title_entry(), tags_entry()})}) {
    // The three schemas differ from the stored one by a single option, by field order and by a
    // missing last field. Each must give an error and not a new index over the old one.
    const auto refused = Index::open_or_create(open_dir(folder), other);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), SkelvanError::Kind::kSchemaError);
    EXPECT_EQ(refused.error().text(), "An index exists but the schema does not match.");
    EXPECT_EQ(snapshot(folder), before);
  }
}

// Both values differ from the defaults (Desc, no compression), so an open that ignored the stored
// settings would fail the comparison.
TEST(IndexTest, OpenKeepsTheStoredSettings) {
  TempFolder folder;
  IndexSettings settings;
  settings.sort_by_field = IndexSortByField{"modified", Order::kDesc};
  settings.docstore_compression = Compressor::kNone;
  // Written directly because open_index has no parameter for settings.
  folder.write("meta.json", index_meta_text(IndexMeta::for_new_index(notes_schema(), settings)));
  const Index index = open_index(folder, notes_schema());
  EXPECT_EQ(index.settings(), settings);
}

TEST(IndexTest, DamagedMetaJsonIsReportedAndLeftAlone) {
  TempFolder folder;
  // The closing brace is missing, so the text is not valid JSON. The open must report this and not
  // take the folder for an empty one, which would overwrite the file.
  folder.write("meta.json", "{\"segments\":[]");
  const auto before = snapshot(folder);
  const auto opened = Index::open_or_create(open_dir(folder), notes_schema());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), SkelvanError::Kind::kDataCorruption);
  EXPECT_EQ(snapshot(folder), before);
}

// Needs no folder: validate() is checked on the schema and settings alone.
TEST(IndexTest, BuilderValidation) {
  const auto with_sort = [](std::string_view field) {
    IndexSettings settings;
    settings.sort_by_field = IndexSortByField{std::string(field), Order::kAsc};
    return settings;
  };
  const auto with_blocksize = [](size_t blocksize) {
    IndexSettings settings;
    settings.docstore_blocksize = blocksize;
    return settings;
  };
  IndexBuilder empty;
  // A missing schema is reported differently by the two calls: here by the missing argument's
  // name, in validate() as an invalid argument with the text "no schema passed".
  const auto missing = empty.get_expect_schema();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), SkelvanError::Kind::kIndexBuilderMissingArgument);
  EXPECT_EQ(missing.error().text(), "schema");

  using Kind = SkelvanError::Kind;
  // The kind defaults to kInvalidArgument, so only the "tags" row has to name another one. Rows
  // with an empty error never look at it.
  const struct {
    bool with_schema;
    IndexSettings settings;
    std::string_view error;  // empty: valid
    Kind kind = Kind::kInvalidArgument;
  } cases[] = {
      {false, IndexSettings{}, "no schema passed"},
      {true, IndexSettings{}, ""},
      {true, with_sort("modified"), ""},
      // Facets are always fast, but give no number to order documents by.
      {true, with_sort("tags"),
       "Field tags cannot sort an index: it has no numeric or date fast column",
       Kind::kSchemaError},
      {true, with_sort("nope"), "Field to sort index nope not found in schema"},
      {true, with_sort("title"),
       "Field title is no fast field. Field needs to be a single value fast field to be used to "
       "sort an index"},
      {true, with_blocksize(0), "docstore_blocksize must be at least 1 byte, not 0"},
      {true, with_blocksize(1), ""},
  };
  for (const auto& c : cases) {
    // Puts the row's expected error into failure messages, since the checks are shared by all
    // rows.
    SCOPED_TRACE(c.error);
    IndexBuilder builder;
    if (c.with_schema) builder.schema(notes_schema());
    builder.settings(c.settings);
    const auto valid = builder.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(valid.has_value());
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error().kind(), c.kind);
      EXPECT_EQ(valid.error().text(), c.error);
    }
  }
}

// The fields are title 0, modified 1, plain 2, custom 3 and data 4. Fields 1 to 3 each fail for a
// different reason.
TEST(IndexTest, TokenizerForField) {
  TempFolder folder;
  const FieldEntry plain = FieldEntry::new_text("plain", TextOptions{});
  const FieldEntry custom = FieldEntry::new_text(
      "custom", TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_tokenizer("mine")));
  schema::JsonObjectOptions json_options;
  json_options.indexing = TextFieldIndexing{}.set_tokenizer("raw");
  const FieldEntry json = FieldEntry::new_json("data", json_options);
  // Opening succeeds although no tokenizer named "mine" is registered; the gap shows only when the
  // field's tokenizer is asked for.
  const Index index =
      open_index(folder, make_schema({title_entry(), modified_entry(), plain, custom, json}));

  // The names "default" (title) and "raw" (the JSON field) are found without the test registering
  // anything.
  EXPECT_TRUE(index.tokenizer_for_field(schema::Field(0)).has_value());
  EXPECT_TRUE(index.tokenizer_for_field(schema::Field(4)).has_value());

  const auto numeric = index.tokenizer_for_field(schema::Field(1));
  ASSERT_FALSE(numeric.has_value());
  EXPECT_EQ(numeric.error().kind(), SkelvanError::Kind::kSchemaError);
  EXPECT_EQ(numeric.error().text(), "\"modified\" is not a text field.");

  // A text field, but built from plain TextOptions with no indexing options, so there is no
  // tokenizer name to look up.
  const auto unindexed = index.tokenizer_for_field(schema::Field(2));
  ASSERT_FALSE(unindexed.has_value());
  EXPECT_EQ(unindexed.error().kind(), SkelvanError::Kind::kInvalidArgument);
  EXPECT_EQ(unindexed.error().text(), "No indexing options set for field " + plain.debug_string());

  const auto unknown = index.tokenizer_for_field(schema::Field(3));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), SkelvanError::Kind::kInvalidArgument);
  EXPECT_EQ(unknown.error().text(), "No Tokenizer found for field " + custom.debug_string());

  // Registered through one copy's registry after the copy was made: seen by
  // every copy, including the reader builder's. The fast-field registry is
  // another registry.
  const IndexReaderBuilder reader_builder = index.reader_builder();
  Index copy = index;
  copy.tokenizers().register_analyzer("mine", tokenizer::RawTokenizer());
  EXPECT_TRUE(reader_builder.index().tokenizer_for_field(schema::Field(3)).has_value());
  EXPECT_FALSE(index.fast_field_tokenizers().get("mine").has_value());

  // set_tokenizers replaces only this handle's registry.
  copy.set_tokenizers(tokenizer::TokenizerManager());
  // The new manager is empty, so even title's "default" is not found through this copy, while the
  // original handle still finds "mine" in the shared registry.
  EXPECT_FALSE(copy.tokenizer_for_field(schema::Field(0)).has_value());
  EXPECT_TRUE(index.tokenizer_for_field(schema::Field(3)).has_value());
}

TEST(IndexTest, ReaderBuilderDefaults) {
  TempFolder folder;
  const Index index = open_index(folder, notes_schema());
  IndexReaderBuilder builder = index.reader_builder();
  EXPECT_EQ(builder.reload_policy(), ReloadMode::kReloadOnCommit);
  EXPECT_TRUE(builder.warmers().empty());
  EXPECT_EQ(builder.num_warming_threads(), 1u);
  EXPECT_EQ(builder.doc_store_cache_num_blocks(), 100u);
  // The setter returns the builder itself, so the getter can be chained and sees the new value.
  EXPECT_EQ(builder.set_reload_policy(ReloadMode::kManualReload).reload_policy(),
            ReloadMode::kManualReload);
  EXPECT_EQ(index.search_executor().kind(), Executor::Kind::kSingleThread);
  const int items[] = {1, 2, 3};
  // Each call returns a result of its own; map joins them into one result whose vector follows the
  // input order.
  EXPECT_EQ(index.search_executor()
                .map([](int x) -> SkelvanResult<int> { return x * 2; }, std::span<const int>(items))
                .value(),
            (std::vector<int>{2, 4, 6}));
}

TEST(IndexTest, NewSegmentsAreTrackedAndOpenTheirFiles) {
  TempFolder folder;
  const Index index = open_index(folder, notes_schema());
  // Held in an optional so that the segment can be destroyed partway through the test, by the
  // reset() below.
  std::optional<Segment> a = index.new_segment();
  const Segment b = index.new_segment();
  EXPECT_NE(a->id(), b.id());
  EXPECT_EQ(a->meta().max_doc(), 0u);
  // No segment file has been written yet, so the list comes from the meta and not from the folder.
  EXPECT_EQ(a->meta().list_files().size(), 8u);

  const auto ids = [&] {
    std::vector<SegmentId> out;
    for (const SegmentMeta& meta : index.inventory().all()) out.push_back(meta.id());
    // Sorted here and in the expected list, so the test does not depend on the order in which the
    // inventory returns its metas.
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<SegmentId> expected = {a->id(), b.id()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids(), expected);

  // Written through the managed directory (footer added) and read back
  // without it.
  auto writer = a->open_write(SegmentFileKind::kPostings);
  ASSERT_TRUE(writer.has_value());
  const uint8_t body[] = {1, 2, 3};
  ASSERT_TRUE(writer->write_all(body).has_value());
  // Terminating consumes the writer and finishes the file, so it has to come before the reads
  // below.
  ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*writer)).has_value());
  // The body is 3 bytes long; whatever exceeds that on disk is the footer.
  EXPECT_GT(folder.read(a->meta().relative_path(SegmentFileKind::kPostings)).size(), 3u);
  const auto slice = a->open_read(SegmentFileKind::kPostings);
  ASSERT_TRUE(slice.has_value());
  const auto bytes = slice->read_bytes();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::vector<uint8_t>(bytes->as_slice().begin(), bytes->as_slice().end()),
            std::vector<uint8_t>({1, 2, 3}));
  // The postings file exists from the write above, and a second open_write refuses it instead of
  // truncating it.
  EXPECT_EQ(a->open_write(SegmentFileKind::kPostings).error().kind(),
            OpenWriteError::Kind::kFileAlreadyExists);
  EXPECT_EQ(a->open_read(SegmentFileKind::kStore).error().kind(),
            OpenReadError::Kind::kFileDoesNotExist);

  // with_max_doc gives a copy with its own set flag; the consumed segment's
  // meta is dropped from the inventory.
  const SegmentId a_id = a->id();
  Segment counted = std::move(*a).with_max_doc(12);
  a.reset();
  EXPECT_EQ(counted.meta().max_doc(), 12u);
  EXPECT_EQ(counted.id(), a_id);
  Segment deleted = std::move(counted).with_delete_meta(3, 17);
  EXPECT_EQ(deleted.meta().num_deleted_docs(), 3u);
  // The first segment has had three metas in turn: new, with max_doc 12, and with deletes. Only
  // the last is still tracked, and with b's that makes two.
  EXPECT_EQ(index.inventory().all().size(), 2u);
}

}  // namespace
}  // namespace skelvan::index
