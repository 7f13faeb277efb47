// The rendering policy on real web views: compositing goes off only without a GPU, and the
// shell's main window gets this machine's policy.
#include <gtest/gtest.h>

#include "shell/gtk/rendering_policy.hpp"
#include "webview_harness.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

WebKitHardwareAccelerationPolicy policy_after(std::optional<GpuAccess> access) {
  WebKitSettings* settings = webkit_settings_new();
  if (access) apply_rendering_policy(settings, *access);
  const auto policy = webkit_settings_get_hardware_acceleration_policy(settings);
  g_object_unref(settings);
  return policy;
}

TEST(RenderingPolicy, CompositingGoesOffOnlyWithoutGpu) {
  const auto webkit_default = policy_after(std::nullopt);
  ASSERT_NE(webkit_default, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(policy_after(GpuAccess::Available), webkit_default);
  EXPECT_EQ(policy_after(GpuAccess::None), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

TEST(RenderingPolicy, MainWindowFollowsThisMachine) {
  WebKitWebView* view = testing::main_view();
  ASSERT_NE(view, nullptr);
  const auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
  if (machine_gpu_access() == GpuAccess::None) {
    EXPECT_EQ(policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else {
    EXPECT_EQ(policy, policy_after(std::nullopt));
  }
}

}  // namespace
}  // namespace tidewell_desktop::shell::gtk
