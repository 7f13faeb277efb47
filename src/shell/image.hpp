#pragma once

#include <cstdint>
#include <vector>

namespace tidewell_desktop::shell {

// 8-bit RGBA pixels, row by row, no padding.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace tidewell_desktop::shell
