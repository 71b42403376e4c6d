#!/usr/bin/env bash
# Prints, after a failed ctest run, each failed test with the lines of its last run's output that
# say why (assertions with their messages, sanitizer reports, time-outs), so that the end of a long
# log names the cause and not only the test.
# Usage: tools/failed_tests.sh BUILD_DIR [LOG]   (LOG relative to BUILD_DIR; the last run's by default)
cd "${1:?build directory}" || exit 0
log="${2:-Testing/Temporary/LastTest.log}"
[ -f "$log" ] || exit 0
awk '
  / Test: / && /^[0-9]+\/[0-9]+ / { name = $3; n = 0; out = 0; after = 0; text = ""; next }
  /^Output:$/ { out = 1; next }
  /^<end of output>$/ { out = 0; next }
  # A gtest failure is its "Failure" line and the lines of values and message after it; a
  # report or a crash of a sanitizer is its first lines.
  out && n < 24 && (after > 0 || /: Failure$|ERROR: |SUMMARY: |Tracer caught|fatal error|runtime error:|Timeout|timed out/) {
    if ($0 != "") { text = text "  " substr($0, 1, 200) "\n"; ++n }
    after = /: Failure$/ ? 7 : after - 1
    next
  }
  /^Test Failed\./ && name != "" {
    if (!(name in failed)) order[++count] = name
    failed[name] = text
  }
  /^Test Passed\./ && name in failed { delete failed[name] }
  END {
    for (i = 1; i <= count; ++i)
      if (order[i] in failed) printf "---- failed: %s\n%s", order[i], failed[order[i]]
  }
' "$log"
