// Icon pixels in the form StatusNotifierItem hosts read.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "shell/image.hpp"

namespace tidewell_desktop::shell::gtk {

struct ArgbPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Per pixel a 32-bit ARGB value in network byte order (bytes A, R, G, B), not premultiplied.
  std::vector<std::uint8_t> bytes;
};

// Converts straight RGBA rows. An empty image gives an empty pixmap; pixel data that does not
// match the stated size is an error.
[[nodiscard]] Result<ArgbPixmap> to_argb_pixmap(const Image& image);

}  // namespace tidewell_desktop::shell::gtk
