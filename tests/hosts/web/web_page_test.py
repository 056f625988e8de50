"""The web page in real browsers, against the native player on the same pictures: Debian's
chromium, headless, driven by chromedriver through Selenium, and the same tests (the classes
ending in InFirefox) in Debian's firefox-esr, headless, driven through WebDriver BiDi
(tests/support/headless_firefox.py). Recordings are checked in chromium only, whose downloads
and script injection they use through its DevTools.

The page is served from its build folder on 127.0.0.1 (a port of the system's choosing) by
Python's http.server, as scripts/web-play.sh serves it. Paths come from the environment
(tests/hosts/web/CMakeLists.txt sets them): INTRO_WEB_PAGE, INTRO_PLAYER, INTRO_PICTURE_TOOL,
INTRO_SAMPLES, and CHROMIUM / CHROMEDRIVER where they are not on PATH.
"""

import base64
import io
import json
import math
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import headless_chromium  # noqa: E402  (tests/support/headless_chromium.py)
from headless_chromium import serve, stop_browser  # noqa: E402
try:
    import headless_firefox  # noqa: E402  (tests/support/headless_firefox.py)
except ImportError as missing:  # python3-websockets; the Firefox tests say so
    headless_firefox = None
    FIREFOX_MISSING = str(missing)

PAGE = os.environ.get("INTRO_WEB_PAGE", "build/web/page")
PLAYER = os.environ.get("INTRO_PLAYER", "build/bin/intro")
PICTURE_TOOL = os.environ.get("INTRO_PICTURE_TOOL", "build/bin/intro-picture")
FRAME_CHECK = os.environ.get("INTRO_FRAME_CHECK", "build/bin/intro-frame-check")
SAMPLES = os.environ.get("INTRO_SAMPLES", "samples")
NAMES = ("kelu.dat", "ra07.dat")


def start_browser(width=1400, height=1300, driver=headless_chromium, offline=False):
    return driver.start_browser(width=width, height=height, offline=offline)


def page_state(browser):
    return browser.execute_script(
        "const p = window.intro; return p && {state: p.state, frame: p.frame, drawn: p.drawn,"
        " runs: p.runs, problems: p.problems, lines: p.log.length};")


def wait_for(browser, condition, timeout=60, what="the page"):
    deadline = time.monotonic() + timeout
    state = None
    while time.monotonic() < deadline:
        state = page_state(browser)
        if state is not None and condition(state):
            return state
        time.sleep(0.05)
    raise AssertionError(f"{what}: still {state} after {timeout} s")


def page_log(browser):
    return "".join(browser.execute_script("return window.intro.log;"))


def drop_files(browser, files):
    """Drops files on the page as a user's drag and drop does: a drop event with a DataTransfer."""
    browser.execute_script("""
        const transfer = new DataTransfer();
        for (const [name, data] of arguments[0]) {
          const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
          transfer.items.add(new File([bytes], name));
        }
        document.getElementById('stage').dispatchEvent(
            new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    """, [[name, base64.b64encode(data).decode()] for name, data in files])


def canvas_rgb(browser):
    """The canvas's pixels as bytes R, G, B."""
    data = browser.execute_script("""
        const canvas = document.getElementById('screen');
        const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let text = '';
        for (let i = 0; i < rgba.length; i += 4) text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
        return [canvas.width, canvas.height, btoa(text)];
    """)
    return data[0], data[1], base64.b64decode(data[2])


def png_rgb(path):
    """A PNG's pixels as bytes R, G, B, through ImageMagick."""
    size = subprocess.run(["convert", path, "-format", "%w %h", "info:"], check=True,
                          capture_output=True, text=True).stdout.split()
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return int(size[0]), int(size[1]), raw


# --- the native player and pictures ------------------------------------------------------------

def native_run(folder, *arguments):
    with tempfile.TemporaryDirectory(prefix="intro-web-native-") as out:
        log = os.path.join(out, "frames.jsonl")
        run = subprocess.run([PLAYER, "-C", folder, "--headless", "--frame-log", log, *arguments],
                             capture_output=True, timeout=120)
        # 0: both pictures shown; 3: the intro ended without showing both (a picture it reports).
        if run.returncode not in (0, 3):
            raise AssertionError(f"the native player failed with status {run.returncode}: {run.stderr.decode()}")
        with open(log) as f:
            return f.read()


def native_screenshot(folder, frame, path):
    subprocess.run([PLAYER, "-C", folder, "--headless", "--screenshot", f"{frame}:{path}"],
                   check=True, capture_output=True, timeout=120)


def folder_with(pictures, parent):
    """A new folder in `parent` holding {name: bytes}."""
    folder = tempfile.mkdtemp(prefix="pictures-", dir=parent)
    for name, data in pictures.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder


def sample(name):
    with open(os.path.join(SAMPLES, name), "rb") as f:
        return f.read()


