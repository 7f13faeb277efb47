/*
 * Reads the single rid field that calls about one resource share, passing any reader error back
 * unchanged.
 */
#include "shell/command_core/resource_args.hpp"

namespace tidewell_desktop::shell::command_core {

Result<RidArgs> decode_rid(const json& args) {
  auto reader = ArgReader::open(args, {"rid"});
  if (!reader) return reader.error();
  auto rid = reader.value().resource("rid");
  if (!rid) return rid.error();
  return RidArgs{rid.value()};
}

}  // namespace tidewell_desktop::shell::command_core
