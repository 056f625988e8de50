#!/usr/bin/env bash
# Whole runs of the player on the sample pictures (or on the pictures of FOLDER), side by side,
# from one run of this script:
#   - headless (virtual clock): the wall time with each output (none, --frame-log, --record,
#     screenshots) against the run's length at the machine's 59.94 frames a second;
#   - windowed, on an X server of its own (Xvfb): the player's CPU time against wall time for the
#     whole run (as a user plays it, no outputs), then, from a second run with a frame log, for
#     the holds and for the fades, and the time from start to the first lit frame;
#   - DOSBox playing INTRO.COM on the same pictures, on the same X server: its CPU time against
#     the windowed player's.
# Each figure is printed with its goal. Timings on a shared machine are noisy: the headless
# runs are repeated and the best is shown.
# Usage: bash bench/run_ratios.sh [BUILD_DIR [FOLDER]]   (defaults: build, samples)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pictures=${2:-samples}
player="$build/bin/intro"
program="$build/platform/msdos/INTRO.COM"
[ -x "$player" ] || { echo "run_ratios: no player at $player; build first" >&2; exit 1; }

exec python3 - "$player" "$pictures" "$program" <<'PY'
import glob, json, os, resource, shutil, subprocess, sys, tempfile, time

player, pictures, program = sys.argv[1], sys.argv[2], sys.argv[3]
frame_seconds = 800 * 525 / 25_175_000  # mode 12h: one frame
repeats = 3


def best_wall(args, env=None):
    best = None
    for _ in range(repeats):
        start = time.monotonic()
        subprocess.run(args, check=True, env=env, stdout=subprocess.DEVNULL)
        wall = time.monotonic() - start
        best = wall if best is None else min(best, wall)
    return best


def task_cpu(pid):
    """CPU time of every thread of `pid` still alive, in seconds (nanosecond resolution)."""
    total = 0
    for stat in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(stat) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def goal(ok):
    return "goal met" if ok else "GOAL MISSED"


