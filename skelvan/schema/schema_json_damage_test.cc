// Damaged schema texts: every cut, flipped or overwritten variant of a sound
// schema of every field type parses to a schema or to an error.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/common/write.h"
#include "skelvan/json/json_text.h"
#include "skelvan/schema/schema.h"
#include "skelvan/schema/schema_json.h"

namespace skelvan::schema {
namespace {

// Builds at least one field of each type, with coerce, both forms of "fast", and indexing present
// and absent, so the damage can strike many different member readers. The names all differ because
// the builder stops the program on a repeat.
std::string every_type_schema_text() {
  SchemaBuilder builder;
  TextOptions coerced = TextOptions{} | kStored;
  coerced.coerce = true;
  coerced.fast = FastFieldTextOptions::enabled_with_tokenizer("lower");
  builder.add_text_field("t", coerced);
  builder.add_text_field("path", kKeywordText | kStored | kFast);
  builder.add_field(FieldEntry::new_u64("u", NumericOptions{false, false, false, false, true}));
  builder.add_field(FieldEntry::new_i64("i", NumericOptions{true, false, true, true, false}));
  builder.add_field(FieldEntry::new_f64("f", NumericOptions{true, true, false, false, false}));
  builder.add_field(FieldEntry::new_bool("b", NumericOptions{}));
  builder.add_field(FieldEntry::new_date(
      "d", DateOptions{true, false, true, true, DateTimePrecision::kMilliseconds}));
  builder.add_field(FieldEntry::new_facet("tags", FacetOptions{true}));
  builder.add_field(FieldEntry::new_bytes("y", BytesOptions{true, false, false, true}));
  builder.add_field(FieldEntry::new_ip_addr("ip", IpAddrOptions{true, false, true, false}));
  JsonObjectOptions json;
  json.stored = true;
  json.expand_dots_enabled = true;
  builder.add_field(FieldEntry::new_json("j", json.set_indexing_options(TextFieldIndexing{})));
  return json::to_indented_json(schema_to_json(std::move(builder).build()));
}

TEST(SchemaJsonDamageTest, DamagedSchemaTextsAreErrorsOrSchemas) {
  const std::string good = every_type_schema_text();
  // Without this check a broken sample would make the damaged variants fail to parse as well, and
  // the test would still pass.
  ASSERT_TRUE(parse_schema_json(good).has_value());
  skelvan::testing::DamagePlan plan;
  plan.truncations = 300;
  plan.flips = 600;
  plan.overwrites = 300;
  skelvan::testing::for_each_damage(
      common::as_byte_span(good), plan, [](std::span<const uint8_t> bytes, const std::string& what) {
        // Names the damage in any failure reported below, since one callback serves many variants.
        SCOPED_TRACE(what);
        // A view over the damaged bytes, which need not be valid UTF-8 or end in a terminator.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Neither outcome is expected over the other: a schema must be writable again and an error
        // must be formattable, and what is tested is that neither path crashes or throws.
        if (auto schema = parse_schema_json(text)) {
          (void)json::to_compact_json(schema_to_json(*schema));
        } else {
          (void)schema.error().to_string();
        }
      });
}

}  // namespace
}  // namespace skelvan::schema
