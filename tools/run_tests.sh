#!/usr/bin/env bash
# Runs a build's tests once each. A failure counts, with one exception: a test labelled "window"
# or "window-threads"
# (it drives a private X server with real input, where a machine loaded by the whole parallel run
# can still lose an event) runs a second time when every failed test is such a test. Each test that
# needed its second run is written to BUILD_DIR/retried-tests.txt and listed at the end, whether
# the second run passed or not: a test that needs it often is a fault to find.
#
# Usage: tools/run_tests.sh BUILD_DIR [ctest options...]   (run)
#        tools/run_tests.sh --report BUILD_DIR            (the list of the last run, again)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

report() {
  local list="$1/retried-tests.txt"
  if [ -s "$list" ]; then
    echo "window tests that needed a second run ($list):"
    sed 's/^/  /' "$list"
  else
    echo "window tests that needed a second run: none"
  fi
}

if [ "${1:-}" = "--report" ]; then
  report "${2:?build directory}"
  exit 0
fi

build="${1:?build directory}"
shift
cd "$build" || exit 1
: > retried-tests.txt
failed_log=Testing/Temporary/LastTestsFailed.log

ctest --output-on-failure "$@"
rc=$?
if [ $rc -ne 0 ]; then
  # Kept before anything else runs ctest again: every ctest call rewrites the log and the list.
  cp Testing/Temporary/LastTest.log Testing/Temporary/FirstRun.log
  failed=""
  [ -s "$failed_log" ] && failed=$(sed 's/^[0-9]*://' "$failed_log")
  if [ -z "$failed" ]; then
    # ctest itself failed (no tests found, a configuration error): nothing to run again.
    bash "$here/failed_tests.sh" .
    exit $rc
  fi
  # Every test that may run again.
  window=$(ctest -N -L window | sed -n 's/^ *Test *#[0-9]*: //p')
  others=$(comm -23 <(sort <<<"$failed") <(sort <<<"$window"))
  if [ -n "$others" ]; then
    bash "$here/failed_tests.sh" . Testing/Temporary/FirstRun.log
    exit 1
  fi
  sort <<<"$failed" > retried-tests.txt
  echo "== first run's failures of the window tests that run again:"
  bash "$here/failed_tests.sh" . Testing/Temporary/FirstRun.log
  # Names are letters, digits, "_", "/" and "."; the dots are escaped for ctest's pattern.
  pattern="^($(sed 's/[.]/\\./g' retried-tests.txt | paste -sd'|'))\$"
  ctest --output-on-failure -R "$pattern" "$@"
  rc=$?
  [ $rc -ne 0 ] && bash "$here/failed_tests.sh" .
fi
report .
exit $rc
