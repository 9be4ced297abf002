// scorer_ref: the scorer behind a member of a joining scorer, whether the
// member is held boxed (std::unique_ptr<Scorer>) or as a concrete value (a
// term scorer, so that its calls are not virtual).
#ifndef SKELVAN_QUERY_SCORER_REF_H_
#define SKELVAN_QUERY_SCORER_REF_H_

#include <memory>

namespace skelvan::query {

template <class T>
T& scorer_ref(T& scorer) {
  return scorer;
}
template <class T>
T& scorer_ref(std::unique_ptr<T>& scorer) {
  return *scorer;
}
template <class T>
const T& scorer_ref(const T& scorer) {
  return scorer;
}
template <class T>
const T& scorer_ref(const std::unique_ptr<T>& scorer) {
  return *scorer;
}

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_SCORER_REF_H_
