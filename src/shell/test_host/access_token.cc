/*
 * Turns kernel random bytes into a hexadecimal token and compares an offered text with it.
 */
#include "shell/test_host/access_token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace velmo::shell::test_host {

std::expected<std::string, std::string> make_access_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked for, so each turn asks only for the rest.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("the random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xf];
  }
  return token;
}

bool token_matches(std::string_view token, std::string_view offered) {
  // Two empty texts would show no difference below, so an empty token is refused here.
  if (token.empty() || offered.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Differences gather without an early exit: '2' against '3' leaves 1, which later equal bytes
    // can't clear.
    difference |= static_cast<unsigned char>(token[i] ^ offered[i]);
  }
  return difference == 0;
}

}  // namespace velmo::shell::test_host
