/*
 * Decides from device files and one environment variable whether web views may composite on the
 * GPU. from_system reads the environment, detect_gpu_access turns the probe into an answer, and
 * machine_gpu_access keeps the first answer, so later changes go unnoticed. apply_rendering_policy
 * writes an answer into one WebKitSettings object.
 */
#include "shell/gtk/rendering_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tidewell_desktop::shell::gtk {
namespace {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  // A missing or unreadable directory sets ec, which ends the loop and counts as no render node.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Mesa reads the variable as a boolean.
bool forces_software(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string lower(*value);
  // Lower-casing lets "TRUE" and "Yes" match; unsigned char keeps bytes above 127 from reaching
  // tolower as negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::string_view, 4> kTrue = {"1", "true", "yes", "y"};
  return std::find(kTrue.begin(), kTrue.end(), lower) != kTrue.end();
}

}  // namespace

GpuProbe GpuProbe::from_system() {
  GpuProbe probe;
  if (const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE")) probe.libgl_always_software = value;
  return probe;
}

GpuAccess detect_gpu_access(const GpuProbe& probe) {
  if (forces_software(probe.libgl_always_software)) return GpuAccess::None;
  std::error_code ec;
  if (has_render_node(probe.dri_dir) || std::filesystem::exists(probe.nvidia_device, ec)) return GpuAccess::Available;
  return GpuAccess::None;
}

GpuAccess machine_gpu_access() {
  static const GpuAccess access = detect_gpu_access(GpuProbe::from_system());
  return access;
}

void apply_rendering_policy(WebKitSettings* settings, GpuAccess access) {
  if (access == GpuAccess::None) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace tidewell_desktop::shell::gtk
