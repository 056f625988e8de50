#!/usr/bin/env bash
# Whole runs of the player on the sample pictures, as ratios:
#   - a headless run (virtual clock) against the run's real length at 59.94 frames a second;
#   - the CPU time of a windowed run (under its own Xvfb) against its wall time, for the whole
#     run and for one second inside the first hold;
#   - the time from start to the first frame with a lit pixel, in a window.
# Usage: bench/run_ratios.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
player="$build/host/intro"
[ -x "$player" ] || { echo "run_ratios: no player at $player; build first" >&2; exit 1; }

exec python3 - "$player" <<'PY'
import os, subprocess, sys, time, tempfile, resource, json, signal

player = sys.argv[1]
samples = "samples"
tick = os.sysconf("SC_CLK_TCK")

def cpu_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

# 1. Headless against real length.
with tempfile.TemporaryDirectory() as tmp:
    log = os.path.join(tmp, "frames.jsonl")
    start = time.monotonic()
    subprocess.run([player, "--headless", "-C", samples, "--frame-log", log], check=True)
    wall = time.monotonic() - start
    frames = sum(1 for _ in open(log))
    real = frames / 59.94
    print(f"headless run: {frames} frames, {wall:.3f} s for {real:.2f} s of intro: ratio {wall / real:.4f} "
          f"({real / wall:.1f}x faster than real time)")

# 2 and 3. Windowed, on an X server of our own.
display = f":{150 + os.getpid() % 50}"
xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    env = dict(os.environ, DISPLAY=display)
    for _ in range(100):
        if subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.1)
    start = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.Popen([player, "-C", samples, "--frame-log", "/dev/stdout"], env=env, stdout=subprocess.PIPE, text=True)
    first_lit = None
    hold_cpu = None
    hold_mark = None
    for line in p.stdout:
        entry = json.loads(line)
        now = time.monotonic()
        if first_lit is None and entry["visible"]:
            first_lit = now - start
        # Frames 140-200 lie in the first hold after its fade-in: nothing changes on screen.
        if entry["frame"] == 140:
            hold_mark = (now, cpu_of(p.pid))
        if entry["frame"] == 200 and hold_mark:
            hold_cpu = (cpu_of(p.pid) - hold_mark[1]) / (now - hold_mark[0])
    p.wait()
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    print(f"windowed run: {cpu:.2f} s CPU in {wall:.2f} s wall: ratio {cpu / wall:.4f}")
    if hold_cpu is not None:
        print(f"windowed hold (frames 140-200): CPU/wall ratio {hold_cpu:.4f} (ticks of 1/{tick} s)")
    if first_lit is not None:
        print(f"start to first drawn picture (windowed): {first_lit:.3f} s")
finally:
    xvfb.terminate()
    xvfb.wait()
PY
