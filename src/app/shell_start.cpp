#include "app/shell_start.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "agent/background_tasks.hpp"
#include "app/icon_theme_path.hpp"
#include "app/page_scripts.hpp"
#include "app/setup_hook.hpp"
#include "app/system_commands.hpp"
#include "core/acceptance_recorder.hpp"
#include "core/log.hpp"
#include "shell/application.hpp"
#include "window_policy/window_policy.hpp"

namespace tidewell_desktop {
namespace {

constexpr int kFatalExitCode = 101;
constexpr std::size_t kManifestStackBytes = std::size_t{8} * 1024 * 1024;

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kFatalExitCode;
}

// Carries the factory into the thread and the result back out. It lives on the caller's stack, so
// the caller must join the thread before leaving.
struct ManifestJob {
  ManifestFactory make = nullptr;
  std::optional<shell::Manifest> manifest;
};

// Builds the manifest on a thread with an 8 MiB stack and waits for it.
Result<shell::Manifest> build_manifest_on_large_stack(ManifestFactory make_manifest) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kManifestStackBytes);
  ManifestJob job{make_manifest, std::nullopt};
  pthread_t thread{};
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<ManifestJob*>(data);
        try {
          work->manifest = work->make();
        } catch (...) {
          // An exception leaving the thread's start function would terminate the process, so it is
          // turned into an empty manifest, which the caller reports as an error.
          work->manifest.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number and does not set errno, hence strerror on the result.
  if (created != 0)
    return make_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  // The join also makes the thread's write to the job visible here, so the manifest may be read
  // without a lock.
  pthread_join(thread, nullptr);
  if (!job.manifest) return make_error("failed to create the application manifest");
  return std::move(*job.manifest);
}

}  // namespace

int run_window_shell(StartupValues values, ManifestFactory make_manifest,
                     std::shared_ptr<platform::PlatformLayer> platform) {
  auto recorder = AcceptanceRecorder::from_environment();
  if (!values.quit_running) recorder.record("app-started");

  // Lives for the rest of the process: its tasks and quit_app may still run while the shell
  // tears down, and its threads are never joined.
  auto* pools = new TaskPools();

  shell::ShellConfig config;
  config.open_links_externally = true;
  config.known_page_addresses = {agent_ui_url(values.agent_port),
                                 "http://127.0.0.1:" + std::to_string(values.agent_port) + "/"};
  config.launch = values.quit_running ? shell::LaunchRequest::QuitRunning : shell::LaunchRequest::Run;
  config.commands.emplace(system_commands::kQuitApp, system_commands::quit_app(*pools));
  auto machine_config = tidewell_desktop_state_machine::builtin_machine_config(platform->service_log_place());
  SetupValues setup_values{values.helper_path,
                           recorder,
                           std::move(machine_config),
                           values.agent_port,
                           values.background ? LaunchMode::Background : LaunchMode::Normal,
                           std::move(platform)};
  config.setup = [setup_values = std::move(setup_values), pools](const std::shared_ptr<shell::Application>& app) {
    return run_setup_hook(app, setup_values, *pools);
  };

  auto manifest = build_manifest_on_large_stack(make_manifest);
  if (!manifest) return fatal(manifest.error().message);
  config.icon_theme_path = running_icon_theme_path(manifest.value().window_icon_name);

  auto shell = shell::build_shell(std::move(config), std::move(manifest).value());
  if (!shell) return fatal("error while building the application: " + shell.error().message);

  const int code = shell.value()->run([](const std::shared_ptr<shell::Application>& app, shell::RunEvent event) {
    if (event == shell::RunEvent::Reopen) window_policy::show_main_window(*app);
    // `--quit` from a later launch (the desktop entry's action): the tray's Quit.
    if (event == shell::RunEvent::QuitRequested) window_policy::quit_application(*app);
  });
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tidewell_desktop
