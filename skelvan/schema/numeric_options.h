// The options records of numeric, bytes, IP-address and facet fields: plain
// flags, compared member by member.
#ifndef SKELVAN_SCHEMA_NUMERIC_OPTIONS_H_
#define SKELVAN_SCHEMA_NUMERIC_OPTIONS_H_

#include <string>

namespace skelvan::schema {

// Options of U64, I64, F64 and Bool fields. Field norms exist only when the
// field is also indexed.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;

  // NumericOptions { indexed: true, fieldnorms: false, fast: true, stored: true, coerce: false }.
  std::string debug_string() const;

  friend bool operator==(const NumericOptions&, const NumericOptions&) = default;
};

// Options of Bytes fields.
struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;

  std::string debug_string() const;

  friend bool operator==(const BytesOptions&, const BytesOptions&) = default;
};

// Options of IpAddr fields. Note the member order, fast first: it is the
// order of the record's JSON form, unlike NumericOptions.
struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;

  std::string debug_string() const;

  friend bool operator==(const IpAddrOptions&, const IpAddrOptions&) = default;
};

// Options of Facet fields. A facet field is always indexed and fast and never
// has field norms; only storing is a choice.
struct FacetOptions {
  bool stored = false;

  // FacetOptions { stored: true }.
  std::string debug_string() const;

  friend bool operator==(const FacetOptions&, const FacetOptions&) = default;
};

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_NUMERIC_OPTIONS_H_
