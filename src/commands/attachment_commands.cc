#include "commands/attachment_commands.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "commands/app_state.h"
#include "commands/frame.h"
#include "frontmatter/unicode_space.h"
#include "pathtext/path_text.h"
#include "vault/attachments.h"
#include "vault/link_grammar.h"
#include "vault/link_key.h"

namespace velmo::commands {
namespace {

using Json = nlohmann::ordered_json;
using runtime::CommandCall;
using runtime::CommandOutcome;
using runtime::fail;

constexpr std::string_view kFileNameHeader = "x-velmo-filename";
// The name of a paste that brings none, or one the header cannot carry.
constexpr std::string_view kPastedName = "pasted.bin";

// The suggested file name a request's header gives. Only its extension is
// kept (Vault's save_attachment); a header that is not plain visible ASCII
// (or a tab) is not read at all.
std::string suggested_name(const std::optional<std::string>& header) {
  if (!header) return std::string(kPastedName);
  for (unsigned char c : *header) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::string(kPastedName);
  }
  return vault::percent_decode(*header);
}

}  // namespace

std::optional<std::string> attachment_query(std::string_view name) {
  std::string_view trimmed = frontmatter::trim(name);
  while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  std::string query = vault::lower_case(trimmed);
  // None of these can match a file, so nothing is walked for them: a query
  // ending in "/" names a folder (so does one of nothing but blanks and
  // slashes), no file name holds a NUL, and a ".." segment would reach
  // above the vault's paths.
  if (query.empty() || query.ends_with('/') || query.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  for (std::string_view segment : pathtext::split_at_slash(query)) {
    if (segment == "..") return std::nullopt;
  }
  return query;
}

CommandOutcome find_attachment(CommandCall& call) {
  auto name = call.string("name");
  if (!name) return std::unexpected(name.error());
  auto root = vault_service(call.state<AppState>());
  if (!root) return fail(root.error());
  auto query = attachment_query(*name);
  if (!query) return Json();
  call.blocking().spawn(
      [root = std::move(*root), query = std::move(*query)] {
        return vault::find_file_named(root, query);
      },
      [answer = call.answer_later()](runtime::Joined<std::optional<std::string>> found) mutable {
        if (!found) return answer.resolve(fail(AppError::generic(std::move(found.error()))));
        answer.resolve(*found ? Json(std::move(**found)) : Json());
      });
  return runtime::answered_later();
}

CommandOutcome save_attachment(CommandCall& call) {
  if (!call.raw_body()) {
    return fail(AppError::generic("save_attachment expects the file's bytes as the request body"));
  }
  const std::string name = suggested_name(call.header(kFileNameHeader));
  auto root = vault_service(call.state<AppState>());
  if (!root) return fail(root.error());
  auto saved = vault::save_attachment(*root, name, *call.raw_body());
  if (!saved) return fail(saved.error());
  return Json(std::move(*saved));
}

}  // namespace velmo::commands
