#include "app/page_scripts.hpp"

#include "app/embedded_ui.hpp"
#include "app/manifest.hpp"
#include "core/agent_endpoints.hpp"
#include "core/log.hpp"
#include "shell/origin_grant.hpp"

namespace tidewell_desktop {
namespace {

// The leading newline keeps the call off the script's last line, where a trailing line comment
// would swallow it.
constexpr std::string_view kStatusCallPrefix = "\nwindow.TidewellShell.setStatus(";
constexpr std::string_view kStatusCallSuffix = ");";
constexpr std::string_view kReconnectCall = "\nwindow.TidewellShell.showReconnect();";

}  // namespace

std::string_view shell_script() { return embedded::shell_js(); }

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    // Plain char may be signed, so without this cast the bytes of non-ASCII text could be negative
    // and be taken for control characters below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0f];
        } else {
          out += c;  // everything else, non-ASCII included, goes through unchanged
        }
    }
  }
  out += '"';
  return out;
}

std::string status_script(std::string_view text) {
  const auto script = shell_script();
  const auto literal = json_string(text);
  std::string out;
  out.reserve(script.size() + kStatusCallPrefix.size() + literal.size() + kStatusCallSuffix.size());
  out.append(script).append(kStatusCallPrefix).append(literal).append(kStatusCallSuffix);
  return out;
}

std::string reconnect_script() {
  std::string out(shell_script());
  out.append(kReconnectCall);
  return out;
}

std::string agent_ui_url(std::uint16_t port) {
  // The standard form: the scheme's default port is left out and the root path is explicit.
  constexpr std::uint16_t kHttpDefaultPort = 80;
  if (port == kHttpDefaultPort) return "http://localhost/";
  return endpoints::agent_ui_address(port) + "/";
}

void set_splash_status(const std::shared_ptr<shell::Window>& window, std::string_view text) {
  if (!window) return;
  // Kept: the start-up task may already have ended when a crashed page comes back.
  (void)window->eval_and_keep(status_script(text));
}

void navigate_to_agent(const std::shared_ptr<shell::Window>& window, std::uint16_t port) {
  // Logged before the null check, so the attempt shows up even when there is no window.
  log::info(log::kDefaultTarget, "Navigating to agent web UI at port " + std::to_string(port));
  if (!window) return;
  (void)window->load_url(agent_ui_url(port));
}

void show_reconnect(const std::shared_ptr<shell::Window>& window) {
  if (!window) return;
  (void)window->eval(reconnect_script());  // an evaluation error is not ours to report
}

void show_agent_page_stalled(const std::shared_ptr<shell::Window>& window) {
  if (!window) return;
  (void)window->load_url(std::string(shell::kBuiltinContentOrigin) + "/" + kSplashPage);
  set_splash_status(window, kAgentPageStalledStatus);  // the page just asked for gets it
}

bool shows_builtin_page(const std::shared_ptr<shell::Window>& window) {
  if (!window) return false;
  const auto url = window->url();
  if (!url) return false;
  const std::string prefix = std::string(shell::kBuiltinContentOrigin) + "/";
  return url.value().starts_with(prefix);
}

PageCalls page_calls() {
  PageCalls calls;
  calls.set_status = set_splash_status;
  calls.navigate = navigate_to_agent;
  calls.show_reconnect = show_reconnect;
  calls.shows_builtin_page = shows_builtin_page;
  return calls;
}

}  // namespace tidewell_desktop
