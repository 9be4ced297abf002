/*
 * Appends values to a caller's byte vector in tagged form, a code byte before each payload. A
 * document value enters through serialize_field_value, which writes the field id and passes the
 * value to a BinaryValueSerializer. From there serialize_value picks the leaf, array or object
 * path, and containers come back to it for their children, sharing one output vector and one depth
 * counter. Counts and lengths go out ahead of the content they describe, so arrays and objects
 * compare what they wrote with what they announced. The first error ends the walk.
 */
#include "skelvan/document/binary_serializer.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "skelvan/common/order_preserving.h"
#include "skelvan/common/utf8.h"

namespace skelvan::document {

IoError unexpected_entry_count_error(uint64_t expected, uint64_t written) {
  return IoError::other(
      fmt::format("Unexpected number of entries written to serializer, expected {} entries, got "
                  "{} entries",
                  expected, written));
}

IoError text_not_utf8_error(std::string_view field_name) {
  // A serializer built without a field name has an empty one, and the message then leaves the
  // field out.
  if (field_name.empty()) {
    return IoError::make(IoErrorKind::kInvalidInput,
                         "Text that is not valid UTF-8 cannot be stored");
  }
  return IoError::make(
      IoErrorKind::kInvalidInput,
      fmt::format("The field \"{}\" holds text that is not valid UTF-8, which cannot be stored",
                  common::to_utf8_lossy(field_name)));
}

namespace {

IoError nesting_error() {
  return IoError::make(IoErrorKind::kInvalidInput,
                       fmt::format("Value nested deeper than {} arrays and objects cannot be "
                                   "stored",
                                   kMaxValueNesting));
}

// Counts the arrays and objects open around the value being written.
class NestingGuard {
 public:
  // The level is counted before too_deep is asked, so the outermost container sees depth 1, depth
  // 256 passes and 257 is refused. The destructor takes the level back on error returns too.
  explicit NestingGuard(size_t& depth) : depth_(depth) { ++depth_; }
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

  bool too_deep() const { return depth_ > kMaxValueNesting; }

