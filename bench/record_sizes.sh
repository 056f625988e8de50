#!/usr/bin/env bash
# Each recording's size beside the same recording made by another build of the player (an older
# commit's), with the ratio: every format, with --lossless and --record-scale 2 where they change
# the coding, on the samples and on each folder given. Sizes are exact; no timing here (see
# record_formats.sh and record_floor.sh).
#   bench/record_sizes.sh PLAYER OLD_PLAYER [PICTURE_FOLDER...]
# An older commit's player, built beside this tree (the commits before the frontend/ layout have
# no CMake presets and put the player at build/host/intro):
#   git worktree add /tmp/old f9d306b && ln -s "$PWD/third_party" /tmp/old/third_party
#   cmake -S /tmp/old -B /tmp/old/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build /tmp/old/build --target intro -j4
#   bash bench/record_sizes.sh build/bin/intro /tmp/old/build/host/intro /path/to/photo-like
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: bench/record_sizes.sh PLAYER OLD_PLAYER [PICTURE_FOLDER...]" >&2; exit 2; }
for tool in "$1" "$2"; do
  [ -x "$tool" ] || { echo "record_sizes: no player at $tool" >&2; exit 1; }
done
exec python3 - "$@" <<'PY'
import os, subprocess, sys, tempfile

new, old, folders = sys.argv[1], sys.argv[2], ["samples"] + sys.argv[3:]
recordings = [("gif", []), ("apng", []), ("mkv", []), ("webm", []), ("webm", ["--lossless"]),
              ("webm", ["--record-scale", "2"]), ("mp4", []), ("mp4", ["--lossless"]),
              ("mp4", ["--record-scale", "2"])]

def size(player, folder, ext, options, tmp):
    path = os.path.join(tmp, "run." + ext)
    subprocess.run([player, "--headless", "-C", folder, "--record", path, *options], check=True,
                   stderr=subprocess.DEVNULL)
    return os.path.getsize(path)

worst = 0.0
with tempfile.TemporaryDirectory(prefix="intro-record-sizes-") as tmp:
    print(f"{'pictures':<10} {'recording':<24} {'bytes':>12} {'old bytes':>12} {'ratio':>7}")
    for folder in folders:
        for ext, options in recordings:
            now, before = size(new, folder, ext, options, tmp), size(old, folder, ext, options, tmp)
            worst = max(worst, now / before)
            name = "." + ext + ("" if not options else " " + " ".join(options))
            print(f"{os.path.basename(os.path.abspath(folder)):<10} {name:<24} {now:>12,} {before:>12,} "
                  f"{now / before:>7.3f}", flush=True)
    print(f"largest ratio {worst:.3f}")
PY
