// The loopback test host's protocol, spoken by an HTTP client to the app
// running on a LoopbackDesktop with a small table of commands.
#include "shell/test_host/loopback_server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "testing/scratch_folder.h"

namespace velmo::shell::test_host {
namespace {

using Json = nlohmann::ordered_json;
using runtime::CommandCall;
using runtime::CommandMode;
using runtime::CommandOutcome;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// echo {text} -> {text, window}, on the main thread.
CommandOutcome echo(CommandCall& call) {
  // A missing or mistyped argument is passed on unchanged as the call's error. The server then
  // answers 400 with code INVALID_ARGS, as the `{}` case further down expects.
  auto text = call.string("text");
  if (!text) return std::unexpected(text.error());
  return Json{{"text", *text}, {"window", call.window()}};
}

// missing_note {} -> NOTE_NOT_FOUND, on a worker.
CommandOutcome missing_note(CommandCall&) {
  return runtime::fail(AppError::note_not_found("a.md"));
}

// announce {window?} -> null, sending "velmo:test" {n: 1} to that window or
// to every window.
CommandOutcome announce(CommandCall& call) {
  // Two layers: the outer one fails when the argument cannot be read, the inner one is empty when
  // it is absent. Hence the double dereference below once a window is known to be named.
  auto window = call.optional_string("window");
  if (!window) return std::unexpected(window.error());
  call.events().emit(*window ? runtime::EventTarget::to(**window) : runtime::EventTarget::all(),
                     "velmo:test", Json{{"n", 1}});
  // Becomes JSON null, so the HTTP body is the four characters "null" rather than an empty one.
  return nullptr;
}

// take_bytes <bytes> -> {size, name, sawToken}; a JSON request is refused.
CommandOutcome take_bytes(CommandCall& call) {
  if (!call.raw_body()) return runtime::fail(AppError::generic("take_bytes takes bytes"));
  // The server strips the token header before building the call, so sawToken shows whether the
  // access token leaked into a command.
  return Json{{"size", call.raw_body()->size()},
              {"name", call.header("x-velmo-filename").value_or("")},
              {"sawToken", call.header("x-velmo-token").has_value()}};
}

constexpr runtime::CommandSpec kTable[] = {
    {"echo", CommandMode::kSync, echo},
    {"missing_note", CommandMode::kAsync, missing_note},
    {"announce", CommandMode::kAsync, announce},
    {"take_bytes", CommandMode::kAsync, take_bytes, runtime::CommandInput::kBytes},
};

// Runs the app's main loop on a thread of its own and starts the server from the desktop's running
// callback, while the test body acts as the HTTP client. No page services are passed, so the
// /test/ routes are not registered here.
class LoopbackServerTest : public ::testing::Test {
 protected:
  LoopbackServerTest()
      : app_(desktop_,
             runtime::PathService({home_.path().string(), (home_.path() / "config").string(),
                                   (home_.path() / "data").string()}),
             context(), kTable),
        server_(desktop_, streams_, std::string(kToken)) {
    // Far longer than any test runs, so the delayed prebuild does not come due in the middle of
    // one.
    app_.set_panel_prebuild_delay(std::chrono::hours(1));
    app_.configure();
    std::promise<int> port;
    // The callback holds this local promise by reference. That is sound because the constructor
    // waits for the value before it returns. A failed start gives -1 instead of leaving the wait
    // hanging.
    desktop_.set_on_running([&] { port.set_value(server_.start().value_or(-1)); });
    main_ = std::jthread([this] { status_ = app_.run(); });
    port_ = port.get_future().get();
  }

  ~LoopbackServerTest() override {
    // Quitting is posted to the main loop, which lets run() return and the join finish. The server
    // is stopped only after that. A test may already have stopped it, and stopping twice is
    // allowed.
    desktop_.run_on_main([this] { desktop_.quit(); });
    main_.join();
    server_.stop();
  }

  static AppContext context() {
    auto made = make_app_context();
    EXPECT_TRUE(made.has_value());
    // A failed context is recorded as a test failure above, and the fixture still gets a default
    // one to construct with.
    return std::move(made).value_or(AppContext{});
  }

  httplib::Client client() const {
    // Each call makes a new client, so requests do not share a connection, and one that the server
    // closes after a 403 cannot affect the next.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(60));
    return c;
  }

