#!/usr/bin/env bash
# Records the whole intro headless in every format, on the sample pictures and on generated
# photo-like pictures (ImageMagick plasma with noise, through intro-picture convert), and prints
# for each the file's size, the frames ffprobe reads, the recording's speed against real time
# (the median of RUNS runs, default 3; the machine's other load shows in single runs) and, for
# the lossy ones, the PSNR against the .mkv of the same run (lowest frame and mean, as
# intro-frame-check gives them). Every file is held against the run's frame log by
# intro-frame-check (the lossy ones against the .mkv with the tests' floor of 26.5 dB).
# Usage: bench/record_formats.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
player="$build/bin/intro"
checker="$build/bin/intro-frame-check"
picture="$build/bin/intro-picture"
for tool in "$player" "$checker" "$picture"; do
  [ -x "$tool" ] || { echo "record_formats: no $(basename "$tool") at $tool; build first" >&2; exit 1; }
done
command -v convert > /dev/null || { echo "record_formats: needs ImageMagick's convert for the photo-like pictures" >&2; exit 1; }

exec python3 - "$player" "${RUNS:-3}" "$checker" "$picture" <<'PY'
import os, re, statistics, subprocess, sys, tempfile, time

player, runs, checker, picture = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
formats = [
    ("gif", []), ("apng", []), ("webm", []), ("webm", ["--lossless"]), ("mp4", []),
    ("mp4", ["--record-scale", "2"]), ("mp4", ["--lossless"]), ("mkv", []),
]

def frames_in(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    return out or "?"

def photo_like(folder):
    # Two smooth, noisy pictures under the samples' names, made 16-colour by intro-picture.
    os.makedirs(folder)
    for name, seed, colours, noise in (("kelu", 7, "red-blue", 0), ("ra07", 11, "green-yellow", 0.3)):
        png = os.path.join(folder, name + ".png")
        args = ["convert", "-size", "640x480", "-seed", str(seed), f"plasma:{colours}"]
        if noise:
            args += ["-attenuate", str(noise), "+noise", "Gaussian"]
        subprocess.run(args + [png], check=True)
        subprocess.run([picture, "convert", png, os.path.join(folder, name + ".dat")], check=True,
                       stdout=subprocess.DEVNULL)
        os.remove(png)
    return folder

def bench(pictures, label, tmp):
    log = os.path.join(tmp, "frames.jsonl")
    subprocess.run([player, "--headless", "-C", pictures, "--frame-log", log], check=True)
    frames = sum(1 for _ in open(log))
    real = frames / (60000 / 1001)
    print(f"\n{label}: {frames} displayed frames, {real:.2f} s of machine time")
    print(f"{'format':<22} {'bytes':>11} {'frames':>7} {'median s':>9} {'x real time':>12}  PSNR (min / mean)")
    made = []
    for number, (ext, extra) in enumerate(formats):
        path = os.path.join(tmp, f"run{number}." + ext)
        times = []
        for _ in range(runs):
            start = time.monotonic()
            subprocess.run([player, "--headless", "-C", pictures, "--record", path, *extra],
                           check=True, stderr=subprocess.DEVNULL)
            times.append(time.monotonic() - start)
        made.append((ext, extra, path, statistics.median(times)))
    reference = next(path for ext, extra, path, _ in made if ext == "mkv")
    failed = False
    for ext, extra, path, took in made:
        name = "." + ext + ("" if not extra else " " + " ".join(extra))
        lossy = ext in ("webm", "mp4") and "--lossless" not in extra
        quality, verdict = "", ""
        if "--record-scale" in extra:
            verdict = "(scaled: not checked)"
        else:
            args = [checker, "--log", log, "--recording", path]
            if lossy:
                args += ["--against", reference, "--psnr-floor", "26.5"]
            result = subprocess.run(args, capture_output=True, text=True)
            last = result.stdout.strip().splitlines()[-1] if result.stdout.strip() else result.stderr.strip()
            if lossy:
                m = re.search(r"minimum ([0-9.]+) dB.*mean ([0-9.]+) dB", last)
                quality = f"{m.group(1)} / {m.group(2)} dB" if m else ""
            if result.returncode != 0:
                verdict = "DOES NOT MATCH: " + last
                failed = True
        print(f"{name:<22} {os.path.getsize(path):>11,} {frames_in(path):>7} {took:>9.3f} {real / took:>11.1f}x  "
              f"{quality}{(' ' if quality else '') + verdict if verdict else ''}")
    return failed

with tempfile.TemporaryDirectory() as tmp:
    failed = bench("samples", "the samples", os.path.join(tmp, "s") if os.makedirs(os.path.join(tmp, "s")) is None else "")
    failed |= bench(photo_like(os.path.join(tmp, "photo")), "photo-like pictures", os.path.join(tmp, "p")
                    if os.makedirs(os.path.join(tmp, "p")) is None else "")
    sys.exit(1 if failed else 0)
PY
