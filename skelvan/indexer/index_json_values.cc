/*
 * Turns the leaves of JSON objects into terms and refuses values that have no such form. Checking
 * and indexing are separate passes: the check walks the whole value and reports the first problem,
 * and indexing relies on it having passed, since it has no way to return an error. The indexing
 * walk keeps the current path in the borrowed path writer and rebuilds one borrowed term for each
 * leaf before handing it to the postings writer.
 */
#include "skelvan/indexer/index_json_values.h"

#include <fmt/format.h>

#include "skelvan/common/date_time.h"
#include "skelvan/common/debug_text.h"
#include "skelvan/common/order_preserving.h"
#include "skelvan/document/indexing_position.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/schema/field_type.h"

namespace skelvan::indexer {
namespace {

using document::OwnedValue;
using Kind = OwnedValue::Kind;

SkelvanResult<void> refuse(std::string_view what, std::string_view field_name) {
  return std::unexpected(
      SkelvanError::schema_error(fmt::format("{} (field {})", what, debug_quoted(field_name))));
}

// `depth` counts the arrays and objects around `value`. The walk is depth-first and stops at the
// first refusal, which is passed up unchanged.
SkelvanResult<void> check_nested(std::string_view field_name, const OwnedValue& value,
                                 size_t depth) {
  switch (value.kind()) {
    case Kind::kFacet:
      return refuse("Facet support in dynamic fields is not yet implemented", field_name);
    case Kind::kBytes:
      return refuse("Bytes support in dynamic fields is not yet implemented", field_name);
    case Kind::kIpAddr:
      return refuse("IP address support in dynamic fields is not yet implemented", field_name);
    case Kind::kPreTokStr:
      return refuse("Pre-tokenized string support in dynamic fields is not yet implemented",
                    field_name);
    case Kind::kArray:
    case Kind::kObject: {
      // Tested before descending, so the limit also bounds this recursion. The outermost container
      // has depth 0 and counts as 1: one inside 255 others is accepted, one inside 256 is refused.
      if (depth + 1 > kMaxValueDepth) {
        return refuse(
            fmt::format("Values may be nested at most {} arrays and objects deep", kMaxValueDepth),
            field_name);
      }
      if (value.kind() == Kind::kArray) {
        for (const OwnedValue& element : value.as_array()) {
          if (auto checked = check_nested(field_name, element, depth + 1); !checked) return checked;
        }
      } else {
        for (const auto& [key, member] : value.as_object()) {
          if (auto checked = check_nested(field_name, member, depth + 1); !checked) return checked;
        }
      }
      return {};
    }
    default:
      return {};
  }
}

void append_u32_be(schema::Term& term, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  term.append_bytes(std::span<const uint8_t>(bytes));
}

// Most significant byte first, so that comparing the bytes orders terms as their numbers: 258
// becomes six zero bytes, then 1 and 2.
void append_u64_be(schema::Term& term, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  term.append_bytes(std::span<const uint8_t>(bytes));
}

// Walks one document's values of one JSON field.
class JsonWalker {
 public:
  JsonWalker(uint32_t doc, const JsonFieldIndexer& indexer) : doc_(doc), indexer_(indexer) {}

  void index_object(const OwnedValue::Object& object) {
    for (const auto& [key, value] : object) {
      // Each push is matched by a pop after the value, so siblings start from the same path. In
      // {"a": {"b": 1}, "c": 2}, 1 is indexed under a and b, 2 under c alone.
      indexer_.path_writer.push(key);
      index_value(value);
      indexer_.path_writer.pop();
    }
  }

