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

}  // namespace skelvan::schema
