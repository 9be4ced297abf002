// Damaged stored documents: every cut, flipped or overwritten variant of a
// sound one reads to a document or to a DeserializeError.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/document/binary_deserializer.h"
#include "skelvan/document/binary_serializer.h"
#include "skelvan/schema/schema.h"

namespace skelvan::document {
namespace {

using Bytes = std::vector<uint8_t>;

// A document with a value of every kind, nested arrays and objects, and
// pre-tokenized text both at the top level and nested.
Bytes every_kind_document() {
  schema::SchemaBuilder builder;
  builder.add_text_field("a", schema::kStored);
  builder.add_text_field("b", schema::kStored);
  const schema::Schema schema = std::move(builder).build();
  const PreTokenizedString pre{"hi there", {tokenizer::Token{0, 2, 0, "hi", 1},
                                            tokenizer::Token{3, 8, 1, "there", 1}}};
  SkelvanDocument doc;
  doc.add_text(Field(0), "caf\xc3\xa9");
  doc.add_u64(Field(1), std::numeric_limits<uint64_t>::max());
  doc.add_i64(Field(1), -3);
  doc.add_field_value(Field(1), OwnedValue::f64(-1.25));
  doc.add_field_value(Field(1), OwnedValue::date(DateTime::from_timestamp_micros(-7)));
  doc.add_field_value(Field(1), OwnedValue::facet(Facet::from_path({"tags", "x/y"})));
  doc.add_field_value(Field(1), OwnedValue::bytes({0, 255, 7}));
  doc.add_field_value(Field(1), OwnedValue::ip_addr(schema::ipv4_mapped(10, 0, 0, 1)));
  doc.add_field_value(Field(1), OwnedValue::boolean(true));
  doc.add_field_value(Field(0), OwnedValue::pre_tok_str(pre));
  doc.add_field_value(
      Field(1),
      OwnedValue::object({{"list", OwnedValue::array({OwnedValue::i64(1), OwnedValue::str("a"),
                                                      OwnedValue::object({})})},
                          {"nested", OwnedValue::object({{"z", OwnedValue()}})},
                          {"pre", OwnedValue::pre_tok_str(pre)}}));
  Bytes out;
  BinaryDocumentSerializer serializer(schema, out);
  EXPECT_TRUE(serializer.serialize_doc(doc).has_value());
  return out;
}

// A document in the old form: a JSON object text, then a bool.
Bytes legacy_json_document() {
  const std::string json =
      R"({"b": 1, "a": "2024-01-02T03:04:05+01:00", "c": 18446744073709551615,)"
      R"( "e": [1.5, "2024", {"f": null}], "b": {"x": false}})";
  Bytes out = {0x82, 0, 0, 0, 0, 0x08};
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), {2, 0, 0, 0, 0x09, 0x01});
  return out;
}

TEST(BinaryDamageTest, DamagedDocumentsAreErrorsOrDocuments) {
  uint64_t seed = 1;
  for (const Bytes& good : {every_kind_document(), legacy_json_document()}) {
    ASSERT_TRUE(deserialize_document(good).has_value());
    skelvan::testing::DamagePlan plan;
    plan.seed = seed++;
    plan.flips = 2000;
    plan.overwrites = 1000;
    skelvan::testing::for_each_damage(good, plan, [](std::span<const uint8_t> bytes,
                                                     const std::string& what) {
      SCOPED_TRACE(what);
      const auto doc = deserialize_document(bytes);
      if (doc) {
        for (const FieldValue& value : doc->field_values()) (void)value.value().debug_string();
      } else {
        (void)doc.error().to_string();
      }
    });
  }
}

// Documents whose values are random bytes after a sound value count: type
// codes, lengths and counts of every kind, nested at random.
TEST(BinaryDamageTest, RandomValueBytesAreErrorsOrDocuments) {
  skelvan::testing::DamageRng rng(9);
  for (int round = 0; round < 5000; ++round) {
    Bytes bytes = {static_cast<uint8_t>(0x81 + rng.below(4))};
    const size_t n = rng.below(200);
    for (size_t i = 0; i < n; ++i) {
      // Small bytes half of the time: they are the type codes and short lengths.
      bytes.push_back(rng.below(2) == 0 ? static_cast<uint8_t>(rng.below(16)) : rng.byte());
    }
    SCOPED_TRACE(round);
    const auto doc = deserialize_document(bytes);
    if (doc) {
      for (const FieldValue& value : doc->field_values()) (void)value.value().debug_string();
    }
  }
}

}  // namespace
}  // namespace skelvan::document
