#!/usr/bin/env bash
# Installs what is needed, builds the player and the two tools the README uses next (the picture
# tool and the recording checker), and plays the intro on the bundled pictures.
# Extra arguments go to the player (try --help); paths in them are relative to the folder this
# script was started from, as for the player itself, so `-C my/pictures` plays your own.
# JOBS sets how many jobs the build uses (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The player, build/bin/intro-picture and build/bin/intro-frame-check; not the tests, fuzzers or
# the DOS build.
cmake --build "$root/build" -j "${JOBS:-$(nproc)}" --target intro intro-picture intro-frame-check
# The bundled pictures unless the arguments name a folder: the player takes the last -C.
exec "$root/build/bin/intro" -C "$root/samples" "$@"
