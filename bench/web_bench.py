"""The web page's size and speed, in headless chromium on this machine (run by bench/web_page.sh),
each figure beside its floor and goal:
  - the page without its pictures (HTML + JS + WASM), raw and gzip -9 (goal: 200,000 bytes to
    play), and a shared intro of the samples (share.html with both pictures; goal: 250,000);
  - navigation to the first lit frame on the canvas, from 127.0.0.1, beside a page that loads a
    module of the same size (the page's own intro_web.wasm, compiled) and draws one lit frame
    (goal: within 1.3 times);
  - the CPU share of the browser's processes while a picture is held and while it fades, found by
    sampling /proc and the page's frame counters: a sample in which the canvas was drawn again
    counts as fading, one in which it was not as holding (the first sample in which frames pass,
    the start-up's, as neither);
  - the same share for two reference pages in the same browser set-up: a blank page (what a
    hold is held to: goal at most 0.5 points of a core above it) and a minimal page that puts a
    new 640 x 480 image on a canvas at the display frames where the intro's fades change the
    picture, in their order (every second frame in a fade-in, every frame in a fade-out; from the
    native player's frame log), over and over (what a fade is held to: goal at most its share).
Usage: web_bench.py PAGE_FOLDER [RUNS]
"""

import base64
import gzip
import json
import os
import subprocess
import tempfile
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "hosts", "web"))
from web_page_test import serve, start_browser, stop_browser  # noqa: E402

PAGE_FILES = ("index.html", "intro.js", "intro_web.js", "intro_web.wasm")
TICK = os.sysconf("SC_CLK_TCK")


PLAY_GOAL_BYTES = 200_000
SHARE_GOAL_BYTES = 250_000
LIT_GOAL_RATIO = 1.3
HOLD_GOAL_POINTS = 0.5


def size_report(folder):
    raw = zipped = 0
    for name in PAGE_FILES:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        packed = len(gzip.compress(data, 9))
        raw, zipped = raw + len(data), zipped + packed
        print(f"  {name:16} {len(data):8,} bytes  gzip {packed:8,}")
    print(f"  {'to play':16} {raw:8,} bytes  gzip {zipped:8,}   goal: at most {PLAY_GOAL_BYTES:,} "
          f"({'met' if raw <= PLAY_GOAL_BYTES else 'NOT met'})")
    template = os.path.join(folder, "share.html")
    if os.path.exists(template):
        with open(template) as f:
            html = f.read()
        for slot, name in enumerate(("kelu.dat", "ra07.dat")):
            with open(os.path.join(folder, "samples", name), "rb") as f:
                html = html.replace(f"@INTRO-PICTURE-{slot}@", base64.b64encode(f.read()).decode(), 1)
        size = len(html.encode())
        print(f"  {'shared intro':16} {size:8,} bytes (share.html with the samples)   goal: at most "
              f"{SHARE_GOAL_BYTES:,} ({'met' if size <= SHARE_GOAL_BYTES else 'NOT met'})")


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_times(pids):
    """CPU time of each process that is still there, and whether it is the page's renderer."""
    times = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
        except OSError:
            continue
        times[pid] = ((int(fields[11]) + int(fields[12])) / TICK, b"--type=renderer" in command)
    return times


def cpu_spent(before, after):
    """CPU time between two cpu_times, all of the processes and the page's renderer alone: of the
    processes there at both (one that exits in between takes its time with it, which would make
    the share fall, even below zero)."""
    total = renderer = 0.0
    for pid, (seconds, is_renderer) in after.items():
        if pid in before:
            total += seconds - before[pid][0]
            if is_renderer:
                renderer += seconds - before[pid][0]
    return total, renderer


