// TermDictionaryBuilder: writes one field's term dictionary, term by term in
// increasing byte order.
//
// Section layout, front to back (the reader is TermDictionary):
//   fst              the transducer from term bytes to term ordinal
//   term-info store  see term_info_store.h
//   store length     u64 LE, the store's byte length
//   version          u32 LE, 1
//   dictionary type  u32 LE, 1; appended by the field's serializer with
//                    write_dictionary_type() once the builder has finished
#ifndef SKELVAN_TERMDICT_TERM_DICTIONARY_BUILDER_H_
#define SKELVAN_TERMDICT_TERM_DICTIONARY_BUILDER_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/counting_writer.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/fst/builder.h"
#include "skelvan/fst/error.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/termdict/term_info.h"
#include "skelvan/termdict/term_info_store.h"

namespace skelvan::termdict {

// The format version written before the dictionary type.
inline constexpr uint32_t kTermDictionaryVersion = 1;
// The dictionary type closing every section: the transducer-based form.
inline constexpr uint32_t kTermDictionaryType = 1;

// Writes the dictionary-type word that closes a field's section.
inline IoResult<void> write_dictionary_type(common::Write& writer) {
  return common::serialize<uint32_t>(kTermDictionaryType, writer);
}

// A transducer error as the I/O error the builder reports: the writer's own
// error as it was, a refused key as kind other with the transducer's text.
inline IoError fst_build_error(const fst::Error& error) {
  if (error.kind() == fst::Error::Kind::kIo) return error.io();
  return IoError::other(error.message());
}

// W is the writer of the field's section, held as the transducer builder
// holds its writer (by value, std::unique_ptr, or plain pointer).
template <class W>
class TermDictionaryBuilder {
 public:
  // Starts the transducer (its header is written at once) and an empty
  // store; the first key gets ordinal 0.
  static IoResult<TermDictionaryBuilder> create(W writer) {
    auto fst_builder = fst::MapBuilder<W>::create(std::move(writer));
    if (!fst_builder) return std::unexpected(fst_build_error(fst_builder.error()));
    return TermDictionaryBuilder(std::move(*fst_builder));
  }

  // Adds the next term with the next ordinal. A key not above the previous
  // one is refused (kind other, naming the keys) and changes nothing.
  // REQUIRES: insert_key and insert_value alternate, key first (checked).
  IoResult<void> insert_key(std::span<const uint8_t> key) {
    SKELVAN_CHECK(!awaiting_value_, "term dictionary: insert_key called twice without a value");
    if (auto r = fst_builder_.insert(key, term_ord_); !r) {
      return std::unexpected(fst_build_error(r.error()));
    }
    term_ord_ += 1;
    awaiting_value_ = true;
    return {};
  }
  IoResult<void> insert_key(std::string_view key) { return insert_key(common::as_byte_span(key)); }

  // Records the info of the key just inserted.
  // REQUIRES: follows a successful insert_key (checked).
  void insert_value(const TermInfo& info) {
    SKELVAN_CHECK(awaiting_value_, "term dictionary: insert_value without a key");
    store_writer_.write_term_info(info);
    awaiting_value_ = false;
  }

  // Writes the transducer's trailer (and flushes), the store, its length and
  // the version, and gives the writer back for the dictionary-type word.
  // REQUIRES: the last key has its value (checked).
  IoResult<W> finish() && {
    SKELVAN_CHECK(!awaiting_value_, "term dictionary: finished before the last key's value");
    auto writer = std::move(fst_builder_).into_inner();
    if (!writer) return std::unexpected(fst_build_error(writer.error()));
    common::Write& out = common::writer_internal::Holder<W>::get(*writer);
    common::CountingWriter<common::Write*> counter(&out);
    if (auto r = store_writer_.serialize(counter); !r) return std::unexpected(r.error());
    if (auto r = common::serialize<uint64_t>(counter.written_bytes(), out); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = common::serialize<uint32_t>(kTermDictionaryVersion, out); !r) {
      return std::unexpected(r.error());
    }
    return std::move(*writer);
  }

  // The number of keys inserted.
  uint64_t num_terms() const { return term_ord_; }

 private:
  explicit TermDictionaryBuilder(fst::MapBuilder<W> fst_builder)
      : fst_builder_(std::move(fst_builder)) {}

  fst::MapBuilder<W> fst_builder_;
  TermInfoStoreWriter store_writer_;
  uint64_t term_ord_ = 0;        // the ordinal of the next key
  bool awaiting_value_ = false;  // a key was inserted and its value not yet
};

}  // namespace skelvan::termdict

#endif  // SKELVAN_TERMDICT_TERM_DICTIONARY_BUILDER_H_
