// LoopbackServer: the loopback test host's HTTP face, on 127.0.0.1 only.
// It carries the script bridge of a LoopbackDesktop to any test client:
//
//   GET  /<asset>                the front end's page and assets, no token
//   POST /invoke/<command>       header "X-Velmo-Token: T"; the body is the
//                                JSON argument object, or, with
//                                "Content-Type: application/octet-stream",
//                                the raw bytes of a command that takes them
//                                (its "x-velmo-*" headers go with them)
//        200 the result's JSON; 400 {code, message}: the handler's error, or
//        the shell's refusal of the arguments with code "INVALID_ARGS";
//        404 an unknown command; 503 a command that ended unanswered
//   POST /builtin/<service>/<operation>
//                                one of the shell's own operations (events
//                                to windows, opener, dialogs, window
//                                buttons, folders); token and answers as
//                                for /invoke, a refusal with "INVALID_ARGS"
//   GET  /events?token=T         server-sent events, one message per event:
//                                data: {"event": name, "payload": ...}
//   GET  /velmo-file/<path>      the open vault's file, as the app's
//                                velmo-file scheme answers it; no token, like
//                                the page's assets
//   POST /test/dialog-answers    a JSON array: the answers of the next
//                                dialogs (a path, true to confirm, anything
//                                else cancels); 204
//   GET  /test/recorded          the JSON array of the window, opener and
//                                dialog calls so far (fake_page_services.h)
//
// A missing or wrong token is answered 403 (for /test/* too). An optional
// "window" query parameter ("main", "find", "capture") names the calling
// window of an invocation (default "main") and limits an event stream to
// the events for every window and that one (default: every event).
#ifndef VELMO_SHELL_TEST_HOST_LOOPBACK_SERVER_H_
#define VELMO_SHELL_TEST_HOST_LOOPBACK_SERVER_H_

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "platform/fake/fake_page_services.h"
#include "shell/test_host/event_stream.h"
#include "shell/test_host/loopback_desktop.h"

namespace velmo::shell::test_host {

// The code the shell's own refusals of arguments carry over HTTP.
inline constexpr std::string_view kRefusalCode = "INVALID_ARGS";

class LoopbackServer {
 public:
  // Serves `desktop`'s bridge and `streams`' events, and the test routes of
  // `page_services` (without it they answer 404); all must outlive the
  // server. Nothing is bound until start().
  LoopbackServer(LoopbackDesktop& desktop, EventStreams& streams, std::string token,
                 platform::fake::FakePageServices* page_services = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1 on a free port and serves on a thread of its own;
  // answers the port.
  std::expected<int, std::string> start();

  // The page's address with the token: "http://127.0.0.1:PORT/?token=T".
  // REQUIRES: start() succeeded.
  std::string page_url() const;

  // Ends every event stream, stops serving and joins the server's threads.
  // Safe to call twice.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmo::shell::test_host

#endif  // VELMO_SHELL_TEST_HOST_LOOPBACK_SERVER_H_
