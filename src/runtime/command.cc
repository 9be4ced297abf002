/*
 * Turns a command's argument text into a checked JSON object, hands typed values out of it, and
 * sees that the command is answered at most once. The object from parse_command_args goes into a
 * CommandCall, whose readers look their key up through find() and word their refusals through
 * missing() or refuse(). Refusals and app errors alike end as JSON text inside a CommandFailure. A
 * CommandCall built with a reply owns a CommandResolver until settle() uses it or answer_later()
 * moves it out, and from then on the call itself can no longer answer.
 */
#include "runtime/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velmo::runtime {
namespace {

using Json = nlohmann::ordered_json;

// Deeper arguments are no command's; refusing them keeps the recursive
// writers and readers of the JSON library far from the stack's end.
constexpr int kMaxArgsDepth = 64;

// The lambda takes an unsigned char because std::tolower is undefined for a negative char, which a
// byte above 0x7F can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

// The text becomes a quoted JSON string on one line. The replace handler swaps bytes that are not
// UTF-8 for U+FFFD; the default handler would throw on them, and a refusal may quote any key or
// name.
CommandFailure CommandFailure::refusal(std::string text) {
  return CommandFailure(Json(std::move(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// to_command_error() already yields the JSON text, so nothing is quoted here as refusal() does.
CommandFailure CommandFailure::from(const AppError& error) {
  return CommandFailure(error.to_command_error());
}

// The exchange leaves `other` with an empty reply for certain. A plain move would leave it
// unspecified, and the destructor of `other` could then answer the command a second time.
CommandResolver::CommandResolver(CommandResolver&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)) {}

// A reply still held here means that nobody answered. After resolve() or a move it is empty and
// nothing is sent.
CommandResolver::~CommandResolver() {
  if (reply_) resolve(fail(AppError::generic(std::string(kUnansweredCommand))));
}

void CommandResolver::resolve(CommandOutcome outcome) {
  // Taken out first, so a reply that throws is never called twice.
  auto reply = std::exchange(reply_, nullptr);
  if (reply) reply(std::move(outcome));
}

CommandCall::CommandCall(std::string command, Json args, std::string window,
                         const CommandServices& services, std::optional<std::string> raw_body,
                         std::vector<std::pair<std::string, std::string>> headers,
                         CommandResolver::Reply reply)
    : command_(std::move(command)),
      args_(std::move(args)),
      window_(std::move(window)),
      services_(services),
      raw_body_(std::move(raw_body)),
      headers_(std::move(headers)) {
  // Without a reply resolver_ stays none: settle() then does nothing and answer_later() aborts.
  if (reply) resolver_.emplace(std::move(reply));
}

// Taking the resolver twice, or after settle(), is a programming error and ends the process.
CommandResolver CommandCall::answer_later() {
  if (!resolver_) {
    std::fprintf(stderr, "CommandCall: %s has no resolver to answer later with\n",
                 command_.c_str());
    std::abort();
  }
  CommandResolver taken = std::move(*resolver_);
  // A moved-from optional still holds a value, so it has to be emptied by hand; otherwise settle()
  // would still see a resolver and a second answer_later() would hand out a dead one.
  resolver_.reset();
  return taken;
}

// Once answer_later() has run, resolver_ is none and the handler's `outcome` is dropped here.
void CommandCall::settle(CommandOutcome outcome) {
  if (!resolver_) return;
  resolver_->resolve(std::move(outcome));
  resolver_.reset();
}

// A key that is present with a null value gives a non-null pointer to that null, which lets the
// readers tell absent from null. The pointer leads into args_ and is good only as long as this
// call.
const Json* CommandCall::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

CommandFailure CommandCall::refuse(std::string_view key, std::string_view reason) const {
  return CommandFailure::refusal(
      fmt::format("invalid args for command {}: key \"{}\": {}", command_, key, reason));
}

// The format arguments are numbered because the command and the key each appear twice, the key
// first.
CommandFailure CommandCall::missing(std::string_view key) const {
  return CommandFailure::refusal(fmt::format(
      "invalid args `{1}` for command `{0}`: command {0} missing required key {1}", command_, key));
}

// type_name() says "number" for integers and floats alike, so 1.5 given to u64() reads "found
// number".
CommandFailure CommandCall::wrong_type(std::string_view key, std::string_view expected,
                                       const Json& found) const {
  return refuse(key, fmt::format("expected {}, found {}", expected, found.type_name()));
}

CommandCall::Arg<std::string> CommandCall::string(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  if (!v->is_string()) return std::unexpected(wrong_type(key, "a string", *v));
  return v->get<std::string>();
}

CommandCall::Arg<std::optional<std::string>> CommandCall::optional_string(
    std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(wrong_type(key, "a string or null", *v));
  return v->get<std::string>();
}

CommandCall::Arg<bool> CommandCall::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  if (!v->is_boolean()) return std::unexpected(wrong_type(key, "a boolean", *v));
  return v->get<bool>();
}

CommandCall::Arg<std::optional<bool>> CommandCall::optional_boolean(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return std::unexpected(wrong_type(key, "a boolean or null", *v));
  return v->get<bool>();
}

// Missing, negative and fractional values are refused by u64() with its own texts. The range is
// checked before the cast, which would otherwise turn 4294967296 into 0.
CommandCall::Arg<std::uint32_t> CommandCall::u32(std::string_view key) const {
  auto wide = u64(key);
  if (!wide) return std::unexpected(wide.error());
  if (*wide > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(refuse(key, "integer out of range for a 32-bit unsigned integer"));
  }
  return static_cast<std::uint32_t>(*wide);
}

CommandCall::Arg<std::uint64_t> CommandCall::u64(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  // The parser keeps non-negative integers as unsigned, negative ones as
  // signed, and everything with a fraction or exponent (or beyond 2^64) as
  // a float: only the first kind is a valid count.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // is_number_integer() is also true for unsigned values, so this test must follow the unsigned
  // one; here it catches just the signed kind.
  if (v->is_number_integer())
    return std::unexpected(refuse(key, "expected an unsigned integer, found a negative number"));
  return std::unexpected(wrong_type(key, "an unsigned integer", *v));
}

// Stops at the first element that is not a string and names that element's type: ["x",1] gives
// "found number". An empty array is accepted and gives an empty vector.
CommandCall::Arg<std::vector<std::string>> CommandCall::strings(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  if (!v->is_array()) return std::unexpected(wrong_type(key, "an array of strings", *v));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& element : *v) {
    if (!element.is_string()) {
      return std::unexpected(
          wrong_type(key, "an array of strings (each element a string)", element));
    }
    out.push_back(element.get<std::string>());
  }
  return out;
}

CommandCall::Arg<Json> CommandCall::object(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  if (!v->is_object()) return std::unexpected(wrong_type(key, "an object", *v));
  return *v;
}

CommandCall::Arg<std::optional<Json>> CommandCall::optional_object(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<Json>();
  if (!v->is_object()) return std::unexpected(wrong_type(key, "an object or null", *v));
  return std::optional<Json>(*v);
}

// A key holding null is handed over as JSON null; only an absent key is refused.
CommandCall::Arg<Json> CommandCall::value(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected(missing(key));
  return *v;
}

// Both names are lowered before comparing. If a header was sent twice the first one wins, and its
// value is returned undecoded.
std::optional<std::string> CommandCall::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers_) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::expected<Json, CommandFailure> parse_command_args(std::string_view command,
                                                       std::string_view text) {
  // The parser would reject empty text as invalid JSON, so a command without arguments is let
  // through here.
  if (text.empty()) return Json::object();
  bool too_deep = false;
  // The keys of each object being read, innermost last: a key met twice in
  // one object would silently keep only its last value.
  std::vector<std::unordered_set<std::string>> keys;
  std::optional<std::string> duplicate;
  // The root opens at depth 0 and its keys and values are reported at depth 1, so a value inside
  // 65 containers is refused. Returning false discards a value but does not stop the parser.
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth > kMaxArgsDepth) too_deep = true;
    // After the first refusal `keys` is left alone, since object starts and ends no longer reach
    // it in pairs.
    if (too_deep || duplicate) return false;
    switch (event) {
      case Json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        keys.pop_back();
        break;
      case Json::parse_event_t::key:
        // For {"a":{"a":1}} the inner "a" goes into its own set and is no duplicate.
        if (!keys.back().insert(parsed.get<std::string>()).second) {
          duplicate = parsed.get<std::string>();
          return false;
        }
        break;
      default:
        break;
    }
    return true;
  };
  Json args = Json::parse(text, watch, /*allow_exceptions=*/false);
  const auto refusal = [&](std::string_view reason) {
    return std::unexpected(
        CommandFailure::refusal(fmt::format("invalid args for command {}: {}", command, reason)));
  };
  // The order matters. A syntax error gives a discarded value, but a root refused by the callback
  // comes back as null. Depth and duplicates must therefore be reported before the object check,
  // which would blame the null. Text with both a duplicate key and a syntax error is reported as
  // invalid JSON.
  if (too_deep) return refusal("the arguments are nested too deeply");
  if (args.is_discarded()) return refusal("the arguments are not valid JSON");
  if (duplicate) return refusal(fmt::format("duplicate key \"{}\"", *duplicate));
  if (!args.is_object()) return refusal("the arguments must be a JSON object");
  return args;
}

}  // namespace velmo::runtime
