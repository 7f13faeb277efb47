// Arguments of the windows and webviews groups (window.*, webview.*).
#pragma once

#include <optional>

#include "shell/command_core/args.hpp"

namespace tidewell_desktop::shell::command_core {

// The window (or its webview) a call is about: by label, or the caller's own.
struct WindowTarget {
  std::optional<std::string> label;
};
[[nodiscard]] Result<WindowTarget> decode_window_target(const json& args);

}  // namespace tidewell_desktop::shell::command_core
