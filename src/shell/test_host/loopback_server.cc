#include "shell/test_host/loopback_server.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/bridge_texts.h"
#include "shell/app_context.h"
#include "shell/test_host/access_token.h"
#include "shell/vault_file_scheme.h"

namespace velmo::shell::test_host {
namespace {

constexpr std::string_view kTokenHeader = "X-Velmo-Token";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kBytes = "application/octet-stream";
constexpr auto kWindows = std::to_array<std::string_view>({"main", "find", "capture"});
// A stream with nothing to say still writes this often, so a client that
// went away is noticed and its thread freed.
constexpr std::chrono::seconds kKeepAlive{5};
// Event streams and kept-alive connections each hold a thread.
constexpr std::size_t kServerThreads = 32;
constexpr std::size_t kMaxBody = 256u << 20;

void answer_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), std::string(kJson));
}

// Answers 403 and ends the connection. A refused request's body is never
// read, so whatever follows it on the connection is not a next request.
// (A content provider that fails once its bytes are out is how the HTTP
// library is made to close after answering.)
void forbid(httplib::Response& res) {
  static constexpr std::string_view kText = "forbidden: a missing or wrong token";
  res.status = 403;
  res.set_header("Connection", "close");
  res.set_content_provider(kText.size(), "text/plain; charset=utf-8",
                           [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             sink.write(kText.data() + offset, kText.size() - offset);
                             return false;
                           });
}

// The calling window named by the request's "window" parameter: "main"
// when absent, none when it names no window of the app.
std::optional<std::string> window_of(const httplib::Request& req,
                                     std::optional<std::string> absent) {
  if (!req.has_param("window")) return absent;
  const std::string window = req.get_param_value("window");
  for (std::string_view known : kWindows) {
    if (window == known) return window;
  }
  return std::nullopt;
}

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Whether `text` begins with `prefix` (lower case) in any letter case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// `text` percent-encoded as a URI component: every byte but letters,
// digits and - _ . ! ~ * ' ( ) as %XX.
std::string encode_uri_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

// The rejection of a failed call as its HTTP body: a handler's error object
// as it is, the shell's refusal text as {code, message}.
std::string failure_body(const std::string& json) {
  auto parsed = nlohmann::ordered_json::parse(json, nullptr, false);
  if (parsed.is_object()) return json;
  nlohmann::ordered_json refusal;
  refusal["code"] = kRefusalCode;
  refusal["message"] = parsed.is_string() ? parsed.get<std::string>() : json;
  return refusal.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

struct LoopbackServer::Impl {
  LoopbackDesktop& desktop;
  EventStreams& streams;
  std::string token;
  platform::fake::FakePageServices* page_services;  // may be null
  httplib::Server server;
  int port = 0;
  std::atomic<bool> ended = false;  // the accept loop has returned
  std::jthread thread;              // runs the server's accept loop

  Impl(LoopbackDesktop& d, EventStreams& s, std::string t, platform::fake::FakePageServices* p)
      : desktop(d), streams(s), token(std::move(t)), page_services(p) {}

  bool allowed(std::string_view offered) const { return token_matches(token, offered); }

  // Whether the request comes without the token its route needs in the
  // "X-Velmo-Token" header: every route but the page, its assets, vault
  // files and the event stream (whose token is in its address, checked by
  // its handler). Asked before a body is read, so a caller without the
  // token never makes the server take in up to kMaxBody bytes.
  bool lacks_token(const httplib::Request& req) const {
    const bool open_route =
        (req.method == "GET" || req.method == "HEAD") && !req.path.starts_with("/test/");
    return !open_route && !allowed(req.get_header_value(std::string(kTokenHeader)));
  }

  void serve_asset(const httplib::Request& req, httplib::Response& res) {
    std::optional<platform::SchemeResponse> response;
    try {
      response = desktop.fetch(std::string(kAppScheme), req.path).get();
    } catch (const std::future_error&) {
      res.status = 503;
      return;
    }
    if (!response) {
      res.status = 404;
      return;
    }
    std::string content_type = "application/octet-stream";
    for (const auto& [name, value] : response->headers) {
      if (equals_ci(name, "Content-Type")) {
        content_type = value;
      } else {
        res.set_header(name.c_str(), value);
      }
    }
    res.status = response->status;
    res.set_content(std::move(response->body), content_type);
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    auto window = window_of(req, "main");
    if (!window) {
      res.status = 400;
      res.set_content("unknown window", "text/plain; charset=utf-8");
      return;
    }
    platform::Invocation invocation;
    invocation.window = *window;
    if (req.matches.size() == 3) {
      invocation.service = req.matches[1];
      invocation.operation = req.matches[2];
    } else {
      invocation.command = req.matches[1];
    }
    if (starts_with_ci(req.get_header_value("Content-Type"), kBytes)) {
      invocation.raw_body = req.body;
      // The HTTP library hands over header values percent-decoded; the
      // command expects them percent-encoded, as the page sends them.
      for (const auto& [name, value] : req.headers) {
        if (starts_with_ci(name, "x-velmo-") && !starts_with_ci(name, "x-velmo-token")) {
          invocation.headers.emplace_back(name, encode_uri_component(value));
        }
      }
    } else {
      invocation.args_json = req.body;
    }
    const std::string command = invocation.command;
    Routed routed = desktop.invoke(std::move(invocation)).get();
    switch (routed.outcome) {
      case Routed::Outcome::kUnknown:
        return answer_json(res, 404, platform::command_not_found_json(command));
      case Routed::Outcome::kDropped:
        return answer_json(res, 503, R"("the command ended without an answer")");
      case Routed::Outcome::kAnswered:
        if (routed.answer.ok) {
          return answer_json(res, 200,
                             routed.answer.json.empty() ? "null" : std::move(routed.answer.json));
        }
        return answer_json(res, 400, failure_body(routed.answer.json));
    }
  }

  // A vault file through the app's own scheme handler. The path travels
  // still percent-encoded ("%2F" between its parts), as the web view hands
  // it to the scheme.
  void serve_vault_file(const httplib::Request& req, httplib::Response& res) {
    constexpr std::string_view kPrefix = "/velmo-file";
    std::string_view target = req.target;
    target = target.substr(0, target.find_first_of("?#"));
    target.remove_prefix(std::min(kPrefix.size(), target.size()));
    std::optional<platform::SchemeResponse> response;
    try {
      response = desktop.fetch(std::string(kVaultFileScheme), std::string(target)).get();
    } catch (const std::future_error&) {
      res.status = 503;
      return;
    }
    if (!response) {
      res.status = 404;
      return;
    }
    std::string content_type = "application/octet-stream";
    for (const auto& [name, value] : response->headers) {
      if (equals_ci(name, "Content-Type")) {
        content_type = value;
      } else {
        res.set_header(name.c_str(), value);
      }
    }
    res.status = response->status;
    res.set_content(std::move(response->body), content_type);
  }

  void queue_dialog_answers(const httplib::Request& req, httplib::Response& res) {
    auto answers = nlohmann::json::parse(req.body, nullptr, false);
    if (!answers.is_array()) {
      res.status = 400;
      res.set_content("expected a JSON array of answers", "text/plain; charset=utf-8");
      return;
    }
    page_services->queue_answers(answers.get<std::vector<nlohmann::json>>());
    res.status = 204;
  }

  void recorded(httplib::Response& res) {
    answer_json(res, 200, nlohmann::json(page_services->recorded()).dump());
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req.get_param_value("token"))) return forbid(res);
    auto window = window_of(req, "");
    if (!window) {
      res.status = 400;
      res.set_content("unknown window", "text/plain; charset=utf-8");
      return;
    }
    auto subscription =
        streams.subscribe(window->empty() ? std::nullopt : std::optional<std::string>(*window));
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscription, opened = false](size_t, httplib::DataSink& sink) mutable {
          // A first line at once, so the client knows the stream is open.
          if (!opened) {
            opened = true;
            constexpr std::string_view kHello = ": open\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          auto message = subscription->next(kKeepAlive);
          if (!message) {
            sink.done();
            return true;
          }
          const std::string frame =
              message->empty() ? std::string(": keep-alive\n\n") : "data: " + *message + "\n\n";
          return sink.write(frame.data(), frame.size());
        });
  }
};

