#include "frontmatter/tags.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "error/diagnostics.h"
#include "frontmatter/unicode_space.h"

namespace velmo::frontmatter {
namespace {

std::string_view without_leading_hashes(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  return text;
}

// The composition normaliser; its data is built into the ICU library, so a
// failure here means a broken installation.
const icu::Normalizer2& nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) {
    diag("frontmatter", std::string("ICU normalisation data unavailable: ") + u_errorName(status));
    std::abort();
  }
  return *normalizer;
}

// `text` with every run of white space turned into one space and the ends
// trimmed.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  size_t i = 0;
  bool pending_space = false;
  while (i < text.size()) {
    if (size_t n = white_space_at(text, i)) {
      pending_space = !out.empty();
      i += n;
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

std::string normalize_tag(std::string_view tag) {
  const std::string_view core = trim(without_leading_hashes(trim(tag)));
  // Most tags are ASCII, which composition leaves alone and whose lower
  // case is ASCII's own: no round trip through ICU's UTF-16 (some 7,000
  // instructions a note of a scan, each tag normalised three times).
  if (std::ranges::all_of(core, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(core);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(core.data(), static_cast<int32_t>(core.size())));
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString composed = nfc().normalize(source, status);
  if (U_FAILURE(status)) composed = source;
  composed.toLower(icu::Locale::getRoot());
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::vector<std::string> clean_tags(std::span<const std::string> requested) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& tag : requested) {
    const std::string collapsed = collapse_white_space(tag);
    const std::string_view cleaned = trim(without_leading_hashes(collapsed));
    if (cleaned.empty()) continue;
    if (!seen.insert(normalize_tag(cleaned)).second) continue;
    kept.emplace_back(cleaned);
  }
  return kept;
}

}  // namespace velmo::frontmatter
