#!/usr/bin/env bash
# The launcher that keeps a test within its load-stretched time: it passes the
# test's own status on, lets a test run past its idle-machine seconds when the
# stretch allows, and ends an overrunning test with everything it started.
#   load_deadline_test.sh <tests/load_deadline.sh>
set -uo pipefail
launcher=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-deadline-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The test's status, whatever it is (77 is CTest's skip).
for status in 0 1 3 77; do
  "$launcher" 60 bash -c "exit $status"
  got=$?
  [ "$got" -eq "$status" ] || fail "a test that exits $status ended the run with $got"
done

# A least stretch of 3 lets a 1-second test run for 2 seconds.
QUORVANE_TEST_TIME_SCALE=3 "$launcher" 1 sleep 2 || fail "the stretch was not applied"

# An overrunning test and what it started in turn are ended; the run says so.
"$launcher" 1 bash -c "sleep 600 & echo \$! > '$work/grandchild'; wait" 2>"$work/err"
got=$?
[ "$got" -eq 124 ] || fail "an overrunning test ended the run with $got"
grep -q "load_deadline: time-out after" "$work/err" || fail "no time-out message: $(cat "$work/err")"
grandchild=$(cat "$work/grandchild")
! kill -0 "$grandchild" 2>/dev/null || fail "what the test started outlived it"
echo "load_deadline: statuses passed on, stretch applied, overrun ended"
