"""Headless Firefox for the browser tests: Debian's firefox-esr, which speaks WebDriver BiDi itself
(--remote-debugging-port), driven over a WebSocket by python3-websockets; no geckodriver.

The browser it starts answers the calls the tests make of a Selenium driver (get,
execute_script, execute_async_script, find_element by id with click, text, get_attribute and
screenshot) and key_actions for the keyboard, as headless_chromium does, so that a test runs
unchanged in either browser. FIREFOX names the program where it is not on PATH.
"""

import asyncio
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import websockets

from headless_chromium import serve  # noqa: F401  (the same server for both browsers)

PREFERENCES = {
    # A fresh profile that asks nothing, fetches nothing and updates nothing.
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "extensions.update.enabled": False,
    # A page may go full screen at a key press without the browser's transition.
    "full-screen-api.transition-duration.enter": "0 0",
    "full-screen-api.transition-duration.leave": "0 0",
    "full-screen-api.warning.timeout": 0,
}
# Every request, this machine's included, to a port where nothing listens.
OFFLINE_PREFERENCES = {
    "network.proxy.type": 1,
    "network.proxy.http": "127.0.0.1",
    "network.proxy.http_port": 9,
    "network.proxy.ssl": "127.0.0.1",
    "network.proxy.ssl_port": 9,
    "network.proxy.no_proxies_on": "",
    "network.proxy.allow_hijacking_localhost": True,
}


def _local_value(value):
    """A Python value as BiDi's LocalValue."""
    if value is None:
        return {"type": "null"}
    if isinstance(value, bool):
        return {"type": "boolean", "value": value}
    if isinstance(value, (int, float)):
        return {"type": "number", "value": value}
    if isinstance(value, str):
        return {"type": "string", "value": value}
    if isinstance(value, (list, tuple)):
        return {"type": "array", "value": [_local_value(v) for v in value]}
    if isinstance(value, dict):
        return {"type": "object", "value": [[str(k), _local_value(v)] for k, v in value.items()]}
    raise TypeError(f"cannot pass {type(value).__name__} to the page")


def _python_value(remote):
    """BiDi's RemoteValue as Python, as Selenium returns a script's result."""
    kind = remote.get("type")
    if kind in ("undefined", "null"):
        return None
    if kind in ("string", "boolean"):
        return remote["value"]
    if kind == "number":
        value = remote["value"]
        return float(value) if isinstance(value, str) else value
    if kind in ("array", "set"):
        return [_python_value(v) for v in remote.get("value", [])]
    if kind == "object":
        return {(k if isinstance(k, str) else _python_value(k)): _python_value(v) for k, v in remote.get("value", [])}
    return remote  # a node, a function: kept as BiDi gave it


class ScriptError(Exception):
    pass


class Element:
    def __init__(self, browser, element_id):
        self.browser = browser
        self.element_id = element_id

    def _reference(self):
        node = self.browser._call("(id) => document.getElementById(id)", [self.element_id], raw=True)
        if node.get("type") != "node":
            raise ScriptError(f"no element #{self.element_id}")
        return {"sharedId": node["sharedId"]}

    def click(self):
        """A real press and release of the mouse over the element, as a user's click (with the
        user activation that full screen asks for)."""
        origin = {"type": "element", "element": self._reference()}
        self.browser._command("input.performActions", {"context": self.browser.context, "actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": 0, "y": 0, "origin": origin},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})

    @property
    def text(self):
        return self.browser.execute_script("return document.getElementById(arguments[0]).innerText;", self.element_id)

    def get_attribute(self, name):
        return self.browser.execute_script("return document.getElementById(arguments[0]).getAttribute(arguments[1]);",
                                           self.element_id, name)

    def screenshot(self, path):
        shot = self.browser._command("browsingContext.captureScreenshot", {
            "context": self.browser.context, "clip": {"type": "element", "element": self._reference()}})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        return True


