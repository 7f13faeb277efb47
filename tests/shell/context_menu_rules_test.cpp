// Which of WebKit's stock context-menu entries the application keeps.
#include <gtest/gtest.h>

#include "shell/gtk/context_menu.hpp"

namespace tidewell_desktop::testing {
namespace {

// Asks about each action twice, with the developer tools disabled and enabled. Only Inspect
// Element changes its answer between the two; copying and spelling guesses are kept either way,
// while the entries for reloading, media and custom actions are dropped either way.
TEST(ContextMenuRules, KeptAndDroppedActions) {
  using shell::gtk::DeveloperTools;
  using shell::gtk::keeps_context_menu_action;
  struct Case {
    WebKitContextMenuAction action;
    // Expected answer with DeveloperTools::Disabled; with_tools is the one for Enabled.
    bool without_tools;
    bool with_tools;
  };
  const Case cases[] = {
      {WEBKIT_CONTEXT_MENU_ACTION_COPY, true, true},
      {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, true, true},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, true, true},
      {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, false, true},
      {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, false, false},
      {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, false, false},
      {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, false, false},
      {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, false, false},
      {WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, false, false},
  };
  // The action is streamed into the message, so a failure tells which row it belongs to.
  for (const auto& c : cases) {
    EXPECT_EQ(keeps_context_menu_action(c.action, DeveloperTools::Disabled), c.without_tools) << c.action;
    EXPECT_EQ(keeps_context_menu_action(c.action, DeveloperTools::Enabled), c.with_tools) << c.action;
  }
}

}  // namespace
}  // namespace tidewell_desktop::testing
