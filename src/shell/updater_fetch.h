// Fetcher: the updater's only way onto the network, a plain GET. The real
// one speaks HTTPS through libcurl; tests hand the updater a scripted one.
#ifndef VELMO_SHELL_UPDATER_FETCH_H_
#define VELMO_SHELL_UPDATER_FETCH_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace velmo::shell::updater {

// A server's answer: its status code and body.
struct FetchAnswer {
  long status = 0;
  std::string body;
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;

  // GETs `url`, answering whatever status came; fails with a text when no
  // answer came (no connection, time limit, a body over `max_bytes`).
  // Safe to call from several threads at once.
  virtual std::expected<FetchAnswer, std::string> get(const std::string& url,
                                                      std::size_t max_bytes) = 0;
};

struct HttpsOptions {
  // The whole request, connection to last byte.
  std::chrono::seconds time_limit{180};
  // Tests only: a PEM file of the one authority to trust in place of the
  // system's (a throwaway authority of a loopback server). Empty in the app.
  std::string trusted_authority_for_tests;
};

// A fetcher that speaks HTTPS only (redirects included) and checks the
// server's certificate and name.
std::unique_ptr<Fetcher> make_https_fetcher(HttpsOptions options = {});

}  // namespace velmo::shell::updater

#endif  // VELMO_SHELL_UPDATER_FETCH_H_
