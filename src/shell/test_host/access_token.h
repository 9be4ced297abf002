// The loopback test host's access token: what a client must show to
// invoke commands or read events, so that no other local program (or web
// page) can drive the back end through the host.
#ifndef VELMO_SHELL_TEST_HOST_ACCESS_TOKEN_H_
#define VELMO_SHELL_TEST_HOST_ACCESS_TOKEN_H_

#include <expected>
#include <string>
#include <string_view>

namespace velmo::shell::test_host {

// A fresh token: 32 bytes from the kernel's random source as 64 lower-case
// hexadecimal digits. Fails only when the source cannot be read.
std::expected<std::string, std::string> make_access_token();

// Whether `offered` equals `token`, in time that depends only on the
// lengths, so a client cannot guess the token byte by byte.
bool token_matches(std::string_view token, std::string_view offered);

}  // namespace velmo::shell::test_host

#endif  // VELMO_SHELL_TEST_HOST_ACCESS_TOKEN_H_
