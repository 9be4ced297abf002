// ManagedStates: the app-wide values that commands and hooks reach by type
// (AppState, the update state, the shortcut states, ...). Each type is
// managed once, when the program starts or in its setup step, and lives
// until the program ends.
//
//   states.manage<AppState>();                 // start-up
//   AppState& app = call.state<AppState>();    // a command, any thread
#ifndef VELMO_RUNTIME_MANAGED_STATES_H_
#define VELMO_RUNTIME_MANAGED_STATES_H_

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <utility>

namespace velmo::runtime {

class ManagedStates {
 public:
  // Creates the one value of T from `args`. Managing a type twice is a
  // fault of the program and stops it.
  template <class T, class... Args>
  T& manage(Args&&... args) {
    auto value = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *value;
    std::unique_lock lock(mu_);
    if (!values_.emplace(std::type_index(typeid(T)), std::move(value)).second) {
      fail("a state type was managed twice", typeid(T).name());
    }
    return ref;
  }

  // The value of T, or null when none is managed.
  template <class T>
  T* find() const {
    std::shared_lock lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The value of T. Asking for a type nobody manages is a fault of the
  // program and stops it.
  template <class T>
  T& get() const {
    T* value = find<T>();
    if (value == nullptr) fail("no state of this type is managed", typeid(T).name());
    return *value;
  }

 private:
  [[noreturn]] static void fail(const char* what, const char* type) {
    std::fprintf(stderr, "ManagedStates: %s: %s\n", what, type);
    std::abort();
  }

  mutable std::shared_mutex mu_;  // guards values_
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velmo::runtime

#endif  // VELMO_RUNTIME_MANAGED_STATES_H_
