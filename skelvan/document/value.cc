/*
 * Builds document values, mostly from parsed JSON, and shows them again as borrowed views or debug
 * text. from_json and from_json_object call each other to walk nested JSON, and an object passes
 * through OwnedValue::object, which sets up the sorted, unique keys that readers rely on. as_value
 * and debug_string switch on kind(), which is just the index of the variant, so the Kind
 * enumerators, the Data alternatives and the indices in the factories must stay in the same order.
 */
#include "skelvan/document/value.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"

namespace skelvan::document {

// With b=1, a=true, b=-1 the sort gives a=true, b=1, b=-1, and the loop leaves a=true, b=-1.
// std::string compares chars as unsigned bytes, so a key starting with 0xC3 sorts after the ASCII
// ones.
OwnedValue OwnedValue::object(std::vector<ObjectEntry> entries) {
  // A stable sort keeps entries of one key in the order given; the last of
  // each run is the one kept.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ObjectEntry& a, const ObjectEntry& b) { return a.first < b.first; });
  Object unique;
  unique.reserve(entries.size());
  for (ObjectEntry& entry : entries) {
    // Equal keys are neighbours after the sort, so comparing with the last kept entry finds each
    // duplicate.
    if (!unique.empty() && unique.back().first == entry.first) {
      unique.back().second = std::move(entry.second);
    } else {
      unique.push_back(std::move(entry));
    }
  }
  // The constructor stores the entries as given, so order and uniqueness must already hold here.
  return OwnedValue(Data(std::in_place_index<11>, std::move(unique)));
}

namespace {

// The Date of a text that reads as a date-time, or nothing. Only texts that
// start with a digit are tried, so ordinary words never pay for a parse.
std::optional<DateTime> date_of_text(const std::string& text) {
  // This is only a cheap filter: "2024" passes it and is turned down by the parse below.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  const auto parsed = common::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  // An instant outside the nanosecond range is no Date: it stays text.
  return DateTime::from_utc(*parsed);
}

}  // namespace

OwnedValue OwnedValue::from_json(const json::JsonValue& value) {
  using JsonKind = json::JsonValue::Kind;
  switch (value.kind()) {
    case JsonKind::kNull:
      return OwnedValue();
    case JsonKind::kBool:
      return boolean(value.bool_value());
    case JsonKind::kUnsigned: {
      const uint64_t n = value.unsigned_value();
      // The test comes before the cast: 2^63 - 1 still becomes I64, while 2^63 would not fit and
      // goes on to U64.
      if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return i64(static_cast<int64_t>(n));
      }
      return u64(n);
    }
    case JsonKind::kSigned:
      return i64(value.signed_value());
    case JsonKind::kFloat:
      return f64(value.float_value());
    case JsonKind::kString:
      // A failed parse and an instant out of range both give nullopt, so either way the text is
      // kept unchanged as Str.
      if (const auto instant = date_of_text(value.string_value())) return date(*instant);
      return str(value.string_value());
    case JsonKind::kArray: {
      Array elements;
      elements.reserve(value.items().size());
      for (const json::JsonValue& item : value.items()) elements.push_back(from_json(item));
      return array(std::move(elements));
    }
    case JsonKind::kObject:
      return from_json_object(value.members());
  }
  // Each case above returns, so only a kind without a case gets here, and it becomes Null.
  return OwnedValue();
}

OwnedValue OwnedValue::from_json_object(std::span<const json::JsonMember> members) {
  std::vector<ObjectEntry> entries;
  entries.reserve(members.size());
  for (const json::JsonMember& member : members) {
    // Members are appended in their given order, because object() takes the later of two equal
    // keys as the winner.
    entries.emplace_back(member.key, from_json(member.value));
  }
  return object(std::move(entries));
}

// Leaves are chosen by the argument's type, not by number, since BorrowedLeaf lists its
// alternatives in another order than Kind. Numbers, bools, dates and addresses are copied into the
// view; the rest points into this value, which must outlive the view and stay unmodified
// meanwhile.
BorrowedValue OwnedValue::as_value() const {
  switch (kind()) {
    case Kind::kNull:
      return BorrowedValue(BorrowedLeaf(std::monostate{}));
    case Kind::kStr:
      return BorrowedValue(BorrowedLeaf(std::string_view(as_str())));
    case Kind::kPreTokStr:
      return BorrowedValue(BorrowedLeaf(&as_pre_tok_str()));
    case Kind::kU64:
      return BorrowedValue(BorrowedLeaf(as_u64()));
    case Kind::kI64:
      return BorrowedValue(BorrowedLeaf(as_i64()));
    case Kind::kF64:
      return BorrowedValue(BorrowedLeaf(as_f64()));
    case Kind::kBool:
      return BorrowedValue(BorrowedLeaf(as_bool()));
    case Kind::kDate:
      return BorrowedValue(BorrowedLeaf(as_date()));
    case Kind::kFacet:
      return BorrowedValue(BorrowedLeaf(&as_facet()));
    case Kind::kBytes:
      return BorrowedValue(BorrowedLeaf(std::span<const uint8_t>(as_bytes())));
    case Kind::kArray:
      // Only the outer elements are spanned; a walker calls as_value on each element to go deeper.
      return BorrowedValue(ArrayIter(as_array()));
    case Kind::kObject:
      return BorrowedValue(ObjectMapIter(as_object()));
    case Kind::kIpAddr:
      return BorrowedValue(BorrowedLeaf(as_ip_addr()));
  }
  return BorrowedValue(BorrowedLeaf(std::monostate{}));
}

std::string OwnedValue::debug_string() const {
  switch (kind()) {
    case Kind::kNull:
      return "Null";
    case Kind::kStr:
      return "Str(" + debug_quoted(as_str()) + ")";
    case Kind::kPreTokStr:
      return "PreTokStr(" + as_pre_tok_str().debug_string() + ")";
    case Kind::kU64:
      return fmt::format("U64({})", as_u64());
    case Kind::kI64:
      return fmt::format("I64({})", as_i64());
    case Kind::kF64:
      return "F64(" + debug_f64(as_f64()) + ")";
    case Kind::kBool:
      return fmt::format("Bool({})", as_bool());
    case Kind::kDate:
      return "Date(" + as_date().debug_string() + ")";
    case Kind::kFacet:
      return "Facet(" + as_facet().debug_string() + ")";
    case Kind::kBytes:
      // fmt prints uint8_t as a number, so the bytes appear in decimal.
      return fmt::format("Bytes([{}])", fmt::join(as_bytes(), ", "));
    case Kind::kArray: {
      std::string out = "Array([";
      for (size_t i = 0; i < as_array().size(); ++i) {
        // The separator goes before each element except the first, so an empty array prints as
        // Array([]).
        if (i > 0) out += ", ";
        out += as_array()[i].debug_string();
      }
      return out + "])";
    }
    case Kind::kObject: {
      std::string out = "Object({";
      bool first = true;
      for (const auto& [key, value] : as_object()) {
        if (!first) out += ", ";
        first = false;
        append_debug_quoted(out, key);
        out += ": ";
        out += value.debug_string();
      }
      return out + "})";
    }
    case Kind::kIpAddr:
      return "IpAddr(" + schema::ip_address_text(as_ip_addr()) + ")";
  }
  return "Null";
}

}  // namespace skelvan::document