def make_picture(pattern):
    """A picture the tests make for themselves: an image drawn here, converted by intro-picture."""
    width, height = 320, 240
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            if pattern == 0:  # rings over a diagonal ramp
                ring = ((x - 160) ** 2 + (y - 120) ** 2) // 600 % 2
                pixels += bytes(((x + y) % 256, 255 * ring, (4 * y) % 256))
            else:  # checks and stripes
                pixels += bytes((255 * ((x // 40 + y // 30) % 2), (x * 255) // width, 128 * ((y // 8) % 2)))
    with tempfile.TemporaryDirectory(prefix="intro-web-image-") as work:
        image = os.path.join(work, "image.ppm")
        with open(image, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (width, height) + bytes(pixels))
        out = os.path.join(work, "picture.dat")
        subprocess.run([PICTURE_TOOL, "convert", "--stretch", image, out], check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()


def chunks(data):
    """An ILBM file's chunks inside its FORM, in order, as [(id, payload)]."""
    assert data[:4] == b"FORM" and data[8:12] == b"ILBM", "an ILBM file"
    found, at = [], 12
    while at + 8 <= len(data):
        size = struct.unpack(">I", data[at + 4:at + 8])[0]
        found.append((data[at:at + 4].decode(), data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return found


def with_chunks(data, **payloads):
    """The ILBM file `data` with the chunks named (CMAP=..., BODY=...) given new payloads."""
    body = b"ILBM"
    for name, payload in chunks(data):
        payload = payloads.get(name, payload)
        body += name.encode() + struct.pack(">I", len(payload)) + payload + b"\0" * (len(payload) & 1)
    return b"FORM" + struct.pack(">I", len(body)) + body


def chunk(data, name):
    return next(payload for found, payload in chunks(data) if found == name)


def page_without(page, missing):
    """A copy of the page (its files linked) whose samples folder lacks the pictures `missing`."""
    folder = tempfile.mkdtemp(prefix="intro-web-page-")
    for name in os.listdir(page):
        if name != "samples":
            os.symlink(os.path.join(os.path.abspath(page), name), os.path.join(folder, name))
    os.mkdir(os.path.join(folder, "samples"))
    for name in NAMES:
        if name not in missing:
            shutil.copy(os.path.join(SAMPLES, name), os.path.join(folder, "samples", name))
    return folder


def screens(log):
    return [json.loads(line) for line in log.splitlines()]


def hold_frame(log, after=0):
    """The middle frame of the longest run of one visible picture after frame `after`, and its hash."""
    best, start, entries = (0, None, None), None, screens(log)
    for i, entry in enumerate(entries):
        if i == 0 or entry["screen"] != entries[i - 1]["screen"]:
            start = i
        length = i - start + 1
        if entry["visible"] and entry["frame"] > after and length > best[0]:
            best = (length, start, i)
    _, first, last = best
    middle = entries[(first + last) // 2]
    return middle["frame"], middle["screen"], entries[first]["frame"], entries[last]["frame"]


# --- images of every kind, made here -----------------------------------------------------------

def magick(*arguments):
    subprocess.run(["convert", *arguments], check=True, capture_output=True)


def make_images(work):
    """{name: path} of images that ImageMagick makes: a photo-like JPEG, a PNG with transparency,
    pixel art of 6 colours and a JPEG whose EXIF tag says it is turned a quarter clockwise."""
    images = {name: os.path.join(work, name) for name in ("photo.jpg", "alpha.png", "pixels.png", "turned.jpg")}
    magick("-seed", "7", "-size", "640x480", "plasma:fractal", "-blur", "0x2", "-quality", "90", images["photo.jpg"])
    magick("-size", "640x480", "gradient:#e02020-#2040f0", "(", "-size", "640x480", "radial-gradient:white-black", ")",
           "-alpha", "off", "-compose", "CopyOpacity", "-composite", images["alpha.png"])
    magick("-size", "80x60", "xc:#204060", "+antialias", "-fill", "#ff0000", "-draw", "rectangle 4,4 30,20",
           "-fill", "#ffff00", "-draw", "circle 55,35 65,45", "-fill", "#00ff00", "-draw", "line 0,59 79,30",
           "-fill", "#ffffff", "-draw", "point 40,10", "-fill", "#000000", "-draw", "rectangle 70,0 79,8",
           "-type", "TrueColor", images["pixels.png"])
    # Big shapes, so that which way is up survives dithering: a white block at the top left.
    magick("-seed", "3", "-size", "640x480", "plasma:fractal", "-blur", "0x4", "-fill", "white",
           "-draw", "rectangle 0,0 260,140", "-fill", "black", "-draw", "rectangle 400,300 639,479",
           images["turned.jpg"])
    subprocess.run(["exiv2", "-M", "set Exif.Image.Orientation 6", images["turned.jpg"]], check=True, capture_output=True)
    return images


def write_blank_png(path, width, height):
    """A black PNG of one bit a pixel: tiny on disk, any size in pixels."""
    def png_chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = b"\0" * (1 + (width + 7) // 8)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)) +
                png_chunk(b"IDAT", zlib.compress(row * height, 9)) + png_chunk(b"IEND", b""))


def native_convert(image, out):
    """intro-picture convert: the picture file and the notes it printed (as the page shows them)."""
    run = subprocess.run([PICTURE_TOOL, "convert", image, out], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError(f"intro-picture convert {image}: {run.stderr}")
    prefix = f"intro-picture: {image}: "
    notes = [line[len(prefix):] for line in run.stderr.splitlines() if line.startswith(prefix)]
    with open(out, "rb") as f:
        return f.read(), notes


def export_png(picture, png):
    subprocess.run([PICTURE_TOOL, "export", picture, png], check=True, capture_output=True, timeout=60)
    return png


def psnr(a, b):
    """ImageMagick's PSNR of two images of one size, in dB."""
    run = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True, text=True)
    text = run.stderr.split()[0]
    return float("inf") if text == "inf" else float(text)


CAPTURE_DOWNLOADS = """
    window.downloads = [];
    HTMLAnchorElement.prototype.click = function () {
      window.downloads.push({name: this.download, href: this.href});
    };"""


def downloaded(browser, button):
    """Clicks `button` and returns (name, bytes) of the download it started (CAPTURE_DOWNLOADS),
    which may come after the page has fetched what it needs."""
    browser.execute_script("window.downloads = [];")
    browser.find_element("id", button).click()
    deadline = time.monotonic() + 30
    while not browser.execute_script("return window.downloads.length;"):
        if time.monotonic() > deadline:
            raise AssertionError(f"{button}: no download; the page says {page_state(browser)['problems']}")
        time.sleep(0.05)
    data = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const [download] = window.downloads;
        fetch(download.href).then((r) => r.arrayBuffer()).then((buffer) => {
          let text = '';
          const bytes = new Uint8Array(buffer);
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          done([download.name, btoa(text)]);
        });""")
    return data[0], base64.b64decode(data[1])


def share_tool(folder, *outputs):
    """intro-picture share -C folder ...; the finished process."""
    return subprocess.run([PICTURE_TOOL, "share", "-C", folder, *outputs], capture_output=True, text=True, timeout=60)


def preview_rgb(browser, slot):
    data = browser.execute_script("""
        const canvas = document.getElementById('preview' + arguments[0]);
        const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let text = '';
        for (let i = 0; i < rgba.length; i += 4) text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
        return [canvas.width, canvas.height, btoa(text)];
    """, slot)
    return data[0], data[1], base64.b64decode(data[2])


def drop_paths(browser, paths):
    files = []
    for path in paths:
        with open(path, "rb") as f:
            files.append((os.path.basename(path), f.read()))
    drop_files(browser, files)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = serve(PAGE)
        cls.url = f"http://127.0.0.1:{cls.server.server_address[1]}/index.html"

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    driver = headless_chromium

    def setUp(self):
        if self.driver is None:
            self.fail(f"no driver for Firefox: {FIREFOX_MISSING} (python3-websockets)")
        # Everything a test writes goes in a folder of its own, removed after it.
        self.work = tempfile.mkdtemp(prefix="intro-web-test-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.browser = start_browser(driver=self.driver)
        self.addCleanup(self.driver.stop_browser, self.browser)

    def folder_with(self, pictures):
        return folder_with(pictures, self.work)

    def keys(self, *actions):
        self.driver.key_actions(self.browser, actions)

    def open(self, query=""):
        self.browser.get(self.url + query)

    def assert_same_pixels(self, actual, expected, what):
        """(width, height, RGB bytes) alike, or the first pixel that differs (no giant diff)."""
        self.assertEqual(actual[:2], expected[:2], f"{what}: size")
        if actual[2] != expected[2]:
            width = expected[0]
            at = next(i for i, (a, b) in enumerate(zip(actual[2], expected[2])) if a != b) // 3
            self.fail(f"{what}: pixel ({at % width}, {at // width}) is "
                      f"{actual[2][3 * at:3 * at + 3].hex()}, not {expected[2][3 * at:3 * at + 3].hex()}")

    def assert_same_log(self, web, native, what):
        web_lines, native_lines = web.splitlines(), native.splitlines()
        for number, (w, n) in enumerate(zip(web_lines, native_lines), 1):
            self.assertEqual(w, n, f"{what}: line {number} differs")
        self.assertEqual(len(web_lines), len(native_lines), f"{what}: frame count")

    def assert_canvas_follows_log(self, native, what, browser=None):
        """The page's log (?verify) equals the native one, and at every line the canvas, as read
        back after the page's last draw, hashes to that line's screen."""
        log, canvas = (browser or self.browser).execute_script("return [window.intro.log, window.intro.canvas];")
        self.assert_same_log("".join(log), native, what)
        self.assertEqual(len(canvas), len(log), f"{what}: one canvas hash per line")
        for number, (line, hashed) in enumerate(zip(log, canvas), 1):
            entry = json.loads(line)
            self.assertEqual(hashed, entry["screen"], f"{what}: the canvas at line {number}, frame {entry['frame']}")


class DeterministicMode(Page):
    def test_frame_log_equals_the_native_players_on_the_samples_and_on_dropped_pictures(self):
        self.open("?clock=virtual")
        wait_for(self.browser, lambda s: s["state"] == "ended", what="the samples' run")
        self.assert_same_log(page_log(self.browser), native_run(SAMPLES), "samples")

        # Two pictures of our own, dropped under other names: they take the two places in order.
        first, second = make_picture(0), make_picture(1)
        drop_files(self.browser, [("rings.iff", first), ("checks.ilbm", second)])
        wait_for(self.browser, lambda s: s["runs"] == 2 and s["state"] == "ended", what="the dropped pair")
        self.assertEqual(page_state(self.browser)["problems"], [])
        native = native_run(self.folder_with({"kelu.dat": first, "ra07.dat": second}))
        self.assert_same_log(page_log(self.browser), native, "dropped pair")

        # One file named ra07.dat takes its own place; kelu.dat stays the one dropped before.
        drop_files(self.browser, [("RA07.DAT", sample("kelu.dat"))])
        wait_for(self.browser, lambda s: s["runs"] == 3 and s["state"] == "ended", what="the single drop")
        native = native_run(self.folder_with({"kelu.dat": first, "ra07.dat": sample("kelu.dat")}))
        self.assert_same_log(page_log(self.browser), native, "single drop")

    def test_the_canvas_read_back_after_every_draw_hashes_to_every_line_of_the_log(self):
        kelu, ra07 = sample("kelu.dat"), sample("ra07.dat")
        self.open("?clock=virtual&verify")
        wait_for(self.browser, lambda s: s["state"] == "ended", what="the samples' run")
        self.assert_canvas_follows_log(native_run(SAMPLES), "samples")

        # Pictures that a cache of colours or of rows would get wrong, run one after another on
        # the same canvas.
        black = bytes(len(chunk(kelu, "CMAP")))
        # The page's draws counted: a frame that changed nothing is not drawn again.
        self.browser.execute_script("""
            const put = CanvasRenderingContext2D.prototype.putImageData;
            CanvasRenderingContext2D.prototype.putImageData = function (...args) {
              window.draws = (window.draws ?? 0) + 1;
              return put.apply(this, args);
            };""")
        cases = [
            ("two pictures, one palette", kelu, with_chunks(ra07, CMAP=chunk(kelu, "CMAP"))),
            ("one picture's pixels in two palettes", kelu, with_chunks(kelu, CMAP=chunk(ra07, "CMAP"))),
            ("the same picture twice", kelu, kelu),
            ("an all-black picture first", with_chunks(kelu, CMAP=black), ra07),
            ("an all-black picture with the first one's pixels", ra07, with_chunks(ra07, CMAP=black)),
        ]
        for runs, (what, first, second) in enumerate(cases, 2):
            with self.subTest(what):
                self.browser.execute_script("window.draws = 0;")
                drop_files(self.browser, [("kelu.dat", first), ("ra07.dat", second)])
                state = wait_for(self.browser, lambda s: s["runs"] == runs and s["state"] == "ended", what=what)
                self.assertEqual(state["problems"], [])
                native = native_run(self.folder_with({"kelu.dat": first, "ra07.dat": second}))
                self.assert_canvas_follows_log(native, what)
                draws = self.browser.execute_script("return window.draws;")
                self.assertTrue(0 < draws < state["lines"] - 200, f"{draws} draws for {state['lines']} frames")

        # No second picture: the intro ends after the first, and the page says what is missing.
        page = page_without(PAGE, {"ra07.dat"})
        self.addCleanup(shutil.rmtree, page, True)
        server = serve(page)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.browser.get(f"http://127.0.0.1:{server.server_address[1]}/index.html?clock=virtual&verify")
        state = wait_for(self.browser, lambda s: s["state"] == "ended", what="the run without ra07.dat")
        self.assertTrue(any("ra07.dat" in p and "404" in p for p in state["problems"]), state["problems"])
        self.assert_canvas_follows_log(native_run(self.folder_with({"kelu.dat": kelu})), "no second picture")

    def test_a_damaged_file_is_named_and_the_page_keeps_working(self):
        self.open("?clock=virtual")
        wait_for(self.browser, lambda s: s["state"] == "ended", what="the samples' run")
        jpeg = os.path.join(self.work, "photo.jpg")
        magick("-seed", "5", "-size", "640x480", "plasma:fractal", "-quality", "90", jpeg)
        with open(jpeg, "rb") as f:
            cut_jpeg = f.read()[:3000]
        cases = [
            # (file, bytes, words the page must show, whether the intro plays it): a file that
            # does not begin as an ILBM and that the browser cannot decode is refused with the
            # browser's reason (a JPEG cut short, which one browser decodes in part, as damaged),
            # and kelu.dat stays the sample; an ILBM (or an empty file) goes to the intro, whose
            # reader says what is wrong with it, as the native player's does.
            ("notes.txt", b"not a picture at all\n", "cannot be decoded as an image (the browser says: ", False),
            ("cut.jpg", cut_jpeg, "is damaged (the JPEG data ends before its end marker", False),
            ("blank.iff", b"", "the file is empty", True),
            ("huge.iff", sample("kelu.dat")[:12] + bytes(160_000), "does not load it at all", True),
            ("cut.iff", sample("kelu.dat")[:3000], "past the end of the file", True),
        ]
        runs = 1
        for name, data, words, played in cases:
            with self.subTest(name):
                drop_files(self.browser, [(name, data)])
                runs += 1
                state = wait_for(self.browser, lambda s: s["runs"] == runs and s["state"] == "ended",
                                 what=f"the run with {name}")
                self.assertTrue(any(name in p and words in p for p in state["problems"]), state["problems"])
                shown = self.browser.find_element("id", "problems").text
                self.assertIn(name, shown)
                self.assertIn(words, shown)
                if not played:
                    self.assertTrue(any(p.endswith("kelu.dat stays as it was") for p in state["problems"]),
                                    state["problems"])
                    self.assertNotIn("bytes", " ".join(state["problems"]), "the file went to the intro after all")
                kelu = data if played else sample("kelu.dat")
                native = native_run(self.folder_with({"kelu.dat": kelu, "ra07.dat": sample("ra07.dat")}))
                self.assert_same_log(page_log(self.browser), native, name)

        # Still working: the samples again, from a drop, and the replay button plays them again.
        drop_files(self.browser, [("kelu.dat", sample("kelu.dat"))])
        runs += 1
        state = wait_for(self.browser, lambda s: s["runs"] == runs and s["state"] == "ended", what="a good drop")
        self.assertEqual(state["problems"], [])
        self.assert_same_log(page_log(self.browser), native_run(SAMPLES), "samples after damaged files")
        self.browser.find_element("id", "replay").click()
        wait_for(self.browser, lambda s: s["runs"] == runs + 1 and s["state"] == "ended", what="the replay")
        self.assert_same_log(page_log(self.browser), native_run(SAMPLES), "replay")


    def test_images_of_every_kind_convert_as_the_native_tool_does_and_save_as_the_dos_files(self):
        work = tempfile.mkdtemp(prefix="intro-web-images-")
        self.addCleanup(shutil.rmtree, work, True)
        images = make_images(work)
        self.open("?clock=virtual")
        wait_for(self.browser, lambda s: s["state"] == "ended", what="the samples' run")
        self.browser.execute_script(CAPTURE_DOWNLOADS)
        self.assertFalse(self.browser.execute_script(
            "return performance.getEntriesByType('resource').some((e) => e.name.includes('convert'));"),
            "the converter is fetched before an image needs it")
        runs = 1
        pictures = {}
        converter_notes = {}
        for name in ("photo.jpg", "alpha.png", "pixels.png", "turned.jpg"):
            with self.subTest(name):
                drop_paths(self.browser, [images[name]])
                runs += 1
                state = wait_for(self.browser, lambda s: s["runs"] == runs and s["state"] in ("ended", "failed"),
                                 timeout=120, what=f"the run with {name}")
                self.assertEqual(state["problems"], [])
                saved_name, saved = downloaded(self.browser, "save0")
                self.assertEqual(saved_name, "kelu.dat")
                pictures[name] = saved
                native, notes = native_convert(images[name], os.path.join(work, name + ".native.dat"))
                converter_notes[name] = notes
                # What the converter did, on the page as the tool says it.
                self.assertEqual(self.browser.execute_script("return window.intro.notes;"),
                                 [f"kelu.dat ({name}): {note}" for note in notes])
                self.assertIn(f"kelu.dat: {name} (converted)", self.browser.find_element("id", "label0").text)
                web_file = os.path.join(work, name + ".web.dat")
                with open(web_file, "wb") as f:
                    f.write(saved)
                web_png = export_png(web_file, os.path.join(work, name + ".web.png"))
                native_png = export_png(os.path.join(work, name + ".native.dat"), os.path.join(work, name + ".native.png"))
                # The preview of the slot is the picture as the player shows it.
                self.assert_same_pixels(preview_rgb(self.browser, 0), png_rgb(web_png), f"{name}: preview")
                if name == "pixels.png":
                    # Pixel art keeps its colours exactly: the same screen as the native tool's,
                    # and the same file, colour numbers included (no quantizer runs for it).
                    self.assert_same_pixels(png_rgb(web_png), png_rgb(native_png), "pixel art")
                    self.assertEqual(saved, native, f"pixel art: web CMAP {chunk(saved, 'CMAP').hex()} "
                                                    f"native {chunk(native, 'CMAP').hex()}")
                elif name == "turned.jpg":
                    # Right way up: far nearer the native (EXIF-honouring) conversion than the
                    # same image read with its tag ignored.
                    upright = os.path.join(work, "ignored.jpg")
                    shutil.copy(images[name], upright)
                    subprocess.run(["exiv2", "-M", "set Exif.Image.Orientation 1", upright], check=True, capture_output=True)
                    ignored, _ = native_convert(upright, os.path.join(work, "ignored.dat"))
                    ignored_png = export_png(os.path.join(work, "ignored.dat"), os.path.join(work, "ignored.png"))
                    blur = lambda png: (magick(png, "-blur", "0x6", png + ".blur.png"), png + ".blur.png")[1]
                    right, wrong = psnr(blur(web_png), blur(native_png)), psnr(blur(web_png), blur(ignored_png))
                    self.assertGreater(right, wrong + 6, f"turned: {right} dB to the native, {wrong} dB unturned")
                else:
                    source = os.path.join(work, name + ".flat.png")
                    magick(images[name], "-background", "black", "-flatten", source)
                    web, native_db = psnr(web_png, source), psnr(native_png, source)
                    self.assertLessEqual(abs(web - native_db), 0.5, f"{name}: {web} dB in the page, {native_db} natively")

        # The saved pictures are the DOS program's files: the native player reads them as the
        # page showed them, and the picture tool passes them.
        drop_files(self.browser, [("kelu.dat", pictures["photo.jpg"]), ("ra07.dat", pictures["pixels.png"])])
        runs += 1
        wait_for(self.browser, lambda s: s["runs"] == runs and s["state"] == "ended", what="the saved pair")
        folder = tempfile.mkdtemp(prefix="intro-web-saved-")
        self.addCleanup(shutil.rmtree, folder, True)
        for slot, name in enumerate(NAMES):
            saved_name, saved = downloaded(self.browser, f"save{slot}")
            self.assertEqual(saved_name, name)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(saved)
            info = subprocess.run([PICTURE_TOOL, "info", os.path.join(folder, name)], capture_output=True, timeout=60)
            self.assertEqual(info.returncode, 0, info.stdout.decode() + info.stderr.decode())
        self.assert_same_log(page_log(self.browser), native_run(folder), "the saved pictures, natively")

        # Swapped: each slot's preview and the run follow.
        before = [preview_rgb(self.browser, slot) for slot in (0, 1)]
        self.browser.find_element("id", "swap").click()
        runs += 1
        wait_for(self.browser, lambda s: s["runs"] == runs and s["state"] == "ended", what="the swapped pair")
        self.assertEqual([preview_rgb(self.browser, slot) for slot in (0, 1)], before[::-1])
        swapped = self.folder_with({"kelu.dat": pictures["pixels.png"], "ra07.dat": pictures["photo.jpg"]})
        self.assert_same_log(page_log(self.browser), native_run(swapped), "swapped")

        # An image the converter cannot take: the reason, and the slot keeps its picture.
        huge = os.path.join(work, "huge.png")
        write_blank_png(huge, 8200, 8200)
        drop_paths(self.browser, [huge])
        runs += 1
        state = wait_for(self.browser, lambda s: s["runs"] == runs and s["state"] == "ended", timeout=120,
                         what="the run after a huge image")
        self.assertTrue(any("huge.png" in p and "too large" in p and "stays as it was" in p for p in state["problems"]),
                        state["problems"])
        self.assert_same_log(page_log(self.browser), native_run(swapped), "after a refused image")

        # What the converter said of an image follows it through a swap.
        noted = next(name for name, notes in converter_notes.items() if notes)
        drop_paths(self.browser, [images[noted]])
        runs += 1
        wait_for(self.browser, lambda s: s["runs"] == runs and s["state"] == "ended", timeout=120, what=noted)
        self.browser.find_element("id", "swap").click()
        runs += 1
        wait_for(self.browser, lambda s: s["runs"] == runs and s["state"] == "ended", what=f"{noted} swapped")
        self.assertEqual(self.browser.execute_script("return window.intro.notes;"),
                         [f"ra07.dat ({noted}): {note}" for note in converter_notes[noted]])
        self.assertIn(f"ra07.dat: {noted} (converted)", self.browser.find_element("id", "label1").text)

    def test_scripted_keys_give_the_native_players_frame_log_and_it_saves_as_it_is(self):
        script = "100:space,101:Escape,400:return,400:lshift,401:a"
        self.open("?clock=virtual&keys=" + script)
        wait_for(self.browser, lambda s: s["state"] == "ended", what="the scripted run")
        native = native_run(SAMPLES, "--keys", script)
        self.assertIn('"key":"space"', native)
        self.assert_same_log(page_log(self.browser), native, "scripted keys")
        self.browser.execute_script(CAPTURE_DOWNLOADS)
        name, data = downloaded(self.browser, "savelog")
        self.assertEqual(name, "frames.jsonl")
        self.assert_same_log(data.decode(), native, "the saved frame log")

        # What --keys refuses, the page refuses with the same reason, and plays nothing.
        for script, words in [("60:nokey", "unknown key 'nokey'"), ("0:space", "'0:space' is not N:KEY"),
                              ("60:space,,70:a", "'' is not N:KEY"), ("x:space", "'x:space' is not N:KEY")]:
            with self.subTest(script):
                self.open("?clock=virtual&keys=" + script)
                state = wait_for(self.browser, lambda s: s["state"] == "failed", what=f"keys={script}")
                self.assertTrue(any(words in p for p in state["problems"]), state["problems"])
                # The page lists the names it takes, opened where the problem points.
                if "unknown key" in words:
                    self.assertTrue(any('the page lists the key names under "key names"' in p
                                        for p in state["problems"]), state["problems"])
                    self.assertTrue(self.browser.execute_script("return document.getElementById('keynames').open;"))
                    names = self.browser.find_element("id", "keynamelist").text
                    for name in ("space", "lshift", "esc", "f10", "return = enter"):
                        self.assertIn(name, names)
                run = subprocess.run([PLAYER, "-C", SAMPLES, "--headless", "--keys", script], capture_output=True,
                                     text=True, timeout=60)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(words, run.stderr)
                self.assertEqual(state["lines"], 0)

    def test_scale_is_a_whole_factor_of_display_pixels(self):
        for query, width in [("?scale=1", 640), ("?scale=3", 1920), ("", 1280), ("?scale=0", 1280), ("?scale=1.5", 1280)]:
            with self.subTest(query):
                self.open(query + ("&" if query else "?") + "clock=virtual")
                state = wait_for(self.browser, lambda s: s["state"] == "ended", what=query)
                shown = self.browser.execute_script("return document.getElementById('screen').style.width;")
                self.assertEqual(shown, f"{width}px")
                refused = query in ("?scale=0", "?scale=1.5")
                self.assertEqual(any("not a whole factor" in p for p in state["problems"]), refused, state["problems"])

class RealTime(Page):
    def test_keys_skip_a_picture_alt_enter_is_fullscreen_and_focus_loss_releases_keys(self):
        native = native_run(SAMPLES)
        _, first_hash, _, first_end = hold_frame(native)
        _, second_hash, _, _ = hold_frame(native, after=first_end)
        self.open("?log")
        wait_for(self.browser, lambda s: first_hash in page_log(self.browser), timeout=30,
                 what="the first picture in full")
        # Alt+Enter belongs to the page: fullscreen and back, and neither key reaches the machine.
        for fullscreen in (True, False):
            self.keys(("down", Keys.ALT), ("down", Keys.ENTER), ("up", Keys.ENTER), ("up", Keys.ALT))
            deadline = time.monotonic() + 5
            while self.browser.execute_script("return !!document.fullscreenElement;") != fullscreen:
                self.assertLess(time.monotonic(), deadline, f"fullscreen {fullscreen}")
                time.sleep(0.05)
        self.assertNotIn('"key"', page_log(self.browser), "Alt+Enter reached the machine")

        self.keys(("down", " "), ("up", " "))
        state = wait_for(self.browser, lambda s: second_hash in page_log(self.browser), timeout=30,
                         what="the second picture in full")
        log = screens(page_log(self.browser))
        pressed = [e["frame"] for e in log if {"key": "space", "event": "down"} in e["keys"]]
        self.assertEqual(len(pressed), 1, "one press of space reached the machine")
        # The hold ends at the first key poll after the press: the fade-out's first step shows
        # within two frames, where the first picture would have stayed for its 240 frames.
        faded = next(e["frame"] for e in log if e["frame"] > pressed[0] and e["screen"] != first_hash)
        self.assertLessEqual(faded, pressed[0] + 3, f"key at frame {pressed[0]}, fade-out from {faded}")
        first_full = next(e["frame"] for e in log if e["screen"] == first_hash)
        self.assertLess(pressed[0], first_full + 120, "the key came well inside the hold")
        self.assertEqual(state["state"], "playing")

        # A key held while the page loses the focus is released: it would stay down for ever.
        self.keys(("down", Keys.SHIFT))
        wait_for(self.browser, lambda s: '"key":"lshift","event":"down"' in page_log(self.browser), timeout=10,
                 what="the press of Shift")
        self.browser.execute_script("window.dispatchEvent(new Event('blur'));")
        wait_for(self.browser, lambda s: '"key":"lshift","event":"up"' in page_log(self.browser), timeout=10,
                 what="the release of Shift at the focus loss")

    def test_a_picture_dropped_on_a_page_without_focus_plays_with_no_start_button_over_it(self):
        self.driver.add_script_on_load(self.browser, "Document.prototype.hasFocus = () => false;")
        self.open("?log")
        wait_for(self.browser, lambda s: s["state"] == "waiting", what="the page without focus")
        start_shown = "return !document.getElementById('start').hidden;"
        self.assertTrue(self.browser.execute_script(start_shown))
        drop_files(self.browser, [("kelu.dat", sample("ra07.dat"))])
        state = wait_for(self.browser, lambda s: s["state"] == "playing" and s["frame"] > 10, what="the dropped run")
        self.assertFalse(self.browser.execute_script(start_shown), "the start button stays over a playing intro")
        self.assertEqual(state["runs"], 1)

    def test_the_canvas_in_a_hold_equals_the_native_screenshot(self):
        native = native_run(SAMPLES)
        frame, hold_hash, _, _ = hold_frame(native)
        with tempfile.TemporaryDirectory(prefix="intro-web-shot-") as work:
            shot = os.path.join(work, "native.png")
            native_screenshot(SAMPLES, frame, shot)
            expected = png_rgb(shot)

            self.open("?log")
            wait_for(self.browser, lambda s: hold_hash in page_log(self.browser), timeout=30,
                     what="the first picture's hold")
            time.sleep(0.1)  # a display frame for the canvas to be drawn
            self.assert_same_pixels(canvas_rgb(self.browser), expected, "canvas")

            # What the user sees: the canvas scaled by a whole factor (2 in this window), each
            # pixel a 2 x 2 block of the same colour.
            element = os.path.join(work, "element.png")
            self.browser.find_element("id", "screen").screenshot(element)
            width, height, raw = png_rgb(element)
            self.assertEqual((width, height), (1280, 960))
            row = width * 3
            halved = b"".join(raw[y * 2 * row + x * 6: y * 2 * row + x * 6 + 3]
                              for y in range(480) for x in range(640))
            self.assert_same_pixels((640, 480, halved), expected, "the page's scaled screen, one pixel in four")
            self.assertEqual(raw[row:2 * row], raw[:row], "the second screen row repeats the first")


    def test_a_scripted_key_in_a_hold_is_pressed_at_its_frame_as_natively(self):
        native = native_run(SAMPLES)
        frame, _, first, last = hold_frame(native)
        script = f"{frame}:space"
        scripted = native_run(SAMPLES, "--keys", script)
        lines = scripted.splitlines()
        pressed = next(i for i, line in enumerate(lines) if '"key":"space"' in line)
        self.open("?log&keys=" + script)
        wait_for(self.browser, lambda s: s["lines"] > pressed + 30, timeout=60, what="the frames after the key")
        self.assertGreater(frame, first)
        self.assertLess(frame, last)
        web = page_log(self.browser).splitlines()[:pressed + 30]
        self.assert_same_log("\n".join(web), "\n".join(lines[:pressed + 30]), "a scripted key in the hold")


class Sharing(Page):
    """A shared intro as its receiver gets it: one HTML file in a folder of its own, opened from
    file:// in a fresh browser that reaches no network; the DOS bundle's files as they unzip."""

    def received(self, folder):
        """intro-picture share --html of the pictures in `folder`, alone in a new folder."""
        received = tempfile.mkdtemp(prefix="received-", dir=self.work)
        html = os.path.join(received, "intro.html")
        run = share_tool(folder, "--html", html)
        self.assertEqual(run.returncode, 0, run.stderr)
        return html

    def test_the_shared_file_plays_offline_as_the_native_run_and_the_page_shares_the_same_file(self):
        first, second = make_picture(0), make_picture(1)
        pictures = self.folder_with({"kelu.dat": first, "ra07.dat": second})
        html = self.received(pictures)
        with open(html, "rb") as f:
            made = f.read()

        # The page's share button makes the same file of the same pictures.
        self.open("?clock=virtual")
        wait_for(self.browser, lambda s: s["state"] == "ended", what="the samples' run")
        self.browser.execute_script(CAPTURE_DOWNLOADS)
        drop_files(self.browser, [("kelu.dat", first), ("ra07.dat", second)])
        wait_for(self.browser, lambda s: s["runs"] == 2 and s["state"] == "ended", what="the dropped pair")
        name, data = downloaded(self.browser, "share")
        self.assertEqual(name, "intro.html")
        self.assertTrue(data == made, f"the page's file ({len(data)} bytes) is not the tool's ({len(made)} bytes)")

        # Received: every frame on the canvas is the native run's, and nothing was fetched.
        receiver = start_browser(driver=self.driver, offline=True)
        self.addCleanup(self.driver.stop_browser, receiver)
        receiver.get(pathlib.Path(html).as_uri() + "?clock=virtual&verify")
        state = wait_for(receiver, lambda s: s["state"] in ("ended", "failed"), what="the shared intro")
        self.assertEqual(state["problems"], [])
        self.assert_canvas_follows_log(native_run(pictures), "the shared intro", receiver)
        self.assertEqual(receiver.execute_script("return performance.getEntriesByType('resource').map((e) => e.name);"),
                         [])
        self.assertEqual(os.listdir(os.path.dirname(html)), ["intro.html"])

    def test_in_the_shared_file_keys_skip_full_screen_is_alt_enter_or_the_button_and_keys_are_scripted(self):
        html = self.received(SAMPLES)
        url = pathlib.Path(html).as_uri()
        native = native_run(SAMPLES)
        _, first_hash, _, first_end = hold_frame(native)
        _, second_hash, _, _ = hold_frame(native, after=first_end)
        self.browser.get(url + "?log")
        wait_for(self.browser, lambda s: first_hash in page_log(self.browser), timeout=30, what="the first hold")

        def fullscreen_becomes(wanted):
            deadline = time.monotonic() + 5
            while self.browser.execute_script("return !!document.fullscreenElement;") != wanted:
                self.assertLess(time.monotonic(), deadline, f"fullscreen {wanted}")
                time.sleep(0.05)

        self.browser.find_element("id", "fullscreen").click()
        fullscreen_becomes(True)
        self.keys(("down", Keys.ALT), ("down", Keys.ENTER), ("up", Keys.ENTER), ("up", Keys.ALT))
        fullscreen_becomes(False)
        self.keys(("down", Keys.ALT), ("down", Keys.ENTER), ("up", Keys.ENTER), ("up", Keys.ALT))
        fullscreen_becomes(True)
        self.assertNotIn('"key"', page_log(self.browser), "Alt+Enter reached the machine")

        self.keys(("down", " "), ("up", " "))
        wait_for(self.browser, lambda s: second_hash in page_log(self.browser), timeout=30, what="the second hold")
        log = screens(page_log(self.browser))
        pressed = [e["frame"] for e in log if {"key": "space", "event": "down"} in e["keys"]]
        self.assertEqual(len(pressed), 1, "one press of space reached the machine")
        first_full = next(e["frame"] for e in log if e["screen"] == first_hash)
        self.assertLess(pressed[0], first_full + 120, "the key ended the hold well before its end")

        script = "100:space,400:esc"
        self.browser.get(url + "?clock=virtual&keys=" + script)
        wait_for(self.browser, lambda s: s["state"] == "ended", what="the scripted run")
        self.assert_same_log(page_log(self.browser), native_run(SAMPLES, "--keys", script), "scripted keys")

    def test_pictures_the_intro_would_refuse_are_not_shared_and_the_dos_bundle_is_the_tools(self):
        self.open("?clock=virtual")
        wait_for(self.browser, lambda s: s["state"] == "ended", what="the samples' run")
        self.browser.execute_script(CAPTURE_DOWNLOADS)
        name, data = downloaded(self.browser, "dos")
        self.assertEqual(name, "intro.zip")
        tool_zip = os.path.join(self.work, "intro.zip")
        run = share_tool(SAMPLES, "--dos", tool_zip)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(tool_zip, "rb") as f:
            self.assertTrue(f.read() == data, "the page's bundle is not the tool's")
        with zipfile.ZipFile(io.BytesIO(data)) as bundle:
            self.assertIsNone(bundle.testzip())
            self.assertEqual(bundle.namelist(), ["INTRO.COM", "KELU.DAT", "RA07.DAT", "README.TXT", "dosbox.conf"])
            self.assertEqual(bundle.read("KELU.DAT"), sample("kelu.dat"))
            self.assertEqual(bundle.read("RA07.DAT"), sample("ra07.dat"))
            self.assertIn("INTRO.COM", bundle.read("dosbox.conf").decode())

        # A picture that the intro would not show as it is: neither the page nor the tool shares it.
        cut = sample("kelu.dat")[:3000]
        drop_files(self.browser, [("kelu.dat", cut)])
        wait_for(self.browser, lambda s: s["runs"] == 2 and s["state"] == "ended", what="the damaged picture")
        for button, words in (("share", "not shared"), ("dos", "not bundled")):
            with self.subTest(button):
                self.browser.execute_script("window.downloads = [];")
                self.browser.find_element("id", button).click()
                state = wait_for(self.browser, lambda s: any(words in p for p in s["problems"]), what=button)
                self.assertTrue(any(words in p and "past the end of the file" in p for p in state["problems"]),
                                state["problems"])
                time.sleep(0.5)
                self.assertEqual(self.browser.execute_script("return window.downloads.length;"), 0)
        cases = [("damaged", {"kelu.dat": cut, "ra07.dat": sample("ra07.dat")}, "past the end of the file"),
                 ("missing", {"kelu.dat": sample("kelu.dat")}, "no ra07.dat in")]
        for what, pictures, words in cases:
            with self.subTest(what):
                outputs = [os.path.join(self.work, f"{what}.html"), os.path.join(self.work, f"{what}.zip")]
                run = share_tool(self.folder_with(pictures), "--html", outputs[0], "--dos", outputs[1])
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(words, run.stderr)
                self.assertIn("nothing was written", run.stderr)
                self.assertFalse(any(os.path.exists(out) for out in outputs))


class Recording(Page):
    """The page's recordings, saved through the browser's download as a user gets them, decoded
    by FFmpeg (intro-frame-check) against the native run's frame log: every frame at its time."""

    def record(self, query, work, before_load=None):
        self.browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": work})
        if before_load:
            self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": before_load})
        self.open(query)
        wait_for(self.browser, lambda s: s["state"] in ("ended", "failed"), timeout=240, what="the recorded run")
        recording = self.browser.execute_script(
            "const r = window.intro.recording; return r && {name: r.name, codec: r.codec, error: r.error,"
            " size: r.blob && r.blob.size};")
        self.assertIsNotNone(recording, "the run's end saved no recording")
        self.assertIsNone(recording["error"], recording)
        self.assertEqual(page_state(self.browser)["problems"], [])
        path = os.path.join(work, recording["name"])
        deadline = time.monotonic() + 30
        while not (os.path.exists(path) and os.path.getsize(path) == recording["size"]):
            self.assertLess(time.monotonic(), deadline, f"no download of {recording}: {os.listdir(work)}")
            time.sleep(0.1)
        log = os.path.join(work, "page.jsonl")
        with open(log, "w") as f:
            f.write(page_log(self.browser))
        return recording, path, log

    def frame_check(self, *arguments):
        run = subprocess.run([FRAME_CHECK, *arguments], capture_output=True, text=True, timeout=240)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout

    def test_a_webm_recording_on_the_virtual_clock_is_the_native_run_frame_for_frame(self):
        with tempfile.TemporaryDirectory(prefix="intro-web-record-") as work:
            native_video = os.path.join(work, "native.mkv")
            native = native_run(SAMPLES, "--record", native_video)
            recording, path, log = self.record("?clock=virtual&record=webm", work)
            self.assertTrue(recording["codec"].startswith(("vp09", "vp8")), recording)
            self.assert_same_log(page_log(self.browser), native, "recorded run")
            # The native .webm's floor; the native frames are the reference, every frame placed
            # at its machine time and the file ending where the log does.
            out = self.frame_check("--log", log, "--recording", path, "--against", native_video,
                                   "--psnr-floor", "26.5")
            self.assertIn("PSNR against", out)

    def test_without_a_video_encoder_the_page_saves_an_apng_of_the_machines_frames(self):
        # A browser without WebCodecs; the page picks the fallback by itself.
        with tempfile.TemporaryDirectory(prefix="intro-web-record-") as work:
            native = native_run(SAMPLES)
            recording, path, log = self.record("?clock=virtual&record", work,
                                               before_load="delete window.VideoEncoder;")
            self.assertEqual((recording["codec"], recording["name"]), ("apng", "intro.apng"))
            self.assert_same_log(page_log(self.browser), native, "recorded run")
            # Lossless: every logged frame hashes as its screen in the picture on show at its time.
            out = self.frame_check("--log", log, "--recording", path)
            self.assertIn("every one hashes as the log's screen", out)



class RealTimeRecording(Page):
    frame_check = Recording.frame_check

    def test_the_record_button_records_from_the_frame_on_show_to_the_frame_it_is_pressed_again(self):
        # Started during the first fade-in, stopped in the hold after it: the recording begins
        # mid-change and ends in a held picture. Real time makes the same frames as the log says.
        cases = [("apng", "delete window.VideoEncoder;"), ("webm", None)]
        for kind, before_load in cases:
            with self.subTest(kind), tempfile.TemporaryDirectory(prefix="intro-web-button-") as work:
                self.browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": work})
                if before_load:
                    script = self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": before_load})
                self.open("?log")
                button = self.browser.find_element("id", "record")
                wait_for(self.browser, lambda s: s["frame"] >= 40, timeout=30, what="the fade-in")
                button.click()
                wait_for(self.browser, lambda s: s["frame"] >= 160, timeout=30, what="the hold")
                self.assertEqual(button.get_attribute("aria-pressed"), "true")
                button.click()
                recording = None
                deadline = time.monotonic() + 30
                while not recording:
                    self.assertLess(time.monotonic(), deadline, "no recording after the second press")
                    time.sleep(0.1)
                    recording = self.browser.execute_script(
                        "const r = window.intro.recording; return r && {name: r.name, error: r.error,"
                        " first: r.first, end: r.end, size: r.blob && r.blob.size};")
                self.assertIsNone(recording["error"], recording)
                self.assertEqual(button.get_attribute("aria-pressed"), "false")
                self.assertEqual(recording["name"], f"intro.{kind}")
                self.assertTrue(40 <= recording["first"] < 126 < 160 < recording["end"] <= 240, recording)
                path = os.path.join(work, recording["name"])
                deadline = time.monotonic() + 30
                while not (os.path.exists(path) and os.path.getsize(path) == recording["size"]):
                    self.assertLess(time.monotonic(), deadline, f"no download of {recording}")
                    time.sleep(0.1)
                if kind == "apng":
                    # The log's lines that the recording covers, every one in it at its time.
                    lines = [line for line in self.browser.execute_script("return window.intro.log;")
                             if recording["first"] <= json.loads(line)["frame"] < recording["end"]]
                    log = os.path.join(work, "covered.jsonl")
                    with open(log, "w") as f:
                        f.write("".join(lines))
                    self.frame_check("--log", log, "--recording", path)
                else:
                    # A held last picture is not encoded again frame by frame, yet the video lasts
                    # until the press: the picture is given again at the last frame (its time to the
                    # container's millisecond, rounded to nearest), which lasts the track's default
                    # duration of one frame (16.683 ms, which ffprobe reads in whole milliseconds).
                    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v",
                                            "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", path],
                                           capture_output=True, text=True, check=True).stdout.split()
                    packets = [tuple(map(float, row.split(","))) for row in probe]
                    self.assertEqual(packets[0][0], 0.0)
                    self.assertLess(len(packets), recording["end"] - recording["first"], "held frames were encoded")
                    # As the page rounds it (half up): to the microsecond, then to the millisecond.
                    last_us = math.floor((recording["end"] - 1 - recording["first"]) * 1001e6 / 60000 + 0.5)
                    last_ms = math.floor(last_us / 1000 + 0.5)
                    self.assertAlmostEqual(packets[-1][0], last_ms / 1000, delta=1e-9)
                    self.assertIn(round(packets[-1][1] * 1000), (16, 17))
                if before_load:
                    self.browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                                 {"identifier": script["identifier"]})


# The same tests in Firefox (the recordings' use chromium's DevTools).
class DeterministicModeInFirefox(DeterministicMode):
    driver = headless_firefox


class RealTimeInFirefox(RealTime):
    driver = headless_firefox


class SharingInFirefox(Sharing):
    driver = headless_firefox


if __name__ == "__main__":
    unittest.main()
