// IndexRecordOption: how much the postings of an indexed term record.
#ifndef SKELVAN_SCHEMA_INDEX_RECORD_OPTION_H_
#define SKELVAN_SCHEMA_INDEX_RECORD_OPTION_H_

#include <cstdint>
#include <string_view>

namespace skelvan::schema {

enum class IndexRecordOption : uint8_t {
  kBasic = 0,                  // the ids of the documents holding the term
  kWithFreqs = 1,              // and the term's frequency in each
  kWithFreqsAndPositions = 2,  // and the term's token positions
};

// "Basic", "WithFreqs", "WithFreqsAndPositions".
std::string_view debug_name(IndexRecordOption option);

// The name in the schema's JSON form: "basic", "freq", "position".
std::string_view json_name(IndexRecordOption option);

inline bool has_freqs(IndexRecordOption option) { return option != IndexRecordOption::kBasic; }
inline bool has_positions(IndexRecordOption option) {
  return option == IndexRecordOption::kWithFreqsAndPositions;
}

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_INDEX_RECORD_OPTION_H_
