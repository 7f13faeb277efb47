// Hands web links to the system's default handler (browser, mail program, telephony).
#pragma once

#include <string>
#include <string_view>

namespace tidewell_desktop::shell::gtk {

// True for absolute http, https, mailto and tel addresses: the only ones handed to the system.
[[nodiscard]] bool is_externally_openable(std::string_view uri);

// Opens `uri` with the default handler without blocking the caller; other schemes are
// ignored. UI thread.
void open_externally(const std::string& uri);

}  // namespace tidewell_desktop::shell::gtk
