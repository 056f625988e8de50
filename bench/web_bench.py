"""The web page's size and speed, in headless chromium on this machine (run by bench/web_page.sh):
  - the page without its pictures (HTML + JS + WASM), raw and gzip -9;
  - navigation to the first lit frame on the canvas, from 127.0.0.1;
  - the CPU share of the browser's processes while a picture is held and while it fades, found by
    sampling /proc and the page's frame counters: a sample in which the canvas was drawn again
    counts as fading, one in which it was not as holding.
Usage: web_bench.py PAGE_FOLDER [RUNS]
"""

import gzip
import os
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
    print(f"navigation to the first lit frame: median {statistics.median(lits):.0f} ms "
          f"(runs: {', '.join(f'{t:.0f}' for t in lits)}); the machine started at "
          f"{statistics.median(starts):.0f} ms")
    for name, values in shares.items():
        if not values:
            continue
        print(f"CPU share while {'holding' if name == 'hold' else 'fading'}: all chromium processes "
              f"{100 * statistics.median(v[0] for v in values):.1f}% of a core, the page's renderer "
              f"{100 * statistics.median(v[1] for v in values):.1f}% "
              f"(medians of {len(values)} runs, {statistics.median(v[2] for v in values):.1f} s each)")


if __name__ == "__main__":
    main()
