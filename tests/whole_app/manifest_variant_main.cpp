// The program with another main window than the shipped one, for the setup hook's paths the
// shipped manifest never takes. TW_MAIN_WINDOW=visible creates the main window shown;
// TW_MAIN_WINDOW=missing leaves it out. Anything else is the shipped manifest.
#include <cstdlib>
#include <span>
#include <string_view>

#include "app/app_main.hpp"
#include "app/manifest.hpp"
#include "service/platform_layer.hpp"

namespace {

tidewell_desktop::shell::Manifest variant_manifest() {
  auto manifest = tidewell_desktop::build_manifest();
  const char* variant = std::getenv("TW_MAIN_WINDOW");
  const std::string_view chosen = variant == nullptr ? "" : variant;
  if (chosen == "visible") {
    for (auto& window : manifest.windows) window.visible = true;
  } else if (chosen == "missing") {
    manifest.windows.clear();
  }
  return manifest;
}

}  // namespace

int main(int argc, char** argv) {
  return tidewell_desktop::app_main(std::span<const char* const>(argv, static_cast<std::size_t>(argc)),
                                    variant_manifest, tidewell_desktop::platform::make_native_layer());
}
