/*
 * Encodes 128-bit values and opens them again. Writing makes one pass to train the compressor and
 * a second to emit codes, with the row count and codec byte written in between; addresses go the
 * same way through an adapter that converts them one at a time. Both open functions share one
 * header parser and differ only in the column type they wrap around the decompressor.
 */
#include "skelvan/columnar/u128_based_column_values.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "skelvan/columnar/compact_space_compressor.h"
#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/vint.h"

namespace skelvan::columnar {

namespace {

// The addresses of an Iterable<Ipv6Address> as their u128 images.
class AddressImages final : public Iterable<uint128> {
 public:
  explicit AddressImages(const Iterable<Ipv6Address>& addresses) : addresses_(addresses) {}

  std::unique_ptr<ValueIter<uint128>> boxed_iter() const override {
    return std::make_unique<Iter>(addresses_.boxed_iter());
  }

 private:
  class Iter final : public ValueIter<uint128> {
   public:
    explicit Iter(std::unique_ptr<ValueIter<Ipv6Address>> inner) : inner_(std::move(inner)) {}
    std::optional<uint128> next() override {
      std::optional<Ipv6Address> address = inner_->next();
      if (!address) return std::nullopt;
      return MonotonicallyMappableToU128<Ipv6Address>::to_u128(*address);
    }

   private:
    std::unique_ptr<ValueIter<Ipv6Address>> inner_;  // the addresses
  };

  // Must outlive this object, which serves a single serialize call.
  const Iterable<Ipv6Address>& addresses_;  // borrowed
};

// Reads the header and opens what follows it.
IoResult<CompactSpaceDecompressor> open_decompressor(ownedbytes::OwnedBytes bytes) {
  // The cursor moves over a view while `bytes` stays whole, so the header's length can be worked
  // out at the end.
  std::span<const uint8_t> cursor = bytes.as_slice();
  if (auto rows = common::VInt::deserialize_u64(cursor); !rows)
    return std::unexpected(rows.error());
  auto codec = common::deserialize<uint8_t>(cursor);
  if (!codec) return std::unexpected(codec.error());
  if (*codec != kCompactSpaceCodecByte) {
    return std::unexpected(
        IoError::invalid_data(fmt::format("Unknown 128-bit codec type: {}", *codec)));
  }
  // Drops what the cursor consumed: a one-byte row count and the codec byte make 2, and the body
  // starts there.
  bytes.advance(bytes.len() - cursor.size());
  return CompactSpaceDecompressor::open(std::move(bytes));
}

}  // namespace

IoResult<void> serialize_column_values_u128(const Iterable<uint128>& values,
                                            common::Write& writer) {
  std::unique_ptr<ValueIter<uint128>> training = values.boxed_iter();
  auto compressor = CompactSpaceCompressor::train_from(*training);
  if (!compressor) return std::unexpected(compressor.error());
  // The count is known only after training, so the header cannot be written earlier. A training
  // failure therefore leaves the writer untouched.
  if (auto done = common::VInt::serialize(compressor->num_rows(), writer); !done) return done;
  if (auto done = writer.write_all({&kCompactSpaceCodecByte, 1}); !done) return done;
  // The training iterator is used up, hence a fresh one. `values` must yield the same sequence
  // again, since the compressor was built from the first pass.
  std::unique_ptr<ValueIter<uint128>> writing = values.boxed_iter();
  return compressor->compress_into(*writing, writer);
}

IoResult<void> serialize_column_values_u128(const Iterable<Ipv6Address>& values,
                                            common::Write& writer) {
  // The adapter is an Iterable<uint128>, so this picks the other overload and does not recurse.
  // The temporary lives until the call returns.
  return serialize_column_values_u128(AddressImages(values), writer);
}

IoResult<std::shared_ptr<const ColumnValues<Ipv6Address>>> open_u128_mapped(
    ownedbytes::OwnedBytes bytes) {
  auto decompressor = open_decompressor(std::move(bytes));
  if (!decompressor) return std::unexpected(decompressor.error());
  return std::make_shared<const Ipv6AddressColumn>(std::move(*decompressor));
}

IoResult<std::shared_ptr<const ColumnValues<uint64_t>>> open_u128_as_compact_u64(
    ownedbytes::OwnedBytes bytes) {
  auto decompressor = open_decompressor(std::move(bytes));
  if (!decompressor) return std::unexpected(decompressor.error());
  return std::make_shared<const CompactSpaceU64Accessor>(std::move(*decompressor));
}

}  // namespace skelvan::columnar