LoopbackServer::LoopbackServer(LoopbackDesktop& desktop, EventStreams& streams, std::string token,
                               platform::fake::FakePageServices* page_services)
    : impl_(std::make_unique<Impl>(desktop, streams, std::move(token), page_services)) {
  httplib::Server& server = impl_->server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_payload_max_length(kMaxBody);
  Impl* impl = impl_.get();
  // The token is checked on the headers alone: a refused request's body is
  // never read, and a client that waits for "100 Continue" never sends it.
  // The connection is closed after the refusal, since the body it may
  // still send is not a next request.
  server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    if (!impl->lacks_token(req)) return httplib::Server::HandlerResponse::Unhandled;
    forbid(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_expect_100_continue_handler(
      [impl](const httplib::Request& req, httplib::Response& res) {
        if (!impl->lacks_token(req)) return 100;
        forbid(res);
        return res.status;
      });
  server.Post(R"(/invoke/(.+))", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->invoke(req, res);
  });
  server.Post(
      R"(/builtin/([^/]+)/([^/]+))",
      [impl](const httplib::Request& req, httplib::Response& res) { impl->invoke(req, res); });
  server.Get("/events", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->events(req, res);
  });
  server.Get(R"(/velmo-file/.*)", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->serve_vault_file(req, res);
  });
  if (page_services != nullptr) {
    server.Post("/test/dialog-answers",
                [impl](const httplib::Request& req, httplib::Response& res) {
                  impl->queue_dialog_answers(req, res);
                });
    server.Get("/test/recorded",
               [impl](const httplib::Request&, httplib::Response& res) { impl->recorded(res); });
  }
  server.Get(R"(/.*)", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->serve_asset(req, res);
  });
}

LoopbackServer::~LoopbackServer() { stop(); }

std::expected<int, std::string> LoopbackServer::start() {
  const int port = impl_->server.bind_to_any_port("127.0.0.1");
  if (port < 0) return std::unexpected("could not bind 127.0.0.1");
  impl_->port = port;
  impl_->thread = std::jthread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->ended = true;
  });
  // A stop() before the accept loop runs would not reach it.
  while (!impl_->server.is_running() && !impl_->ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (impl_->ended) return std::unexpected("the server ended as soon as it started");
  return port;
}

std::string LoopbackServer::page_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void LoopbackServer::stop() {
  impl_->streams.close();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace velmo::shell::test_host