  httplib::Result invoke(std::string_view command, std::string body,
                         std::string_view token = kToken, std::string_view query = "") {
    httplib::Headers headers;
    // An empty token sends no header at all, which is the "missing token" case as opposed to a
    // wrong one.
    if (!token.empty()) headers.emplace("X-Velmo-Token", std::string(token));
    return client().Post("/invoke/" + std::string(command) + std::string(query), headers, body,
                         "application/json");
  }

  testing::ScratchFolder home_;
  // Declaration order matters from here on: the desktop refers to the streams, the app to the
  // desktop, and the server to both. Members are destroyed in reverse, so each goes before what it
  // refers to.
  EventStreams streams_;
  LoopbackDesktop desktop_{streams_};
  App app_;
  LoopbackServer server_;
  int port_ = -1;
  int status_ = -1;
  std::jthread main_;
};

TEST_F(LoopbackServerTest, ServesThePageAndAssetsWithoutAToken) {
  ASSERT_GT(port_, 0);
  EXPECT_THAT(server_.page_url(),
              StartsWith("http://127.0.0.1:" + std::to_string(port_) + "/?token="));
  // The token in the page's address is not checked by the server: a GET outside /test/ passes the
  // header check, and the asset handler ignores the query.
  auto page = client().Get("/?token=whatever");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("script-src 'self'"));
  EXPECT_THAT(page->body, HasSubstr("<div id=\"root\"></div>"));
  auto missing = client().Get("/assets/nothing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(LoopbackServerTest, RefusesAMissingOrWrongTokenBeforeAnythingElse) {
  // Right length and even the right first character, so only a comparison of the whole content
  // refuses it.
  const std::string wrong_same_length(kToken.size(), '0');
  for (std::string_view token :
       {std::string_view(), std::string_view("nope"), std::string_view(wrong_same_length)}) {
    // The unknown command must also give 403, not 404: the token is checked before the command is
    // looked up.
    for (std::string_view command : {"echo", "no_such_command"}) {
      auto res = invoke(command, R"({"text":"hi"})", token);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403) << command << " with token '" << token << "'";
    }
    // This route is let through by the header check, being a GET, and its own handler refuses the
    // token in the query.
    auto events = client().Get("/events?token=" + std::string(token));
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 403);
  }
}

// Sends `head` (a request's line and headers) and nothing after it, and
// answers what the server wrote back until it closed the connection or
// stayed silent for two seconds, with whether it closed.
struct RawAnswer {
  std::string text;
  bool closed = false;
};
RawAnswer send_head_only(int port, std::string_view head) {
  RawAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bounds each recv, so a server that stays silent ends the loop with -1 instead of blocking the
  // test.
  timeval wait{.tv_sec = 2, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would kill the test process. A failed connect or a partial send leaves the answer empty, which
  // fails the status check.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        // Zero means the peer closed the connection in order. A negative result, such as the
        // timeout, leaves `closed` false.
        answer.closed = n == 0;
        break;
      }
      answer.text.append(buffer, static_cast<std::size_t>(n));
      // After "100 Continue" the server waits for the body: nothing more comes.
      if (answer.text.starts_with("HTTP/1.1 100 ") && answer.text.ends_with("\r\n\r\n")) break;
    }
  }
  ::close(fd);
  return answer;
}

