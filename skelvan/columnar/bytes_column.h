// BytesColumn and StrColumn: dictionary-encoded columns. Each value row
// holds a term ordinal, the position of the value in the column's sorted
// dictionary of distinct values.
#ifndef SKELVAN_COLUMNAR_BYTES_COLUMN_H_
#define SKELVAN_COLUMNAR_BYTES_COLUMN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/columnar/column.h"
#include "skelvan/columnar/derived_tables.h"
#include "skelvan/common/io_error.h"
#include "skelvan/sstable/dictionary.h"
#include "skelvan/sstable/sstable.h"

namespace skelvan::columnar {

using TermDictionary = sstable::Dictionary<sstable::VoidSSTable>;

// Immutable; copies share the dictionary, the ordinals and the tables
// derived from them.
class BytesColumn {
 public:
  BytesColumn(std::shared_ptr<const TermDictionary> dictionary, Column<uint64_t> term_ord_column)
      : dictionary_(std::move(dictionary)),
        term_ord_column_(std::move(term_ord_column)),
        derived_tables_(std::make_shared<DerivedTables>()) {}

  // The term ordinals of `doc`'s values, in value-row order; none for a
  // document without values.
  std::vector<uint64_t> term_ords(uint32_t doc) const {
    return term_ord_column_.values_for_doc(doc);
  }

  // Replaces `bytes` with the term of `ord`: true when there is one, false
  // when `ord` is not below the number of terms.
  IoResult<bool> ord_to_bytes(uint64_t ord, std::vector<uint8_t>& bytes) const {
    return dictionary_->ord_to_term(ord, bytes);
  }

  uint64_t num_terms() const { return dictionary_->num_terms(); }
  const TermDictionary& dictionary() const { return *dictionary_; }
  const Column<uint64_t>& ords() const { return term_ord_column_; }

  // Tables that readers compute from this column once and keep with it
  // (see DerivedTables); shared by every copy.
  DerivedTables& derived_tables() const { return *derived_tables_; }

 private:
  std::shared_ptr<const TermDictionary> dictionary_;  // the distinct values, ascending
  Column<uint64_t> term_ord_column_;                  // one ordinal per value row
  std::shared_ptr<DerivedTables> derived_tables_;     // built from the two above, kept
};

// A BytesColumn whose terms are UTF-8 text.
class StrColumn {
 public:
  explicit StrColumn(BytesColumn column) : column_(std::move(column)) {}

  // Replaces `text` with the term of `ord`: true when there is one, false
  // when `ord` is past the last term; a term that is not UTF-8 empties
  // `text` and fails with invalid data "Not valid utf-8".
  IoResult<bool> ord_to_str(uint64_t ord, std::string& text) const;

  std::vector<uint64_t> term_ords(uint32_t doc) const { return column_.term_ords(doc); }
  uint64_t num_terms() const { return column_.num_terms(); }
  const BytesColumn& bytes_column() const { return column_; }

 private:
  BytesColumn column_;  // the same column seen as bytes
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_BYTES_COLUMN_H_
