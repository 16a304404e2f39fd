#!/usr/bin/env bash
# Runs a command inside its own session bus with gnome-keyring's Secret Service
# and a temporary home, so that tests never see the user's real keyring.
#
# The keyring starts unlocked, every time, with nothing to ask: the daemon makes
# its login collection in a folder of its own and unlocks it with a password
# given on standard input, and the bus starts no services, so that no prompter
# and no second daemon can be reached. A locked or missing collection would make
# the daemon ask for a password, which fails without a prompter ("prompting
# failed: The operation was cancelled") or shows a window. A keyring file
# without a password would not do here: it keeps its items as text lines, and
# reading one back drops a secret's leading spaces.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d "${TMPDIR:-/tmp}/qv-keyring-XXXXXX")
bus_pid=
keyring_pid=
finish() {
  [ -z "$keyring_pid" ] || kill "$keyring_pid" 2>/dev/null || true
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
  rm -rf "$home"
}
trap finish EXIT
unset DBUS_SESSION_BUS_ADDRESS
export HOME=$home XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config
mkdir -p "$XDG_RUNTIME_DIR" "$home/keyring/keyrings" && chmod 700 "$XDG_RUNTIME_DIR" "$home/keyring/keyrings"

dbus-daemon --config-file="$here/session-bus.conf" --address="unix:path=$XDG_RUNTIME_DIR/bus" \
  --nofork --nopidfile --print-address=3 3>"$home/bus-address" 2>"$home/bus.log" &
bus_pid=$!
for attempt in $(seq 100); do
  [ -s "$home/bus-address" ] && break
  sleep 0.05
done
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$home/bus-address")
printf pw | XDG_DATA_HOME=$home/keyring gnome-keyring-daemon --foreground --unlock --components=secrets \
  >/dev/null 2>"$home/keyring.log" &
keyring_pid=$!
ready=no
for attempt in $(seq 100); do
  if echo -n probe | timeout 5 secret-tool store --label=probe qv-probe ready 2>/dev/null &&
     timeout 5 secret-tool clear qv-probe ready 2>/dev/null; then
    ready=yes
    break
  fi
  sleep 0.1
done
if [ "$ready" != yes ]; then
  echo "with_keyring: the keyring did not become ready" >&2
  cat "$home/keyring.log" >&2
  exit 1
fi
set +e
"$@"
status=$?
exit $status
