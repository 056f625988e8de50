#!/usr/bin/env python3
"""Runs the shell blocks of the README and of docs/ against a built tree, so that a recipe that
has gone wrong fails the tests.

Every ```sh (or ```bash) block carries a marker on the line before it (CONTRIBUTING.md,
"Commands in the docs"):

    <!-- run -->                              run it; it must end with status 0
    <!-- run: status=3 expect="text" -->      ... with status 3, its output holding each expect
    <!-- run: display -->                     ... on an X server of its own (Xvfb), for a window
    <!-- skip: why -->                        not run, for the reason given (a window, a network,
                                              an installation, minutes of work)

The blocks of one page run in order, with bash -e -o pipefail, in one scratch folder laid out as
the top of a build tree: build/bin (the built programs), a copy of samples/, and two images to
make pictures of, photo.jpg and art.png; no display unless the marker asks for one. A block
without a marker, a marker without a block and a link to a file that does not exist are errors
too.

    run_doc_commands.py SOURCE_DIR BIN_DIR [PAGE.md...]
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)\s*$")
LINK = re.compile(r"\]\(([^)\s#]+)(?:#[^)]*)?\)")
MARKER = re.compile(r"^<!--\s*(run|skip)\b(.*?)-->\s*$")
SHELLS = {"sh", "bash", "shell"}


class Block:
    def __init__(self, page, line, marker, text):
        self.page, self.line, self.marker, self.text = page, line, marker, text


def blocks_of(page):
    """The shell blocks of a page with their markers, and the page's marking errors."""
    blocks, errors = [], []
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    pending = None  # (line number, match) of a marker waiting for its block
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line)
        if m:
            if pending:
                errors.append(f"{page}:{pending[0]}: a marker with no shell block after it")
            pending = (i + 1, m)
            i += 1
            continue
        f = FENCE.match(line)
        if f:
            start = i
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            if f.group(1) in SHELLS:
                if pending and pending[0] == start:
                    blocks.append(Block(page, start + 1, pending[1], "\n".join(body) + "\n"))
                else:
                    errors.append(f"{page}:{start + 1}: a shell block with no <!-- run --> or <!-- skip: why --> "
                                  f"on the line before it")
            elif pending and pending[0] == start:
                errors.append(f"{page}:{pending[0]}: a marker before a block that is not sh")
            pending = None
            i += 1
            continue
        if line.strip() and pending:
            errors.append(f"{page}:{pending[0]}: a marker with no shell block right after it")
            pending = None
        i += 1
    if pending:
        errors.append(f"{page}:{pending[0]}: a marker with no shell block after it")
    # A link to a file of the tree must lead somewhere.
    for number, line in enumerate(lines, 1):
        for target in LINK.findall(line):
            if "://" not in target and not target.startswith("mailto:"):
                if not os.path.exists(os.path.join(os.path.dirname(page), target)):
                    errors.append(f"{page}:{number}: a link to {target}, which does not exist")
    return blocks, errors


def settings(block):
    """What a marker asks: {"skip": reason} or {"status", "expects", "timeout", "display"}; or an
    error string for a malformed one."""
    kind, rest = block.marker.group(1), block.marker.group(2).strip()
    if kind == "skip":
        reason = rest[1:].strip() if rest.startswith(":") else ""
        return {"skip": reason} if reason else "a skip without its reason (<!-- skip: why -->)"
    found = {"status": 0, "expects": [], "timeout": 300, "display": False}
    if rest.startswith(":"):
        rest = rest[1:]
    for key, quoted, plain, word in re.findall(r'(\w+)=(?:"([^"]*)"|(\S+))|(\w+)', rest):
        value = quoted if quoted else plain
        if word == "display":
            found["display"] = True
        elif key == "status":
            found["status"] = int(value)
        elif key == "expect":
            found["expects"].append(value)
        elif key == "timeout":
            found["timeout"] = int(value)
        else:
            return f"an unknown setting {key or word}"
    return found


def lay_out(scratch, source, bin_dir):
    """The scratch folder as the top of a build tree, with two images of the user's."""
    os.makedirs(os.path.join(scratch, "build"))
    os.symlink(bin_dir, os.path.join(scratch, "build", "bin"))
    shutil.copytree(os.path.join(source, "samples"), os.path.join(scratch, "samples"))
    run = lambda *args: subprocess.run(args, cwd=scratch, check=True, capture_output=True)
    run(os.path.join(bin_dir, "intro-picture"), "export", "samples/ra07.dat", "art.png")
    run("ffmpeg", "-v", "error", "-i", "art.png", "-vf", "scale=800:600", "photo.jpg")


def main():
    source, bin_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pages = sys.argv[3:] or [os.path.join(source, "README.md"), os.path.join(source, "CONTRIBUTING.md")] + sorted(
        glob.glob(os.path.join(source, "docs", "*.md")))
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    passed = failed = skipped = 0
    for page in pages:
        if not os.path.exists(page):
            print(f"{page}: no such page")
            failed += 1
            continue
        name = os.path.relpath(page, source)
        blocks, errors = blocks_of(page)
        for error in errors:
            print(os.path.relpath(error, source) if error.startswith(source) else error)
            failed += 1
        scratch = tempfile.mkdtemp(prefix="intro-docs-")
        try:
            env["HOME"] = scratch
            if any(b.marker.group(1) == "run" for b in blocks):
                lay_out(scratch, source, bin_dir)
            for block in blocks:
                found = settings(block)
                where = f"{name}:{block.line}"
                if isinstance(found, str):
                    print(f"{where}: {found}")
                    failed += 1
                    continue
                if "skip" in found:
                    print(f"{where}: skipped: {found['skip']}")
                    skipped += 1
                    continue
                command = ["bash", "-e", "-o", "pipefail", "-c", block.text]
                if found["display"]:
                    # A screen with room for a window at twice the machine's size.
                    command = ["xvfb-run", "--auto-servernum", "--server-args=-screen 0 1920x1080x24"] + command
                try:
                    done = subprocess.run(command, cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                                          capture_output=True, timeout=found["timeout"])
                    out = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
                    wrong = []
                    if done.returncode != found["status"]:
                        wrong.append(f"status {done.returncode}, not {found['status']}")
                    wrong += [f"no '{e}' in its output" for e in found["expects"] if e not in out]
                except subprocess.TimeoutExpired:
                    out, wrong = "", [f"still running after {found['timeout']} s"]
                if wrong:
                    print(f"{where}: FAILED: {'; '.join(wrong)}\n--- the block:\n{block.text}--- its output:\n{out}")
                    failed += 1
                else:
                    print(f"{where}: ran")
                    passed += 1
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    print(f"docs: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