TEST_F(LoopbackServerTest, RefusesAWrongTokenWithoutWaitingForTheBody) {
  // 200 MiB announced, under the body limit, and never sent: the answer
  // must come from the headers alone, and end the connection.
  const std::string length = "Content-Length: 209715200\r\n";
  struct Case {
    std::string head;
    std::string_view status_line;
  };
  // The second to fourth cases send no token header. The dialog route is not registered in this
  // fixture and the last path has no POST handler, yet both must give 403, since the check runs
  // before routing.
  const Case cases[] = {
      {"POST /invoke/echo HTTP/1.1\r\nHost: x\r\nX-Velmo-Token: nope\r\n" + length + "\r\n",
       "HTTP/1.1 403 "},
      {"POST /builtin/window/minimise HTTP/1.1\r\nHost: x\r\n" + length + "\r\n", "HTTP/1.1 403 "},
      {"POST /test/dialog-answers HTTP/1.1\r\nHost: x\r\n" + length + "\r\n", "HTTP/1.1 403 "},
      {"POST /no/such/route HTTP/1.1\r\nHost: x\r\n" + length + "\r\n", "HTTP/1.1 403 "},
      // A client that asks first is told no, and never sends the body.
      {"POST /invoke/echo HTTP/1.1\r\nHost: x\r\nX-Velmo-Token: nope\r\n" + length +
           "Expect: 100-continue\r\n\r\n",
       "HTTP/1.1 403 "},
      // With the token, the same question is welcomed.
      {"POST /invoke/echo HTTP/1.1\r\nHost: x\r\nX-Velmo-Token: " + std::string(kToken) + "\r\n" +
           length + "Expect: 100-continue\r\n\r\n",
       "HTTP/1.1 100 "},
  };
  for (const Case& c : cases) {
    const RawAnswer answer = send_head_only(port_, c.head);
    EXPECT_THAT(answer.text, StartsWith(std::string(c.status_line))) << c.head;
    // The "100 Continue" case leaves the read loop early with the connection still open, so only
    // refusals are checked for closing.
    if (c.status_line == "HTTP/1.1 403 ") {
      EXPECT_TRUE(answer.closed) << c.head;
      EXPECT_THAT(answer.text, HasSubstr("forbidden: a missing or wrong token")) << c.head;
    }
  }
}

TEST_F(LoopbackServerTest, AnswersResultsFailuresRefusalsAndUnknownCommands) {
  struct Case {
    std::string_view command, body, query;
    int status;
    // Empty when the exact text is not compared; then only the INVALID_ARGS code is checked.
    std::string answer;
  };
  // The 400 bodies come from two sources: missing_note's error object is passed through as it is,
  // while the shell's refusal is plain text that the server wraps into {code, message}. Command
  // names match exactly, so a capital letter or a trailing space gives 404.
  const Case cases[] = {
      {"echo", R"({"text":"hi"})", "", 200, R"({"text":"hi","window":"main"})"},
      {"echo", R"({"text":"hi"})", "?window=find", 200, R"({"text":"hi","window":"find"})"},
      {"announce", "", "", 200, "null"},
      {"missing_note", "{}", "", 400,
       R"({"code":"NOTE_NOT_FOUND","message":"Note not found: a.md"})"},
      {"echo", "{}", "", 400,
       R"({"code":"INVALID_ARGS","message":"invalid args `text` for command `echo`: command echo missing required key text"})"},
      {"echo", "[1]", "", 400, ""},
      {"Echo", "{}", "", 404, R"("command Echo not found")"},
      {"echo ", "{}", "", 404, R"("command echo  not found")"},
  };
  for (const Case& c : cases) {
    auto res = invoke(c.command, std::string(c.body), kToken, c.query);
    ASSERT_TRUE(res) << c.command;
    EXPECT_EQ(res->status, c.status) << c.command << " " << c.body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.command;
    if (!c.answer.empty()) {
      EXPECT_EQ(res->body, c.answer) << c.command << " " << c.body;
    } else {
      auto body = Json::parse(res->body);
      EXPECT_EQ(body["code"], "INVALID_ARGS");
    }
  }
  // Refused by the server itself before the command is called, with a plain text body, so it
  // stands apart from the JSON cases.
  auto unknown_window = invoke("echo", R"({"text":"hi"})", kToken, "?window=desk");
  ASSERT_TRUE(unknown_window);
  EXPECT_EQ(unknown_window->status, 400);
}

