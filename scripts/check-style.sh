#!/usr/bin/env bash
# The house style, as scripts/test.sh holds the tree to it:
#   - every C++ file formatted as .clang-format says (clang-format --dry-run);
#   - every C++ file keeping to its layer, and no headers including each other in a circle
#     (scripts/check-layers.py);
#   - every C++ file of the native build clean under .clang-tidy's checks (needs BUILD_DIR's
#     compile_commands.json: run after `cmake --preset default`).
# Usage: check-style.sh [BUILD_DIR]   (default: build). Prints what differs; status 1 if anything does.
# `clang-format -i FILE` mends a file's format.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
jobs=${JOBS:-$(nproc)}
status=0

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./third_party -prune -o -path './build*' -prune -o \
                            -path ./hosts/web/node_modules -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" > /dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-style: ${#unformatted[@]} file(s) differ from .clang-format (clang-format -i FILE mends one):"
  printf '  %s\n' "${unformatted[@]}"
  status=1
else
  echo "check-style: ${#files[@]} C++ files formatted"
fi

python3 scripts/check-layers.py || status=1

# clang-tidy reads GCC's flags from the compile commands; -Wconversion there means what GCC means
# by it, which leaves changes of signedness out (see intro_warnings in CMakeLists.txt).
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "check-style: no $build_dir/compile_commands.json; configure the build first"
  exit 1
fi
tidy_log=$(mktemp "${TMPDIR:-/tmp}/intro-tidy-XXXXXX")
trap 'rm -f -- "$tidy_log"' EXIT
run-clang-tidy-14 -p "$build_dir" -j "$jobs" -quiet -extra-arg=-Wno-sign-conversion \
  "$(pwd)/(system|platform|frontend|hosts/sdl|picture|tools|tests|bench)/" > "$tidy_log" 2>&1 || true
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$tidy_log" | grep -E '^/.*: (warning|error): ' | sort -u || true)
if [ -n "$findings" ]; then
  echo "check-style: clang-tidy finds:"
  echo "$findings"
  status=1
elif grep -q 'Error while processing' "$tidy_log" && ! sed 's/\x1b\[[0-9;]*m//g' "$tidy_log" | grep -qE ': (warning|error): '; then
  echo "check-style: clang-tidy could not process some files:"
  grep 'Error while processing' "$tidy_log"
  status=1
else
  echo "check-style: clang-tidy finds nothing"
fi
exit $status
