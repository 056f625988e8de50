#!/usr/bin/env bash
# Records the whole intro on the sample pictures headless in every format and prints, for each,
# the file's size, the frames ffprobe reads, and the recording's speed against real time (the
# best of RUNS runs, default 3; the machine's other load shows in single runs). Each file is then
# held against the run's frame log by intro-frame-check (the lossy ones against the .mkv).
# Usage: bench/record_formats.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
player="$build/bin/intro"
checker="$build/bin/intro-frame-check"
[ -x "$player" ] || { echo "record_formats: no player at $player; build first" >&2; exit 1; }
[ -x "$checker" ] || { echo "record_formats: no checker at $checker; build first" >&2; exit 1; }

exec python3 - "$player" "${RUNS:-3}" "$checker" <<'PY'
import os, subprocess, sys, tempfile, time

player, runs, checker = sys.argv[1], int(sys.argv[2]), sys.argv[3]
formats = [
    ("gif", []), ("apng", []), ("webm", []), ("webm", ["--lossless"]), ("mp4", []),
    ("mp4", ["--record-scale", "2"]), ("mp4", ["--lossless"]), ("mkv", []),
]

def frames_in(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    return out or "?"

with tempfile.TemporaryDirectory() as tmp:
    log = os.path.join(tmp, "frames.jsonl")
    start = time.monotonic()
    subprocess.run([player, "--headless", "-C", "samples", "--frame-log", log], check=True)
    bare = time.monotonic() - start
    frames = sum(1 for _ in open(log))
    real = frames / (60000 / 1001)
    print(f"the intro: {frames} displayed frames, {real:.2f} s of machine time; headless without "
          f"recording {bare:.3f} s")
    print(f"{'format':<22} {'bytes':>11} {'frames':>7} {'best s':>8} {'x real time':>12}")
    made = []
    for number, (ext, extra) in enumerate(formats):
        path = os.path.join(tmp, f"run{number}." + ext)
        made.append((ext, extra, path))
        best = None
        for _ in range(runs):
            start = time.monotonic()
            subprocess.run([player, "--headless", "-C", "samples", "--record", path, *extra],
                           check=True, stderr=subprocess.DEVNULL)
            took = time.monotonic() - start
            best = took if best is None else min(best, took)
        name = "." + ext + ("" if not extra else " " + " ".join(extra))
        print(f"{name:<22} {os.path.getsize(path):>11,} {frames_in(path):>7} {best:>8.3f} {real / best:>11.1f}x")

    # Every file against the frame log: lossless ones exactly, lossy ones against the .mkv.
    reference = next(path for ext, extra, path in made if ext == "mkv")
    failed = False
    for ext, extra, path in made:
        name = "." + ext + ("" if not extra else " " + " ".join(extra))
        if "--record-scale" in extra:
            print(f"{name:<22} not checked: scaled frames hash otherwise")
            continue
        lossy = ext in ("webm", "mp4") and "--lossless" not in extra
        args = [checker, "--log", log, "--recording", path]
        if lossy:
            args += ["--against", reference, "--psnr-floor", "26.5"]
        result = subprocess.run(args, capture_output=True, text=True)
        verdict = result.stdout.strip().splitlines()[-1].split(": ", 1)[-1] if result.stdout.strip() else result.stderr.strip()
        print(f"{name:<22} {'matches' if result.returncode == 0 else 'DOES NOT MATCH'}: {verdict}")
        failed = failed or result.returncode != 0
    sys.exit(1 if failed else 0)
PY
