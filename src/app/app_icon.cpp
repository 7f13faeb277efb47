#include "app/app_icon.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tidewell_desktop {
namespace {

constexpr std::uint32_t kIconSide = 32;

// icons/32x32.png as straight RGBA; icons/generate rewrites this file.
constexpr std::uint8_t kIconPixels[] = {
// NOLINT(modernize-avoid-c-arrays): sized by its contents
#include "app/app_icon_pixels.inc"
};
static_assert(sizeof(kIconPixels) == std::size_t{kIconSide} * kIconSide * 4, "the icon must be 32x32 RGBA");

}  // namespace

const shell::Image& default_window_icon() {
  static const shell::Image icon{{std::begin(kIconPixels), std::end(kIconPixels)}, kIconSide, kIconSide};
  return icon;
}

}  // namespace tidewell_desktop
