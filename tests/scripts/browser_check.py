#!/usr/bin/python3
"""Opens a quillomat web page in Debian's chromium, headless, and checks it as a visitor would.

    browser_check.py PAGE [--hostile] [--search WORD --expect N] [--served-text TEXT]
                     [--screenshot PNG]

Chromium is driven through its DevTools protocol over a pipe (--remote-debugging-pipe: JSON
messages ended by a NUL byte on file descriptors 3 and 4), so nothing but the standard library
is needed. The checks:

- before the page's own scripts run, a marker is set; no text of the page may change it, and
  with --hostile its board texts (markup, event handlers) must show as text;
- the index shows above the sections (the page writes it last), and every link of it leads to
  its directory's section, scrolled to the top of the window;
- typing WORD into the search box leaves N rows shown, every one of them holding WORD, and
  hides the sections that keep none; clearing the box shows every row again;
- with scripts off the page shows every row and no search box;
- printed, it is black on white without the search box;
- with --served-text, served by a local web server that declares every page ISO-8859-1, it still
  shows TEXT (its UTF-8 is not misread) and its script still runs;
- on a phone-sized window the page itself does not scroll sideways.

Prints one line per check and exits 0 when all hold, 1 otherwise.
"""
import argparse
import base64
import functools
import http.server
import threading
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Browser:
    def __init__(self):
        exe = shutil.which("chromium") or shutil.which("chromium-browser")
        if not exe:
            raise RuntimeError("chromium is not installed")
        self.profile = tempfile.mkdtemp(prefix="quillomat-chromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The browser reads its commands on fd 3 and answers on fd 4 (moved out of the way first,
        # since either may already be one of them).
        def fds():
            r, w = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(r, 3)
            os.dup2(w, 4)
        self.proc = subprocess.Popen(
            [exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
             "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
             "--remote-debugging-pipe", "--user-data-dir=" + self.profile, "about:blank"],
            preexec_fn=fds, pass_fds=(3, 4),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buf = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self.read(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def read(self, deadline):
        while b"\0" not in self.buf:
            if time.monotonic() > deadline:
                raise RuntimeError("chromium did not answer in time")
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium closed its pipe")
            self.buf += chunk
        msg, self.buf = self.buf.split(b"\0", 1)
        return json.loads(msg)

    def wait_event(self, method, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, e in enumerate(self.events):
                if e["method"] == method:
                    return self.events.pop(i)
            self.events.append(self.read(deadline))

    def open(self, url, scripts=True, width=1200, height=900, mobile=False, before=None):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.send("Page.enable")
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        if not scripts:
            self.send("Emulation.setScriptExecutionDisabled", {"value": True})
        if before:
            self.send("Page.addScriptToEvaluateOnNewDocument", {"source": before})
        self.events.clear()
        self.send("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")
        # The blank page the tab began with fires a load event of its own, which on a busy machine
        # can come after the navigation started: wait until the document is the one asked for.
        ready = "document.readyState === 'complete' && location.href !== 'about:blank'"
        if not self.until(ready, timeout=30):
            raise RuntimeError(f"{url} did not load")

    def js(self, expr):
        r = self.send("Runtime.evaluate", {"expression": expr, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expr}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def until(self, expr, timeout=5):
        """The value of expr once it is true (the page filters once typing pauses), or its last."""
        deadline = time.monotonic() + timeout
        while True:
            v = self.js(expr)
            if v or time.monotonic() > deadline:
                return v
            time.sleep(0.05)

    def close(self):
        try:
            self.send("Browser.close", session=False, timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class Latin1Handler(http.server.SimpleHTTPRequestHandler):
    """A web server of the careless kind: every page declared ISO-8859-1."""

    def guess_type(self, path):
        return "text/html; charset=iso-8859-1"

    def log_message(self, *args):
        pass


# The texts of the page's parts, whether or not they are in view (innerText leaves out the
# sections that the page lets the browser skip rendering until they are scrolled to).
TEXTS = "[...document.querySelectorAll('h1, h2, li, td, p')].map(e => e.textContent).join('\\n')"

VISIBLE_ROWS = "[...document.querySelectorAll('tbody tr')].filter(r => r.offsetParent !== null)"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("page")
    ap.add_argument("--search")
    ap.add_argument("--expect", type=int)
    ap.add_argument("--screenshot")
    ap.add_argument("--hostile", action="store_true", help="the page holds markup in its board texts")
    ap.add_argument("--served-text", help="served by a web server that calls it ISO-8859-1, the page shows this")
    args = ap.parse_args()
    url = "file://" + os.path.abspath(args.page)
    failures = []

    def check(name, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)))
        if not ok:
            failures.append(name)

    b = Browser()
    try:
        # Hostile texts: the marker is set before any script of the page could run.
        b.open(url, before="window.marker = 'untouched';")
        time.sleep(0.3)  # an image that fails to load would fire its handler by now
        check("no board text runs a script", b.js("window.marker") == "untouched", b.js("window.marker"))
        if args.hostile:
            shown = b.js(TEXTS)
            check("markup in board texts shows as text", "<script>" in shown and "onerror=" in shown, shown[:300])
        check("no element comes from a board text",
              b.js("document.querySelectorAll('body img, body script, body svg, body iframe').length") == 1,
              b.js("[...document.querySelectorAll('body img, body script, body svg, body iframe')].map(e => e.outerHTML.slice(0, 60))"))

        # The index.
        links = b.js("[...document.querySelectorAll('nav a')].map(a => a.getAttribute('href'))")
        sections = b.js("[...document.querySelectorAll('section')].map(s => '#' + s.id)")
        check("the index links every section, in order", links == sections and len(links) > 0, (links, sections))
        above = b.js("document.querySelector('nav').getBoundingClientRect().bottom <= "
                     "document.querySelector('main').getBoundingClientRect().top")
        check("the index shows above the sections", above)
        for href in links:
            b.js(f"document.querySelector('nav a[href=\"{href}\"]').click()")
            time.sleep(0.05)
            top = b.js(f"document.querySelector('{href}').getBoundingClientRect().top")
            where = b.js("location.hash")
            # The last sections cannot reach the top once the page is scrolled to its end.
            at_end = b.js("scrollY + innerHeight >= document.documentElement.scrollHeight - 1")
            check(f"index link {href} leads to its section",
                  where == href and (abs(top) < 2 or (at_end and 0 <= top < b.js("innerHeight"))), (where, top))
        b.js("window.scrollTo(0, 0)")

        # The search box, typed into as a visitor types.
        total = b.js("document.querySelectorAll('tbody tr').length")
        check("the search box is shown when scripts run", b.js("!document.getElementById('search').hidden"))
        if args.search:
            b.js("document.getElementById('q').focus()")
            for ch in args.search:
                b.send("Input.insertText", {"text": ch})
            b.until("document.getElementById('qs').textContent !== ''")
            rows = b.js(f"{VISIBLE_ROWS}.map(r => r.textContent)")
            word = args.search.lower()
            check(f"typing {args.search!r} leaves only rows that hold it",
                  all(word in r.lower() for r in rows) and (args.expect is None or len(rows) == args.expect),
                  (len(rows), rows[:5]))
            empty = b.js("[...document.querySelectorAll('section')].filter(s => s.offsetParent !== null && "
                         "!s.querySelector('tbody tr:not([hidden])')).length")
            check("sections without a match are hidden", empty == 0, empty)
            b.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": "a", "modifiers": 2,
                                              "windowsVirtualKeyCode": 65, "commands": ["selectAll"]})
            b.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": "a", "modifiers": 2, "windowsVirtualKeyCode": 65})
            b.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": "Backspace", "windowsVirtualKeyCode": 8})
            b.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": "Backspace", "windowsVirtualKeyCode": 8})
            b.until("document.getElementById('qs').textContent === ''")
            back = b.js(f"{VISIBLE_ROWS}.length")
            check("clearing the box shows every row again", back == total, (back, total))

        # Printed: black on white, no search box.
        b.send("Emulation.setEmulatedMedia", {"media": "print"})
        colours = b.js("[getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color]")
        check("printed in black on white", colours == ["rgb(255, 255, 255)", "rgb(0, 0, 0)"], colours)
        check("printed without the search box",
              b.js("getComputedStyle(document.getElementById('search')).display") == "none")
        b.send("Emulation.setEmulatedMedia", {"media": ""})

        if args.screenshot:
            h = b.js("document.documentElement.scrollHeight")
            b.send("Emulation.setDeviceMetricsOverride",
                   {"width": 1000, "height": min(int(h), 4000), "deviceScaleFactor": 1, "mobile": False})
            shot = b.send("Page.captureScreenshot", {"format": "png"})
            with open(args.screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            print("screenshot", args.screenshot)
    finally:
        b.close()

    b = Browser()
    try:
        b.open(url, scripts=False)
        rows = b.js(f"{VISIBLE_ROWS}.length")
        check("without scripts every row shows", rows == total, (rows, total))
        check("without scripts there is no search box", b.js("document.getElementById('search').offsetParent === null"))
    finally:
        b.close()

    if args.served_text:
        folder, name = os.path.split(os.path.abspath(args.page))
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Latin1Handler, directory=folder))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        b = Browser()
        try:
            b.open(f"http://127.0.0.1:{server.server_address[1]}/{name}")
            shown = b.js(TEXTS)
            check("served as ISO-8859-1 it still shows its UTF-8 text", args.served_text in shown, shown[:300])
            check("served, its own script still runs", b.js("!document.getElementById('search').hidden"))
        finally:
            b.close()
            server.shutdown()

    b = Browser()
    try:
        b.open(url, width=375, height=700, mobile=True)
        sw = b.js("document.documentElement.scrollWidth")
        check("a phone-sized window does not scroll sideways", sw <= 375, sw)
    finally:
        b.close()

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
