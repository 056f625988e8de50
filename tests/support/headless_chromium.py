"""Headless chromium for the browser tests: Debian's chromium driven by chromedriver through
Selenium, and a quiet http.server on 127.0.0.1 for the pages it opens. headless_firefox.py
starts Firefox with the same calls.

CHROMIUM and CHROMEDRIVER name the programs where they are not on PATH.
"""

import functools
import http.server
import os
import shutil
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    """Serves `folder` on 127.0.0.1, on a port of the system's choosing, from a thread."""
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_browser(arguments=(), width=None, height=None, offline=False):
    """Chromium, headless, with a profile folder of its own and `arguments` added; a window of
    width x height where given; with `offline`, every request (this machine's too) goes to a
    proxy where nothing listens."""
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    profile = tempfile.mkdtemp(prefix="intro-browser-profile-")
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}", *arguments]
    if width and height:
        flags.append(f"--window-size={width},{height}")
    if offline:
        flags += ["--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=<-loopback>"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")  # chromium refuses to start as root with its sandbox
    for flag in flags:
        options.add_argument(flag)
    browser = webdriver.Chrome(service=Service(driver), options=options)
    browser.profile_folder = profile
    return browser


def stop_browser(browser):
    browser.quit()
    shutil.rmtree(browser.profile_folder, ignore_errors=True)


def key_actions(browser, actions):
    """Presses and releases keys in turn: [("down", key), ("up", key)], each key a character or
    one of WebDriver's key code points (selenium's Keys)."""
    from selenium.webdriver.common.action_chains import ActionChains
    chain = ActionChains(browser)
    for kind, key in actions:
        chain = chain.key_down(key) if kind == "down" else chain.key_up(key)
    chain.perform()


def add_script_on_load(browser, source):
    """Runs `source` in every document the browser opens from now on, before the page's scripts."""
    browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": source})
