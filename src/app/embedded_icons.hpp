// The theme icons (icons/*x*.png) compiled into the program at build time; cmake/AppIcons.cmake
// lists them.
#pragma once

#include <string_view>

namespace tidewell_desktop::embedded {

[[nodiscard]] std::string_view icon_16x16_png();
[[nodiscard]] std::string_view icon_22x22_png();
[[nodiscard]] std::string_view icon_24x24_png();
[[nodiscard]] std::string_view icon_32x32_png();
[[nodiscard]] std::string_view icon_48x48_png();
[[nodiscard]] std::string_view icon_64x64_png();
[[nodiscard]] std::string_view icon_128x128_png();
[[nodiscard]] std::string_view icon_256x256_png();

}  // namespace tidewell_desktop::embedded
