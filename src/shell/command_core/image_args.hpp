// Arguments of the images group (image.*). Bytes travel as base64 text.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/command_core/args.hpp"
#include "shell/image.hpp"

namespace tidewell_desktop::shell::command_core {

struct ImageBytesArgs {
  std::vector<std::uint8_t> bytes;  // an encoded PNG or JPEG file
};
[[nodiscard]] Result<ImageBytesArgs> decode_image_from_bytes(const json& args);

struct ImagePathArgs {
  std::string path;
};
[[nodiscard]] Result<ImagePathArgs> decode_image_from_path(const json& args);

[[nodiscard]] Result<Image> decode_image_from_rgba(const json& args);

// Whether an image of this size may be held; the message names the limit.
[[nodiscard]] Result<void> check_image_size(std::uint64_t width, std::uint64_t height);

// PNG or JPEG by their first bytes; nothing else is decoded.
enum class ImageFormat { Png, Jpeg };
[[nodiscard]] Result<ImageFormat> sniff_image_format(const std::vector<std::uint8_t>& bytes);

// Width and height as the file's header states them, read before anything is decoded.
struct ImageDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
[[nodiscard]] Result<ImageDimensions> image_dimensions(const std::vector<std::uint8_t>& bytes);

}  // namespace tidewell_desktop::shell::command_core
