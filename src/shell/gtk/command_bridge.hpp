// Native commands for web content. Each window's content manager gets a message handler
// with reply in an isolated script world, a bridge script in every frame of that world that
// forwards requests with the frame's own origin, and the page-facing API
// `window.__TIDEWELL__.invoke(command, args) -> Promise`. Grants are checked by window label
// and origin before any handler runs; the page world cannot reach the handler directly, so
// a cross-origin frame cannot borrow its parent's origin.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.hpp"
#include "shell/gtk/ui_dispatcher.hpp"

namespace tidewell_desktop::shell::gtk {

enum class LinkHandling { InWebview, OpenNewWindowLinksExternally };

class CommandRouter : public std::enable_shared_from_this<CommandRouter> {
 public:
  // `page_api_groups` is a script function (api, invoke) that adds namespaces to the page API.
  // Shell commands run only when an admitting grant's permissions list them; the application's
  // own commands (`app_commands`, which win on a name clash) run for every admitted caller.
  CommandRouter(std::map<std::string, CommandHandler, std::less<>> commands,
                std::map<std::string, CommandHandler, std::less<>> app_commands, std::vector<CapabilityGrant> grants,
                std::shared_ptr<UiDispatcher> ui, std::function<std::shared_ptr<Application>()> app,
                std::string_view page_api_groups = {});

  // Told when a document (window label, page token) goes away. UI thread.
  using PageObserver = std::function<void(const std::string& window_label, const std::string& page)>;
  void set_page_observer(PageObserver observer);
  void page_gone(const std::string& window_label, const std::string& page) const;

  // Installs the scripts and the message handler in a window's content manager. UI thread.
  void attach(WebKitUserContentManager* manager, const std::string& window_label, LinkHandling links);

  // Checks the grant, then runs the command; `reply` is called exactly once. UI thread.
  void dispatch(const CommandCaller& caller, const std::string& command, nlohmann::json args,
                const CommandReply& reply) const;

  [[nodiscard]] const std::shared_ptr<UiDispatcher>& ui() const { return ui_; }

 private:
  std::map<std::string, CommandHandler, std::less<>> commands_;
  std::map<std::string, CommandHandler, std::less<>> app_commands_;
  std::vector<CapabilityGrant> grants_;
  std::shared_ptr<UiDispatcher> ui_;
  std::function<std::shared_ptr<Application>()> app_;
  std::string page_api_script_;
  std::string bridge_script_;
  PageObserver page_observer_;
};

}  // namespace tidewell_desktop::shell::gtk
