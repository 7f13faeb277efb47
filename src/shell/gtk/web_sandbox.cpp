#include "shell/gtk/web_sandbox.hpp"

#include <unistd.h>

#include "core/log.hpp"
#include "core/process.hpp"

namespace tidewell_desktop::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tidewell_desktop::shell";
// The path WebKit itself runs; a bubblewrap elsewhere on PATH would not be used by it.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

// The namespaces WebKit's launcher asks for; a user namespace is added only when it can
// be had, as WebKit does.
bool bubblewrap_works() {
  if (::access(kBubblewrap, X_OK) != 0) return false;
  using process::Stdio;
  const auto result = process::run({kBubblewrap,
                                    {"--ro-bind", "/", "/", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                                     "--unshare-uts", "--unshare-net", "--die-with-parent", "--", "/bin/true"},
                                    Stdio::Null,
                                    Stdio::Null,
                                    Stdio::Null});
  return result.ok() && result.value().status.success();
}

}  // namespace

void enable_web_sandbox_where_supported(WebKitWebContext* context) {
  if (bubblewrap_works()) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    log::info(kLogTarget, "Web content sandbox: on");
  } else {
    log::info(kLogTarget, "Web content sandbox: off (bubblewrap is missing or cannot create namespaces here)");
  }
}

}  // namespace tidewell_desktop::shell::gtk
