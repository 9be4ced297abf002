#include "search/fold.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>

#include "skelvan/tokenizer/ascii_folding_filter.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/unicode.h"

namespace velmo::search {
namespace {

using skelvan::tokenizer::decode_utf8;

// ICU owns its normaliser for the life of the process; failing to load it
// means the ICU data is missing, which no caller can mend.
const icu::Normalizer2& nfc() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
      std::fprintf(stderr, "ICU NFC data unavailable: %s\n", u_errorName(status));
      std::abort();
    }
    return normalizer;
  }();
  return *instance;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Appends the characters of `text` that are not marks.
void append_without_marks(std::string_view text, std::string& out) {
  for (size_t at = 0; at < text.size();) {
    char32_t c;
    const size_t width = decode_utf8(text, at, c);
    if (!is_combining_mark(c)) out.append(text.data() + at, width);
    at += width;
  }
}

}  // namespace

bool is_combining_mark(char32_t c) {
  if (c > 0x10FFFF) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

std::string compose(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (nfc().isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  status = U_ZERO_ERROR;
  nfc().normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

void append_composed_without_marks(std::string_view text, std::string& out, std::string& scratch) {
  if (is_ascii(text)) {
    out.append(text);
    return;
  }
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (nfc().isNormalizedUTF8(piece, status) && U_SUCCESS(status)) {
    append_without_marks(text, out);
    return;
  }
  scratch.clear();
  icu::StringByteSink<std::string> sink(&scratch);
  status = U_ZERO_ERROR;
  nfc().normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) {
    out.append(text);
    return;
  }
  append_without_marks(scratch, out);
}

std::string fold(std::string_view text) {
  std::string folded;
  std::string scratch;
  append_composed_without_marks(text, folded, scratch);
  // The raw tokenizer gives the whole text as one token; these are the two
  // filters it then passes, in their order.
  skelvan::tokenizer::LowerCaseRewrite::apply(folded, scratch);
  skelvan::tokenizer::AsciiFoldingRewrite::apply(folded, scratch);
  return folded;
}

}  // namespace velmo::search
