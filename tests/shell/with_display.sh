#!/usr/bin/env bash
# Runs a command on its own X server and session bus, with a private home and XDG folders.
#   with_display.sh <command> [args...]
set -euo pipefail

# As root the program could create fixed system folders (/Users/Shared/...) for real:
# run everything inside a throwaway overlay of the root file system instead.
# Test artefacts (screenshots) are kept on the real file system.
if [[ $(id -u) -eq 0 && -z ${TW_IN_OVERLAY_ROOT:-} ]]; then
  here=$(cd "$(dirname "$0")" && pwd)
  binds=()
  if [[ -n ${TIDEWELL_TEST_ARTEFACTS:-} ]]; then
    mkdir -p "$TIDEWELL_TEST_ARTEFACTS"
    binds=(--bind "$TIDEWELL_TEST_ARTEFACTS")
  fi
  exec env TW_IN_OVERLAY_ROOT=1 "$here/../support/overlay-root" "${binds[@]}" -- "$here/with_display.sh" "$@"
fi

# The tests steer the agent port with TIDEWELL_WEB_PORT and keep the user's settings private
# (below); a system settings file would outrank both. In the throwaway root it goes; on a real
# machine the run stops rather than talk to the wrong port.
for system_settings in /etc/tidewell/config.toml "/Library/Application Support/tidewell/config.toml"; do
  [[ -e $system_settings ]] || continue
  if [[ $(id -u) -eq 0 && ${TW_IN_OVERLAY_ROOT:-} == 1 ]]; then
    rm -rf -- "$system_settings"
  else
    echo "with_display.sh: $system_settings would decide the agent port of the tests; move it aside" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-shell-test.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT

export HOME="$scratch/home"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export TIDEWELL_TEST_SCRATCH="$scratch"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No accessibility bus: it would be one more daemon per test for nothing.
export NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS

TMPDIR="$scratch" xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- "$@"
