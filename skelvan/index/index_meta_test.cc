/*
 * Pins down the root record's text in both directions: metas built in memory are compared with
 * their exact output, and handwritten JSON is fed to the reader for its accepted spellings and
 * exact error messages. Most reader cases go through parse_untracked_index_meta, which needs no
 * inventory, and with_settings or with_segment wraps a fragment in an otherwise minimal record so
 * that the fragment decides the outcome. Other tests bring in an inventory to see what deserialize
 * registers, and a temporary folder to see how load_metas reports a missing or damaged file.
 */
#include "skelvan/index/index_meta.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/schema/schema.h"

namespace skelvan::index {
namespace {

using directory::testing::TempFolder;

// One id in its 32-digit form, used to build inputs, and in the hyphenated form that the writer
// produces.
constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kHyphenated = "01234567-89ab-cdef-0123-456789abcdef";

// Dereferences the parse result unchecked, so kId has to stay a valid id.
SegmentId test_id() { return *SegmentId::parse(kId); }

// A success comes back as "(parsed)", so a case that wrongly parses fails with a readable
// mismatch, and a case that should parse can compare against the same text.
std::string error_of(std::string_view text) {
  const auto parsed = parse_untracked_index_meta(text);
  return parsed ? std::string("(parsed)") : parsed.error().message();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller gets an empty meta and goes on, which is why callers assert the segment count before
// indexing. The streamed message is evaluated only on failure, so error() is not called on a
// parsed value.
UntrackedIndexMeta parse_ok(std::string_view text) {
  auto parsed = parse_untracked_index_meta(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error().to_string();
  return parsed ? std::move(*parsed) : UntrackedIndexMeta{};
}

// {"segments": [SEGMENT], "index_settings": SETTINGS, ...} with the other
// members minimal.
std::string with_settings(std::string_view settings) {
  // The fragment is pasted in as it stands. It may be of any JSON type, which lets the error cases
  // pass a string or an array where an object is usual.
  return R"({"segments":[],"schema":[],"opstamp":0,"index_settings":)" + std::string(settings) +
         "}";
}
// Leaves "index_settings" out, so these inputs also depend on that member being optional.
std::string with_segment(std::string_view segment) {
  return R"({"segments":[)" + std::string(segment) + R"(],"schema":[],"opstamp":0})";
}

// Gives each setting a value other than its default, so that the members the writer omits by
// default appear in the first text and are absent from the second.
TEST(IndexMetaTest, WritesTheIndentedFormWithOptionalMembersOnlyWhenSet) {
  const SegmentMetaInventory inventory;
  IndexSettings settings;
  settings.sort_by_field = IndexSortByField{"modified", Order::kDesc};
  settings.docstore_compression = Compressor::kNone;
  settings.docstore_compress_dedicated_thread = false;
  settings.docstore_blocksize = 4096;
  IndexMeta meta = IndexMeta::for_new_index(schema::Schema(), settings);
  // The flag is set here and cleared for the next segment, yet the expected text shows no trace of
  // it for either.
  meta.segments.push_back(
      inventory.track(InnerSegmentMeta::make(test_id(), 5, std::nullopt, true)));
  // Reuses the id of the first segment: neither the writer nor the reader objects to duplicates.
  // Of its 9 documents 2 are deleted, within the limit the reader enforces.
  meta.segments.push_back(
      inventory.track(InnerSegmentMeta::make(test_id(), 9, DeleteMeta{2, 17}, false)));
  meta.opstamp = 18;
  meta.payload = "by \"me\"";
  EXPECT_EQ(index_meta_text(meta),
            "{\n"
            "  \"index_settings\": {\n"
            "    \"sort_by_field\": {\n"
            "      \"field\": \"modified\",\n"
            "      \"order\": \"Desc\"\n"
            "    },\n"
            "    \"docstore_compression\": \"none\",\n"
            "    \"docstore_compress_dedicated_thread\": false,\n"
            "    \"docstore_blocksize\": 4096\n"
            "  },\n"
            "  \"segments\": [\n"
            "    {\n"
            "      \"segment_id\": \"01234567-89ab-cdef-0123-456789abcdef\",\n"
            "      \"max_doc\": 5,\n"
            "      \"deletes\": null\n"
            "    },\n"
            "    {\n"
            "      \"segment_id\": \"01234567-89ab-cdef-0123-456789abcdef\",\n"
            "      \"max_doc\": 9,\n"
            "      \"deletes\": {\n"
            "        \"num_deleted_docs\": 2,\n"
            "        \"opstamp\": 17\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"schema\": [],\n"
            "  \"opstamp\": 18,\n"
            "  \"payload\": \"by \\\"me\\\"\"\n"
            "}\n");

  // Default settings: only the compression and the block size; no payload.
  EXPECT_EQ(index_meta_text(IndexMeta::for_new_index(schema::Schema(), IndexSettings{})),
            "{\n"
            "  \"index_settings\": {\n"
            "    \"docstore_compression\": \"lz4\",\n"
            "    \"docstore_blocksize\": 16384\n"
            "  },\n"
            "  \"segments\": [],\n"
            "  \"schema\": [],\n"
            "  \"opstamp\": 0\n"
            "}\n");

  // What was written reads back (the temporary-store flag is not kept).
  const SegmentMetaInventory other;
  // Goes into a second inventory, so that the count checked at the end covers the two records read
  // here and not the two tracked above.
  const auto reread = IndexMeta::deserialize(index_meta_text(meta), other);
  ASSERT_TRUE(reread.has_value()) << reread.error().to_string();
  EXPECT_EQ(reread->index_settings, settings);
  ASSERT_EQ(reread->segments.size(), 2u);
  // The first segment was made with its flag set and comes back with it cleared, so this equality
  // depends on the comparison leaving the flag out.
  EXPECT_EQ(reread->segments[0].inner(), meta.segments[0].inner());
  EXPECT_EQ(reread->segments[1].inner(), meta.segments[1].inner());
  // Counted on the reread segment, which has no deletes and a cleared flag.
  EXPECT_EQ(reread->segments[0].list_files().size(), 7u);
  EXPECT_EQ(reread->opstamp, 18u);
  EXPECT_EQ(reread->payload, "by \"me\"");
  EXPECT_EQ(other.all().size(), 2u);
}

// Covers what the reader accepts beyond the writer's own output: missing and null members, unknown
// members, other spellings of ids and orders, and the array forms.
TEST(IndexMetaTest, ReaderDefaultsAndAcceptedForms) {
  // Only the required members: the default settings, no payload.
  UntrackedIndexMeta m = parse_ok(R"({"segments":[],"schema":[],"opstamp":3})");
  EXPECT_EQ(m.index_settings, IndexSettings{});
  EXPECT_EQ(m.opstamp, 3u);
  EXPECT_FALSE(m.payload.has_value());
  EXPECT_EQ(parse_ok(with_settings("{}")).index_settings, IndexSettings{});
  EXPECT_FALSE(parse_ok(R"({"segments":[],"schema":[],"opstamp":0,"payload":null})").payload);

  // Unknown members are skipped at every level, whatever their value.
  m = parse_ok(
      std::string(R"({"x":{"y":[1,{}]},"index_settings":{"q":null,"docstore_blocksize":7},)") +
      R"("segments":[{"segment_id":")" + std::string(kId) +
      R"(","z":[],"max_doc":3,"deletes":{"w":1,"num_deleted_docs":1,"opstamp":5}}],)" +
      R"("schema":[],"opstamp":7,"payload":"p","zz":true})");
  // The known member is still found although an unknown one stands before it.
  EXPECT_EQ(m.index_settings.docstore_blocksize, 7u);
  ASSERT_EQ(m.segments.size(), 1u);
  // The stamp is 5, from inside "deletes", and not the 7 of the enclosing record, although both
  // members are called "opstamp". One delete out of three documents is within bounds.
  EXPECT_EQ(m.segments[0].deletes, (DeleteMeta{1, 5}));
  EXPECT_EQ(m.payload, "p");

