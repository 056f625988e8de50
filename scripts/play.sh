#!/usr/bin/env bash
# Installs what is needed, builds the player and plays the intro on the bundled pictures.
# Extra arguments go to the player (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
if [ -x build/host/intro ]; then
  exec build/host/intro -C samples "$@"
else
  echo "play: the player is not built yet; the build has finished."
fi
