// Linked into an executable built with the Linux layer.
#include "service/linux/linux_layer.hpp"

namespace tidewell_desktop::platform {

std::shared_ptr<PlatformLayer> make_native_layer() { return make_linux_layer(); }

}  // namespace tidewell_desktop::platform