  // A segment without "deletes", or with null, has none; its flag is cleared.
  for (const std::string_view deletes : {"", R"(,"deletes":null)"}) {
    // The empty variant closes the object right after max_doc; the other adds an explicit null.
    m = parse_ok(with_segment(R"({"segment_id":")" + std::string(kId) + R"(","max_doc":4)" +
                              std::string(deletes) + "}"));
    ASSERT_EQ(m.segments.size(), 1u);
    EXPECT_FALSE(m.segments[0].deletes.has_value());
    EXPECT_EQ(m.segments[0].max_doc, 4u);
    EXPECT_FALSE(m.segments[0].include_temp_doc_store->load());
  }

  // Every textual UUID form names the same id.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  for (const std::string& id :
       {std::string(kId), std::string(kHyphenated), "{" + std::string(kHyphenated) + "}",
        "urn:uuid:" + std::string(kHyphenated), upper}) {
    SCOPED_TRACE(id);
    // A max_doc of 0 is accepted: with no deletes recorded, the deleted count cannot exceed it.
    m = parse_ok(with_segment(R"({"segment_id":")" + id + R"(","max_doc":0})"));
    ASSERT_EQ(m.segments.size(), 1u);
    // Compares parsed ids rather than texts, so letter case, braces and prefix must all have been
    // resolved by the parser.
    EXPECT_EQ(m.segments[0].segment_id, test_id());
  }

  // Orders as strings or one-member objects.
  const struct {
    std::string_view order;
    Order expected;
  } orders[] = {{R"("Asc")", Order::kAsc},
                {R"("Desc")", Order::kDesc},
                {R"({"Asc":null})", Order::kAsc},
                {R"({"Desc":null})", Order::kDesc}};
  for (const auto& c : orders) {
    SCOPED_TRACE(c.order);
    // "order" stands before "field" here, the reverse of the declared order, so the members must
    // be matched by name.
    m = parse_ok(with_settings(R"({"sort_by_field":{"order":)" + std::string(c.order) +
                               R"(,"field":"f"}})"));
    EXPECT_EQ(m.index_settings.sort_by_field, (IndexSortByField{"f", c.expected}));
  }
  // Null means no sort field, the same as leaving the member out.
  EXPECT_FALSE(parse_ok(with_settings(R"({"sort_by_field":null})")).index_settings.sort_by_field);

  // Compressors and the dedicated-thread flag.
  EXPECT_EQ(parse_ok(with_settings(R"({"docstore_compression":"none"})"))
                .index_settings.docstore_compression,
            Compressor::kNone);
  // This is also the default, so the check shows that the name is accepted rather than that it
  // changes anything.
  EXPECT_EQ(parse_ok(with_settings(R"({"docstore_compression":"lz4"})"))
                .index_settings.docstore_compression,
            Compressor::kLz4);
  EXPECT_FALSE(parse_ok(with_settings(R"({"docstore_compress_dedicated_thread":false})"))
                   .index_settings.docstore_compress_dedicated_thread);

  // Array forms; a settings array may stop after its first element.
  m = parse_ok(std::string(R"([[[")") + std::string(kId) +
               R"(",2,[1,9]]],[["f","Desc"],"none"],[],4,"p"])");
  // The five outer elements are the segments, the settings, the schema, the stamp 4 and the
  // payload "p". Inside, [1,9] gives one deleted document at stamp 9, and the sort field is itself
  // an array of name and order.
  ASSERT_EQ(m.segments.size(), 1u);
  EXPECT_EQ(m.segments[0].max_doc, 2u);
  EXPECT_EQ(m.segments[0].deletes, (DeleteMeta{1, 9}));
  EXPECT_EQ(m.index_settings.sort_by_field, (IndexSortByField{"f", Order::kDesc}));
  EXPECT_EQ(m.index_settings.docstore_compression, Compressor::kNone);
  // The settings array stopped after "none", its second element, so the thread flag and the block
  // size keep their defaults, true and 16384.
  EXPECT_TRUE(m.index_settings.docstore_compress_dedicated_thread);
  EXPECT_EQ(m.index_settings.docstore_blocksize, 16384u);
  EXPECT_EQ(m.opstamp, 4u);
  // One element is the shortest settings array accepted; an empty one is among the error cases.
  EXPECT_EQ(parse_ok(with_settings("[null]")).index_settings, IndexSettings{});
  // With all four elements present the last one is the block size, and 1 is the smallest value
  // allowed.
  EXPECT_EQ(parse_ok(with_settings(R"([null,"lz4",false,1])")).index_settings.docstore_blocksize,
            1u);
}

