"""The web page's size and speed, in headless chromium on this machine (run by bench/web_page.sh):
  - the page without its pictures (HTML + JS + WASM), raw and gzip -9;
  - navigation to the first lit frame on the canvas, from 127.0.0.1;
  - the CPU share of the browser's processes while a picture is held and while it fades, found by
    sampling /proc and the page's frame counters: a sample in which the canvas was drawn again
    counts as fading, one in which it was not as holding;
  - the same share for two reference pages in the same browser set-up: a blank page (what a
    hold is held to) and a minimal page that puts a new 640 x 480 image on a canvas at every
    display frame (what a fade is held to).
Usage: web_bench.py PAGE_FOLDER [RUNS]
"""

import gzip
import os
import tempfile
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "hosts", "web"))
from web_page_test import serve, start_browser, stop_browser  # noqa: E402

PAGE_FILES = ("index.html", "intro.js", "intro_web.js", "intro_web.wasm")
TICK = os.sysconf("SC_CLK_TCK")


def size_report(folder):
    raw = zipped = 0
    for name in PAGE_FILES:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        packed = len(gzip.compress(data, 9))
        raw, zipped = raw + len(data), zipped + packed
        print(f"  {name:16} {len(data):8,} bytes  gzip {packed:8,}")
    print(f"  {'page':16} {raw:8,} bytes  gzip {zipped:8,}   (goal: at most 300 KB)")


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


def cpu_seconds(pids):
    """CPU time of the processes, all of them and the page's renderer alone."""
    total = renderer = 0.0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
        except OSError:
            continue
        seconds = (int(fields[11]) + int(fields[12])) / TICK
        total += seconds
        if b"--type=renderer" in command:
            renderer += seconds
    return total, renderer


REFERENCE_PAGES = {
    "blank": "<!doctype html><title>blank</title>",
    "canvas": """<!doctype html><title>canvas</title><body style="margin:0;background:#000">
<canvas width="640" height="480"></canvas><script>
const context = document.querySelector('canvas').getContext('2d', { alpha: false });
const image = new ImageData(640, 480);
const pixels = new Uint32Array(image.data.buffer);
let step = 0;
function frame() {
  pixels.fill(0xFF000000 | ((step++ & 0x3F) * 0x040404));
  context.putImageData(image, 0, 0);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script>""",
}
REFERENCE_SECONDS = 5.0


def reference_run(url):
    """The CPU share of a reference page, over REFERENCE_SECONDS after a settling second."""
    browser = start_browser(1000, 800)
    try:
        browser.get(url)
        pids = descendants(browser.service.process.pid)
        time.sleep(1.0)
        start, (total0, renderer0) = time.monotonic(), cpu_seconds(pids)
        # Asked as often as the intro's page is asked where it is, which costs the browser too.
        while time.monotonic() - start < REFERENCE_SECONDS:
            browser.execute_script("const p = window.intro; return [p?.state, p?.drawn, p?.frame];")
            time.sleep(0.25)
        wall, (total1, renderer1) = time.monotonic() - start, cpu_seconds(pids)
        return (total1 - total0) / wall, (renderer1 - renderer0) / wall, wall
    finally:
        stop_browser(browser)


def one_run(url):
    browser = start_browser(1000, 800)
    try:
        browser.get(url)
        pids = descendants(browser.service.process.pid)
        samples = []  # (wall, cpu all, cpu renderer, drawn, frame)
        while True:
            state = browser.execute_script(
                "const p = window.intro; return [p.state, p.drawn, p.frame, p.lit, p.started];")
            total, renderer = cpu_seconds(pids)
            samples.append((time.monotonic(), total, renderer, state[1], state[2]))
            if state[0] in ("ended", "failed"):
                break
            time.sleep(0.25)
        lit, started = state[3], state[4]
        phases = {"hold": [0.0, 0.0, 0.0], "fade": [0.0, 0.0, 0.0]}
        for before, after in zip(samples, samples[1:]):
            if after[4] == before[4]:
                continue  # no frame passed: loading, or the run's end
            phase = phases["fade" if after[3] != before[3] else "hold"]
            phase[0] += after[0] - before[0]
            phase[1] += after[1] - before[1]
            phase[2] += after[2] - before[2]
        return lit, started, phases
    finally:
        stop_browser(browser)


def main():
    folder = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    print(f"web page in {folder}")
    size_report(folder)
    server = serve(folder)
    url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
    lits, starts, shares = [], [], {"hold": [], "fade": []}
    for _ in range(runs):
        lit, started, phases = one_run(url)
        lits.append(lit["time"])
        starts.append(started)
        for name, (wall, total, renderer) in phases.items():
            if wall > 0:
                shares[name].append((total / wall, renderer / wall, wall))
    server.shutdown()
    with tempfile.TemporaryDirectory(prefix="intro-bench-pages-") as folder:
        for name, text in REFERENCE_PAGES.items():
            with open(os.path.join(folder, f"{name}.html"), "w") as f:
                f.write(text)
        server = serve(folder)
        for name in REFERENCE_PAGES:
            shares[name] = [reference_run(f"http://127.0.0.1:{server.server_address[1]}/{name}.html")
                            for _ in range(runs)]
        server.shutdown()
    print(f"navigation to the first lit frame: median {statistics.median(lits):.0f} ms "
          f"(runs: {', '.join(f'{t:.0f}' for t in lits)}); the machine started at "
          f"{statistics.median(starts):.0f} ms")
    for name, values in shares.items():
        if not values:
            continue
        what = {"hold": "the intro holding", "fade": "the intro fading", "blank": "a blank page",
                "canvas": "a canvas redrawn every frame"}[name]
        print(f"CPU share, {what + ':':30} all chromium processes "
              f"{100 * statistics.median(v[0] for v in values):.1f}% of a core, the page's renderer "
              f"{100 * statistics.median(v[1] for v in values):.1f}% "
              f"(medians of {len(values)} runs, {statistics.median(v[2] for v in values):.1f} s each)")


if __name__ == "__main__":
    main()
