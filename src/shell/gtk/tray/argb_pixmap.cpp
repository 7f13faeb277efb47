/*
 * Checks an icon's stated size against its pixel data, then moves each pixel's alpha byte from
 * last place to first.
 */
#include "shell/gtk/tray/argb_pixmap.hpp"

#include <cstddef>
#include <limits>
#include <string>

namespace tidewell_desktop::shell::gtk {

Result<ArgbPixmap> to_argb_pixmap(const Image& image) {
  if (image.width == 0 && image.height == 0 && image.rgba.empty()) return ArgbPixmap{};
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int16_t>::max());
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    return make_error("tray icon has an unusable size " + std::to_string(image.width) + "x" +
                      std::to_string(image.height));
  }
  // Widening before the multiplication and the side limit of 32767 keep the byte count in range:
  // at most 32767 * 32767 * 4 = 4294705156.
  const std::size_t pixel_count = std::size_t{image.width} * image.height;
  if (image.rgba.size() != pixel_count * 4) {
    return make_error("tray icon of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                      " pixels has " + std::to_string(image.rgba.size()) + " bytes of RGBA");
  }
  ArgbPixmap pixmap;
  pixmap.width = static_cast<std::int32_t>(image.width);
  pixmap.height = static_cast<std::int32_t>(image.height);
  pixmap.bytes.resize(image.rgba.size());
  // The size check made the length a multiple of 4, so i + 3 stays in bounds. Bytes 10 20 30 FF
  // become FF 10 20 30.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    pixmap.bytes[i] = image.rgba[i + 3];
    pixmap.bytes[i + 1] = image.rgba[i];
    pixmap.bytes[i + 2] = image.rgba[i + 1];
    pixmap.bytes[i + 3] = image.rgba[i + 2];
  }
  return pixmap;
}

}  // namespace tidewell_desktop::shell::gtk
