#include "frontmatter/yaml_reader.h"

#include <yaml.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmo::frontmatter {
namespace {

// Owns one parser event and frees it.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() {
    if (filled_) yaml_event_delete(&event_);
  }
  // Takes the next event from `parser`; false on a parse error.
  bool next(yaml_parser_t* parser) {
    if (filled_) yaml_event_delete(&event_);
    filled_ = yaml_parser_parse(parser, &event_) != 0;
    return filled_;
  }
  const yaml_event_t& get() const { return event_; }

 private:
  yaml_event_t event_{};
  bool filled_ = false;
};

// Owns a parser reading a borrowed text.
class Parser {
 public:
  explicit Parser(std::string_view text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (!ok_) return;
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    // The parser insists on a non-null input, even for the empty text.
    static constexpr unsigned char kEmpty[1] = {0};
    const auto* input = text.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(text.data());
    yaml_parser_set_input_string(&parser_, input, text.size());
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool ok_ = false;
};

std::string text_of(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

ScalarStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kSingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kDoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::kLiteral;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::kFolded;
    default:
      return ScalarStyle::kPlain;
  }
}

// Node count and nesting height of a tree; the height of a scalar is 0.
struct Extent {
  size_t nodes = 0;
  size_t height = 0;
};

Extent extent_of(const YamlNode& node) {
  Extent e{1, 0};
  size_t child_height = 0;
  bool has_children = false;
  const auto add = [&](const YamlNode& child) {
    const Extent c = extent_of(child);
    e.nodes += c.nodes;
    child_height = std::max(child_height, c.height);
    has_children = true;
  };
  for (const YamlNode& item : node.items) add(item);
  for (const YamlEntry& entry : node.entries) {
    add(entry.key);
    add(entry.value);
  }
  e.height = node.is_scalar() ? 0 : 1 + (has_children ? child_height : 0);
  return e;
}

// Builds the tree from parser events, one open collection per frame.
class Builder {
 public:
  Builder(RepeatedKeys repeated) : repeated_(repeated) {}

  std::optional<YamlNode> run(yaml_parser_t* parser) {
    Event event;
    while (true) {
      if (!event.next(parser)) return std::nullopt;
      ++events_;
      const yaml_event_t& e = event.get();
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          if (!root_) return YamlNode::scalar("");
          return std::move(root_);
        case YAML_DOCUMENT_START_EVENT:
          if (++documents_ > 1) return std::nullopt;
          break;
        case YAML_SCALAR_EVENT: {
          YamlNode node = YamlNode::scalar(
              std::string(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length),
              style_of(e.data.scalar.style));
          node.tag = text_of(e.data.scalar.tag);
          if (!complete(std::move(node), text_of(e.data.scalar.anchor))) return std::nullopt;
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (stack_.size() >= kMaxYamlDepth) return std::nullopt;
          const bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
          Frame frame;
          frame.node = sequence ? YamlNode::sequence() : YamlNode::mapping();
          frame.node.tag = text_of(sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag);
          frame.anchor =
              text_of(sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
          stack_.push_back(std::move(frame));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Frame frame = std::move(stack_.back());
          stack_.pop_back();
          if (repeated_ == RepeatedKeys::kReject && frame.node.is_mapping() &&
              has_repeated_key(frame.node)) {
            return std::nullopt;
          }
          if (!complete(std::move(frame.node), frame.anchor)) return std::nullopt;
          break;
        }
        case YAML_ALIAS_EVENT:
          if (!expand_alias(text_of(e.data.alias.anchor))) return std::nullopt;
          break;
        default:
          break;
      }
    }
  }

 private:
  struct Frame {
    YamlNode node;
    bool awaiting_value = false;  // a mapping's last entry has its key only
    std::string anchor;
  };
  struct Anchored {
    YamlNode node;
    Extent extent;
  };

  // A finished node: remember it under its anchor, then place it.
  bool complete(YamlNode node, const std::string& anchor) {
    if (!anchor.empty()) {
      Extent extent = extent_of(node);
      anchors_.insert_or_assign(anchor, Anchored{node, extent});
    }
    place(std::move(node));
    return true;
  }

  // An alias is a copy of its anchored node, refused when the copies made so
  // far would pass the expansion budget or the copy would nest too deep.
  bool expand_alias(const std::string& name) {
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return false;
    const Extent& extent = it->second.extent;
    expanded_ += extent.nodes;
    if (expanded_ > kAliasExpansionFactor * events_ + kAliasSlack) return false;
    if (stack_.size() + extent.height > kMaxYamlDepth) return false;
    place(it->second.node);
    return true;
  }

  void place(YamlNode node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& top = stack_.back();
    if (top.node.is_sequence()) {
      top.node.items.push_back(std::move(node));
    } else if (!top.awaiting_value) {
      // The entry is made once, in place, and its value moved in later.
      top.node.entries.push_back(YamlEntry{std::move(node), YamlNode{}});
      top.awaiting_value = true;
    } else {
      top.node.entries.back().value = std::move(node);
      top.awaiting_value = false;
    }
  }

  RepeatedKeys repeated_;
  std::vector<Frame> stack_;                           // open collections, outermost first
  std::unordered_map<std::string, Anchored> anchors_;  // anchored nodes by name
  std::optional<YamlNode> root_;                       // the document's value once complete
  size_t events_ = 0;                                  // parser events seen
  size_t expanded_ = 0;                                // nodes copied for aliases
  int documents_ = 0;                                  // documents started
};

}  // namespace

std::optional<YamlNode> read_yaml(std::string_view text, RepeatedKeys repeated) {
  Parser parser(text);
  if (!parser.ok()) return std::nullopt;
  return Builder(repeated).run(parser.get());
}

std::optional<YamlNode> yaml_mapping(std::string_view text) {
  std::optional<YamlNode> node = read_yaml(text, RepeatedKeys::kReject);
  if (!node) return std::nullopt;
  if (node->is_mapping()) return node;
  if (is_null(*node)) return YamlNode::mapping();
  return std::nullopt;
}

}  // namespace velmo::frontmatter
