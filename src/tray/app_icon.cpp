// Placeholder pixels until the icon set lands.
#include "tray/app_icon.hpp"

namespace tidewell_desktop {

// Built on the first call and kept until exit, so callers may hold the reference.
const shell::Image& default_window_icon() {
  static const shell::Image icon = [] {
    shell::Image image;
    image.width = 32;
    image.height = 32;
    image.rgba.resize(32U * 32U * 4U);
    // One step per four-byte pixel, 4096 bytes in all, each pixel the same opaque colour.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      image.rgba[i] = 0x7c;
      image.rgba[i + 1] = 0x6c;
      image.rgba[i + 2] = 0xfa;
      image.rgba[i + 3] = 0xff;
    }
    return image;
  }();
  return icon;
}

}  // namespace tidewell_desktop
