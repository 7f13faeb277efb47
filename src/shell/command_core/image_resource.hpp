// An image a page created: 8-bit RGBA pixels, shared with the menus and trays that show it.
#pragma once

#include <memory>

#include "shell/command_core/resource_table.hpp"
#include "shell/image.hpp"

namespace tidewell_desktop::shell::command_core {

class ImageResource final : public shell::command_core::Resource {
 public:
  static constexpr std::string_view kKind = "image";
  explicit ImageResource(Image pixels) : image(std::make_shared<const Image>(std::move(pixels))) {}
  [[nodiscard]] std::string_view kind() const override { return kKind; }
  std::shared_ptr<const Image> image;
};

}  // namespace tidewell_desktop::shell::command_core
