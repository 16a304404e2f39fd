#!/usr/bin/env bash
# Runs a command inside its own session bus with an unlocked gnome-keyring and a
# temporary home, so that tests never see the user's real keyring.
set -euo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/qv-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
unset DBUS_SESSION_BUS_ADDRESS
export HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- bash -c \
  'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
  keyring "$@"