REFERENCE_PAGES = {
    "blank": "<!doctype html><title>blank</title>",
    # A new picture at the display frames where the intro's fades change theirs: ?gaps=2x62,1x63
    # is 62 changes two frames apart, then 63 one frame apart, and again from the start.
    "canvas": """<!doctype html><title>canvas</title><body style="margin:0;background:#000">
<canvas width="640" height="480"></canvas><script>
const context = document.querySelector('canvas').getContext('2d', { alpha: false });
const gaps = (new URLSearchParams(location.search).get('gaps') || '1x1').split(',').flatMap((run) => {
  const [gap, count] = run.split('x').map(Number);
  return Array(count).fill(gap);
});
const image = new ImageData(640, 480);
const pixels = new Uint32Array(image.data.buffer);
let step = 0, next = 0, change = 0;
function frame() {
  if (step++ === next) {
    pixels.fill(0xFF000000 | ((change & 0x3F) * 0x040404));
    context.putImageData(image, 0, 0);
    next = step - 1 + gaps[change++ % gaps.length];
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script>""",
    # The first lit frame's floor: a module of the page's size (its own, beside this page)
    # fetched and compiled, then one lit frame drawn.
    "module": """<!doctype html><title>module</title><body style="margin:0;background:#000">
<canvas width="640" height="480"></canvas><script type="module">
const context = document.querySelector('canvas').getContext('2d', { alpha: false });
window.intro = { state: 'loading' };
await WebAssembly.compileStreaming(fetch('intro_web.wasm'));
const image = new ImageData(640, 480);
new Uint32Array(image.data.buffer).fill(0xFF202020);
requestAnimationFrame(() => {
  context.putImageData(image, 0, 0);
  window.intro = { state: 'ended', lit: { time: performance.now() } };
});
</script>""",
}
REFERENCE_SECONDS = 5.0
# Room for the page's controls and its screen at one display pixel a pixel, as the reference pages
# show theirs (in 1000 x 800 the page halves its screen, which the compositor then scales).
WINDOW = (1000, 1000)


def module_page_lit(url):
    """Navigation to the module page's one lit frame, in ms."""
    browser = start_browser(*WINDOW)
    try:
        browser.get(url)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            lit = browser.execute_script("return window.intro && window.intro.lit;")
            if lit:
                return lit["time"]
            time.sleep(0.02)
        raise RuntimeError("the module page drew nothing")
    finally:
        stop_browser(browser)


def fade_schedule(folder):
    """How many display frames apart the intro's fades change the picture, change after change
    inside a fade, run-length coded ("2x62,1x63"), from the native player's frame log
    (INTRO_PLAYER, default build/bin/intro) of the page's samples."""
    player = os.environ.get("INTRO_PLAYER", "build/bin/intro")
    try:
        log = subprocess.run([player, "--headless", "-C", os.path.join(folder, "samples"), "--frame-log", "-"],
                             capture_output=True, text=True, timeout=60, check=True).stdout
    except (OSError, subprocess.SubprocessError):
        return "1x1"
    screens = [json.loads(line)["screen"] for line in log.splitlines()]
    changes = [i for i in range(1, len(screens)) if screens[i] != screens[i - 1]]
    gaps = [b - a for a, b in zip(changes, changes[1:]) if b - a < 8]  # inside a fade, not across a hold
    runs = []
    for gap in gaps:
        if runs and runs[-1][0] == gap:
            runs[-1][1] += 1
        else:
            runs.append([gap, 1])
    return ",".join(f"{gap}x{count}" for gap, count in runs) or "1x1"


def reference_run(url):
    """The CPU share of a reference page, over REFERENCE_SECONDS after a settling second."""
    browser = start_browser(*WINDOW)
    try:
        browser.get(url)
        pids = descendants(browser.service.process.pid)
        time.sleep(1.0)
        start, first = time.monotonic(), cpu_times(pids)
        # Asked as often as the intro's page is asked where it is, which costs the browser too.
        while time.monotonic() - start < REFERENCE_SECONDS:
            browser.execute_script("const p = window.intro; return [p?.state, p?.drawn, p?.frame];")
            time.sleep(0.25)
        wall, (total, renderer) = time.monotonic() - start, cpu_spent(first, cpu_times(pids))
        return total / wall, renderer / wall, wall
    finally:
        stop_browser(browser)


def one_run(url):
    browser = start_browser(*WINDOW)
    try:
        browser.get(url)
        pids = descendants(browser.service.process.pid)
        samples = []  # (wall, cpu_times, drawn, frame)
        while True:
            state = browser.execute_script(
                "const p = window.intro; return [p.state, p.drawn, p.frame, p.lit, p.started];")
            samples.append((time.monotonic(), cpu_times(pids), state[1], state[2]))
            if state[0] in ("ended", "failed"):
                break
            time.sleep(0.25)
        lit, started = state[3], state[4]
        phases = {"hold": [0.0, 0.0, 0.0], "fade": [0.0, 0.0, 0.0]}
        begun = False
        for before, after in zip(samples, samples[1:]):
            if after[3] == before[3]:
                continue  # no frame passed: loading, or the run's end
            if not begun:
                begun = True
                continue  # the machine's start-up and the page's after the first frame, not a fade
            phase = phases["fade" if after[2] != before[2] else "hold"]
            total, renderer = cpu_spent(before[1], after[1])
            phase[0] += after[0] - before[0]
            phase[1] += total
            phase[2] += renderer
        return lit, started, phases
    finally:
        stop_browser(browser)


