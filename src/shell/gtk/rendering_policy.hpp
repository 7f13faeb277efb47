// How web views render. Without a GPU, WebKitGTK's accelerated compositing runs on software
// GL, which costs start-up time, CPU on every frame and memory in every web process, so web
// views then paint without compositing. Measurements: bench/README.md.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tidewell_desktop::shell::gtk {

enum class GpuAccess { Available, None };

// Where the machine shows its GPUs; tests point it elsewhere.
struct GpuProbe {
  std::filesystem::path dri_dir{"/dev/dri"};
  std::filesystem::path nvidia_device{"/dev/nvidia0"};
  // LIBGL_ALWAYS_SOFTWARE, when set: the user asked Mesa for software GL.
  std::optional<std::string> libgl_always_software;

  [[nodiscard]] static GpuProbe from_system();
};

// A GPU is usable when a DRM render node or the NVIDIA device exists, unless software GL
// is forced. A few stat calls: cheap enough for the start-up path.
[[nodiscard]] GpuAccess detect_gpu_access(const GpuProbe& probe);

// This machine's answer, examined once per process.
[[nodiscard]] GpuAccess machine_gpu_access();

// Leaves WebKit's default when a GPU is usable; otherwise turns compositing off.
void apply_rendering_policy(WebKitSettings* settings, GpuAccess access);

}  // namespace tidewell_desktop::shell::gtk
