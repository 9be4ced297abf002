// Ipv6Address: the 16 octets of an IPv6 address in network order. IPv4
// addresses travel in their IPv4-mapped form ::ffff:a.b.c.d.
#ifndef SKELVAN_SCHEMA_IP_ADDRESS_H_
#define SKELVAN_SCHEMA_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skelvan::schema {

using Ipv6Address = std::array<uint8_t, 16>;

// ::ffff:a.b.c.d for the IPv4 address a.b.c.d.
Ipv6Address ipv4_mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// The usual text form: "::1", "2001:db8::8a2e:370:7334", "::ffff:1.2.3.4".
std::string ip_address_text(const Ipv6Address& address);

// Reads an IPv4 address in dotted-decimal form (four numbers 0-255, no
// leading zeros), giving its IPv4-mapped form, or an IPv6 address in any of
// its text forms (a trailing dotted IPv4 part included); nothing for any
// other text, zone suffixes such as "%eth0" included.
std::optional<Ipv6Address> parse_ip_address(std::string_view text);

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_IP_ADDRESS_H_