tmp = tempfile.mkdtemp(prefix="run_ratios_")
try:
    # 1. Headless, each output on its own.
    log = os.path.join(tmp, "frames.jsonl")
    subprocess.run([player, "--headless", "-C", pictures, "--frame-log", log], check=True)
    entries = [json.loads(line) for line in open(log)]
    frames = len(entries)
    real = entries[-1]["frame"] * frame_seconds
    held = [e["frame"] for e in entries if e["visible"]]
    shots = [held[len(held) * k // 10] for k in range(10)]
    shot_args = []
    for n, f in enumerate(shots):
        shot_args += ["--screenshot", f"{f}:{os.path.join(tmp, f'shot{n}.png')}"]
    print(f"headless ({frames} frames, {real:.2f} s of intro at 59.94 frames a second; best of {repeats}):")
    base = [player, "--headless", "-C", pictures]
    outputs = [("no output", [], None),
               ("--frame-log", ["--frame-log", os.path.join(tmp, "log.jsonl")], 500),
               ("--record x.gif", ["--record", os.path.join(tmp, "x.gif")], 200),
               (f"{len(shots)} screenshots", shot_args, None)]
    walls = {}
    for name, extra, wanted in outputs:
        wall = best_wall(base + extra)
        walls[name] = wall
        line = f"  {name:16} {wall * 1000:8.1f} ms  {real / wall:7.0f}x real time"
        if wanted is not None:
            line += f"   (goal >= {wanted}x: {goal(real / wall >= wanted)})"
        if extra is shot_args:
            line += f"   ({(wall - walls['no output']) * 1000 / len(shots):.1f} ms a screenshot)"
        print(line)

    # 2. Windowed, and 3. DOSBox, on an X server of our own.
    display = f":{150 + os.getpid() % 50}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
        for _ in range(100):
            if subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        # The whole run as a user plays it (no outputs): what DOSBox is compared with.
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        subprocess.run([player, "-C", pictures], env=env, check=True)
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

        # A second run with a frame log (a line a frame, flushed as it goes) splits the time
        # into holds and fades and dates the first lit frame.
        start = time.monotonic()
        p = subprocess.Popen([player, "-C", pictures, "--frame-log", "/dev/stdout"], env=env, stdout=subprocess.PIPE, text=True)
        marks = []  # (frame, screen, machine time, wall, cpu) as each log line arrives
        for line in p.stdout:
            e = json.loads(line)
            marks.append((e["frame"], e["screen"], e["time_ns"] / 1e9, time.monotonic() - start, task_cpu(p.pid)))
        p.wait()

        # A frame interval is part of a fade when the screen changed within two frames of it,
        # part of a hold when it shows a lit picture that stays.
        changed = [i > 0 and marks[i][1] != marks[i - 1][1] for i in range(len(marks))]
        fade = [0.0, 0.0]
        hold = [0.0, 0.0]
        visible = {e["frame"]: e["visible"] for e in entries}
        for i in range(1, len(marks)):
            near = any(changed[j] for j in range(max(1, i - 1), min(len(marks), i + 2)))
            d_wall = marks[i][3] - marks[i - 1][3]
            d_cpu = marks[i][4] - marks[i - 1][4]
            bucket = fade if near else (hold if visible.get(marks[i][0], False) else None)
            if bucket is not None:
                bucket[0] += d_cpu
                bucket[1] += d_wall
        print(f"windowed ({len(marks)} frames):")
        print(f"  whole run        {cpu:.3f} s CPU in {wall:.2f} s wall: {cpu / wall * 100:5.2f}% of a core"
              f"   (goal <= 2%: {goal(cpu / wall <= 0.02)})")
        logged = marks[-1][4] if marks else 0.0
        print(f"  with --frame-log {logged:.3f} s CPU (a second run, split below)")
        if hold[1] > 0:
            print(f"  holds            {hold[0] * 1000:.1f} ms CPU in {hold[1]:.2f} s: {hold[0] / hold[1] * 100:5.2f}% of a core")
        if fade[1] > 0:
            print(f"  fades            {fade[0] * 1000:.1f} ms CPU in {fade[1]:.2f} s: {fade[0] / fade[1] * 100:5.2f}% of a core")
        # A frame's line is written when the next retrace begins, after the frame was shown: the
        # line's arrival is an upper bound of when the first lit frame reached the window.
        lit = next((m for m in marks if visible.get(m[0], False)), None)
        if lit is not None:
            first = lit[3]
            print(f"  start to first lit frame {first * 1000:.0f} ms at most (frame {lit[0]})   (goal <= 80 ms: {goal(first <= 0.080)})")

        if shutil.which("dosbox") and os.path.exists(program):
            stage = os.path.join(tmp, "c")
            os.mkdir(stage)
            shutil.copy(program, os.path.join(stage, "INTRO.COM"))
            for name in ("kelu.dat", "ra07.dat"):
                found = [f for f in os.listdir(pictures) if f.lower() == name]
                shutil.copy(os.path.join(pictures, sorted(found)[0]), os.path.join(stage, name.upper()))
            conf = os.path.join(tmp, "dosbox.conf")
            with open(conf, "w") as f:
                f.write("[sdl]\nfullscreen=false\noutput=surface\n[render]\nscaler=none\naspect=false\n"
                        "[cpu]\ncore=normal\ncputype=386\ncycles=fixed 30000\n[mixer]\nnosound=true\n"
                        "[speaker]\npcspeaker=false\n"
                        f"[autoexec]\nmount c \"{stage}\"\nc:\nINTRO.COM\nexit\n")
            # DOSBox now and then fails to open the display ("Exit to error: Can't init SDL") and
            # still exits with status 0: such a run is tried again.
            for attempt in range(3):
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.monotonic()
                # DOSBox's SDL cannot open the display with its standard error on /dev/null or a pipe.
                with open(os.path.join(tmp, "dosbox.txt"), "w") as out:
                    subprocess.run(["dosbox", "-conf", conf], env=env, stdout=out, stderr=out, check=True)
                d_wall = time.monotonic() - start
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                d_cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
                with open(os.path.join(tmp, "dosbox.txt")) as out:
                    failed = "Exit to error" in out.read()
                if not failed:
                    break
                print(f"DOSBox could not start (attempt {attempt + 1}); trying again", file=sys.stderr)
            print(f"DOSBox playing INTRO.COM: {d_cpu:.2f} s CPU in {d_wall:.2f} s wall; "
                  f"{d_cpu / cpu:.1f}x the windowed player's CPU   (goal >= 15x: {goal(d_cpu / cpu >= 15)})")
        else:
            print("DOSBox: not run (no dosbox, or no INTRO.COM in the build)")
    finally:
        xvfb.terminate()
        xvfb.wait()
finally:
    shutil.rmtree(tmp, ignore_errors=True)
PY
