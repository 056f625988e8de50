#!/usr/bin/env bash
# Each video format's recording beside its floor: the CPU (user + system) of the player recording
# the whole intro headless, and of the format's encoders alone coding the same frames with the
# same row (bench/record_floor.cpp: the frames of the run's lossless .mkv, converted before the
# clock starts, in the segments the recording's key frames show), and the ratio. The median of
# RUNS runs (default 3) of each. On the samples and on each folder given.
# Usage: bench/record_floor.sh [BUILD_DIR] [PICTURE_FOLDER...]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
player="$build/bin/intro"
floor="$build/bench/record_floor"
for tool in "$player" "$floor"; do
  [ -x "$tool" ] || { echo "record_floor: no $(basename "$tool") at $tool; build first" >&2; exit 1; }
done
exec python3 - "$player" "$floor" "${RUNS:-3}" samples "$@" <<'PY'
import os, resource, statistics, subprocess, sys, tempfile

player, floor, runs, folders = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
formats = [("mkv", []), ("mp4", []), ("mp4", ["--record-scale", "2"]), ("mp4", ["--lossless"]),
           ("webm", []), ("webm", ["--lossless"])]

def child_cpu(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), after.ru_stime - before.ru_stime

with tempfile.TemporaryDirectory(prefix="intro-record-floor-") as tmp:
    print(f"{'pictures':<10} {'format':<22} {'recording s':>11} {'(system)':>9} {'floor s':>8} {'(system)':>9} "
          f"{'ratio':>6}")
    for folder in folders:
        ref = os.path.join(tmp, "ref.mkv")
        subprocess.run([player, "--headless", "-C", folder, "--record", ref], check=True, stderr=subprocess.DEVNULL)
        for ext, options in formats:
            out = os.path.join(tmp, "run." + ext)
            timed = [child_cpu([player, "--headless", "-C", folder, "--record", out] + options) for _ in range(runs)]
            keys = os.path.join(tmp, "keys.txt")
            frames = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                     "frame=key_frame", "-of", "csv=p=0", out], check=True, capture_output=True,
                                    text=True).stdout.split()
            with open(keys, "w") as f:
                f.write("".join(f"{i}\n" for i, k in enumerate(frames) if k.startswith("1")))
            scale = options[1] if "--record-scale" in options else "1"
            args = [floor, ref, ext, "--keys", keys, "--scale", scale] + (["--lossless"] if "--lossless" in options else [])
            floors = [subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
                      for _ in range(runs)]
            cpu = statistics.median(t[0] for t in timed)
            system = statistics.median(t[1] for t in timed)
            low = statistics.median(float(f[0]) for f in floors)
            low_system = statistics.median(float(f[1]) for f in floors)
            name = ext + (" " + " ".join(options) if options else "")
            print(f"{os.path.basename(os.path.abspath(folder)):<10} {name:<22} {cpu:>11.3f} {system:>9.3f} {low:>8.3f} "
                  f"{low_system:>9.3f} {cpu / low:>6.2f}", flush=True)
PY
