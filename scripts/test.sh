#!/usr/bin/env bash
# Builds everything and runs every test. The README's test command and CI both run this.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer. Left to the run
# above: the DOSBox tests, which run the real build that the sanitizers do not reach, and the
# window tests, which play in real time under Xvfb (the sanitizers' slowdown is not what they
# measure, and SDL's X11 and D-Bus modules leak at exit where LeakSanitizer cannot name them).
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINTRO_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 900 -LE 'dosbox|display'

# The fuzz harnesses under libFuzzer: each replays its seeds, then fuzzes for a bounded time.
cmake -S . -B build-fuzzing -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DINTRO_SANITIZE=ON -DINTRO_FUZZ=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
cmake --build build-fuzzing -j "$jobs" --target fuzzers
ctest --test-dir build-fuzzing --output-on-failure -j "$jobs" -L fuzz
