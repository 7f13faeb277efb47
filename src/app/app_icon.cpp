#include "app/app_icon.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "app/embedded_icons.hpp"

namespace tidewell_desktop {
namespace {

constexpr std::uint32_t kIconSide = 32;

// icons/32x32.png as straight RGBA; icons/generate rewrites this file.
constexpr std::uint8_t kIconPixels[] = {
// NOLINT(modernize-avoid-c-arrays): sized by its contents
#include "app/app_icon_pixels.inc"
};
static_assert(sizeof(kIconPixels) == std::size_t{kIconSide} * kIconSide * 4, "the icon must be 32x32 RGBA");

// The same icon drawn at the other sizes panels use; icons/generate rewrites these files.
constexpr std::uint8_t kIcon16[] = {
// NOLINT(modernize-avoid-c-arrays): sized by its contents
#include "app/tray_icon_16_pixels.inc"
};
constexpr std::uint8_t kIcon22[] = {
// NOLINT(modernize-avoid-c-arrays): sized by its contents
#include "app/tray_icon_22_pixels.inc"
};
constexpr std::uint8_t kIcon48[] = {
// NOLINT(modernize-avoid-c-arrays): sized by its contents
#include "app/tray_icon_48_pixels.inc"
};
constexpr std::uint8_t kIcon64[] = {
// NOLINT(modernize-avoid-c-arrays): sized by its contents
#include "app/tray_icon_64_pixels.inc"
};
static_assert(sizeof(kIcon16) == 16U * 16 * 4 && sizeof(kIcon22) == 22U * 22 * 4 && sizeof(kIcon48) == 48U * 48 * 4 &&
                  sizeof(kIcon64) == 64U * 64 * 4,
              "each tray icon must be square RGBA of its size");

template <std::size_t N>
shell::Image image_of(const std::uint8_t (&pixels)[N], std::uint32_t side) {  // NOLINT(modernize-avoid-c-arrays)
  return shell::Image{{std::begin(pixels), std::end(pixels)}, side, side};
}

}  // namespace

const shell::Image& default_window_icon() {
  static const shell::Image icon = image_of(kIconPixels, kIconSide);
  return icon;
}

std::vector<shell::Image> tray_icon_sizes() {
  return {image_of(kIcon16, 16), image_of(kIcon22, 22), default_window_icon(), image_of(kIcon48, 48),
          image_of(kIcon64, 64)};
}

std::vector<std::string_view> theme_icon_pngs() {
  return {embedded::icon_16x16_png(),   embedded::icon_22x22_png(),  embedded::icon_24x24_png(),
          embedded::icon_32x32_png(),   embedded::icon_48x48_png(),  embedded::icon_64x64_png(),
          embedded::icon_128x128_png(), embedded::icon_256x256_png()};
}

}  // namespace tidewell_desktop