// Compares whole messages, so a change of wording, of a record name or of which fault is reported
// first shows up here.
TEST(IndexMetaTest, ReaderErrors) {
  // Ends in a comma with the object still open, so each case adds its own "deletes" member and the
  // closing brace. With max_doc at 1, a count of 2 is the smallest that exceeds it.
  const std::string segment_prefix = R"({"segment_id":")" + std::string(kId) + R"(","max_doc":1,)";
  const struct {
    // Owns its characters because many inputs are concatenated at run time; the expected messages
    // are literals, so a view is enough for them.
    std::string text;
    std::string_view error;
  } cases[] = {
      // Missing members: the first in declared order; a duplicate is seen first.
      {R"({"schema":[],"opstamp":0})", "missing field `segments`"},
      {R"({"segments":[]})", "missing field `schema`"},
      {R"({"segments":[],"schema":[]})", "missing field `opstamp`"},
      {R"({"segments":[],"schema":[],"segments":[],"opstamp":0})", "duplicate field `segments`"},
      {R"({"segments":[],"segments":[]})", "duplicate field `segments`"},
      {with_settings(R"({"docstore_blocksize":1,"docstore_blocksize":2})"),
       "duplicate field `docstore_blocksize`"},
      {with_segment("{}"), "missing field `segment_id`"},
      {with_segment(R"({"segment_id":")" + std::string(kId) + R"("})"), "missing field `max_doc`"},
      {with_segment(segment_prefix + R"("deletes":{}})"), "missing field `num_deleted_docs`"},
      {with_segment(segment_prefix + R"("deletes":{"num_deleted_docs":1}})"),
       "missing field `opstamp`"},
      {with_settings(R"({"sort_by_field":{}})"), "missing field `field`"},
      {with_settings(R"({"sort_by_field":{"field":"f"}})"), "missing field `order`"},
      // Values.
      {with_segment(R"({"segment_id":"xyz","max_doc":1})"),
       "invalid length: expected length 32 for simple format, found 3"},
      {with_segment(R"({"segment_id":"0123456789abcdef0123456789abcdeg","max_doc":1})"),
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `g` at 32"},
      {with_segment(R"({"segment_id":7,"max_doc":1})"),
       "invalid type: integer `7`, expected a string"},
      {with_segment(R"({"segment_id":")" + std::string(kId) + R"(","max_doc":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {with_segment(segment_prefix + R"("deletes":{"num_deleted_docs":2,"opstamp":3}})"),
       "There cannot be more deleted docs than there are docs."},
      {with_settings(R"({"sort_by_field":{"field":"f","order":"asc"}})"),
       "unknown variant `asc`, expected `Asc` or `Desc`"},
      {with_settings(R"({"sort_by_field":{"field":"f","order":{"Up":null}}})"),
       "unknown variant `Up`, expected `Asc` or `Desc`"},
      {with_settings(R"({"docstore_compression":"zstd"})"),
       "unsupported variant `zstd`, please enable Skelvan's `zstd-compression` feature"},
      {with_settings(R"({"docstore_compression":"zstd-3"})"),
       "unsupported variant `zstd`, please enable Skelvan's `zstd-compression` feature"},
      {with_settings(R"({"docstore_compression":"Lz4"})"),
       "unknown variant `Lz4`, expected `none` or `lz4`"},
      {with_settings(R"({"docstore_blocksize":0})"),
       "invalid value: integer `0`, expected a docstore_blocksize of at least 1 byte"},
      {with_settings(R"([null,"lz4",true,0])"),
       "invalid value: integer `0`, expected a docstore_blocksize of at least 1 byte"},
      {with_settings(R"({"docstore_compression":1})"),
       "invalid type: integer `1`, expected a string"},
      {R"({"segments":{},"schema":[],"opstamp":0})", "invalid type: map, expected a sequence"},
      {R"({"segments":[],"schema":[],"opstamp":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"segments":[],"schema":[],"opstamp":0,"payload":5})",
       "invalid type: integer `5`, expected a string"},
      // Record types and array lengths.
      {"5", "invalid type: integer `5`, expected struct UntrackedIndexMeta"},
      {with_settings(R"("x")"), "invalid type: string \"x\", expected struct IndexSettings"},
      {with_segment("null"), "invalid type: null, expected struct InnerSegmentMeta"},
      {"[]", "invalid length 0, expected struct UntrackedIndexMeta with 5 elements"},
      {R"([[],[null],[],0])",
       "invalid length 4, expected struct UntrackedIndexMeta with 5 elements"},
      {with_settings("[]"), "invalid length 0, expected struct IndexSettings with 4 elements"},
      {with_segment(R"([")" + std::string(kId) + R"(",1])"),
       "invalid length 2, expected struct InnerSegmentMeta with 3 elements"},
      {with_segment(segment_prefix + R"("deletes":[1]})"),
       "invalid length 1, expected struct DeleteMeta with 2 elements"},
      {with_settings(R"({"sort_by_field":["f"]})"),
       "invalid length 1, expected struct IndexSortByField with 2 elements"},
      // Only blanks may follow the value.
      {R"({"segments":[],"schema":[],"opstamp":0} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it.
    EXPECT_EQ(error_of(c.text), c.error);
  }
  // The reader must allow this, since index_meta_text itself ends with a line feed.
  EXPECT_EQ(error_of("{\"segments\":[],\"schema\":[],\"opstamp\":0}\n \t\r\n"), "(parsed)");
}

// Covers both sides of registration: a failed parse leaves the inventory as it was, and a
// successful one adds a record for each segment, even for ids it already holds.
TEST(IndexMetaTest, DeserializeRegistersSegmentsOnlyAfterAWholeParse) {
  const SegmentMetaInventory inventory;
  const std::string good = R"({"segment_id":")" + std::string(kId) + R"(","max_doc":1})";
  // The first segment is sound and the second lacks its id. Registering while parsing would have
  // left the first one behind in the inventory.
  EXPECT_FALSE(IndexMeta::deserialize(
                   R"({"segments":[)" + good + R"(,{}],"schema":[],"opstamp":0})", inventory)
                   .has_value());
  EXPECT_TRUE(inventory.all().empty());

  const std::string text = R"({"segments":[)" + good + "," + good + R"(],"schema":[],"opstamp":0})";
  // Both results are kept until the end of the test, so the records of both readings are held
  // while the inventory is counted: two segments in each text, four in all.
  const auto first = IndexMeta::deserialize(text, inventory);
  const auto second = IndexMeta::deserialize(text, inventory);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(inventory.all().size(), 4u);
  // Equal content but separate registrations: the inventory does not hand out the earlier record
  // for an id it has seen.
  EXPECT_FALSE(first->segments[0].same_record(second->segments[0]));
  EXPECT_EQ(first->segments[0].inner(), second->segments[0].inner());
}

// Works through one directory whose file is first absent and then rewritten before each load, so
// every call has to read the current content.
TEST(IndexMetaTest, LoadMetasErrors) {
  TempFolder folder;
  const auto dir = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(dir.has_value());
  const SegmentMetaInventory inventory;

  // Nothing has been written yet. A missing file is reported as an open error carrying the
  // directory's own kind, which lets a caller tell it from a damaged one.
  auto loaded = load_metas(*dir, inventory);
  ASSERT_FALSE(loaded.has_value());
  // The kind is asserted before open_read() is called, since that accessor belongs to this kind of
  // error.
  ASSERT_EQ(loaded.error().kind(), SkelvanError::Kind::kOpenReadError);
  EXPECT_EQ(loaded.error().open_read().kind(), OpenReadError::Kind::kFileDoesNotExist);

  // The byte 0xff cannot occur in UTF-8, while the record around it is complete, so the encoding
  // is the only thing to object to.
  folder.write("meta.json", "{\"segments\":[],\"schema\":[],\"opstamp\":0,\"payload\":\"\xff\"}");
  loaded = load_metas(*dir, inventory);
  ASSERT_FALSE(loaded.has_value());
  ASSERT_EQ(loaded.error().kind(), SkelvanError::Kind::kDataCorruption);
  EXPECT_EQ(loaded.error().corruption().filepath(), std::filesystem::path("meta.json"));
  EXPECT_EQ(loaded.error().corruption().comment(), "Meta file does not contain valid utf8 file.");

  // A complete record followed by a stray character: valid UTF-8, so it passes the first check and
  // fails in the parser.
  folder.write("meta.json", "{\"segments\":[],\"schema\":[],\"opstamp\":0} x\n");
  loaded = load_metas(*dir, inventory);
  ASSERT_FALSE(loaded.has_value());
  ASSERT_EQ(loaded.error().kind(), SkelvanError::Kind::kDataCorruption);
  // The closing brace is character 39 and the blank 40, which puts the x at column 41, counting
  // from one. The quoted content has its quotes and its line feed escaped, so the message stays on
  // one line.
  EXPECT_EQ(loaded.error().corruption().comment(),
            "Meta file cannot be deserialized. Error(\"trailing characters\", line: 1, column: "
            "41). Content: \"{\\\"segments\\\":[],\\\"schema\\\":[],\\\"opstamp\\\":0} x\\n\"");

  // Loading succeeds once the file is sound, after the failures above, with the same directory and
  // inventory.
  folder.write("meta.json", "{\"segments\":[],\"schema\":[],\"opstamp\":12}\n");
  loaded = load_metas(*dir, inventory);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->opstamp, 12u);
}

}  // namespace
}  // namespace skelvan::index
