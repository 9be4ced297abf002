/*
 * Collects one byte per document for each field with norms and hands the buffers to a serializer.
 * Slots are indexed by field id, and an empty slot marks a field to skip. A buffer's size is also
 * the lowest document it still accepts, so record fills gaps only up to its own document and
 * pad_to must supply the trailing ones before serialize.
 */
#include "skelvan/fieldnorm/field_norms_writer.h"

#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::fieldnorm {

std::vector<schema::Field> FieldNormsWriter::fields_with_fieldnorm(const schema::Schema& schema) {
  std::vector<schema::Field> fields;
  for (const auto& [field, entry] : schema.fields()) {
    if (entry.is_indexed() && entry.has_fieldnorms()) fields.push_back(field);
  }
  return fields;
}

FieldNormsWriter FieldNormsWriter::for_schema(const schema::Schema& schema) {
  std::vector<std::optional<std::vector<uint8_t>>> buffers(schema.field_count());
  for (const schema::Field field : fields_with_fieldnorm(schema)) {
    // The buffer exists even if nothing is ever recorded, so the field still gets padding and a
    // section.
    auto& buffer = buffers[field.field_id()].emplace();
    buffer.reserve(kInitialCapacity);
  }
  return FieldNormsWriter(std::move(buffers));
}

void FieldNormsWriter::record(uint32_t doc, schema::Field field, uint32_t token_count) {
  if (field.field_id() >= buffers_.size()) return;
  auto& buffer = buffers_[field.field_id()];
  if (!buffer) return;
  // A buffer already past `doc` means this document was recorded before (or
  // a later one was): its byte cannot be replaced without losing the other.
  SKELVAN_CHECK(buffer->size() <= doc, "Cannot register a given fieldnorm twice");
  // With one id held and doc 3, this adds zeros for documents 1 and 2, and the push lands at index
  // 3.
  buffer->resize(doc, 0);
  buffer->push_back(token_count_to_id(token_count));
}

void FieldNormsWriter::pad_to(uint32_t max_doc) {
  for (auto& buffer : buffers_) {
    // The size test matters because resize would cut a longer buffer short.
    if (buffer && buffer->size() < max_doc) buffer->resize(max_doc, 0);
  }
}

IoResult<void> FieldNormsWriter::serialize(
    FieldNormsSerializer serializer,
    std::optional<std::span<const uint32_t>> new_doc_to_old) const {
  std::vector<uint8_t> remapped;  // reused from field to field
  for (uint32_t field_id = 0; field_id < buffers_.size(); ++field_id) {
    const auto& buffer = buffers_[field_id];
    if (!buffer) continue;
    std::span<const uint8_t> ids = *buffer;
    if (new_doc_to_old) {
      remapped.clear();
      remapped.reserve(new_doc_to_old->size());
      // Ids {3, 0, 42} with the mapping {2, 1, 0} become {42, 0, 3}.
      for (const uint32_t old_doc : *new_doc_to_old) {
        SKELVAN_CHECK(old_doc < buffer->size(), "field norms remapped past their padding");
        remapped.push_back((*buffer)[old_doc]);
      }
      ids = remapped;
    }
    if (auto written = serializer.serialize_field(schema::Field(field_id), ids); !written) {
      return written;
    }
  }
  return std::move(serializer).close();
}

size_t FieldNormsWriter::mem_usage() const {
  size_t bytes = 0;
  for (const auto& buffer : buffers_) {
    if (buffer) bytes += buffer->capacity();
  }
  return bytes;
}

std::optional<std::span<const uint8_t>> FieldNormsWriter::ids(schema::Field field) const {
  if (field.field_id() >= buffers_.size() || !buffers_[field.field_id()]) return std::nullopt;
  // The view points into the buffer, so a later record or pad_to that reallocates it leaves the
  // view dangling.
  return std::span<const uint8_t>(*buffers_[field.field_id()]);
}

}  // namespace skelvan::fieldnorm
