/*
 * Writes and reads the table that locates the sections of a composite file. Writing is one forward
 * pass: each begin records the current byte count as a start, and close appends those starts as
 * deltas, followed by the table's length. Reading works backwards from the last four bytes to the
 * table, sums the deltas into absolute starts and takes each end from the next start. Lookups then
 * slice the data by the resulting map.
 */
#include "skelvan/directory/composite_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::directory {

using common::VInt;

common::Write& CompositeWrite::begin_section(schema::Field field, uint64_t idx) {
  const FileAddr addr{field, idx};
  // The insert both tests and records the address. Without the check, two table entries would
  // share it and the map built by open would keep just the later one.
  SKELVAN_CHECK(
      begun_.insert(addr).second,
      fmt::format("composite section (field {}, index {}) begun twice", field.field_id(), idx));
  // If nothing is written before the next begin, both get the same start and the earlier section
  // is empty.
  offsets_.emplace_back(addr, writer_.written_bytes());
  return writer_;
}

IoResult<void> CompositeWrite::close() && {
  std::vector<uint8_t> table;
  VInt::serialize_into_vec(offsets_.size(), table);
  uint64_t previous_start = 0;
  for (const auto& [addr, start] : offsets_) {
    // Starts come from a growing byte count, so the difference cannot wrap. Starts 0 and 10 are
    // stored as 0 and 10, and a third start at 25 as 15.
    VInt::serialize_into_vec(start - previous_start, table);
    uint8_t field[4];
    common::store_le<uint32_t>(addr.field.field_id(), field);
    table.insert(table.end(), field, field + 4);
    VInt::serialize_into_vec(addr.idx, table);
    previous_start = start;
  }
  uint8_t table_len[4];
  common::store_le<uint32_t>(static_cast<uint32_t>(table.size()), table_len);
  if (auto done = writer_.write_all(table); !done) return done;
  if (auto done = writer_.write_all(table_len); !done) return done;
  return common::TerminatingWrite::terminate(std::move(writer_));
}

IoResult<CompositeFile> CompositeFile::open(const common::FileSlice& file) {
  const uint64_t n = file.len();
  if (n < 4) {
    return std::unexpected(IoError::unexpected_eof(
        fmt::format("Composite file corrupted: it is smaller than 4 bytes (len={}).", n)));
  }
  auto length_bytes = file.read_bytes_slice(n - 4, n);
  if (!length_bytes) return std::unexpected(length_bytes.error());
  const uint64_t table_len = common::load_le<uint32_t>(length_bytes->data());
  // The size check above keeps n - 4 from wrapping, and this one does the same for table_start.
  // With n = 5 and a stored length of 9, 9 > 1 is rejected.
  if (table_len > n - 4) {
    return std::unexpected(IoError::invalid_data(fmt::format(
        "Composite file corrupted: its table length {} exceeds the file (len={}).", table_len, n)));
  }
  const uint64_t table_start = n - 4 - table_len;
  auto table = file.read_bytes_slice(table_start, n - 4);
  if (!table) return std::unexpected(table.error());

  std::span<const uint8_t> cursor = table->as_slice();
  auto count = VInt::deserialize_u64(cursor);
  if (!count) return std::unexpected(count.error());
  // Every entry takes at least 6 bytes, so the table bounds what to reserve.
  std::vector<std::pair<FileAddr, uint64_t>> starts;
  starts.reserve(std::min<uint64_t>(*count, table_len / 6));
  uint64_t start = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    auto delta = VInt::deserialize_u64(cursor);
    if (!delta) return std::unexpected(delta.error());
    auto field = common::deserialize<uint32_t>(cursor);
    if (!field) return std::unexpected(field.error());
    auto idx = VInt::deserialize_u64(cursor);
    if (!idx) return std::unexpected(idx.error());
    // start never exceeds table_start, so the subtraction is exact, whereas start + *delta could
    // overflow on a damaged delta. Equality is allowed because an empty last section starts right
    // at the table.
    if (*delta > table_start - start) {
      return std::unexpected(IoError::invalid_data(fmt::format(
          "Composite file corrupted: a section starts past its table (at {}).", table_start)));
    }
    start += *delta;
    starts.emplace_back(FileAddr{schema::Field(*field), *idx}, start);
  }

  std::unordered_map<FileAddr, std::pair<uint64_t, uint64_t>, FileAddrHash> index;
  for (size_t i = 0; i < starts.size(); ++i) {
    // Starts 0 and 10 with the table at 10 give the ranges 0..10 and 10..10, the second one empty.
    const uint64_t end = i + 1 < starts.size() ? starts[i + 1].second : table_start;
    index.insert_or_assign(starts[i].first, std::pair{starts[i].second, end});
  }
  return CompositeFile(file.slice_to(table_start), std::move(index));
}

CompositeFile CompositeFile::empty() { return CompositeFile(common::FileSlice::empty(), {}); }

std::optional<common::FileSlice> CompositeFile::open_read_with_idx(schema::Field field,
                                                                   uint64_t idx) const {
  const auto it = offsets_index_.find(FileAddr{field, idx});
  if (it == offsets_index_.end()) return std::nullopt;
  return data_.slice(it->second.first, it->second.second);
}

}  // namespace skelvan::directory
