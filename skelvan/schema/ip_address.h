// Ipv6Address: the 16 octets of an IPv6 address in network order. IPv4
// addresses travel in their IPv4-mapped form ::ffff:a.b.c.d.
#ifndef SKELVAN_SCHEMA_IP_ADDRESS_H_
#define SKELVAN_SCHEMA_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <string>

namespace skelvan::schema {

using Ipv6Address = std::array<uint8_t, 16>;

// ::ffff:a.b.c.d for the IPv4 address a.b.c.d.
Ipv6Address ipv4_mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// The usual text form: "::1", "2001:db8::8a2e:370:7334", "::ffff:1.2.3.4".
std::string ip_address_text(const Ipv6Address& address);

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_IP_ADDRESS_H_
