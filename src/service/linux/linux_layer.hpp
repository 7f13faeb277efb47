// The Linux layer: systemd for the service, GTK message dialogs, pkexec with the product's
// polkit actions for administrator runs, a package-made shared folder with its GTK bookmark,
// and the /etc and XDG settings places.
#pragma once

#include <memory>

#include "core/system_paths.hpp"
#include "service/platform_layer.hpp"

namespace tidewell_desktop::platform {

[[nodiscard]] std::shared_ptr<PlatformLayer> make_linux_layer(
    const SystemPaths& paths = SystemPaths::for_layer(::tidewell_desktop::PlatformLayer::Linux));

}  // namespace tidewell_desktop::platform
