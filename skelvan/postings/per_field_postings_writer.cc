#include "skelvan/postings/per_field_postings_writer.h"

#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/postings/term_entry_sort.h"
#include "skelvan/schema/field_type.h"
#include "skelvan/stacker/huge_page_memory.h"

namespace skelvan::postings {
namespace {

uint32_t read_u32_be(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// A JSON key holds the field id, 'j' and the path id before the value's
// type code.
constexpr size_t kJsonPathIdEnd = schema::Term::kHeaderLen + 4;

// Storage of a segment's term entries: a request of a huge page or more is
// mapped in huge pages of its own and unmapped when freed, smaller ones come
// from operator new. The entries are needed only while a segment's postings
// are written, and a segment's are some 5 MB: kept from segment to segment
// (a thread's vector reused), they stayed resident on every indexing worker
// through the whole scan, 16 MB of three workers' memory for a moment of
// each segment. Huge pages make the fresh storage a few page faults instead
// of one per 4 KiB; the thread's spare huge pages are not used, since they
// would keep it resident again.
template <class T>
struct TermEntryAllocator {
  using value_type = T;

  TermEntryAllocator() = default;
  template <class U>
  TermEntryAllocator(const TermEntryAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < stacker::kHugePageSize) return std::allocator<T>().allocate(n);
    void* data = stacker::map_huge_pages(mapped(bytes));
    if (data == nullptr) throw std::bad_alloc();
    return static_cast<T*>(data);
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < stacker::kHugePageSize) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    stacker::unmap_huge_pages(p, mapped(bytes));
  }

  template <class U>
  bool operator==(const TermEntryAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static size_t mapped(size_t bytes) {
    return (bytes + stacker::kHugePageSize - 1) / stacker::kHugePageSize * stacker::kHugePageSize;
  }
};

using TermEntries = std::vector<TermEntry, TermEntryAllocator<TermEntry>>;

// Every term of the term index, sorted by field, ordered path id, bytes.
// Fills `terms`. REQUIRES: `terms` is empty.
void sorted_terms(const IndexingContext& context, const schema::Schema& schema,
                  const std::vector<uint32_t>& unordered_to_ordered, TermEntries& terms) {
  // Bytes rather than bits: one is read for every term.
  std::vector<uint8_t> is_json(schema.field_count());
  for (const auto& [field, entry] : schema.fields()) {
    is_json[field.field_id()] = entry.field_type().kind() == schema::FieldType::Kind::kJsonObject;
  }
  // Sorted where they are gathered: one array of the segment's terms, as
  // the serializers read them.
  // Written in place rather than pushed: a push_back's capacity check and
  // size update for each term cost as much as the entry itself.
  terms.resize(context.term_index.len());
  TermEntry* next = terms.data();
  const TermEntry* const end = next + terms.size();
  context.term_index.for_each_entry([&](const stacker::ArenaHashMap::Entry& entry) {
    SKELVAN_CHECK(next != end, "term index with more entries than its length");
    const std::span<const uint8_t> key = entry.key;
    SKELVAN_CHECK(key.size() >= schema::Term::kHeaderLen, "term index key without its header");
    const uint32_t field = read_u32_be(key.data());
    SKELVAN_CHECK(field < is_json.size(), "term index key of a field outside the schema");
    size_t bytes_start = schema::Term::kHeaderLen;
    uint32_t ordered_path_id = 0;
    if (is_json[field]) {
      SKELVAN_CHECK(key.size() > kJsonPathIdEnd, "JSON term index key without its path");
      const uint32_t path_id = read_u32_be(key.data() + schema::Term::kHeaderLen);
      SKELVAN_CHECK(path_id < unordered_to_ordered.size(), "JSON term of an unknown path");
      bytes_start = kJsonPathIdEnd;
      ordered_path_id = unordered_to_ordered[path_id];
    }
    *next++ = {.order_prefix = term_order_prefix(key, bytes_start),
               .ordered_path_id = ordered_path_id,
               .field = field,
               .bytes_data = key.data() + bytes_start,
               .bytes_len = static_cast<uint32_t>(key.size() - bytes_start),
               .recorder_addr = entry.value_addr};
  });
  SKELVAN_CHECK(next == end, "term index with fewer entries than its length");
  sort_term_entries(terms);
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
  // As long as the segment's term table (megabytes): given back once the
  // postings are written (see TermEntryAllocator).
  TermEntries terms;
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
