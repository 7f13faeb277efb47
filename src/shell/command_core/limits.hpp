// Bounds on what a page may ask of the shell. Requests beyond them are refused whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tidewell_desktop::shell::command_core {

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

// Per window, all its documents and frames together (a page cannot multiply them by making
// frames): live resources, the bytes its images hold, and tray icons (each is an object on
// the session bus that desktop hosts show).
inline constexpr std::size_t kMaxResourcesPerWindow = 4096;
inline constexpr std::size_t kMaxImageBytesPerWindow = std::size_t{256} * 1024 * 1024;
inline constexpr std::size_t kMaxTraysPerWindow = 16;

// An image file is read up to this many bytes and no further, whatever its size claims.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{64} * 1024 * 1024;
// Image files being read for one window at once (each read holds up to kMaxImageFileBytes).
inline constexpr std::size_t kMaxImageReadsPerWindow = 2;

// Events queued for a page that has not collected them yet.
inline constexpr std::size_t kMaxQueuedEventsPerPage = 1024;
// Payload bytes (as JSON text) queued and not yet collected, per window over all its pages and
// listeners: an emit is copied once per listener, so forty listeners made one 8 MiB emit 320 MiB.
inline constexpr std::size_t kMaxQueuedEventBytesPerWindow = std::size_t{32} * 1024 * 1024;

}  // namespace tidewell_desktop::shell::command_core
