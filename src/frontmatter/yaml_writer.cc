#include "frontmatter/yaml_writer.h"

#include <fmt/format.h>
#include <yaml.h>

#include <array>
#include <optional>

#include "frontmatter/yaml_reader.h"

namespace velmo::frontmatter {
namespace {

// Words that YAML 1.1 readers take for booleans; Velmo's reader keeps them as
// text, but a tag written plain as one of them would change type elsewhere.
constexpr std::array<std::string_view, 16> kOtherBooleans = {"y",  "Y",   "yes", "Yes", "YES", "n",
                                                             "N",  "no",  "No",  "NO",  "on",  "On",
                                                             "ON", "off", "Off", "OFF"};

int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// Owns an emitter writing into a string.
class Emitter {
 public:
  explicit Emitter(std::string* out) {
    ok_ = yaml_emitter_initialize(&emitter_) != 0;
    if (!ok_) return;
    yaml_emitter_set_output(&emitter_, append_output, out);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);  // never fold a long tag
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
  ~Emitter() {
    if (ok_) yaml_emitter_delete(&emitter_);
  }
  // Emits `event`, which the emitter takes over.
  bool emit(yaml_event_t* event) { return ok_ && yaml_emitter_emit(&emitter_, event) != 0; }
  bool flush() { return ok_ && yaml_emitter_flush(&emitter_) != 0; }

 private:
  yaml_emitter_t emitter_{};
  bool ok_ = false;
};

// The emitter's rendering of `text` as a document holding one scalar.
std::optional<std::string> emit_scalar(std::string_view text, yaml_scalar_style_t style) {
  std::string out;
  Emitter emitter(&out);
  yaml_event_t event;
  if (!yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING) || !emitter.emit(&event)) {
    return std::nullopt;
  }
  if (!yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1) ||
      !emitter.emit(&event)) {
    return std::nullopt;
  }
  if (!yaml_scalar_event_initialize(&event, nullptr, nullptr,
                                    reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                    static_cast<int>(text.size()), 1, 1, style) ||
      !emitter.emit(&event)) {
    return std::nullopt;
  }
  if (!yaml_document_end_event_initialize(&event, 1) || !emitter.emit(&event)) return std::nullopt;
  if (!yaml_stream_end_event_initialize(&event) || !emitter.emit(&event)) return std::nullopt;
  if (!emitter.flush()) return std::nullopt;
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

// Whether `rendered`, as the value of a mapping key on one line, reads back
// as the text `text`.
bool reads_back(std::string_view rendered, std::string_view text) {
  if (rendered.find_first_of("\r\n") != std::string_view::npos) return false;
  std::optional<YamlNode> node = yaml_mapping("k: " + std::string(rendered));
  if (!node) return false;
  const YamlNode* value = node->find("k");
  return value != nullptr && is_text(*value) && value->text == text;
}

std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02X}", byte);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

bool is_other_boolean(std::string_view text) {
  for (std::string_view word : kOtherBooleans) {
    if (text == word) return true;
  }
  return false;
}

}  // namespace

std::string yaml_text_scalar(std::string_view text) {
  if (!is_other_boolean(text)) {
    if (auto any = emit_scalar(text, YAML_ANY_SCALAR_STYLE); any && reads_back(*any, text)) {
      return *any;
    }
  }
  if (auto quoted = emit_scalar(text, YAML_DOUBLE_QUOTED_SCALAR_STYLE);
      quoted && reads_back(*quoted, text)) {
    return *quoted;
  }
  return double_quoted(text);
}

}  // namespace velmo::frontmatter
