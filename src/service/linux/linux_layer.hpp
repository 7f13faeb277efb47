// The Linux layer: systemd for the service, GTK message dialogs, pkexec with the product's
// polkit actions for administrator runs, a package-made shared folder with its GTK bookmark,
// and the /etc and XDG settings places.
#pragma once

#include <memory>

#include "core/system_paths.hpp"
#include "service/platform_layer.hpp"

namespace tidewell_desktop::platform {

// Every place comes from the caller: the executable passes the Linux ones (native_layer.cpp), a
// test its own.
[[nodiscard]] std::shared_ptr<PlatformLayer> make_linux_layer(SystemPaths paths);

}  // namespace tidewell_desktop::platform