class Firefox:
    name = "firefox"

    def __init__(self, width, height, offline):
        program = os.environ.get("FIREFOX") or shutil.which("firefox-esr") or shutil.which("firefox")
        self.profile_folder = tempfile.mkdtemp(prefix="intro-firefox-profile-")
        preferences = dict(PREFERENCES, **(OFFLINE_PREFERENCES if offline else {}))
        with open(os.path.join(self.profile_folder, "user.js"), "w") as f:
            for key, value in preferences.items():
                f.write(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n")
        self.process = subprocess.Popen(
            [program, "--headless", "--no-remote", "--profile", self.profile_folder, "--remote-debugging-port", "0",
             "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env=dict(os.environ, MOZ_CRASHREPORTER_DISABLE="1"), start_new_session=True)
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)  # websockets 10 takes the current loop
        self.next_id = 0
        self.socket = None
        try:
            address = self._listening_address()
            self.socket = self.loop.run_until_complete(websockets.connect(address + "/session", max_size=None))
            self._command("session.new", {"capabilities": {}})
            # The window Firefox opens with never has the focus when headless (document.hasFocus()
            # stays false, and the page then waits for a click); a tab opened by the driver has it.
            first = self._command("browsingContext.getTree", {})["contexts"][0]["context"]
            self.context = self._command("browsingContext.create", {"type": "tab"})["context"]
            self._command("browsingContext.close", {"context": first})
            self._command("browsingContext.setViewport",
                          {"context": self.context, "viewport": {"width": width, "height": height}})
        except BaseException:
            self.quit()
            shutil.rmtree(self.profile_folder, ignore_errors=True)
            raise

    def _listening_address(self):
        """Firefox says on its standard error where WebDriver BiDi listens."""
        found = []
        lines = []

        def read():
            for line in self.process.stderr:
                text = line.decode(errors="replace")
                lines.append(text)
                match = re.search(r"WebDriver BiDi listening on (ws://\S+)", text)
                if match and not found:
                    found.append(match.group(1))
            # Keep reading, so that Firefox never blocks on a full pipe.

        threading.Thread(target=read, daemon=True).start()
        deadline = time.monotonic() + 60
        while not found:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("firefox did not start WebDriver BiDi: " + "".join(lines[-20:]))
            time.sleep(0.05)
        return found[0]

    async def _exchange(self, method, params):
        self.next_id += 1
        number = self.next_id
        await self.socket.send(json.dumps({"id": number, "method": method, "params": params}))
        while True:
            message = json.loads(await self.socket.recv())
            if message.get("id") == number:
                return message

    def _command(self, method, params):
        message = self.loop.run_until_complete(self._exchange(method, params))
        if message.get("type") == "error":
            raise ScriptError(f"{method}: {message.get('error')}: {message.get('message')}")
        return message["result"]

    def _call(self, function, arguments, await_promise=False, raw=False):
        result = self._command("script.callFunction", {
            "functionDeclaration": function, "awaitPromise": await_promise,
            "target": {"context": self.context}, "arguments": [_local_value(a) for a in arguments],
            "serializationOptions": {"maxObjectDepth": 32}, "resultOwnership": "none"})
        if result.get("type") == "exception":
            details = result["exceptionDetails"]
            raise ScriptError(details.get("text", "the script threw"))
        return result["result"] if raw else _python_value(result["result"])

    # --- what the tests call, as on a Selenium driver ---------------------------------------------

    def get(self, url):
        self._command("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})

    def execute_script(self, script, *arguments):
        return self._call(f"function () {{\n{script}\n}}", list(arguments))

    def execute_async_script(self, script, *arguments):
        wrapper = ("function (...given) { return new Promise((resolve) => {"
                   f" (function () {{\n{script}\n}}).apply(this, [...given, resolve]); }}); }}")
        return self._call(wrapper, list(arguments), await_promise=True)

    def find_element(self, by, value):
        if by != "id":
            raise ValueError("elements are found by id")
        if not self.execute_script("return !!document.getElementById(arguments[0]);", value):
            raise ScriptError(f"no element #{value}")
        return Element(self, value)

    def key_actions(self, actions):
        """Presses and releases keys in turn: [("down", key), ("up", key)], each key a character or
        one of WebDriver's key code points (selenium's Keys)."""
        steps = [{"type": "keyDown" if kind == "down" else "keyUp", "value": key} for kind, key in actions]
        self._command("input.performActions", {"context": self.context,
                                               "actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    def quit(self):
        if self.socket is not None:
            try:
                self.loop.run_until_complete(asyncio.wait_for(self._exchange("browser.close", {}), 10))
            except Exception:  # noqa: BLE001 (the browser may be gone already)
                pass
            try:
                self.loop.run_until_complete(self.socket.close())
            except Exception:  # noqa: BLE001
                pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.loop.close()
        if self.process.stderr:
            self.process.stderr.close()


def start_browser(arguments=(), width=1400, height=1300, offline=False):
    """Firefox, headless, with a profile folder of its own and a viewport of width x height.
    `arguments` are chromium's flags, which Firefox has no use for."""
    return Firefox(width, height, offline)


def stop_browser(browser):
    browser.quit()
    shutil.rmtree(browser.profile_folder, ignore_errors=True)


def key_actions(browser, actions):
    browser.key_actions(actions)


def add_script_on_load(browser, source):
    """Runs `source` in every document the browser opens from now on, before the page's scripts."""
    browser._command("script.addPreloadScript", {"functionDeclaration": f"() => {{\n{source}\n}}"})
