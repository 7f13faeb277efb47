/*
 * Feeds a Start event with both flags false to a machine in its Initial state, then checks the
 * returned actions, their order and the state reached.
 */
#include <gtest/gtest.h>

#include "tidewell_desktop_runtime/runtime.hpp"

using namespace tidewell_desktop_runtime;

TEST(RuntimeMachine, StartWithoutDevSpawnProbes) {
  RuntimeMachine m(builtin_runtime_config(), state::Initial{});
  auto actions = m.handle(event::Start{false, false});
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(std::get<action::SetStatus>(actions[0]).text, "Connecting to Tidewell service...");
  EXPECT_EQ(std::get<action::WaitForAgent>(actions[1]).policy, (ProbePolicy{500, 6}));
  EXPECT_TRUE(std::holds_alternative<state::ProbingAgent>(m.state()));
}