def main():
    folder = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    print(f"web page in {folder}")
    size_report(folder)
    schedule = fade_schedule(folder)
    lits, starts, module_lits = [], [], []
    shares = {"hold": [], "fade": [], "blank": [], "canvas": []}
    with tempfile.TemporaryDirectory(prefix="intro-bench-pages-") as references:
        for name, text in REFERENCE_PAGES.items():
            with open(os.path.join(references, f"{name}.html"), "w") as f:
                f.write(text)
        os.symlink(os.path.abspath(os.path.join(folder, "intro_web.wasm")), os.path.join(references, "intro_web.wasm"))
        page_server, reference_server = serve(folder), serve(references)
        url = f"http://127.0.0.1:{page_server.server_address[1]}/index.html"
        base = f"http://127.0.0.1:{reference_server.server_address[1]}"
        # Round after round, each page once a round, so that a machine whose load changes weighs
        # on the page and on its floors alike.
        for _ in range(runs):
            lit, started, phases = one_run(url)
            lits.append(lit["time"])
            starts.append(started)
            for name, (wall, total, renderer) in phases.items():
                if wall > 0:
                    shares[name].append((total / wall, renderer / wall, wall))
            module_lits.append(module_page_lit(f"{base}/module.html"))
            shares["blank"].append(reference_run(f"{base}/blank.html"))
            shares["canvas"].append(reference_run(f"{base}/canvas.html?gaps={schedule}"))
        page_server.shutdown()
        reference_server.shutdown()
    lit, floor = statistics.median(lits), statistics.median(module_lits)
    print(f"first lit frame: median {lit:.0f} ms after navigation (runs: {', '.join(f'{t:.0f}' for t in lits)}; "
          f"the machine started at {statistics.median(starts):.0f} ms)")
    print(f"  floor, a page that loads a module of the same size and draws one frame: {floor:.0f} ms "
          f"(runs: {', '.join(f'{t:.0f}' for t in module_lits)})")
    print(f"  ratio {lit / floor:.2f} (rounds: {', '.join(f'{a / b:.2f}' for a, b in zip(lits, module_lits))}); "
          f"goal at most {LIT_GOAL_RATIO} ({'met' if lit / floor <= LIT_GOAL_RATIO else 'NOT met'})")
    median = {name: (statistics.median(v[0] for v in values), statistics.median(v[1] for v in values),
                     statistics.median(v[2] for v in values), len(values))
              for name, values in shares.items() if values}
    for name, (total, renderer, seconds, count) in median.items():
        what = {"hold": "the intro holding", "fade": "the intro fading", "blank": "a blank page",
                "canvas": "a canvas drawn as the fades change"}[name]
        print(f"CPU share, {what + ':':34} all chromium processes {100 * total:.2f}% of a core, "
              f"the page's renderer {100 * renderer:.2f}% (medians of {count} runs, {seconds:.1f} s each)")
    if "hold" in median and "blank" in median:
        points = 100 * (median["hold"][0] - median["blank"][0])
        rounds = ", ".join(f"{100 * (a[0] - b[0]):+.2f}" for a, b in zip(shares["hold"], shares["blank"]))
        print(f"  hold: {points:+.2f} points of a core above a blank page (rounds: {rounds}); goal at most "
              f"+{HOLD_GOAL_POINTS} ({'met' if points <= HOLD_GOAL_POINTS else 'NOT met'})")
    if "fade" in median and "canvas" in median:
        ratio = median["fade"][0] / median["canvas"][0]
        rounds = ", ".join(f"{a[0] / b[0]:.2f}" for a, b in zip(shares["fade"], shares["canvas"]))
        print(f"  fade: {ratio:.2f} times the canvas page drawing the same frames (rounds: {rounds}); goal at "
              f"most 1 ({'met' if ratio <= 1 else 'NOT met'})")

if __name__ == "__main__":
    main()
