// The scripts each window's content manager gets, as they are injected: the page API and the
// notification permission answer in the page world, the bridge and the link taker in the bridge
// world, the input reporter in the input world of the top frame. No GTK here, so a test program
// can write them out for the syntax check.
#pragma once

#include <string>
#include <string_view>

namespace tidewell_desktop::shell::gtk {

// The script message handler the bridge posts to.
inline constexpr char kBridgeHandlerName[] = "tidewell";

// The world and handler the top frame's input reporter posts to (the download rule's).
inline constexpr char kPageInputWorld[] = "tidewell-input";
inline constexpr char kPageInputHandlerName[] = "tidewellInput";

// `groups` is an embedded function expression (api, invoke) that adds namespaces; empty for none.
[[nodiscard]] std::string page_api_script(std::string_view groups);
[[nodiscard]] std::string bridge_script();
[[nodiscard]] std::string link_script();
[[nodiscard]] std::string page_input_script();
[[nodiscard]] std::string notification_permission_script();

}  // namespace tidewell_desktop::shell::gtk
