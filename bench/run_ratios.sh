#!/usr/bin/env bash
# Each run's cost beside its floor and its goal, from one run of this script, on the sample
# pictures and on FOLDER when one is given:
#   - headless, no output: callgrind's instructions for the whole process (the dynamic loader
#     included, and shown apart), the wall time and the run against real time;
#   - headless with --frame-log: the same, beside no output's (the floor: the same run writing
#     nothing);
#   - the window: bench/window_bench.sh (CPU share, wake-ups a frame, first lit frame beside a
#     minimal SDL program);
#   - DOSBox playing INTRO.COM on the same pictures against the windowed player's CPU, on an X
#     server of its own;
#   - recordings: bench/record_floor.sh (each format's CPU beside its encoders' alone);
#   - the page: bench/web_page.sh (bench/web_bench.py; its own pictures).
# A helper script that is not there prints "not measured (bench/X missing)". Timings on a shared
# machine are noisy: wall times are the best of REPEATS runs (default 5); instruction counts are
# exact. Where the time goes, with the profiles: docs/performance.md.
# Usage: bash bench/run_ratios.sh [BUILD_DIR [FOLDER]]   (defaults: build; the samples, and FOLDER)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
folder=${2:-}
player="$build/bin/intro"
program="$build/platform/msdos/INTRO.COM"
[ -x "$player" ] || { echo "run_ratios: no player at $player; build first" >&2; exit 1; }
[ -z "$folder" ] || [ -d "$folder" ] || { echo "run_ratios: no folder $folder" >&2; exit 1; }

folders=(samples)
[ -n "$folder" ] && folders+=("$folder")

python3 - "$player" "$program" "${REPEATS:-5}" "${folders[@]}" <<'PY'
import json, os, re, resource, shutil, subprocess, sys, tempfile, time

player, program, repeats, folders = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
frame_seconds = 800 * 525 / 25_175_000  # mode 12h: one frame


def verdict(ok):
    return "goal met" if ok else "GOAL MISSED"


def row(name, value, floor, goal):
    print(f"  {name:30} {value:34} floor: {floor:28} goal: {goal}")


def best_wall(args):
    best = None
    for _ in range(repeats):
        start = time.monotonic()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall = time.monotonic() - start
        best = wall if best is None else min(best, wall)
    return best


def callgrind(args, tmp, name):
    """Instructions of the whole process, and of the part below main (the rest is the loader's
    and the C++ run time's start-up and exit)."""
    if shutil.which("valgrind") is None:
        return None
    out = os.path.join(tmp, f"{name}.callgrind")
    run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + args,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    total = int(re.search(r"Collected : (\d+)", run.stderr).group(1))
    below = None
    if shutil.which("callgrind_annotate"):
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True, text=True).stdout
        m = re.search(r"^\s*([\d,]+) \([ \d.]+%\)\s+\S*:main \[", text, re.M)
        if m:
            below = int(m.group(1).replace(",", ""))
    return total, below


def millions(n):
    return f"{n / 1e6:.1f}M"


def headless(pictures, tmp):
    log = os.path.join(tmp, "frames.jsonl")
    subprocess.run([player, "--headless", "-C", pictures, "--frame-log", log], check=True)
    entries = [json.loads(line) for line in open(log)]
    real = entries[-1]["frame"] * frame_seconds
    print(f"headless ({len(entries)} frames, {real:.2f} s of intro; wall times best of {repeats}):")
    base = [player, "--headless", "-C", pictures]
    with_log = base + ["--frame-log", os.path.join(tmp, "log.jsonl")]
    none_i = callgrind(base, tmp, "none")
    log_i = callgrind(with_log, tmp, "log")
    none_wall = best_wall(base)
    log_wall = best_wall(with_log)
    if none_i is None:
        row("no output: instructions", "not measured (valgrind missing)", "", "<= 20M")
    else:
        total, main = none_i
        split = f" (main {millions(main)}, loader and start-up {millions(total - main)})" if main else ""
        row("no output: instructions", millions(total) + split, "the machine's own work", f"<= 20M: {verdict(total <= 20e6)}")
    row("no output: wall time", f"{none_wall * 1000:.1f} ms, {real / none_wall:.0f}x real time", "", "")
    if log_i is not None and none_i is not None:
        ratio = log_i[0] / none_i[0]
        row("--frame-log: instructions", f"{millions(log_i[0])} (+{millions(log_i[0] - none_i[0])}), {ratio:.3f}x",
            f"no output {millions(none_i[0])}", f"<= 1.2x: {verdict(ratio <= 1.2)}")
    else:
        row("--frame-log: instructions", "not measured (valgrind missing)", "", "<= 1.2x no output's")
    row("--frame-log: wall time", f"{log_wall * 1000:.1f} ms, {real / log_wall:.0f}x real time",
        f"no output {none_wall * 1000:.1f} ms", f">= 1500x: {verdict(real / log_wall >= 1500)}")


