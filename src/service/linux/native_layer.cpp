// Linked into an executable built with the Linux layer.
#include "core/linux/linux_paths.hpp"
#include "service/linux/linux_layer.hpp"

namespace tidewell_desktop::platform {

std::shared_ptr<PlatformLayer> make_native_layer() { return make_linux_layer(linux_system_paths()); }

}  // namespace tidewell_desktop::platform