TEST_F(LoopbackServerTest, CarriesRawBytesAndTheirHeadersToACommandThatTakesThem) {
  // The length is explicit because the data starts with a NUL, which would otherwise end the
  // string at once. It counts three control or high bytes, a space and "zip".
  std::string bytes("\0\x01\xff zip", 7);
  // The name reaches the command percent-encoded as it was sent, however
  // the client spelled its escapes.
  for (auto [sent, received] :
       {std::pair{"my%20photo%2520.png", "my%20photo%2520.png"},
        std::pair{"%C3%A9t%c3%a9.png", "%C3%A9t%C3%A9.png"}, std::pair{"plain.png", "plain.png"}}) {
    // The HTTP library decodes the value and the server encodes it again: "my%20photo%2520.png"
    // becomes "my photo%20.png" and then its first form. Lower-case escapes such as %c3%a9 come
    // back as %C3%A9.
    httplib::Headers headers{{"X-Velmo-Token", std::string(kToken)}, {"x-velmo-filename", sent}};
    auto res = client().Post("/invoke/take_bytes", headers, bytes, "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Json::parse(res->body), (Json{{"size", 7}, {"name", received}, {"sawToken", false}}));
  }
  httplib::Headers headers{{"X-Velmo-Token", std::string(kToken)}};

  // JSON for the bytes command (by the command itself), bytes for a JSON
  // one (by the shell): refused.
  auto json = invoke("take_bytes", "{}");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 400);
  EXPECT_EQ(Json::parse(json->body)["code"], "GENERIC_ERROR");
  auto raw = client().Post("/invoke/echo", headers, bytes, "application/octet-stream");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 400);
}

// Reads the event stream of `query` on its own thread: `opened` settles
// once the stream is open, `message` with its first data message.
struct StreamReader {
  std::promise<void> opened;
  std::promise<std::string> message;
  // Declared last so that it is joined before the promises it settles are destroyed. The thread
  // also keeps `this`, so a reader must not be moved.
  std::jthread thread;

  StreamReader(httplib::Client client, std::string query) {
    thread = std::jthread([this, client = std::move(client), query]() mutable {
      // Guard the promises, since setting either one twice would throw.
      bool open = false, got = false;
      std::string buffer;
      client.Get(
          "/events" + query, httplib::Headers{},
          [&](const httplib::Response& res) { return res.status == 200; },
          [&](const char* data, size_t size) {
            // A chunk need not match a frame, so the bytes are collected and searched again each
            // time.
            buffer.append(data, size);
            if (!open && buffer.find(": open\n\n") != std::string::npos) {
              open = true;
              opened.set_value();
            }
            auto at = buffer.find("data: ");
            auto end = buffer.find("\n\n", at);
            if (at == std::string::npos || end == std::string::npos) return true;
            // Skips the six characters of "data: ". With ": open\n\ndata: X\n\n", `at` is 8 and
            // `end` is 15, which leaves one character, "X". Keep-alive frames hold no "data: " and
            // are passed over.
            message.set_value(buffer.substr(at + 6, end - at - 6));
            got = true;
            // Cancels the request, so a reader takes one message and then drops its connection.
            return false;
          });
      // Reached when the request ends for whatever reason. Settling what is still open keeps a
      // waiting test from hanging, and an empty message means the stream ended without data.
      if (!open) opened.set_value();
      if (!got) message.set_value("");
    });
  }
};

TEST_F(LoopbackServerTest, StreamsEventsToTheWindowsTheyAreFor) {
  const std::string token(kToken);
  StreamReader every(client(), "?token=" + token);
  StreamReader capture(client(), "?token=" + token + "&window=capture");
  auto every_message = every.message.get_future();
  auto capture_message = capture.message.get_future();
  // The server subscribes before it writes the opening line, so once both streams are open no
  // later event can be missed.
  every.opened.get_future().get();
  capture.opened.get_future().get();

  auto find_only = invoke("announce", R"({"window":"find"})");
  ASSERT_TRUE(find_only);
  EXPECT_EQ(find_only->status, 200);
  // A stream without a window filter also receives events addressed to a single window.
  EXPECT_EQ(every_message.get(), R"({"event":"velmo:test","payload":{"n":1}})");

  auto to_all = invoke("announce", "{}");
  ASSERT_TRUE(to_all);
  EXPECT_EQ(capture_message.get(), R"({"event":"velmo:test","payload":{"n":1}})");
}

TEST_F(LoopbackServerTest, StoppingEndsOpenStreams) {
  StreamReader reader(client(), "?token=" + std::string(kToken));
  auto message = reader.message.get_future();
  reader.opened.get_future().get();
  // Closing the streams wakes the handler waiting for its next message, which then finishes the
  // response. The reader's request returns without data and settles its message as empty.
  server_.stop();
  EXPECT_EQ(message.get(), "");
}

}  // namespace
}  // namespace velmo::shell::test_host
