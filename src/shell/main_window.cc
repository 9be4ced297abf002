#include "shell/main_window.h"

#include "shell/app_context.h"
#include "shell/navigation.h"

namespace velmo::shell {

platform::Rgba main_background(platform::Appearance appearance) {
  if (appearance == platform::Appearance::kDark) return {32, 32, 32, 255};
  return {247, 247, 245, 255};
}

platform::WindowSpec main_window_spec(platform::Appearance appearance) {
  platform::WindowSpec spec;
  spec.label = std::string(kMainWindow);
  spec.url = std::string(kAppOrigin) + "/index.html";
  spec.title = "Velmo";
  spec.width = 1200;
  spec.height = 800;
  spec.min_width = 800;
  spec.min_height = 600;
  spec.decorated = false;
  spec.visible = false;
  spec.resizable = true;
  spec.background = main_background(appearance);
  spec.navigation_filter = is_app_url;
  return spec;
}

}  // namespace velmo::shell
