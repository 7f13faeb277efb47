// RGBA to the ARGB32 pixmap of StatusNotifierItem hosts, without a bus.
#include <gtest/gtest.h>

#include "shell/gtk/tray/argb_pixmap.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

TEST(ArgbPixmap, ReordersEachPixelToAlphaRedGreenBlue) {
  Image image{{0x10, 0x20, 0x30, 0x40, 0xa0, 0xb0, 0xc0, 0x00}, 2, 1};
  auto pixmap = to_argb_pixmap(image);
  ASSERT_TRUE(pixmap.ok()) << pixmap.error().message;
  EXPECT_EQ(pixmap.value().width, 2);
  EXPECT_EQ(pixmap.value().height, 1);
  // Straight alpha: a transparent pixel keeps its colour bytes.
  EXPECT_EQ(pixmap.value().bytes, (std::vector<std::uint8_t>{0x40, 0x10, 0x20, 0x30, 0x00, 0xa0, 0xb0, 0xc0}));
}

TEST(ArgbPixmap, NoImageGivesNoPixmap) {
  auto pixmap = to_argb_pixmap(Image{});
  ASSERT_TRUE(pixmap.ok());
  EXPECT_TRUE(pixmap.value().bytes.empty());
}

TEST(ArgbPixmap, RefusesPixelsThatDoNotMatchTheSize) {
  for (const Image& image :
       {Image{std::vector<std::uint8_t>(15), 2, 2}, Image{std::vector<std::uint8_t>(20), 2, 2},
        Image{std::vector<std::uint8_t>(4), 0, 1}, Image{{}, 1, 1}, Image{std::vector<std::uint8_t>(4), 1, 0}}) {
    EXPECT_FALSE(to_argb_pixmap(image).ok()) << image.width << "x" << image.height << " with " << image.rgba.size();
  }
}

}  // namespace
}  // namespace tidewell_desktop::shell::gtk
