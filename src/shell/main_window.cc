/*
 * Describes the main window as plain data and creates nothing itself: the background comes from
 * main_background, and is_app_url is stored as the filter for later navigations.
 */
#include "shell/main_window.h"

#include "shell/app_context.h"
#include "shell/navigation.h"

namespace velmo::shell {

platform::Rgba main_background(platform::Appearance appearance) {
  // Only kDark gets the dark colour; every other appearance value falls through to the light one.
  if (appearance == platform::Appearance::kDark) return {32, 32, 32, 255};
  return {247, 247, 245, 255};
}

platform::WindowSpec main_window_spec(platform::Appearance appearance) {
  platform::WindowSpec window_spec;
  window_spec.label = std::string(kMainWindow);
  window_spec.url = std::string(kAppOrigin) + "/index.html";
  window_spec.title = "Velmo";
  window_spec.width = 1200;
  window_spec.height = 800;
  window_spec.min_width = 800;
  window_spec.min_height = 600;
  window_spec.decorated = false;
  window_spec.visible = false;
  window_spec.resizable = true;
  window_spec.background = main_background(appearance);
  window_spec.navigation_filter = is_app_url;
  return window_spec;
}

}  // namespace velmo::shell
