// Which machines count as having a usable GPU.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/gtk/rendering_policy.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

namespace fs = std::filesystem;

// Points the probe at a fresh temporary folder for each test, so the results do not depend on the
// devices of the machine running them.
class GpuDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-gpu-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so pattern holds the real folder name only
    // after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    probe_.dri_dir = root_ / "dri";
    probe_.nvidia_device = root_ / "nvidia0";
  }
  void TearDown() override { fs::remove_all(root_); }

  void add_dri_node(const std::string& name) {
    // The folder appears with the first node, which leaves it missing altogether in the test
    // without devices.
    fs::create_directories(probe_.dri_dir);
    // An ordinary one-byte file takes the place of a device node, so detection has to work from
    // the path and not from the file being a real device.
    std::ofstream(probe_.dri_dir / name).put('\0');
  }

  fs::path root_;
  GpuProbe probe_;
};

TEST_F(GpuDetection, NoDeviceFolderMeansNoGpu) { EXPECT_EQ(detect_gpu_access(probe_), GpuAccess::None); }

TEST_F(GpuDetection, DisplayCardWithoutRenderNodeMeansNoGpu) {
  // A card node alone is a display controller (virtual machines, simple framebuffers).
  add_dri_node("card0");
  add_dri_node("by-path");
  EXPECT_EQ(detect_gpu_access(probe_), GpuAccess::None);
}

TEST_F(GpuDetection, RenderNodeMeansGpu) {
  add_dri_node("card1");
  // The number is not the usual first one, 128, so a check for that one fixed name would fail
  // here.
  add_dri_node("renderD129");
  EXPECT_EQ(detect_gpu_access(probe_), GpuAccess::Available);
}

TEST_F(GpuDetection, NvidiaDeviceMeansGpu) {
  std::ofstream(probe_.nvidia_device).put('\0');
  EXPECT_EQ(detect_gpu_access(probe_), GpuAccess::Available);
}

TEST_F(GpuDetection, ForcedSoftwareGlWinsOverARenderNode) {
  add_dri_node("renderD128");
  // An unset, empty or negative value leaves the GPU in use. An affirmative one turns it off in
  // upper or lower case, although the render node is present throughout.
  const std::pair<std::optional<std::string>, GpuAccess> cases[] = {
      {std::nullopt, GpuAccess::Available},
      {"", GpuAccess::Available},
      {"0", GpuAccess::Available},
      {"false", GpuAccess::Available},
      {"no", GpuAccess::Available},
      {"1", GpuAccess::None},
      {"true", GpuAccess::None},
      {"TRUE", GpuAccess::None},
      {"yes", GpuAccess::None},
      {"Y", GpuAccess::None},
  };
  for (const auto& [value, expected] : cases) {
    probe_.libgl_always_software = value;
    EXPECT_EQ(detect_gpu_access(probe_), expected) << (value ? "\"" + *value + "\"" : "unset");
  }
}

}  // namespace
}  // namespace tidewell_desktop::shell::gtk
