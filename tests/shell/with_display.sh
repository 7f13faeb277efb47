#!/usr/bin/env bash
# Runs a command on its own X server and session bus, with a private home and XDG folders
# (tests/support/test-session), as root inside a throwaway overlay of the root file system.
#   with_display.sh <command> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# As root the program could create fixed system folders (/Users/Shared/...) for real:
# run everything inside a throwaway overlay of the root file system instead.
# Test artefacts (screenshots) are kept on the real file system.
if [[ $(id -u) -eq 0 && -z ${TW_IN_OVERLAY_ROOT:-} ]]; then
  binds=()
  if [[ -n ${TIDEWELL_TEST_ARTEFACTS:-} ]]; then
    mkdir -p "$TIDEWELL_TEST_ARTEFACTS"
    binds=(--bind "$TIDEWELL_TEST_ARTEFACTS")
  fi
  exec env TW_IN_OVERLAY_ROOT=1 "$here/../support/overlay-root" "${binds[@]}" -- "$here/with_display.sh" "$@"
fi

# The tests steer the agent port with TIDEWELL_WEB_PORT and keep the user's settings private
# (test-session); a system settings file would outrank both. In the throwaway root it goes; on a
# real machine the run stops rather than talk to the wrong port.
for system_settings in /etc/tidewell/config.toml "/Library/Application Support/tidewell/config.toml"; do
  [[ -e $system_settings ]] || continue
  if [[ $(id -u) -eq 0 && ${TW_IN_OVERLAY_ROOT:-} == 1 ]]; then
    rm -rf -- "$system_settings"
  else
    echo "with_display.sh: $system_settings would decide the agent port of the tests; move it aside" >&2
    exit 1
  fi
done

# Own X server, session bus (only the services the test provides), home and XDG folders;
# everything the session started is stopped before its folder goes.
exec "$here/../support/test-session" --display -- "$@"
