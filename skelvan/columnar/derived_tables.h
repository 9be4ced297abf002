// DerivedTables: tables computed from an immutable column on first use and
// kept beside it, so that work which depends only on the column (a facet
// dictionary grouped by child, the counts over every document) is done once
// per segment instead of once per search.
//
//   auto groups = column.derived_tables().get_or_build<FacetGroups>(
//       "facet groups /", [&] { return build_groups(column); });
//
// A table is found by its type and a key that names what it was built from
// besides the column (the prefixes of a facet count, say). A caller must
// build the same table for the same type and key: the first one kept is
// handed to every later caller. At most kMaxTables tables are kept; past
// that, tables are built for each caller and not kept, so that callers
// with ever new keys cannot grow a column's memory without bound.
//
// Thread-safe: any number of threads may ask at once. A table is built
// outside the lock, so two threads that ask for a missing table at once may
// both build it; the first one kept wins and both get that one.
#ifndef SKELVAN_COLUMNAR_DERIVED_TABLES_H_
#define SKELVAN_COLUMNAR_DERIVED_TABLES_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace skelvan::columnar {

class DerivedTables {
 public:
  static constexpr size_t kMaxTables = 16;

  // The table of type T kept under `key`, or `build()` kept under it.
  // `build` returns std::expected<std::shared_ptr<const T>, E>; its error is
  // returned and nothing is kept.
  template <class T, class Build>
  std::invoke_result_t<Build&> get_or_build(std::string_view key, Build&& build) {
    if (std::shared_ptr<const T> found = find<T>(key)) return found;
    std::invoke_result_t<Build&> built = build();
    if (!built) return built;
    return keep<T>(key, std::move(*built));
  }

  // The number of tables kept.
  size_t size() const {
    std::lock_guard lock(mutex_);
    return tables_.size();
  }

 private:
  struct Table {
    std::type_index type;
    std::string key;
    std::shared_ptr<const void> table;
  };

  template <class T>
  std::shared_ptr<const T> find(std::string_view key) {
    std::lock_guard lock(mutex_);
    for (const Table& table : tables_) {
      if (table.type == typeid(T) && table.key == key) {
        return std::static_pointer_cast<const T>(table.table);
      }
    }
    return nullptr;
  }

  // `table`, kept unless the room is used up; the one kept first when
  // another thread got there before.
  template <class T>
  std::shared_ptr<const T> keep(std::string_view key, std::shared_ptr<const T> table) {
    std::lock_guard lock(mutex_);
    for (const Table& kept : tables_) {
      if (kept.type == typeid(T) && kept.key == key) {
        return std::static_pointer_cast<const T>(kept.table);
      }
    }
    if (tables_.size() < kMaxTables) tables_.push_back(Table{typeid(T), std::string(key), table});
    return table;
  }

  mutable std::mutex mutex_;   // guards tables_
  std::vector<Table> tables_;  // by type and key, in the order built
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_DERIVED_TABLES_H_
