#!/usr/bin/env bash
# Lists every test that a CTest run skipped, with the reason the test gave
# (GoogleTest's GTEST_SKIP message), from the run's JUnit file
# (ctest --output-junit FILE), so that a run without root, a terminal or Wine
# shows what it did not check.
#   scripts/skipped-tests.sh JUNIT-FILE
set -euo pipefail
junit=$1
if [[ ! -s $junit ]]; then
  echo "skipped tests: unknown (no test results in $junit)"
  exit 0
fi
# In the file, a skipped test is a <testcase ... status="notrun"> with a
# <skipped> element; its output holds GoogleTest's "FILE:LINE: Skipped" line,
# then the message, then "[  SKIPPED ] NAME".
awk '
  function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
    gsub(/&apos;/, "\047", s); gsub(/&#10;/, " ", s); gsub(/&amp;/, "\\&", s)
    return s
  }
  { sub(/\r$/, "") }
  /<testcase / {
    name = $0
    sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    skipped = (/status="notrun"/ || /status="skipped"/); reading = 0; why = ""
    next
  }
  skipped && /<skipped/ {
    has_skip = 1
    message = $0
    if (sub(/.*<skipped message="/, "", message)) sub(/".*/, "", message); else message = ""
  }
  skipped && /^\[  SKIPPED \]/ { reading = 0 }
  skipped && reading { why = why (why == "" ? "" : " ") $0 }
  skipped && /: Skipped$/ { reading = 1 }
  /<\/testcase>/ {
    if (skipped && has_skip) {
      n++
      if (why == "" && message != "SKIP_REGULAR_EXPRESSION_MATCHED") why = message
      line[n] = "  " unescape(name) ": " (why == "" ? "(no reason given)" : unescape(why))
    }
    skipped = 0; has_skip = 0; reading = 0; message = ""
  }
  END {
    if (n == 0) { print "skipped tests: none"; exit }
    print "skipped tests: " n ", each with its reason:"
    for (i = 1; i <= n; i++) print line[i]
  }
' "$junit"
