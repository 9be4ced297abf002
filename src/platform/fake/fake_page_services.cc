/*
 * Records page service calls as JSON and answers dialogs from a queue, both under one mutex. The
 * opener methods share open(), which records and then checks for a set failure. A dialog method
 * builds its call, records it, takes one answer and invokes the callback before it returns; window
 * methods stop after recording. The dialogs' lock is released between these steps, so with several
 * threads the order of the recorded calls need not match the order in which answers are taken.
 */
#include "platform/fake/fake_page_services.h"

#include <cstdio>

namespace velmo::platform::fake {
namespace {

using Json = nlohmann::json;

Json dialog_call(std::string_view operation, std::string_view window, std::string_view title) {
  return Json{
      {"service", "dialog"}, {"operation", operation}, {"window", window}, {"title", title}};
}

Json window_call(std::string_view operation, std::string_view window) {
  return Json{{"service", "window"}, {"operation", operation}, {"window", window}};
}

std::string_view kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInfo:
      return "info";
    case MessageKind::kWarning:
      return "warning";
    case MessageKind::kError:
      return "error";
  }
  return "info";
}

std::string hex_colour(const Rgba& c) {
  // Seven characters and the closing null fill the buffer: red 255, green 128, blue 0 gives
  // "#ff8000".
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// Null, a boolean or another non-text value becomes no path, while an empty text still counts as a
// chosen one.
std::optional<std::string> path_answer(const Json& answer) {
  if (answer.is_string()) return answer.get<std::string>();
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> FakePageServices::open(std::string_view operation,
                                                        std::string_view key,
                                                        std::string_view value) {
  std::lock_guard lock(mu_);
  // Recorded before the failure check, so failed calls show up too. The key argument becomes the
  // field's name: "url" for open_url(), "path" for the other two.
  recorded_.push_back(Json{{"service", "opener"}, {"operation", operation}, {key, value}});
  if (!opener_failure_.empty()) return std::unexpected(opener_failure_);
  return {};
}

std::expected<void, std::string> FakePageServices::open_url(std::string_view url) {
  return open("open-url", "url", url);
}

std::expected<void, std::string> FakePageServices::open_path(std::string_view path) {
  return open("open-path", "path", path);
}

std::expected<void, std::string> FakePageServices::reveal_path(std::string_view path) {
  return open("reveal", "path", path);
}

void FakePageServices::choose_folder(std::string_view window, FolderDialog dialog,
                                     PathChoice done) {
  Json call = dialog_call("open", window, dialog.title);
  call["startFolder"] = dialog.start_folder;
  record(std::move(call));
  // The mutex is free by now, so the callback can open another dialog or call recorded() without
  // blocking itself.
  done(path_answer(next_answer()));
}

void FakePageServices::choose_save_path(std::string_view window, SaveDialog dialog,
                                        PathChoice done) {
  Json call = dialog_call("save", window, dialog.title);
  call["startFolder"] = dialog.start_folder;
  call["fileName"] = dialog.file_name;
  // Starts as an array so that a dialog without filters records [] and not null.
  Json filters = Json::array();
  for (const FileFilter& filter : dialog.filters) {
    filters.push_back(Json{{"name", filter.name}, {"extensions", filter.extensions}});
  }
  call["filters"] = std::move(filters);
  record(std::move(call));
  // An answer of the wrong type is used up all the same: a queued true cancels this dialog and is
  // gone for the next.
  done(path_answer(next_answer()));
}

void FakePageServices::show_message(std::string_view window, MessageDialog dialog,
                                    Confirmation done) {
  Json call = dialog_call("message", window, dialog.title);
  call["message"] = dialog.message;
  call["kind"] = kind_name(dialog.kind);
  call["confirmLabel"] = dialog.confirm_label;
  call["cancelLabel"] = dialog.cancel_label;
  record(std::move(call));
  const Json answer = next_answer();
  // The type is tested first because get<bool>() throws on a text or null answer.
  done(answer.is_boolean() && answer.get<bool>());
}

void FakePageServices::close_window(std::string_view window) {
  record(window_call("close", window));
}

void FakePageServices::minimize_window(std::string_view window) {
  record(window_call("minimize", window));
}

void FakePageServices::toggle_maximize_window(std::string_view window) {
  record(window_call("toggle-maximize", window));
}

void FakePageServices::start_window_drag(std::string_view window) {
  record(window_call("start-dragging", window));
}

void FakePageServices::set_window_theme(std::string_view window, Appearance appearance,
                                        Rgba background) {
  Json call = window_call("set-theme", window);
  call["theme"] = appearance == Appearance::kDark ? "dark" : "light";
  call["background"] = hex_colour(background);
  record(std::move(call));
}

void FakePageServices::queue_answers(const std::vector<Json>& answers) {
  std::lock_guard lock(mu_);
  answers_.insert(answers_.end(), answers.begin(), answers.end());
}

std::vector<Json> FakePageServices::recorded() const {
  std::lock_guard lock(mu_);
  return recorded_;
}

void FakePageServices::fail_opener(std::string reason) {
  std::lock_guard lock(mu_);
  opener_failure_ = std::move(reason);
}

void FakePageServices::record(Json call) {
  std::lock_guard lock(mu_);
  recorded_.push_back(std::move(call));
}

Json FakePageServices::next_answer() {
  std::lock_guard lock(mu_);
  // Null is neither a text nor a boolean, so each kind of dialog takes it as Cancel.
  if (answers_.empty()) return nullptr;
  Json answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace velmo::platform::fake
