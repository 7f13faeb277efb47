/*
 * Decodes the arguments of the image commands and reads format and dimensions out of PNG and JPEG
 * headers without decoding pixels. Encoded files are only checked for a known signature when their
 * bytes arrive, while raw RGBA is matched against its stated size and leaves as a finished Image.
 * image_dimensions reports what a header says and applies no limit; check_image_size is the
 * separate step for that.
 */
#include "shell/command_core/image_args.hpp"

#include "shell/command_core/base64.hpp"
#include "shell/command_core/limits.hpp"
#include "shell/command_core/opener_args.hpp"

namespace tidewell_desktop::shell::command_core {
namespace {

Result<std::vector<std::uint8_t>> base64_field(const ArgReader& reader, std::string_view key) {
  // The bound is that of a whole request, so the field has no tighter limit of its own.
  auto text = reader.string(key, kMaxRequestBytes);
  if (!text) return text.error();
  auto bytes = base64_decode(text.value());
  if (!bytes) return make_error("field \"" + std::string(key) + "\" is not base64");
  return std::move(*bytes);
}

}  // namespace

Result<void> check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return make_error("an image needs a width and a height of at least 1");
  // Sides are tested first, which keeps the product far from overflowing. Both limits matter: 4096
  // x 1024 is exactly the 4194304 pixels allowed, while 4096 x 4096 has valid sides but too many
  // pixels.
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return make_error("images are limited to " + std::to_string(kMaxImageSide) + " pixels a side and " +
                      std::to_string(kMaxImagePixels) + " pixels in all");
  }
  return {};
}

Result<ImageFormat> sniff_image_format(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  if (bytes.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), bytes.begin())) {
    return ImageFormat::Png;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) return ImageFormat::Jpeg;
  return make_error("only PNG and JPEG images can be read");
}

Result<ImageDimensions> image_dimensions(const std::vector<std::uint8_t>& bytes) {
  auto format = sniff_image_format(bytes);
  if (!format) return format.error();
  // Both formats store numbers high byte first: 0x04 0x00 reads as 1024. Neither helper checks
  // bounds, so the caller must have tested the size.
  const auto be16 = [&](std::size_t at) { return static_cast<std::uint32_t>((bytes[at] << 8) | bytes[at + 1]); };
  const auto be32 = [&](std::size_t at) { return (be16(at) << 16) | be16(at + 2); };
  if (format.value() == ImageFormat::Png) {
    // Signature, then the IHDR chunk: length, type, width, height.
    if (bytes.size() < 24 || bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') {
      return make_error("the PNG image has no header");
    }
    // Signature, length and type take 8 + 4 + 4 bytes, which puts the width at 16 and the height
    // at 20, ending at byte 24.
    return ImageDimensions{be32(16), be32(20)};
  }
  std::size_t at = 2;  // after the start-of-image marker
  // Walks from segment to segment; each step needs two marker bytes and two length bytes.
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xff) return make_error("the JPEG image is malformed");
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xff) {  // fill byte
      // Moves a single byte, because the next 0xff may be the one that starts the marker.
      at += 1;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {  // markers without a length
      at += 2;
      continue;
    }
    const std::uint32_t length = be16(at + 2);
    // The length counts its own two bytes, so a smaller value cannot be valid.
    if (length < 2) return make_error("the JPEG image is malformed");
    // 0xc4, 0xc8 and 0xcc lie within the range but do not start a frame: they are Huffman tables,
    // a reserved code and arithmetic coding conditioning.
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (at + 9 > bytes.size() || length < 7) return make_error("the JPEG image is malformed");
      // Marker, length and precision take 2 + 2 + 1 bytes, then height comes before width.
      return ImageDimensions{be16(at + 7), be16(at + 5)};
    }
    if (marker == 0xda || marker == 0xd9) break;  // scan data or end before any frame header
    // The length leaves out the marker: a segment at 2 with length 16 is followed by one at 20. A
    // jump past the end stops the loop and gives the error below.
    at += 2 + length;
  }
  return make_error("the JPEG image has no frame header");
}

Result<ImageBytesArgs> decode_image_from_bytes(const json& args) {
  auto reader = ArgReader::open(args, {"bytes"});
  if (!reader) return reader.error();
  auto bytes = base64_field(reader.value(), "bytes");
  if (!bytes) return bytes.error();
  // The format is checked only to refuse other files early; it is not kept in the result.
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
  // Done before the pixels are decoded, so an oversized image is refused without that work, and w
  // * h * 4 stays small.
  if (auto size = check_image_size(w, h); !size) return size.error();
  auto rgba = base64_field(reader.value(), "rgba");
  if (!rgba) return rgba.error();
  // Four bytes a pixel and no row padding: 2 x 3 pixels need exactly 24 bytes.
  if (rgba.value().size() != w * h * 4) {
    return make_error("field \"rgba\" holds " + std::to_string(rgba.value().size()) + " bytes; " + std::to_string(w) +
                      "x" + std::to_string(h) + " pixels need " + std::to_string(w * h * 4));
  }
  return Image{std::move(rgba).value(), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace tidewell_desktop::shell::command_core