def helper(script, args):
    path = os.path.join("bench", script)
    if not os.path.exists(path):
        print(f"  not measured (bench/{script} missing)")
        return
    command = (["python3"] if script.endswith(".py") else ["bash"]) + [path] + args
    done = subprocess.run(command, capture_output=True, text=True)
    for line in done.stdout.splitlines():
        print(f"  {line}")
    if done.returncode != 0:
        print(f"  bench/{script} failed (status {done.returncode}): {done.stderr.strip()[-300:]}")


def x_server():
    display = f":{150 + os.getpid() % 50}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    for _ in range(100):
        if subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(0.1)
    return xvfb, env


def child_cpu(args, env, stdout=subprocess.DEVNULL):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(args, env=env, check=True, stdout=stdout, stderr=stdout)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), wall


def dosbox(pictures, tmp):
    print("DOSBox playing INTRO.COM on the same pictures, against the windowed player:")
    if not shutil.which("dosbox") or not shutil.which("Xvfb") or not os.path.exists(program):
        print("  not measured (no dosbox, no Xvfb, or no INTRO.COM in the build)")
        return
    stage = os.path.join(tmp, "c")
    os.mkdir(stage)
    shutil.copy(program, os.path.join(stage, "INTRO.COM"))
    for name in ("kelu.dat", "ra07.dat"):
        found = [f for f in os.listdir(pictures) if f.lower() == name]
        if not found:
            print(f"  not measured (no {name} in {pictures})")
            return
        shutil.copy(os.path.join(pictures, sorted(found)[0]), os.path.join(stage, name.upper()))
    conf = os.path.join(tmp, "dosbox.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\nfullscreen=false\noutput=surface\n[render]\nscaler=none\naspect=false\n"
                "[cpu]\ncore=normal\ncputype=386\ncycles=fixed 30000\n[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\n"
                f"[autoexec]\nmount c \"{stage}\"\nc:\nINTRO.COM\nexit\n")
    xvfb, env = x_server()
    try:
        ours, our_wall = child_cpu([player, "-C", pictures], env)
        # DOSBox now and then fails to open the display ("Exit to error: Can't init SDL") and still
        # exits with status 0: such a run is tried again. Its SDL cannot open the display with its
        # standard error on /dev/null or a pipe.
        report = os.path.join(tmp, "dosbox.txt")
        for attempt in range(3):
            with open(report, "w") as out:
                theirs, their_wall = child_cpu(["dosbox", "-conf", conf], env, stdout=out)
            with open(report) as out:
                if "Exit to error" not in out.read():
                    break
        row("the player, windowed", f"{ours:.3f} s CPU in {our_wall:.2f} s", "", "")
        row("DOSBox", f"{theirs:.2f} s CPU in {their_wall:.2f} s: {theirs / ours:.1f}x ours", "the player's CPU",
            f">= 30x: {verdict(theirs / ours >= 30)}")
    finally:
        xvfb.terminate()
        xvfb.wait()


build = os.path.dirname(os.path.dirname(player))
for pictures in folders:
    print(f"== {pictures}")
    tmp = tempfile.mkdtemp(prefix="run_ratios_")
    try:
        headless(pictures, tmp)
        print("the window (bench/window_bench.sh):")
        helper("window_bench.sh", [build, pictures])
        dosbox(pictures, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
print("== recordings beside their encoders alone (bench/record_floor.sh, samples and the folder given):")
helper("record_floor.sh", [build] + folders[1:])
print("== the page (bench/web_page.sh; the page's own pictures):")
helper("web_page.sh", [])
PY
