// The application icon compiled into the program, checked against the shipped picture.
#include "app/app_icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/manifest.hpp"
#include "core/process.hpp"

namespace tidewell_desktop {
namespace {

TEST(DefaultWindowIcon, IsTheShippedThirtyTwoPixelIcon) {
  const auto& icon = default_window_icon();
  ASSERT_EQ(icon.width, 32U);
  ASSERT_EQ(icon.height, 32U);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096U);

  // An outside decoder turns the shipped file into bare RGBA bytes on its standard output. Depth 8
  // gives one byte per channel, the same layout as the compiled-in pixels.
  auto decoded = process::run({"convert",
                               {std::string(TIDEWELL_SOURCE_DIR) + "/icons/32x32.png", "-depth", "8", "rgba:-"},
                               process::Stdio::Null,
                               process::Stdio::Capture,
                               process::Stdio::Capture});
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  ASSERT_TRUE(decoded.value().status.success()) << decoded.value().err;
  const std::string& png_pixels = decoded.value().out;
  // Has to be fatal, because std::equal below takes its length from the icon alone and would read
  // past a shorter output.
  ASSERT_EQ(png_pixels.size(), 4096U);
  // Where char is signed, the byte 0xff reads as -1 and would not equal 255 without the cast.
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), png_pixels.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  // A real picture: transparent corners, opaque product colours inside.
  EXPECT_EQ(icon.rgba[3], 0);
  // Row 16, column 16 starts at (16 * 32 + 16) * 4 = 2112, so its alpha byte is at 2115.
  const std::size_t centre = (std::size_t{16} * 32 + 16) * 4;
  EXPECT_EQ(icon.rgba[centre + 3], 0xff);
}

TEST(DefaultWindowIcon, IsTheManifestsWindowIcon) {
  const auto manifest = build_manifest();
  EXPECT_EQ(manifest.default_window_icon.rgba, default_window_icon().rgba);
  EXPECT_EQ(manifest.default_window_icon.width, 32U);
}

}  // namespace
}  // namespace tidewell_desktop
