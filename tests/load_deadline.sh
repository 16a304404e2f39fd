#!/usr/bin/env bash
# Runs one test within its time on an idle machine, stretched by the load the
# machine carries while the test runs:
#   load_deadline.sh SECONDS COMMAND [ARGUMENT...]
# The stretch is the rule of tests/time_scale.hpp (the load per usable core,
# rounded up, between 1 and 8, at least QUORVANE_TEST_TIME_SCALE), read again
# every second; the test may run SECONDS times the largest stretch seen since
# it started. A test that runs longer is ended with everything it started and
# the run exits 124. The command's own status is passed on otherwise.
set -uo pipefail

idle=$1
shift

stretch_now() {
  awk -v cores="$(nproc)" -v floor="${QUORVANE_TEST_TIME_SCALE:-1}" '{
    split($4, threads, "/")
    load = $1 > threads[1] ? $1 : threads[1]
    s = load / cores; n = int(s); if (n < s) n++
    if (n < 1) n = 1; if (n > 8) n = 8
    if (floor ~ /^[1-9][0-9]*$/ && floor + 0 > n) n = floor + 0
    print n
  }' /proc/loadavg
}

# The test leads a process group of its own, so that ending it ends what it started.
set -m
"$@" &
test_pid=$!
trap 'kill -TERM -- "-$test_pid" 2>/dev/null' TERM INT HUP

started=$SECONDS
stretch=$(stretch_now)
while :; do
  sleep 1 &
  sleeper=$!
  ended=
  wait -n -p ended "$test_pid" "$sleeper"
  status=$?
  if [ "$ended" = "$test_pid" ]; then
    kill "$sleeper" 2>/dev/null
    exit "$status"
  fi
  now=$(stretch_now)
  ((now > stretch)) && stretch=$now
  if ((SECONDS - started > idle * stretch)); then
    echo "load_deadline: time-out after $((SECONDS - started)) s ($idle s on an idle machine," \
      "stretched $stretch times for the load)" >&2
    kill -TERM -- "-$test_pid" 2>/dev/null
    sleep 5
    kill -KILL -- "-$test_pid" 2>/dev/null
    exit 124
  fi
done
