// FakePageServices: the opener, dialogs and window buttons without a
// desktop. Every call is recorded as a small JSON object, in order:
//
//   {"service":"opener","operation":"open-url","url":"https://..."}
//   {"service":"opener","operation":"open-path"|"reveal","path":"/..."}
//   {"service":"dialog","operation":"open"|"save"|"message","window":"main",
//    "title":"...", ...the dialog's other fields}
//   {"service":"window","operation":"close"|"minimize"|"toggle-maximize"|
//    "start-dragging","window":"main"}
//   {"service":"window","operation":"set-theme","window":"main",
//    "theme":"light"|"dark","background":"#rrggbb"}
//
// Dialogs answer at once from a queue that the test fills: a text is the
// chosen path (a folder or save dialog) and true confirms a message box;
// anything else, or an empty queue, is Cancel. Safe from any thread.
#ifndef VELMO_PLATFORM_FAKE_FAKE_PAGE_SERVICES_H_
#define VELMO_PLATFORM_FAKE_FAKE_PAGE_SERVICES_H_

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/page_services.h"

namespace velmo::platform::fake {

class FakePageServices final : public Opener, public Dialogs, public WindowControls {
 public:
  // The three interfaces of this one object.
  PageServices services() { return {*this, *this, *this}; }

  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(std::string_view path) override;
  std::expected<void, std::string> reveal_path(std::string_view path) override;

  void choose_folder(std::string_view window, FolderDialog dialog, PathChoice done) override;
  void choose_save_path(std::string_view window, SaveDialog dialog, PathChoice done) override;
  void show_message(std::string_view window, MessageDialog dialog, Confirmation done) override;

  void close_window(std::string_view window) override;
  void minimize_window(std::string_view window) override;
  void toggle_maximize_window(std::string_view window) override;
  void start_window_drag(std::string_view window) override;
  void set_window_theme(std::string_view window, Appearance appearance, Rgba background) override;

  // --- for tests ---

  // Queues the answers of the next dialogs, in order.
  void queue_answers(const std::vector<nlohmann::json>& answers);
  // Every call so far, in order.
  std::vector<nlohmann::json> recorded() const;
  // The opener's calls fail with `reason` from now on (empty: they succeed).
  void fail_opener(std::string reason);

 private:
  void record(nlohmann::json call);
  nlohmann::json next_answer();
  std::expected<void, std::string> open(std::string_view operation, std::string_view key,
                                        std::string_view value);

  mutable std::mutex mu_;  // guards the members below
  std::vector<nlohmann::json> recorded_;
  std::deque<nlohmann::json> answers_;
  std::string opener_failure_;
};

}  // namespace velmo::platform::fake

#endif  // VELMO_PLATFORM_FAKE_FAKE_PAGE_SERVICES_H_
