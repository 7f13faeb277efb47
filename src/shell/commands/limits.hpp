// Bounds on what a page may ask of the shell. Requests beyond them are refused whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tidewell_desktop::shell::commands {

// One request as the bridge receives it (JSON text).
inline constexpr std::size_t kMaxRequestBytes = std::size_t{16} * 1024 * 1024;  // as the bridge's message bound
inline constexpr std::size_t kMaxTextLength = 1024;
inline constexpr std::size_t kMaxLabelLength = 256;
inline constexpr std::size_t kMaxEventNameLength = 128;
inline constexpr std::size_t kMaxPathLength = 4096;
inline constexpr std::size_t kMaxPathParts = 256;

// Images: a side and the pixel count; every image is held as 8-bit RGBA.
inline constexpr std::uint32_t kMaxImageSide = 4096;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{2048} * 2048;

// Menus: items in one menu, nesting depth.
inline constexpr std::size_t kMaxMenuItems = 256;
inline constexpr std::size_t kMaxMenuDepth = 8;

// Per page: live resources and the bytes its images hold.
inline constexpr std::size_t kMaxResourcesPerPage = 4096;
inline constexpr std::size_t kMaxImageBytesPerPage = std::size_t{256} * 1024 * 1024;

// Events queued for a page that has not collected them yet.
inline constexpr std::size_t kMaxQueuedEventsPerPage = 1024;

}  // namespace tidewell_desktop::shell::commands