 private:
  void index_value(const OwnedValue& value) {
    switch (value.kind()) {
      case Kind::kNull:
        // Returns before a term is started, so a null does not even ask for a path id.
        return;
      case Kind::kStr:
        return index_text(value.as_str());
      case Kind::kU64:
        return index_fixed(schema::Type::kU64, value.as_u64());
      case Kind::kI64:
        // Flipping the sign bit makes negative numbers sort below positive ones as unsigned bytes:
        // -1 becomes 0x7fffffffffffffff and 0 becomes 0x8000000000000000.
        return index_fixed(schema::Type::kI64, i64_to_u64(value.as_i64()));
      case Kind::kF64:
        return index_fixed(schema::Type::kF64, f64_to_u64(value.as_f64()));
      case Kind::kBool:
        return index_fixed(schema::Type::kBool, value.as_bool() ? 1 : 0);
      case Kind::kDate: {
        // The value stays in nanoseconds but loses its fraction of a second: 1.9 s is indexed as
        // 1,000,000,000. A term built for lookup has to be truncated in the same way to match.
        const common::DateTime seconds =
            value.as_date().truncate(common::DateTimePrecision::kSeconds);
        return index_fixed(schema::Type::kDate, i64_to_u64(seconds.into_timestamp_nanos()));
      }
      case Kind::kArray:
        // No key is pushed for an element, so [1, [2]] puts both numbers under the array's own
        // path.
        for (const OwnedValue& element : value.as_array()) index_value(element);
        return;
      case Kind::kObject:
        return index_object(value.as_object());
      default:
        // Reached by the kinds that check_nested refuses, which means the caller skipped the
        // check.
        SKELVAN_CHECK(false, "a JSON value without a JSON form was not refused");
    }
  }

  // Cuts the term back to its header and writes the current path's id and
  // `type`; returns the id.
  uint32_t start_term(schema::Type type) {
    const uint32_t path_id = indexer_.context.path_to_unordered_id.get_or_allocate_unordered_id(
        indexer_.path_writer.as_str());
    // The term is shared by all leaves and still holds the previous one's bytes; without the cut
    // they would stay in front of the new path id.
    indexer_.term.truncate_value_bytes(0);
    append_u32_be(indexer_.term, path_id);
    const uint8_t code = schema::type_code(type);
    indexer_.term.append_bytes(std::span<const uint8_t>(&code, 1));
    return path_id;
  }

  void index_text(std::string_view text) {
    // The term is left ending in the type code, with no text in it; the tokens come from the
    // stream.
    const uint32_t path_id = start_term(schema::Type::kStr);
    tokenizer::BoxTokenStream stream = indexer_.analyzer.token_stream(text);
    indexer_.postings_writer.index_text(doc_, stream, indexer_.term, indexer_.context,
                                        positions_.get_position_from_id(path_id));
  }

  // The value part of such a term has a fixed length: 4 bytes of path id, 1 of type code and 8 of
  // value, 13 in all. The position passed on is 0, as these leaves do not take part in the
  // counting of text positions.
  void index_fixed(schema::Type type, uint64_t value_bytes) {
    start_term(type);
    append_u64_be(indexer_.term, value_bytes);
    indexer_.postings_writer.subscribe(doc_, 0, indexer_.term, indexer_.context);
  }

  uint32_t doc_;
  const JsonFieldIndexer& indexer_;
  document::IndexingPositionsPerPath positions_;  // one per field per document
};

}  // namespace

SkelvanResult<void> check_json_field_value(std::string_view field_name, const OwnedValue& value) {
  if (value.kind() != Kind::kObject) {
    return std::unexpected(SkelvanError::schema_error(
        fmt::format("Expected a Json for field {}", debug_quoted(field_name))));
  }
  return check_json_leaves(field_name, value);
}

// Starts at depth 0, as nothing encloses the outermost value.
SkelvanResult<void> check_json_leaves(std::string_view field_name, const OwnedValue& value) {
  return check_nested(field_name, value, 0);
}

void index_json_values(uint32_t doc, std::span<const OwnedValue* const> values, bool expand_dots,
                       const JsonFieldIndexer& indexer) {
  // The path writer is reused between calls, so leftovers are cleared and the dot rule is set
  // before the first key is pushed.
  indexer.path_writer.clear();
  indexer.path_writer.set_expand_dots(expand_dots);
  // One walker serves all the values, so text positions at a path run on from one value to the
  // next and start afresh with the next call.
  JsonWalker walker(doc, indexer);
  for (const OwnedValue* value : values) walker.index_object(value->as_object());
}

}  // namespace skelvan::indexer
