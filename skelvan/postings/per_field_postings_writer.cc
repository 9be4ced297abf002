#include "skelvan/postings/per_field_postings_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/schema/field_type.h"

namespace skelvan::postings {
namespace {

uint32_t read_u32_be(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// A JSON key holds the field id, 'j' and the path id before the value's
// type code.
constexpr size_t kJsonPathIdEnd = schema::Term::kHeaderLen + 4;

// A term's field, path and first eight bytes as one number, in that order
// of weight: the entry's first 16 bytes (little-endian, see TermEntry).
static_assert(std::endian::native == std::endian::little);
static_assert(offsetof(TermEntry, order_prefix) == 0 && offsetof(TermEntry, ordered_path_id) == 8 &&
              offsetof(TermEntry, field) == 12);
unsigned __int128 order_key(const TermEntry& t) {
  unsigned __int128 key;
  std::memcpy(&key, &t, sizeof(key));
  return key;
}

// Terms by field, path and first eight bytes. One comparison of two wide
// numbers without a branch, inlined into the sort: a segment sorts hundreds
// of thousands of entries, and three compares that branch on data mispredict
// about once per call.
struct KeyOrderLess {
  bool operator()(const TermEntry& a, const TermEntry& b) const {
    return order_key(a) < order_key(b);
  }
};

bool same_order_key(const TermEntry& a, const TermEntry& b) {
  return a.field == b.field && a.ordered_path_id == b.ordered_path_id &&
         a.order_prefix == b.order_prefix;
}

// Terms equal in field, path and first eight bytes, by their bytes.
struct TermBytesLess {
  bool operator()(const TermEntry& a, const TermEntry& b) const {
    const size_t common = std::min(a.bytes.size(), b.bytes.size());
    const int order = common == 0 ? 0 : std::memcmp(a.bytes.data(), b.bytes.data(), common);
    return order != 0 ? order < 0 : a.bytes.size() < b.bytes.size();
  }
};

uint64_t prefix_of(std::span<const uint8_t> bytes) {
  uint64_t prefix = 0;
  const size_t n = std::min<size_t>(bytes.size(), 8);
  for (size_t i = 0; i < n; ++i) prefix |= uint64_t{bytes[i]} << (56 - 8 * i);
  return prefix;
}

// Every term of the term index, sorted by field, ordered path id, bytes.
// Fills `terms` (emptied first; its storage kept).
void sorted_terms(const IndexingContext& context, const schema::Schema& schema,
                  const std::vector<uint32_t>& unordered_to_ordered, std::vector<TermEntry>& terms) {
  std::vector<bool> is_json(schema.field_count());
  for (const auto& [field, entry] : schema.fields()) {
    is_json[field.field_id()] = entry.field_type().kind() == schema::FieldType::Kind::kJsonObject;
  }
  // Sorted where they are gathered: one array of the segment's terms, as
  // the serializers read them.
  terms.clear();
  // Kept storage grows with room to spare, so that a slightly larger segment
  // does not map it anew.
  const size_t count = context.term_index.len();
  if (terms.capacity() < count) terms.reserve(count + count / 4);
  for (const stacker::ArenaHashMap::Entry entry : context.term_index.iter()) {
    const std::span<const uint8_t> key = entry.key;
    SKELVAN_CHECK(key.size() >= schema::Term::kHeaderLen, "term index key without its header");
    const uint32_t field = read_u32_be(key.data());
    SKELVAN_CHECK(field < is_json.size(), "term index key of a field outside the schema");
    TermEntry term{.field = field,
                   .bytes = key.subspan(schema::Term::kHeaderLen),
                   .recorder_addr = entry.value_addr};
    if (is_json[field]) {
      SKELVAN_CHECK(key.size() > kJsonPathIdEnd, "JSON term index key without its path");
      const uint32_t path_id = read_u32_be(key.data() + schema::Term::kHeaderLen);
      SKELVAN_CHECK(path_id < unordered_to_ordered.size(), "JSON term of an unknown path");
      term = {.ordered_path_id = unordered_to_ordered[path_id],
              .field = field,
              .bytes = key.subspan(kJsonPathIdEnd),
              .recorder_addr = entry.value_addr};
    }
    term.order_prefix = prefix_of(term.bytes);
    terms.push_back(term);
  }
  // Keys are unique, so the order is total once the bytes decide ties. The
  // whole array is sorted on what its entries hold, and only the runs that
  // share a field, path and first eight bytes (dates, paths, long words of
  // one stem) by their bytes afterwards, each run's bytes read from the term
  // arena while the run is sorted rather than at any level of the whole sort.
  std::sort(terms.begin(), terms.end(), KeyOrderLess{});
  for (auto run = terms.begin(); run != terms.end();) {
    auto run_end = run + 1;
    while (run_end != terms.end() && same_order_key(*run, *run_end)) ++run_end;
    if (run_end - run > 1) std::sort(run, run_end, TermBytesLess{});
    run = run_end;
  }
}

}  // namespace

PerFieldPostingsWriter PerFieldPostingsWriter::for_schema(const schema::Schema& schema) {
  PerFieldPostingsWriter writers;
  writers.writers_.reserve(schema.field_count());
  for (const schema::FieldEntry& entry : schema.entries()) {
    writers.writers_.push_back(posting_writer_from_field_entry(entry));
  }
  return writers;
}

PostingsWriter& PerFieldPostingsWriter::get_for_field(schema::Field field) {
  SKELVAN_CHECK(field.field_id() < writers_.size(),
                "postings writer of a field outside the schema");
  return *writers_[field.field_id()];
}

const PostingsWriter& PerFieldPostingsWriter::get_for_field(schema::Field field) const {
  SKELVAN_CHECK(field.field_id() < writers_.size(),
                "postings writer of a field outside the schema");
  return *writers_[field.field_id()];
}

SkelvanResult<void> serialize_postings(const IndexingContext& context, const schema::Schema& schema,
                                       const PerFieldPostingsWriter& writers,
                                       const fieldnorm::FieldNormReaders& fieldnorms,
                                       OldToNew old_to_new, InvertedIndexSerializer& serializer) {
  const std::vector<std::string_view> ordered_paths =
      context.path_to_unordered_id.ordered_id_to_path();
  // The array is as long as the segment's term table (megabytes), and a
  // worker writes one segment after another: mapped anew for each, every
  // 4 KiB of it cost a page fault, which on a virtual machine is tens of
  // microseconds. The worker's thread keeps it for its next segment.
  thread_local std::vector<TermEntry> terms;
  sorted_terms(context, schema, context.path_to_unordered_id.unordered_id_to_ordered_id(), terms);
  BufferLender buffers;
  const std::span<const TermEntry> all(terms);
  for (size_t begin = 0; begin < all.size();) {
    const uint32_t field_id = all[begin].field;
    size_t end = begin;
    while (end < all.size() && all[end].field == field_id) ++end;
    const schema::Field field(field_id);

    auto reader = fieldnorms.field_reader(field);
    if (!reader) return std::unexpected(std::move(reader.error()));
    const PostingsWriter& writer = writers.get_for_field(field);
    auto field_serializer =
        serializer.new_field(field, writer.total_num_tokens(), std::move(*reader));
    if (!field_serializer) return std::unexpected(SkelvanError::io_error(field_serializer.error()));
    if (auto written = writer.serialize(all.subspan(begin, end - begin), ordered_paths, old_to_new,
                                        context, *field_serializer, buffers);
        !written) {
      return std::unexpected(SkelvanError::io_error(written.error()));
    }
    if (auto closed = std::move(*field_serializer).close(); !closed) {
      return std::unexpected(SkelvanError::io_error(closed.error()));
    }
    begin = end;
  }
  return {};
}

}  // namespace skelvan::postings
