/*
 * Pins the exact strings and argument lists that the endpoint helpers give for the agent's
 * addresses, its service label and the helper's commands, so that changing one of them is a
 * deliberate step.
 */
#include "core/agent_endpoints.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tidewell_desktop;
using Args = std::vector<std::string>;

TEST(AgentEndpoints, AgentAddresses) {
  struct Case {
    std::uint16_t port;
    const char* status;
    const char* ui;
  };
  // 0 and 65535 are the ends of the 16-bit range; both are written out like any other port.
  const std::vector<Case> cases = {
      {9090, "http://localhost:9090/api/status", "http://localhost:9090"},
      {0, "http://localhost:0/api/status", "http://localhost:0"},
      {65535, "http://localhost:65535/api/status", "http://localhost:65535"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpoints::agent_status_url(c.port), c.status);
    EXPECT_EQ(endpoints::agent_ui_address(c.port), c.ui);
  }
}

// The launchd names built from the label are the macOS layer's (tests/service/service_detection_test.cpp).
TEST(AgentEndpoints, ServiceNames) { EXPECT_EQ(endpoints::kServiceLabel, "com.tidewell.agent"); }

TEST(AgentEndpoints, HelperCommandLines) {
  EXPECT_EQ(endpoints::helper_install_args(false), (Args{"service", "install"}));
  // The option and its address are two separate arguments, not one joined by an equals sign.
  EXPECT_EQ(endpoints::helper_install_args(true),
            (Args{"service", "install", "--channel-api-url", "https://channel.tidewell.app"}));
  EXPECT_EQ(endpoints::helper_uninstall_args(), (Args{"uninstall", "--yes"}));
  EXPECT_EQ(endpoints::helper_run_supervisor_args(), (Args{"service", "run"}));
}

}  // namespace
