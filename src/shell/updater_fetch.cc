/*
 * Performs one HTTPS GET per call through libcurl and gathers the body in memory up to the
 * caller's limit. Each call has its own handle, Body and error buffer, and the options are only
 * read after construction, so concurrent calls share no changing state. An HTTP error status still
 * counts as an answer.
 */
#include "shell/updater_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

namespace velmo::shell::updater {
namespace {

struct Body {
  std::string data{};
  std::size_t max_bytes = 0;
  bool too_long = false;
};

// Refuses the whole chunk that would cross the limit: with a limit of 10 and 8 bytes held, 2 more
// fit but 3 are turned away.
std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t bytes = size * count;
  if (body->data.size() + bytes > body->max_bytes) {
    body->too_long = true;
    return 0;  // makes libcurl stop with a write error
  }
  body->data.append(data, bytes);
  return bytes;
}

struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

class HttpsFetcher final : public Fetcher {
 public:
  explicit HttpsFetcher(HttpsOptions options) : options_(std::move(options)) {
    static std::once_flag once;
    // libcurl's global setup must precede the first handle; call_once makes fetchers constructed
    // at the same time wait for it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::expected<FetchAnswer, std::string> get(const std::string& url,
                                              std::size_t max_bytes) override {
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) return std::unexpected("the network library could not start");
    CURL* curl = handle.get();
    Body body;
    body.max_bytes = max_bytes;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(options_.time_limit.count()));
    // Keeps libcurl from using signals for its time limits, which would be unsound with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.trusted_authority_for_tests.empty()) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, options_.trusted_authority_for_tests.c_str());
      // Clears the default certificate folder, which would otherwise be consulted besides the
      // file.
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velmo updater");
    const CURLcode code = curl_easy_perform(curl);
    // Tested before the code, because stopping in append surfaces as a general write error that
    // doesn't mention the limit.
    if (body.too_long)
      return std::unexpected(fmt::format("the answer is over {} bytes", max_bytes));
    if (code != CURLE_OK) {
      // libcurl may leave the buffer empty on failure, hence the general text for the code.
      return std::unexpected(error[0] != '\0' ? std::string(error)
                                              : std::string(curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return FetchAnswer{status, std::move(body.data)};
  }

 private:
  HttpsOptions options_;
};

}  // namespace

std::unique_ptr<Fetcher> make_https_fetcher(HttpsOptions options) {
  return std::make_unique<HttpsFetcher>(std::move(options));
}

}  // namespace velmo::shell::updater
