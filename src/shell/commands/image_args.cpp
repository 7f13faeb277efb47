/*
 * Decodes and checks the images a page supplies, as an encoded file in base64, as a path, or as
 * raw pixels with their sides. Encoded bytes are only matched against known signatures and a path
 * only goes through absolute_path, so the dimensions of both are still unknown afterwards. Raw
 * pixels come out as a finished Image whose byte count fits its sides.
 */
#include "shell/commands/image_args.hpp"

#include "shell/commands/base64.hpp"
#include "shell/commands/limits.hpp"
#include "shell/commands/opener_args.hpp"

namespace tidewell_desktop::shell::commands {
namespace {

// The text may be as long as a whole request. Base64 carries three bytes in four characters, so 16
// MiB of text decodes to about 12 MiB.
Result<std::vector<std::uint8_t>> base64_field(const ArgReader& reader, std::string_view key) {
  auto text = reader.string(key, kMaxRequestBytes);
  if (!text) return text.error();
  auto bytes = base64_decode(text.value());
  if (!bytes) return make_error("field \"" + std::string(key) + "\" is not base64");
  return std::move(*bytes);
}

}  // namespace

Result<void> check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return make_error("an image needs a width and a height of at least 1");
  // The sides are tested first, so the product is taken of values up to 4096 and cannot overflow.
  // Both limits matter: 4096 x 1024 is exactly 4194304 pixels and passes, while 4096 x 1025 is
  // refused.
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return make_error("images are limited to " + std::to_string(kMaxImageSide) + " pixels a side and " +
                      std::to_string(kMaxImagePixels) + " pixels in all");
  }
  return {};
}

Result<ImageFormat> sniff_image_format(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  // The size test must come first, since std::equal would read past the end of a shorter buffer.
  if (bytes.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), bytes.begin())) {
    return ImageFormat::Png;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) return ImageFormat::Jpeg;
  return make_error("only PNG and JPEG images can be read");
}

Result<ImageBytesArgs> decode_image_from_bytes(const json& args) {
  auto reader = ArgReader::open(args, {"bytes"});
  if (!reader) return reader.error();
  auto bytes = base64_field(reader.value(), "bytes");
  if (!bytes) return bytes.error();
  // Only a failure matters here; the detected format is not passed on.
  if (auto format = sniff_image_format(bytes.value()); !format) return format.error();
  return ImageBytesArgs{std::move(bytes).value()};
}

Result<ImagePathArgs> decode_image_from_path(const json& args) {
  auto reader = ArgReader::open(args, {"path"});
  if (!reader) return reader.error();
  auto path = absolute_path(reader.value(), "path");
  if (!path) return path.error();
  return ImagePathArgs{std::move(path).value()};
}

Result<Image> decode_image_from_rgba(const json& args) {
  auto reader = ArgReader::open(args, {"rgba", "width", "height"});
  if (!reader) return reader.error();
  auto width = reader.value().integer("width", 1, kMaxImageSide);
  if (!width) return width.error();
  auto height = reader.value().integer("height", 1, kMaxImageSide);
  if (!height) return height.error();
  const auto w = static_cast<std::uint64_t>(width.value());
  const auto h = static_cast<std::uint64_t>(height.value());
  // Two valid sides can still exceed the pixel limit. Checking before the base64 is decoded
  // refuses such an image without that work.
  if (auto size = check_image_size(w, h); !size) return size.error();
  auto rgba = base64_field(reader.value(), "rgba");
  if (!rgba) return rgba.error();
  // Four bytes per pixel and no row padding: 2 x 3 pixels need exactly 24 bytes.
  if (rgba.value().size() != w * h * 4) {
    return make_error("field \"rgba\" holds " + std::to_string(rgba.value().size()) + " bytes; " + std::to_string(w) +
                      "x" + std::to_string(h) + " pixels need " + std::to_string(w * h * 4));
  }
  return Image{std::move(rgba).value(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace tidewell_desktop::shell::commands
