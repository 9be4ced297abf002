// A schema with a field of every kind the query parser reads, shared by the
// parser's tests.
#ifndef SKELVAN_QUERY_PARSER_TEST_SCHEMA_H_
#define SKELVAN_QUERY_PARSER_TEST_SCHEMA_H_

#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::query::testing {

using schema::Field;

// Field ids of the schema below, in the order added.
inline constexpr Field kTitle{0};      // text, "default", positions
inline constexpr Field kBody{1};       // text, "default", positions
inline constexpr Field kTag{2};        // text, "raw", document ids only
inline constexpr Field kNoPos{3};      // text, "default", frequencies only
inline constexpr Field kCount{4};      // u64, indexed
inline constexpr Field kDelta{5};      // i64, indexed
inline constexpr Field kRatio{6};      // f64, indexed
inline constexpr Field kFlag{7};       // bool, indexed
inline constexpr Field kCreated{8};    // date, indexed
inline constexpr Field kAddr{9};       // IP address, indexed
inline constexpr Field kFolder{10};    // facet
inline constexpr Field kBlob{11};      // bytes, indexed
inline constexpr Field kAttrs{12};     // JSON, "default", positions
inline constexpr Field kHidden{13};    // text, stored only
inline constexpr Field kFastNum{14};   // u64, fast only
inline constexpr Field kOddTok{15};    // text under an analyzer nobody registered
inline constexpr Field kBareNum{16};   // u64, neither indexed nor fast
inline constexpr Field kFlatJson{17};  // JSON, "default", frequencies only, dots expanded

inline schema::Schema parser_test_schema() {
  using namespace schema;
  const TextFieldIndexing positions =
      TextFieldIndexing{}.set_record_option(IndexRecordOption::kWithFreqsAndPositions);
  const TextFieldIndexing freqs =
      TextFieldIndexing{}.set_record_option(IndexRecordOption::kWithFreqs);
  NumericOptions indexed;
  indexed.indexed = true;
  NumericOptions fast;
  fast.fast = true;
  DateOptions indexed_date;
  indexed_date.indexed = true;
  IpAddrOptions indexed_ip;
  indexed_ip.indexed = true;
  BytesOptions indexed_bytes;
  indexed_bytes.indexed = true;
  TextOptions stored;
  stored.stored = true;
  SchemaBuilder builder = Schema::builder();
  builder.add_text_field("title", TextOptions{}.set_indexing_options(positions));
  builder.add_text_field("body", TextOptions{}.set_indexing_options(positions));
  builder.add_text_field("tag", kKeywordText);
  builder.add_text_field("nopos", TextOptions{}.set_indexing_options(freqs));
  builder.add_field(FieldEntry::new_u64("count", indexed));
  builder.add_field(FieldEntry::new_i64("delta", indexed));
  builder.add_field(FieldEntry::new_f64("ratio", indexed));
  builder.add_field(FieldEntry::new_bool("flag", indexed));
  builder.add_field(FieldEntry::new_date("created", indexed_date));
  builder.add_field(FieldEntry::new_ip_addr("addr", indexed_ip));
  builder.add_field(FieldEntry::new_facet("folder", FacetOptions{}));
  builder.add_field(FieldEntry::new_bytes("blob", indexed_bytes));
  builder.add_field(
      FieldEntry::new_json("attrs", JsonObjectOptions{}.set_indexing_options(positions)));
  builder.add_text_field("hidden", stored);
  builder.add_field(FieldEntry::new_u64("fastnum", fast));
  builder.add_text_field("oddtok",
                         TextOptions{}.set_indexing_options(positions.set_tokenizer("nope")));
  builder.add_field(FieldEntry::new_u64("barenum", NumericOptions{}));
  JsonObjectOptions flat = JsonObjectOptions{}.set_indexing_options(freqs);
  flat.expand_dots_enabled = true;
  builder.add_field(FieldEntry::new_json("flat", flat));
  return std::move(builder).build();
}

}  // namespace skelvan::query::testing

#endif  // SKELVAN_QUERY_PARSER_TEST_SCHEMA_H_
