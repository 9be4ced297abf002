// Velmo's icon, drawn once in icon/velmo.svg and rendered at build time:
// the PNG compiled into the program, which every window shows.
#ifndef VELMO_SHELL_APP_ICON_H_
#define VELMO_SHELL_APP_ICON_H_

#include <cstdint>
#include <span>

namespace velmo::shell {

// The side of the square icon the program carries, in pixels.
inline constexpr int kAppIconSize = 256;

// The bytes of the icon's PNG file, kAppIconSize pixels square.
std::span<const std::uint8_t> app_icon_png();

}  // namespace velmo::shell

#endif  // VELMO_SHELL_APP_ICON_H_
