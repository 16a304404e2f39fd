#!/usr/bin/env bash
# Runs a command inside its own session bus with an unlocked gnome-keyring and a
# temporary home, so that tests never see the user's real keyring.
set -euo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/qv-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
unset DBUS_SESSION_BUS_ADDRESS
export HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The daemon answers --unlock before its login collection is ready; a store made
# in that window asks for a prompt that never comes and hangs. Wait until a probe
# item can be stored and removed.
dbus-run-session -- bash -c '
  echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  for attempt in $(seq 50); do
    if echo -n probe | timeout 2 secret-tool store --label=probe qv-probe ready 2>/dev/null &&
       timeout 2 secret-tool clear qv-probe ready 2>/dev/null; then
      exec "$@"
    fi
    sleep 0.1
  done
  echo "with_keyring: the keyring did not become ready" >&2
  exit 1' keyring "$@"
