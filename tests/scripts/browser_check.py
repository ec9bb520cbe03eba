#!/usr/bin/python3
"""Opens a quillomat web page in Debian's chromium, headless, and checks it as a visitor would.

    browser_check.py PAGE [--hostile] [--search WORD --expect N]... [--served-text TEXT]
                     [--screenshot PNG] [--axe AXE_MIN_JS]

Chromium is driven through its DevTools protocol over a pipe (--remote-debugging-pipe: JSON
messages ended by a NUL byte on file descriptors 3 and 4), so nothing but the standard library
is needed. The checks:

- before the page's own scripts run, a marker is set; no text of the page may change it, and
  with --hostile its board texts (markup, event handlers) must show as text;
- the index comes first in the document and shows above the sections, and every link of it
  leads to its directory's section, scrolled to the top of the window;
- typing WORD into the search box leaves N rows shown, every one of them holding WORD or in a
  directory whose title holds it, and the count saying N; it hides the sections that keep none
  (unless their title holds WORD); clearing the box shows every row again;
- with scripts off the page shows every row and no search box;
- printed, it is black on white without the search box;
- with --served-text, served by a local web server that declares every page ISO-8859-1, it still
  shows TEXT (its UTF-8 is not misread) and its script still runs;
- in a window 390 px wide (a phone) and 1280 px wide: the page does not scroll sideways, no
  element is wider than the window, every description shows whole; on the phone each entry's
  number, name, size, cost and date share one line with the description under them, on the
  desktop the entries are table rows;
- at both widths axe-core (--axe, by default the one npm installs globally) finds nothing: its
  default rules, colour contrast among them.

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
        # Chromium's sandbox cannot run as root (CI); as any other user it stays on.
        sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
        self.proc = subprocess.Popen(
            [exe, "--headless", *sandbox, "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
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

# Every section laid out, in view or not, so that what is measured is what a visitor scrolls to.
ALL_LAID_OUT = "document.querySelectorAll('section').forEach(s => s.style.contentVisibility = 'visible')"

# Elements that reach past the window's sides (the clipped column heads of a phone excepted).
TOO_WIDE = """[...document.body.querySelectorAll('*')].filter(e => {
  const r = e.getBoundingClientRect(), w = document.documentElement.clientWidth;
  return r.width > 1 && r.height > 1 && (r.left < -0.5 || r.right > w + 0.5);
}).slice(0, 5).map(e => e.tagName + (e.id ? '#' + e.id : '') + ' ' + Math.round(e.getBoundingClientRect().left)
  + '..' + Math.round(e.getBoundingClientRect().right))"""

# Rows whose description does not show whole, inside the window.
CUT_DESCRIPTIONS = """[...document.querySelectorAll('tbody tr')].filter(r => {
  const d = r.cells[5], w = document.documentElement.clientWidth;
  if (!d) return true;
  const x = d.getBoundingClientRect();
  return d.textContent.trim() !== '' && (x.width < 1 || x.height < 1 || x.left < -0.5 ||
    x.right > w + 0.5 || d.scrollWidth > d.clientWidth + 1 || getComputedStyle(d).visibility !== 'visible');
}).map(r => r.textContent.slice(0, 60))"""

# Rows of the phone's layout whose first five cells are not on one line, or whose description is
# not under them.
NOT_ONE_LINE = """[...document.querySelectorAll('tbody tr')].filter(r => {
  const c = [...r.cells].map(x => x.getBoundingClientRect()), top = c[0].top;
  const bottom = Math.max(...c.slice(0, 5).map(x => x.bottom));
  return c.slice(0, 5).some(x => Math.abs(x.top - top) > 2) || c[5].top < bottom - 1;
}).map(r => r.textContent.slice(0, 60))"""


def find_axe(given):
    if given:
        return given
    try:
        root = subprocess.run(["npm", "root", "-g"], capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        root = ""
    for folder in (root, "/usr/local/lib/node_modules", "/usr/lib/node_modules"):
        path = os.path.join(folder, "axe-core", "axe.min.js") if folder else ""
        if path and os.path.exists(path):
            return path
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("page")
    ap.add_argument("--search", action="append", default=[])
    ap.add_argument("--expect", type=int, action="append", default=[])
    ap.add_argument("--axe", help="axe.min.js of axe-core (default: the one npm installs globally)")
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
        first = b.js("!!(document.querySelector('nav').compareDocumentPosition(document.querySelector('main')) & "
                     "Node.DOCUMENT_POSITION_FOLLOWING) && !document.querySelector('main nav, footer nav')")
        check("the index comes before the sections in the document", first)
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
        for word, expect in zip(args.search, args.expect + [None] * len(args.search)):
            b.js("document.getElementById('q').focus()")
            for ch in word:
                b.send("Input.insertText", {"text": ch})
            b.until("document.getElementById('qs').textContent !== ''")
            w = word.lower()
            rows = b.js(f"{VISIBLE_ROWS}.map(r => [r.textContent, r.closest('section').querySelector('h2').textContent])")
            check(f"typing {word!r} leaves only rows that hold it or are in a directory whose title does",
                  all(w in r.lower() or w in t.lower() for r, t in rows) and (expect is None or len(rows) == expect),
                  (len(rows), rows[:5]))
            said = b.until(f"document.getElementById('qs').textContent.startsWith('{len(rows)} of {total} files')")
            check(f"the count says how many rows {word!r} leaves", said, b.js("document.getElementById('qs').textContent"))
            empty = b.js("[...document.querySelectorAll('section')].filter(s => s.offsetParent !== null && "
                         "!s.querySelector('tbody tr:not([hidden])') && "
                         f"!s.querySelector('h2').textContent.toLowerCase().includes({json.dumps(w)})).length")
            check("sections without a match are hidden", empty == 0, empty)
            b.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": "a", "modifiers": 2,
                                              "windowsVirtualKeyCode": 65, "commands": ["selectAll"]})
            b.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": "a", "modifiers": 2, "windowsVirtualKeyCode": 65})
            b.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": "Backspace", "windowsVirtualKeyCode": 8})
            b.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": "Backspace", "windowsVirtualKeyCode": 8})
            b.until("document.getElementById('qs').textContent === ''")
            back = b.js(f"{VISIBLE_ROWS}.length")
            check("clearing the box shows every row again", back == total, (back, total))
            shown = b.js("[...document.querySelectorAll('section')].filter(s => s.hidden).length")
            check("clearing the box shows every section again", shown == 0, shown)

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

    axe = find_axe(args.axe)
    for width in (390, 1280):
        phone = width < 600
        b = Browser()
        try:
            b.open(url, width=width, height=800, mobile=phone)
            b.js(ALL_LAID_OUT)
            sw, cw = b.js("[document.documentElement.scrollWidth, document.documentElement.clientWidth]")
            check(f"at {width} px the page does not scroll sideways", sw <= cw, (sw, cw))
            wide = b.js(TOO_WIDE)
            check(f"at {width} px no element is wider than the window", not wide, wide)
            cut = b.js(CUT_DESCRIPTIONS)
            check(f"at {width} px every description shows whole", not cut, cut[:5])
            if phone:
                off = b.js(NOT_ONE_LINE)
                check("on a phone each entry's number, name, size, cost and date share a line, "
                      "the description under them", not off, off[:5])
            else:
                rows = b.js("[...new Set([...document.querySelectorAll('tbody tr')].map(r => getComputedStyle(r).display))]")
                check("on a desktop the entries are table rows", rows in ([], ["table-row"]), rows)
            if axe:
                # Every section in view at once: axe judges what a visitor sees.
                h = b.js("document.documentElement.scrollHeight")
                b.send("Emulation.setDeviceMetricsOverride",
                       {"width": width, "height": min(int(h) + 50, 16000), "deviceScaleFactor": 1, "mobile": phone})
                with open(axe, encoding="utf-8") as f:
                    b.send("Runtime.evaluate", {"expression": f.read() + "\n;0"})
                r = b.js("axe.run(document).then(r => ({"
                         "bad: r.violations.map(v => v.id + ': ' + v.nodes.slice(0, 3).map(n => n.target.join(' ') + ' ' "
                         "+ n.failureSummary).join(' | ')),"
                         "unsure: r.incomplete.filter(v => v.id === 'color-contrast').map(v => v.nodes.length),"
                         "judged: r.passes.filter(v => v.id === 'color-contrast').map(v => v.nodes.length)}))")
                check(f"at {width} px axe-core finds nothing", not r["bad"], r["bad"])
                check(f"at {width} px axe-core judges the contrast of every text",
                      r["judged"] and r["judged"][0] > 0 and not r["unsure"], (r["judged"], r["unsure"]))
        finally:
            b.close()
    if not axe:
        print("skip axe-core is not installed (npm install -g axe-core)")

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
