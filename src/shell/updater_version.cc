/*
 * Turns version texts into number triples and compares them. parse_version() trims and cuts the
 * text, then passes each piece to number(); is_newer() parses both texts and looks at the raw
 * texts again only when the triples are equal.
 */
#include "shell/updater_version.h"

#include <array>
#include <charconv>

namespace velmo::shell::updater {
namespace {

constexpr std::string_view kBlanks = " \t\n\r\f\v";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  // Must come before the subtraction below, which needs a first and a last non-blank character.
  // For "  1.2\n" these are at 2 and 4, giving length 3.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// One piece of a triple: one or more decimal digits that fit 64 bits.
std::optional<std::uint64_t> number(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The digits are already checked, so an error here means the value does not fit.
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<VersionTriple> parse_version(std::string_view text) {
  text = trimmed(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  // Cut before splitting, so the dot in "1.2.3-beta.2" does not count as a separator.
  text = text.substr(0, text.find_first_of("-+"));
  std::array<std::uint64_t, 3> fields{};
  std::optional<std::string_view> rest = text;  // none once the last piece is taken
  for (std::uint64_t& field : fields) {
    if (!rest) return std::nullopt;
    const auto dot = rest->find('.');
    auto value = number(rest->substr(0, dot));
    if (!value) return std::nullopt;
    field = *value;
    // None and empty differ: "1.2" has no third piece, while "1.2." has an empty one, which
    // number() rejects.
    rest = dot == std::string_view::npos ? std::nullopt : std::optional(rest->substr(dot + 1));
  }
  return VersionTriple{fields[0], fields[1], fields[2]};
}

bool is_newer(std::string_view candidate, std::string_view running) {
  const auto ours = parse_version(running);
  const auto theirs = parse_version(candidate);
  if (!ours || !theirs) return false;
  if (*theirs != *ours) return *theirs > *ours;
  return running.contains('-') && !candidate.contains('-');
}

}  // namespace velmo::shell::updater
