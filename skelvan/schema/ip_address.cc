#include "skelvan/schema/ip_address.h"

#include <arpa/inet.h>

namespace skelvan::schema {

Ipv6Address ipv4_mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

std::string ip_address_text(const Ipv6Address& address) {
  char text[INET6_ADDRSTRLEN] = {};
  // Cannot fail: the family is supported and the buffer is large enough.
  inet_ntop(AF_INET6, address.data(), text, sizeof text);
  return text;
}

std::optional<Ipv6Address> parse_ip_address(std::string_view text) {
  // The C readers need a terminated copy; the longest address text fits, and
  // an embedded NUL must not cut the text short.
  char buffer[INET6_ADDRSTRLEN] = {};
  if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  text.copy(buffer, text.size());
  uint8_t v4[4];
  if (inet_pton(AF_INET, buffer, v4) == 1) return ipv4_mapped(v4[0], v4[1], v4[2], v4[3]);
  Ipv6Address v6;
  if (inet_pton(AF_INET6, buffer, v6.data()) == 1) return v6;
  return std::nullopt;
}

}  // namespace skelvan::schema
