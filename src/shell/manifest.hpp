// The fixed description the shell is built from: identity, windows, content, icons, grants.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/image.hpp"

namespace tidewell_desktop::shell {

struct WindowSpec {
  std::string label;
  std::string url;  // a built-in asset path ("index.html") or an absolute URL
  std::string title;
  double width = 800;
  double height = 600;
  double min_width = 0;
  double min_height = 0;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool decorations = true;
  bool title_bar_overlay = false;  // content extends under a transparent title bar
  bool hidden_title = false;
  bool drag_drop = true;
};

// A grant admits calls from the listed windows, from built-in content when `local`
// is set and from remote pages whose origin matches one of `remote_origins`
// ("http://localhost:*": any port).
struct CapabilityGrant {
  std::string identifier;
  std::vector<std::string> windows;
  bool local = true;
  std::vector<std::string> remote_origins;
  std::vector<std::string> permissions;
};

struct Asset {
  std::string_view bytes;
  std::string_view mime_type;
};

struct Manifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::vector<WindowSpec> windows;
  std::vector<std::string> bundle_icons;
  Image default_window_icon;
  // The windows' icon by its name in the desktop's icon theme, which has it at every size the
  // package installs; where the theme lacks it, the same icon as PNG files of those sizes.
  std::string window_icon_name;
  std::vector<std::string_view> window_icon_pngs;
  std::vector<CapabilityGrant> grants;
  // Built-in content by key ("/index.html"), served from memory.
  std::map<std::string, Asset, std::less<>> assets;
};

}  // namespace tidewell_desktop::shell
