// An event listener a page registered: a resource, so closing it or leaving the page stops it.
#pragma once

#include <memory>

#include "shell/gtk/command_groups/command_context.hpp"

namespace tidewell_desktop::shell::gtk::command_groups {

class ListenerResource final : public shell::command_core::Resource {
 public:
  static constexpr std::string_view kKind = "listener";
  explicit ListenerResource(std::weak_ptr<shell::command_core::EventHub> hub) : hub_(std::move(hub)) {}
  [[nodiscard]] std::string_view kind() const override { return kKind; }
  void released() override {
    if (auto hub = hub_.lock()) hub->remove_listener(rid);
  }
  ResourceId rid = 0;

 private:
  std::weak_ptr<shell::command_core::EventHub> hub_;
};

// Registers a listener for `event` owned by the caller's page; returns its id.
[[nodiscard]] Result<json> add_listener(CommandContext& ctx, const CommandCaller& caller, const std::string& event);
// Stops one of the caller's listeners.
[[nodiscard]] Result<json> remove_listener(CommandContext& ctx, const CommandCaller& caller, ResourceId rid);

}  // namespace tidewell_desktop::shell::gtk::command_groups
