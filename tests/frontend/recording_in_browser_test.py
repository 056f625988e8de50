"""Recordings played in a real browser: Debian's chromium, headless, driven by chromedriver through
Selenium. A WebM plays from start to end in the time the machine took; an APNG's frames, as the
browser decodes them (WebCodecs' ImageDecoder), are the frame log's frames with their durations.

Paths come from the environment (tests/frontend/CMakeLists.txt sets them): INTRO_PLAYER,
INTRO_SAMPLES, and CHROMIUM / CHROMEDRIVER where they are not on PATH.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_chromium import serve, start_browser, stop_browser  # noqa: E402  (tests/support/headless_chromium.py)

PLAYER = os.environ.get("INTRO_PLAYER", "build/bin/intro")
SAMPLES = os.environ.get("INTRO_SAMPLES", "samples")
FRAME_SECONDS = 1001 / 60000

PAGE = """<!doctype html><meta charset="utf-8"><title>recordings</title>
<video id="video" muted playsinline preload="auto" src="run.webm"></video>
<img id="apng" src="run.apng">
"""


class RecordingsInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="intro-recordings-")
        cls.frames = {}
        cls.changes = {}
        for ext in ("webm", "apng"):
            log = os.path.join(cls.folder, ext + ".jsonl")
            subprocess.run([PLAYER, "--headless", "-C", SAMPLES, "--record", os.path.join(cls.folder, "run." + ext),
                            "--frame-log", log], check=True, stderr=subprocess.DEVNULL)
            with open(log) as lines:
                entries = [json.loads(line) for line in lines]
            cls.frames[ext] = [e["frame"] for e in entries]
            # A held picture is one longer frame: the file holds the changes of picture.
            cls.changes[ext] = sum(1 for i, e in enumerate(entries) if i == 0 or e["screen"] != entries[i - 1]["screen"])
        with open(os.path.join(cls.folder, "index.html"), "w") as page:
            page.write(PAGE)
        cls.server = serve(cls.folder)
        cls.browser = start_browser(["--autoplay-policy=no-user-gesture-required"])
        cls.browser.set_script_timeout(120)
        cls.browser.get(f"http://127.0.0.1:{cls.server.server_address[1]}/index.html")

    @classmethod
    def tearDownClass(cls):
        stop_browser(cls.browser)
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def machine_seconds(self, ext):
        frames = self.frames[ext]
        return (frames[-1] + 1 - frames[0]) * FRAME_SECONDS

    def test_the_webm_plays_to_its_end_in_the_machines_time(self):
        result = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const video = document.getElementById('video');
            let started = 0;
            video.addEventListener('playing', () => { if (!started) started = performance.now(); });
            video.addEventListener('ended', () => done({
                duration: video.duration,
                played: (performance.now() - started) / 1000,
                width: video.videoWidth,
                frames: video.getVideoPlaybackQuality().totalVideoFrames}));
            video.addEventListener('error', () => done({error: String(video.error && video.error.message)}));
            video.play().catch(e => done({error: String(e)}));
        """)
        self.assertNotIn("error", result, result)
        expected = self.machine_seconds("webm")
        self.assertAlmostEqual(result["duration"], expected, delta=0.02)
        self.assertEqual(result["width"], 640)
        # Played in real time: as long as the machine took, give or take a loaded machine.
        self.assertGreater(result["played"], expected - 0.3)
        self.assertLess(result["played"], expected + 2.0)
        self.assertGreater(result["frames"], 0)

    def test_the_apng_decodes_to_the_frame_logs_frames_and_durations(self):
        result = self.browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
                const data = await (await fetch('run.apng')).arrayBuffer();
                const decoder = new ImageDecoder({data, type: 'image/apng'});
                await decoder.tracks.ready;
                const track = decoder.tracks.selectedTrack;
                let total = 0, count = track.frameCount;
                for (let i = 0; i < count; ++i) {
                    const {image} = await decoder.decode({frameIndex: i});
                    total += image.duration;
                    image.close();
                }
                const img = document.getElementById('apng');
                await img.decode();
                return {count, total_us: total, animated: track.animated, width: img.naturalWidth};
            })().then(done, e => done({error: String(e)}));
        """)
        self.assertNotIn("error", result, result)
        self.assertTrue(result["animated"])
        self.assertEqual(result["width"], 640)
        self.assertEqual(result["count"], self.changes["apng"])
        # Browsers keep whole milliseconds: the file's delays add up to the machine's time, to
        # the millisecond.
        self.assertAlmostEqual(result["total_us"] / 1e6, self.machine_seconds("apng"), delta=0.001)


if __name__ == "__main__":
    unittest.main()
