#include "service/supervisor.hpp"

#include "core/agent_endpoints.hpp"
#include "core/process.hpp"

namespace tidewell_desktop {

Result<void> spawn_supervisor(const std::filesystem::path& helper) {
  using process::Stdio;
  // spawn_detached reaps the child on its own thread, so no caller ever waits on it.
  return process::spawn_detached(process::Command{helper.native(), endpoints::helper_run_supervisor_args(), Stdio::Null,
                                                  Stdio::Null, Stdio::Null});
}

}  // namespace tidewell_desktop
