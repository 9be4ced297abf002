// Debug forms shared by the engine's error texts: quoted texts and numbers
// written the way every debug form of the engine writes them.
#ifndef SKELVAN_COMMON_DEBUG_TEXT_H_
#define SKELVAN_COMMON_DEBUG_TEXT_H_

#include <string>
#include <string_view>

namespace skelvan {

// Appends `text` in double quotes, with '"' and '\' escaped by a backslash,
// tab, carriage return, line feed and NUL as \t \r \n \0, other control
// characters as \u{hex}, and bytes that are not UTF-8 as \x followed by two
// hex digits. Example: a"b becomes "a\"b".
void append_debug_quoted(std::string& out, std::string_view text);

// The quoted form of `text`, as append_debug_quoted writes it.
std::string debug_quoted(std::string_view text);

// A double in its debug form: the shortest text that reads back to the same
// value, with ".0" added to whole numbers ("1.0", "-0.0", "1.5", "1e20"),
// and "inf", "-inf" or "NaN".
std::string debug_f64(double value);

}  // namespace skelvan

#endif  // SKELVAN_COMMON_DEBUG_TEXT_H_
