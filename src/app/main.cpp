#include <span>

#include "app/app_main.hpp"
#include "app/manifest.hpp"
#include "service/platform_layer.hpp"

int main(int argc, char** argv) {
  return tidewell_desktop::app_main(std::span<const char* const>(argv, static_cast<std::size_t>(argc)),
                                    tidewell_desktop::build_manifest, tidewell_desktop::platform::make_native_layer());
}
