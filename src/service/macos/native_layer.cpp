// Linked into an executable built with the macOS layer.
#include "core/macos/macos_paths.hpp"
#include "service/macos/launchd.hpp"
#include "service/macos/macos_layer.hpp"
#include "shell_integration/gtk/gio_finder_platform.hpp"

namespace tidewell_desktop::platform {

// Built on a GTK desktop, the Finder calls are answered by the GTK bookmarks and GIO; a Cocoa
// build gives AppKit and the SharedFileList classes in their place.
std::shared_ptr<PlatformLayer> make_native_layer() {
  return make_macos_layer(macos_system_paths(), macos_layer::launchd_places(),
                          shell_integration::gtk::make_gio_finder_platform);
}

}  // namespace tidewell_desktop::platform
