#!/usr/bin/env bash
# The window at the floor of its host, on an X server of its own (Xvfb), side by side with the
# floor: a minimal SDL program that opens the same 640 x 480 window surface and presents one lit
# frame. Prints, from one run of this script:
#   - start to first lit frame, the player's and the minimal program's (median of 7 each,
#     alternated), and their ratio (goal <= 1.3): a watcher starts the program and reads the
#     screen back (MIT-SHM) until a pixel is not black;
#   - the minimal program's whole run: its CPU and wake-ups, SDL's start-up that the player pays too;
#   - the whole windowed run (no outputs), three times: CPU as a share of a core (goal <= 0.4%) and
#     wake-ups a frame (goal <= 1), the first second's share of both, and from 1 s to 9 s (past
#     the window's start-up, whose round trips to the X server the floor pays too) CPU and
#     wake-ups a frame (voluntary context switches of every thread; goal <= 1); the goals are
#     judged on the median of the three.
# Usage: bash bench/window_bench.sh [BUILD_DIR [FOLDER]]   (defaults: build, samples)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pictures=${2:-samples}
player="$build/bin/intro"
[ -x "$player" ] || { echo "window_bench: no player at $player; build first" >&2; exit 1; }
work=$(mktemp -d -t window_bench.XXXXXX)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

