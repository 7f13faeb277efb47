// Linked into an executable built with the macOS layer.
#include "service/macos/macos_layer.hpp"

namespace tidewell_desktop::platform {

std::shared_ptr<PlatformLayer> make_native_layer() { return make_macos_layer(); }

}  // namespace tidewell_desktop::platform
