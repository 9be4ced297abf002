// Damaged "meta.json": every cut, flipped or overwritten variant of a sound
// one, with settings, segments, a schema of every field type and a payload,
// reads to an IndexMeta or to an error, through the text reader and through
// load_metas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/index/index_meta.h"
#include "skelvan/schema/schema.h"
#include "skelvan/schema/schema_json.h"

namespace skelvan::index {
namespace {

using schema::FieldEntry;

std::string rich_meta_text() {
  schema::SchemaBuilder builder;
  builder.add_text_field("path", schema::kKeywordText | schema::kStored | schema::kFast);
  builder.add_text_field(
      "body", schema::TextOptions{}.set_indexing_options(schema::TextFieldIndexing{}.set_record_option(
                  schema::IndexRecordOption::kWithFreqsAndPositions)));
  builder.add_field(FieldEntry::new_u64("u", schema::NumericOptions{false, false, true, true, true}));
  builder.add_field(FieldEntry::new_i64("i", schema::NumericOptions{true, true, false, false, false}));
  builder.add_field(FieldEntry::new_f64("f", schema::NumericOptions{}));
  builder.add_field(FieldEntry::new_bool("b", schema::NumericOptions{}));
  builder.add_field(FieldEntry::new_date(
      "d", schema::DateOptions{true, false, true, true, schema::DateTimePrecision::kMilliseconds}));
  builder.add_field(FieldEntry::new_facet("tags", schema::FacetOptions{true}));
  builder.add_field(FieldEntry::new_bytes("y", schema::BytesOptions{true, false, false, true}));
  builder.add_field(FieldEntry::new_ip_addr("ip", schema::IpAddrOptions{true, false, true, false}));
  schema::JsonObjectOptions json;
  json.stored = true;
  builder.add_field(FieldEntry::new_json("j", json.set_indexing_options(schema::TextFieldIndexing{})));
  IndexSettings settings;
  settings.sort_by_field = IndexSortByField{"d", Order::kDesc};
  settings.docstore_compression = Compressor::kNone;
  settings.docstore_blocksize = 4096;
  const SegmentMetaInventory inventory;
  IndexMeta meta = IndexMeta::for_new_index(std::move(builder).build(), settings);
  const SegmentId id = *SegmentId::parse("0123456789abcdef0123456789abcdef");
  meta.segments.push_back(inventory.track(InnerSegmentMeta::make(id, 5, std::nullopt, false)));
  meta.segments.push_back(inventory.track(InnerSegmentMeta::make(id, 9, DeleteMeta{2, 17}, false)));
  meta.opstamp = 18;
  meta.payload = "caf\xc3\xa9 \"quoted\"";
  return index_meta_text(meta);
}

TEST(IndexMetaDamageTest, DamagedMetaFilesAreErrorsOrMetas) {
  const std::string good = rich_meta_text();
  const SegmentMetaInventory inventory;
  ASSERT_TRUE(IndexMeta::deserialize(good, inventory).has_value());
  directory::testing::TempFolder folder;
  const auto dir = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(dir.has_value());
  skelvan::testing::DamagePlan plan;
  plan.truncations = 300;
  plan.flips = 600;
  plan.overwrites = 300;
  size_t round = 0;
  skelvan::testing::for_each_damage(
      common::as_byte_span(good), plan,
      [&](std::span<const uint8_t> bytes, const std::string& what) {
        SCOPED_TRACE(what);
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (auto meta = IndexMeta::deserialize(text, inventory)) {
          (void)index_meta_text(*meta);
        } else {
          (void)meta.error().to_string();
        }
        (void)schema::parse_schema_json(text);
        // Every tenth variant also through the file: the UTF-8 check and the
        // corruption error's quoting of the damaged text.
        if (round++ % 10 != 0) return;
        folder.write("meta.json", text);
        if (auto loaded = load_metas(*dir, inventory); !loaded) (void)loaded.error().to_string();
      });
}

// Nesting far deeper than any meta file has is an error, not a descent as
// deep as the text.
TEST(IndexMetaDamageTest, DeepNestingIsAnError) {
  const SegmentMetaInventory inventory;
  for (const std::string& text :
       {std::string(200000, '['), std::string(200000, '{'),
        R"({"segments":[],"opstamp":0,"schema":)" + std::string(100000, '[') +
            std::string(100000, ']') + "}",
        R"({"segments":[],"opstamp":0,"schema":[],"payload":)" + std::string(100000, '[')}) {
    EXPECT_FALSE(IndexMeta::deserialize(text, inventory).has_value());
    EXPECT_FALSE(schema::parse_schema_json(text).has_value());
  }
}

// Texts a damaged or hand-edited file may hold that random damage rarely
// makes: lone surrogate escapes, numbers out of every range, NUL bytes and
// bytes that are not UTF-8.
TEST(IndexMetaDamageTest, OddTextsAreErrorsOrMetas) {
  const SegmentMetaInventory inventory;
  const std::string prefix = R"({"segments":[],"schema":[],"opstamp":)";
  for (const std::string& text : std::vector<std::string>{
           prefix + R"(0,"payload":"\ud800"})",
           prefix + R"(0,"payload":"\udc00\ud800x"})",
           prefix + R"(0,"payload":"\u0000"})",
           prefix + "1e999}",
           prefix + "-0}",
           prefix + "18446744073709551616}",
           prefix + "0.5}",
           prefix + std::string("0,\"payload\":\"a\0b\"}", 18),
           prefix + "0,\"payload\":\"\xff\xfe\"}",
           std::string("\xef\xbb\xbf") + prefix + "0}",
           R"({"segments":[{"segment_id":"{01234567-89ab-cdef-0123-456789abcdef}","max_doc":1e3}],"schema":[],"opstamp":0})",
           R"({"segments":[],"schema":[{"name":"","type":"text","options":{}}],"opstamp":0})",
           R"({"segments":[],"schema":[{"name":"a","type":"text","options":{}},{"name":"a","type":"u64","options":{}}],"opstamp":0})",
       }) {
    SCOPED_TRACE(text);
    if (auto meta = IndexMeta::deserialize(text, inventory)) {
      (void)index_meta_text(*meta);
    } else {
      (void)meta.error().to_string();
    }
  }
}

}  // namespace
}  // namespace skelvan::index