cat > "$work/floor.c" <<'C'
/* The floor: SDL's window surface, one lit frame presented, as the player's window does it. */
#include <SDL2/SDL.h>
int main(void) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* w = SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480, 0);
    SDL_Surface* s = w ? SDL_GetWindowSurface(w) : NULL;
    if (s == NULL) return 1;
    SDL_FillRect(s, NULL, SDL_MapRGB(s->format, 0, 0, 170));
    SDL_UpdateWindowSurface(w);
    SDL_Event e;
    for (Uint32 until = SDL_GetTicks() + 300; SDL_GetTicks() < until;) SDL_WaitEventTimeout(&e, 50);
    SDL_Quit();
    return 0;
}
C
cat > "$work/watch.c" <<'C'
/* watch CMD...: starts CMD and prints the milliseconds until the screen shows a pixel that is not
   black, then stops CMD (SIGTERM) and waits for it. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec / 1e9; }
int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (d == NULL || argc < 2) return 2;
    int screen = DefaultScreen(d);
    int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
    XShmSegmentInfo info;
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, NULL, &info, w, h);
    info.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * h, IPC_CREAT | 0600);
    info.shmaddr = image->data = shmat(info.shmid, NULL, 0);
    info.readOnly = False;
    XShmAttach(d, &info);
    shmctl(info.shmid, IPC_RMID, NULL);
    double start = now();
    pid_t child = fork();
    if (child == 0) { execv(argv[1], argv + 1); _exit(127); }
    double lit = -1;
    while (lit < 0 && now() - start < 10) {
        XShmGetImage(d, RootWindow(d, screen), image, 0, 0, AllPlanes);
        const uint32_t* p = (const uint32_t*)image->data;
        size_t n = (size_t)image->bytes_per_line / 4 * h;
        for (size_t i = 0; i < n; ++i)
            if ((p[i] & 0xFFFFFFu) != 0) { lit = now() - start; break; }
    }
    kill(child, SIGTERM);
    waitpid(child, NULL, 0);
    printf("%.1f\n", lit * 1000);
    return lit < 0;
}
C
cc -O2 -o "$work/floor" "$work/floor.c" $(pkg-config --cflags --libs sdl2)
cc -O2 -o "$work/watch" "$work/watch.c" -lX11 -lXext

# The server picks a free display and names it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -br -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")" SDL_AUDIODRIVER=dummy
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Not exec: the trap above stops the server and removes the folder when the measurements end.
python3 - "$player" "$pictures" "$work" <<'PY'
import glob, os, resource, statistics, subprocess, sys, time

player, pictures, work = sys.argv[1:4]
frame_seconds = 800 * 525 / 25_175_000  # mode 12h: one frame


def goal(ok):
    return "goal met" if ok else "GOAL MISSED"


def first_lit(cmd):
    out = subprocess.run([os.path.join(work, "watch")] + cmd, capture_output=True, text=True)
    return float(out.stdout.strip())


player_cmd = [os.path.abspath(player), "-C", pictures]
floor_cmd = [os.path.join(work, "floor")]
first_lit(floor_cmd)  # the libraries into the page cache, for both
ours, floor = [], []
for _ in range(7):
    ours.append(first_lit(player_cmd))
    floor.append(first_lit(floor_cmd))
o, f = statistics.median(ours), statistics.median(floor)
print("first lit frame (median of 7, start to the screen):")
print(f"  player {o:6.1f} ms   minimal SDL program {f:6.1f} ms   ratio {o / f:4.2f}   (goal <= 1.3: {goal(o / f <= 1.3)})")

def run_cost(cmd):
    """(CPU seconds, voluntary context switches) of one run of `cmd` to its end."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), after.ru_nvcsw - before.ru_nvcsw


# What SDL's start-up alone costs (it is in the player's whole run too): the minimal program's
# run, of which 300 ms wait for events with 50 ms timeouts.
floor_costs = [run_cost(floor_cmd) for _ in range(5)]
floor_cpu = statistics.median(c for c, _ in floor_costs)
floor_woke = statistics.median(w for _, w in floor_costs)
print(f"minimal SDL program's whole run (median of 5): CPU {floor_cpu * 1000:.1f} ms, wake-ups {floor_woke:.0f}")


def sample(pid):
    """(CPU seconds, voluntary context switches) of every thread of `pid`."""
    ticks = os.sysconf("SC_CLK_TCK")
    cpu, switches = 0.0, 0
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            fields = open(f"{task}/stat").read().rsplit(")", 1)[1].split()
            cpu += (int(fields[11]) + int(fields[12])) / ticks
            for line in open(f"{task}/status"):
                if line.startswith("voluntary_ctxt_switches"):
                    switches += int(line.split()[1])
        except (OSError, IndexError, ValueError):
            pass
    return cpu, switches


def whole_run():
    """The whole windowed run: its wall time, CPU and wake-ups, and from 1 s to 9 s."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    p = subprocess.Popen(player_cmd)
    time.sleep(1.0)
    cpu0, woke0 = sample(p.pid)
    t0 = time.monotonic()
    time.sleep(8.0)
    cpu1, woke1 = sample(p.pid)
    t1 = time.monotonic()
    p.wait()
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return dict(wall=wall, cpu=cpu, woke=after.ru_nvcsw - before.ru_nvcsw, cpu0=cpu0, woke0=woke0,
                steady_cpu=cpu1 - cpu0, steady_woke=woke1 - woke0, steady_wall=t1 - t0)


# One run's CPU is as noisy as the machine: three, each printed, the goal judged on the median.
runs = [whole_run() for _ in range(3)]
for r in runs:
    frames = r["wall"] / frame_seconds
    steady_frames = r["steady_wall"] / frame_seconds
    print(f"whole windowed run ({r['wall']:.2f} s, {frames:.0f} frames, no outputs):")
    print(f"  CPU {r['cpu'] * 1000:.1f} ms: {r['cpu'] / r['wall'] * 100:.3f}% of a core")
    print(f"  wake-ups {r['woke']} with the start-up: {r['woke'] / frames:.2f} a frame")
    print(f"  in the first second: wake-ups {r['woke0']}, CPU {r['cpu0'] * 1000:.0f} ms (clock ticks)")
    print(f"  from 1 s to 9 s ({steady_frames:.0f} frames): CPU {r['steady_cpu'] * 1000:.0f} ms, "
          f"{r['steady_cpu'] / r['steady_wall'] * 100:.3f}% of a core (clock ticks); wake-ups "
          f"{r['steady_woke']}: {r['steady_woke'] / steady_frames:.2f} a frame")
share = statistics.median(r["cpu"] / r["wall"] for r in runs)
woke = statistics.median(r["woke"] / (r["wall"] / frame_seconds) for r in runs)
steady_woke = statistics.median(r["steady_woke"] / (r["steady_wall"] / frame_seconds) for r in runs)
print("median of the three whole runs:")
print(f"  CPU {share * 100:.3f}% of a core   (goal <= 0.4%: {goal(share <= 0.004)})")
print(f"  wake-ups {woke:.2f} a frame   (goal <= 1: {goal(woke <= 1)})")
print(f"  wake-ups from 1 s to 9 s {steady_woke:.2f} a frame   (goal <= 1: {goal(steady_woke <= 1)})")
PY