 private:
  size_t& depth_;
};

}  // namespace

void BinaryValueSerializer::put_bytes(const void* data, size_t n) {
  // An empty text or span may carry a null pointer, and there is nothing to append.
  if (n == 0) return;
  // Copied in once, without first zero-filling the room as a resize would:
  // a note's body is most of what the store serializes.
  const auto* bytes = static_cast<const uint8_t*>(data);
  out_->insert(out_->end(), bytes, bytes + n);
}

IoResult<void> BinaryValueSerializer::serialize_text(std::string_view text) {
  // Checked before the code byte goes out, so a refused text adds nothing to the output. The
  // length written below counts bytes, not characters: a single two-byte character gives length 2.
  if (!common::is_valid_utf8(text)) return std::unexpected(text_not_utf8_error(field_name_));
  put_u8(value_code::kText);
  put_vint(text.size());
  put_bytes(text.data(), text.size());
  return {};
}

IoResult<void> BinaryValueSerializer::serialize_value(const BorrowedValue& value) {
  switch (value.kind()) {
    case BorrowedValue::Kind::kArray:
      return serialize_array(value.array());
    case BorrowedValue::Kind::kObject:
      return serialize_object(value.object());
    case BorrowedValue::Kind::kLeaf:
      break;
  }
  const BorrowedLeaf& leaf = value.leaf();
  // Pre-tokenized strings must branch off here: the visitor in serialize_leaf reports success for
  // them without writing a byte, which would leave a container's announced count without its
  // value.
  if (const auto* pre_tok = std::get_if<const PreTokenizedString*>(&leaf)) {
    return serialize_pre_tok_str(**pre_tok);
  }
  return serialize_leaf(leaf);
}

IoResult<void> BinaryValueSerializer::serialize_leaf(const BorrowedLeaf& leaf) {
  // One overload per leaf alternative, picked by std::visit. Being local to a member function, the
  // struct may call the serializer's private put helpers.
  struct Writer {
    BinaryValueSerializer& s;
    IoResult<void> operator()(std::monostate) {
      s.put_u8(value_code::kNull);
      return {};
    }
    IoResult<void> operator()(std::string_view text) { return s.serialize_text(text); }
    IoResult<void> operator()(uint64_t v) {
      s.put_u8(value_code::kU64);
      s.put_u64(v);
      return {};
    }
    IoResult<void> operator()(int64_t v) {
      s.put_u8(value_code::kI64);
      // The cast keeps the two's complement bits, so -1 is stored as eight ff bytes.
      s.put_u64(static_cast<uint64_t>(v));
      return {};
    }
    IoResult<void> operator()(double v) {
      s.put_u8(value_code::kF64);
      s.put_u64(f64_to_u64(v));
      return {};
    }
    IoResult<void> operator()(DateTime v) {
      s.put_u8(value_code::kDate);
      s.put_u64(static_cast<uint64_t>(v.into_timestamp_micros()));
      return {};
    }
    IoResult<void> operator()(const Facet* facet) {
      // The reader takes a facet's encoded form as text.
      const std::string_view encoded = facet->encoded_str();
      // As in serialize_text, the check comes before the first byte is appended.
      if (!common::is_valid_utf8(encoded))
        return std::unexpected(text_not_utf8_error(s.field_name_));
      s.put_u8(value_code::kFacet);
      s.put_vint(encoded.size());
      s.put_bytes(encoded.data(), encoded.size());
      return {};
    }
    IoResult<void> operator()(std::span<const uint8_t> bytes) {
      s.put_u8(value_code::kBytes);
      s.put_vint(bytes.size());
      s.put_bytes(bytes.data(), bytes.size());
      return {};
    }
    IoResult<void> operator()(const Ipv6Address& address) {
      s.put_u8(value_code::kIpAddr);
      // Test and decrement in one step lets the unsigned index reach 0 and stop without wrapping.
      // For ::1 the last octet, 01, is written first and the fifteen zeros follow.
      for (size_t i = address.size(); i-- > 0;) s.put_u8(address[i]);
      return {};
    }
    IoResult<void> operator()(bool v) {
      s.put_u8(value_code::kBool);
      s.put_u8(v ? 1 : 0);
      return {};
    }
    IoResult<void> operator()(const PreTokenizedString*) { return {}; }  // see serialize_value
  };
  return std::visit(Writer{*this}, leaf);
}

IoResult<void> BinaryValueSerializer::serialize_pre_tok_str(const PreTokenizedString& value) {
  // The JSON is built in full before the code bytes, since its length must precede it and a failed
  // dump then appends nothing.
  const std::optional<std::string> json = value.to_json();
  if (!json) return std::unexpected(IoError::other("Failed to dump PreTokenizedString to json."));
  put_u8(value_code::kExtended);
  put_u8(value_code::kPreTokStr);
  put_vint(json->size());
  put_bytes(json->data(), json->size());
  return {};
}

IoResult<void> BinaryValueSerializer::serialize_array(ArrayIter elements) {
  // Must stay a named local: it keeps this level open until the function returns, while the
  // elements are written.
  NestingGuard nesting(depth_);
  if (nesting.too_deep()) return std::unexpected(nesting_error());
  put_u8(value_code::kArray);
  // The count is taken from size() before the walk. The array [true, null] gives 0c 82, then 09 01
  // and 0b.
  put_vint(elements.size());
  uint64_t written = 0;
  for (const OwnedValue& element : elements) {
    if (auto done = serialize_value(element.as_value()); !done) return done;
    ++written;
  }
  // Holds the walk to the size announced; a reader trusting a wrong count would take the following
  // bytes for elements, or elements for what follows.
  if (written != elements.size()) {
    return std::unexpected(unexpected_entry_count_error(elements.size(), written));
  }
  return {};
}

IoResult<void> BinaryValueSerializer::serialize_object(ObjectMapIter entries) {
  NestingGuard nesting(depth_);
  if (nesting.too_deep()) return std::unexpected(nesting_error());
  // Construction already appends the object's code and count, so it has to come after the depth
  // check and before the first entry.
  BinaryObjectSerializer object(*this, entries.size());
  for (const auto& [key, value] : entries) {
    if (auto done = object.serialize_entry(key, value.as_value()); !done) return done;
  }
  return object.end();
}

// Keys and values are counted separately, so three entries announce 6, written as the VInt byte
// 86.
BinaryObjectSerializer::BinaryObjectSerializer(BinaryValueSerializer& values, uint64_t num_entries)
    : values_(&values), announced_(2 * num_entries) {
  values_->put_u8(value_code::kObject);
  values_->put_vint(announced_);
}

IoResult<void> BinaryObjectSerializer::serialize_entry(std::string_view key,
                                                       const BorrowedValue& value) {
  // The key passes through the text path and so carries its own code byte and UTF-8 check. Each
  // half is counted only once it has been written.
  if (auto done = values_->serialize_text(key); !done) return done;
  ++written_;
  if (auto done = values_->serialize_value(value); !done) return done;
  ++written_;
  return {};
}

IoResult<void> BinaryObjectSerializer::end() {
  if (written_ != announced_) {
    return std::unexpected(unexpected_entry_count_error(announced_, written_));
  }
  return {};
}

IoResult<void> BinaryDocumentSerializer::serialize_field_value(Field field,
                                                               const BorrowedValue& value) {
  uint8_t id[4];
  common::store_le(field.field_id(), id);
  out_->insert(out_->end(), id, id + 4);
  // A fresh serializer for each value starts at depth 0 and carries the field's name into UTF-8
  // errors.
  BinaryValueSerializer values(*out_, schema_->entry(field).name());
  if (value.kind() == BorrowedValue::Kind::kLeaf) {
    // At the top level a pre-tokenized string keeps only its text.
    if (const auto* pre_tok = std::get_if<const PreTokenizedString*>(&value.leaf())) {
      return values.serialize_text((*pre_tok)->text);
    }
  }
  return values.serialize_value(value);
}

}  // namespace skelvan::document
