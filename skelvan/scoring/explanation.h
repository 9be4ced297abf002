// Explanation: the tree that tells how one score came about. Every node has a
// value and a description; children (details) and free texts (context) are
// appended in order. The engine builds these for callers of `explain` and
// never prints them itself.
#ifndef SKELVAN_SCORING_EXPLANATION_H_
#define SKELVAN_SCORING_EXPLANATION_H_

#include <span>
#include <string>
#include <vector>

#include "skelvan/scoring/score.h"

namespace skelvan::scoring {

class Explanation {
 public:
  // A node without details or context.
  Explanation(std::string description, Score value)
      : value_(value), description_(std::move(description)) {}

  Score value() const { return value_; }
  const std::string& description() const { return description_; }
  // The children in the order they were added; empty until the first one.
  std::span<const Explanation> details() const { return details_; }
  // The context texts in the order they were added; empty until the first.
  std::span<const std::string> context() const { return context_; }

  // Appends a child.
  void add_detail(Explanation child) { details_.push_back(std::move(child)); }
  // Appends a named constant: a child described by `name` with `value`.
  void add_const(std::string name, Score value) { details_.emplace_back(std::move(name), value); }
  // Appends a context text.
  void add_context(std::string text) { context_.push_back(std::move(text)); }

  // An indented rendering, one node a line as "{value} = {description}",
  // children two spaces deeper, context lines after their node prefixed
  // "# " (for logs and tests).
  std::string to_pretty_string() const;

 private:
  void render(int depth, std::string& out) const;

  Score value_;                       // the score this node explains
  std::string description_;           // what the value is
  std::vector<Explanation> details_;  // the values it was made from, in order
  std::vector<std::string> context_;  // free remarks, in order
};

}  // namespace skelvan::scoring

#endif  // SKELVAN_SCORING_EXPLANATION_H_
