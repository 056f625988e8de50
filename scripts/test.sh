#!/usr/bin/env bash
# Builds everything and runs every test. The README's test command and CI both run this.
# JOBS sets how many jobs the builds and test runs use (default: every core).
# It ends with one line per test stage and one total over them all; the status is 0 only when
# every stage ran and passed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

# --- the stage record ---------------------------------------------------------------------------
# Each test stage adds a line to `stage_lines` and its counts to the totals. A ctest stage goes
# through run_ctest_stage; any other runner can report its own counts with record_stage.
stage_lines=()
total_tests=0
total_failed=0
failed_stages=0
summary_log=$(mktemp "${TMPDIR:-/tmp}/intro-test-XXXXXX")

record_stage() {  # NAME PASSED TOTAL [NOTE]
  local name=$1 passed=$2 count=$3 note=${4:-}
  total_tests=$((total_tests + count))
  total_failed=$((total_failed + count - passed))
  if [ "$passed" -ne "$count" ] || [ -n "$note" ]; then failed_stages=$((failed_stages + 1)); fi
  stage_lines+=("$(printf '  %-10s %5d of %5d passed%s' "$name" "$passed" "$count" "${note:+ ($note)}")")
}

run_ctest_stage() {  # NAME, then ctest's arguments
  local name=$1
  shift
  local status=0
  ctest "$@" 2>&1 | tee "$summary_log" || status=$?
  # "100% tests passed, 0 tests failed out of 329"
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$summary_log" | tail -n 1 || true)
  if [ -z "$line" ]; then
    record_stage "$name" 0 0 "ctest ran no tests, status $status"
    return
  fi
  local failed count
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  count=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  local note=""
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then note="ctest status $status"; fi
  record_stage "$name" $((count - failed)) "$count" "$note"
}

print_summary() {
  local status=$?
  rm -f -- "$summary_log"
  echo
  echo "test.sh: summary"
  if [ ${#stage_lines[@]} -gt 0 ]; then printf '%s\n' "${stage_lines[@]}"; fi
  if [ "$status" -ne 0 ] && [ "$failed_stages" -eq 0 ]; then
    echo "  stopped early (status $status): a build or set-up step failed before the stages ended"
  fi
  echo "test.sh: total: $((total_tests - total_failed)) of $total_tests tests passed, $total_failed failed, over ${#stage_lines[@]} stages"
}
trap print_summary EXIT

# --- the stages ---------------------------------------------------------------------------------
# Each stage is a preset of CMakePresets.json (configure, build and test alike): default, sanitize,
# fuzz. The web page is built by the default build and tested in its stage.
cmake --preset default
cmake --build --preset default -j "$jobs"
# The style: every C++ file as .clang-format says and clean under .clang-tidy, and the layers
# (format, tidy: one check each; a broken layer counts against the format's).
style_passed=0
style_log=$(mktemp "${TMPDIR:-/tmp}/intro-style-XXXXXX")
if JOBS=$jobs bash scripts/check-style.sh build 2>&1 | tee "$style_log"; then style_passed=2
else
  grep -q 'differ from .clang-format\|^check-layers: .*\(above or beside\|in a circle\)' "$style_log" || style_passed=$((style_passed + 1))
  grep -q 'clang-tidy finds:\|could not process' "$style_log" || style_passed=$((style_passed + 1))
fi
rm -f -- "$style_log"
record_stage style "$style_passed" 2
run_ctest_stage plain --preset default -j "$jobs"

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer. The preset leaves out
# the DOSBox tests, which run the real build that the sanitizers do not reach, and the window
# tests, which play in real time under Xvfb (the sanitizers' slowdown is not what they measure,
# and SDL's X11 and D-Bus modules leak at exit where LeakSanitizer cannot name them), and the web
# page's tests, whose WebAssembly build the sanitizers do not reach either.
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
run_ctest_stage sanitize --preset sanitize -j "$jobs"

# The fuzz harnesses under libFuzzer: each replays its seeds, then fuzzes for a bounded time.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
run_ctest_stage fuzz --preset fuzz -j "$jobs"

# --- the verdict --------------------------------------------------------------------------------
[ "$failed_stages" -eq 0 ]
