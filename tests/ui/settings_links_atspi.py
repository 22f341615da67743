#!/usr/bin/python3
"""Every link row of the settings leads somewhere, as a person and a screen reader find it.

Starts the real app on an Xvfb display with a stand-in `xdg-open` first on
PATH, which logs what the app hands the desktop to open, and drives the
settings sheet over AT-SPI with real clicks:
  1. nothing configured (a default install): Share the App, More Apps and
     Haptics are not offered; Support, Terms of Use and Privacy Policy open
     the help, the license and the privacy statement shipped with the app,
     and nothing goes to the desktop but the folder a help row shows;
  2. every link configured: Support, Terms of Use and Privacy Policy hand
     their pages to the desktop, and Share the App and More Apps are offered.

  settings_links_atspi.py APP_BINARY SCREENSHOT_DIR

Run it inside a D-Bus session (scripts/with-session-bus) with the system
python. Exits 0 when every check passed; 77 (skipped) when Xvfb, xdotool or
the accessibility bus is missing, which with KESTREL_REQUIRE_DEVICES=1 is a
failure instead.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    pyatspi = None

import atspi_support as support

failures = []
LINKS = {"supportURL": "https://support.invalid/help", "termsURL": "https://support.invalid/terms",
         "privacyURL": "https://support.invalid/privacy", "storePageURL": "https://store.invalid/kestrel"}


def check(condition, message):
    return support.check(failures, condition, message)


class Session:
    """One launch of the app, with a HOME and a stand-in xdg-open of its own,
    on the display given."""

    def __init__(self, binary, shots, display, ini):
        self.binary, self.shots, self.display, self.ini, self.procs = binary, shots, display, ini, []

    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix="kestrel-links-")
        fake_bin = os.path.join(self.home, "bin")
        os.makedirs(fake_bin)
        self.opened_log = os.path.join(self.home, "opened.log")
        with open(os.path.join(fake_bin, "xdg-open"), "w") as fake:
            fake.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.opened_log}"\n')
        os.chmod(os.path.join(fake_bin, "xdg-open"), 0o755)
        env = dict(os.environ)
        for variable in ("BROWSER", "DEFAULT_BROWSER"):
            env.pop(variable, None)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": f"{self.home}/.config",
                    "XDG_DATA_HOME": f"{self.home}/.local/share", "XDG_CACHE_HOME": f"{self.home}/.cache",
                    "XDG_RUNTIME_DIR": f"{self.home}/run", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    "QT_ACCESSIBILITY": "1", "QT_QPA_PLATFORM": "xcb", "KESTREL_LOG_LEVEL": "warn",
                    "PATH": fake_bin + os.pathsep + env.get("PATH", "/usr/bin:/bin")})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        os.makedirs(f"{self.home}/.config/Kestrel", exist_ok=True)
        with open(f"{self.home}/.config/Kestrel/kestrel.ini", "w") as prefs:
            prefs.write("[General]\ndidOnboard=true\n" + self.ini)
        self.log = open(os.path.join(self.home, "app.log"), "w")
        self.app = subprocess.Popen([self.binary, "--back", "synthetic", "--front", "synthetic", "--mic", "synthetic"],
                                    env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.procs.append(self.app)
        return self

    def __exit__(self, *exc):
        support.end_processes(self.procs)
        if failures or exc[0] is not None:
            self.log.close()
            with open(os.path.join(self.home, "app.log")) as log:
                print("--- app log (tail)\n" + "".join(log.readlines()[-40:]))
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def opened(self):
        try:
            with open(self.opened_log) as log:
                return [line.strip() for line in log if line.strip()]
        except OSError:
            return []

    def wait_for(self, name, role=None, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            if self.app.poll() is not None:
                raise RuntimeError(f"the app exited with {self.app.returncode}")
            node = support.find(name, role)
            if node:
                return node
            time.sleep(0.25)
        return None

    def wait_until(self, condition, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if condition():
                return True
            time.sleep(0.2)
        return False

    def click(self, node):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                       check=True)
        time.sleep(0.6)

    def all_named(self, name):
        """The showing accessibles called `name` that have a place on screen."""
        found = []
        for node in support.app_nodes():
            try:
                if node.name == name and node.getState().contains(pyatspi.STATE_SHOWING):
                    node.queryComponent()
                    found.append(node)
            except Exception:
                continue
        return found

    def in_view(self, node):
        """Whether `node`'s middle is inside the sheet's scrolling part: below
        the bar (whose close or back button is "Close") and inside the window.
        AT-SPI calls a row scrolled out of its list "showing" all the same."""
        bar = self.wait_for("Close", "push button", timeout=5)
        frame = next((n for n in support.app_nodes() if n.getRoleName() == "frame"), None)
        if bar is None or frame is None:
            return False
        top = bar.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        window = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        middle = e.y + e.height // 2
        return top.y + top.height + 8 < middle < window.y + window.height - 8

    def click_named(self, name, role=None):
        """Clicks `name`; on a sheet, scrolls it into view with the wheel first."""
        node = self.wait_for(name, role)
        if not check(node is not None, f"\"{name}\" is there to click"):
            return False
        for _ in range(12):
            close = support.find("Close", "push button")
            if close is None or self.in_view(node):
                break
            bar = close.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            subprocess.run(["xdotool", "mousemove", str(bar.x - 150), str(bar.y + 150),
                            "click", "4" if e.y < bar.y else "5"], check=True)
            time.sleep(1.2)
        self.click(node)
        return True

    def key(self, name):
        subprocess.run(["xdotool", "key", name], check=True)
        time.sleep(0.8)

    def escape(self):
        self.key("Escape")

    def screenshot(self, name):
        os.makedirs(self.shots, exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", "root", os.path.join(self.shots, name)],
                       check=False)

    def open_settings_at_app_rows(self):
        """Settings, scrolled with the wheel to its app rows (the end)."""
        if not self.click_named("Settings", "push button"):
            return False
        close = self.wait_for("Close", "push button", timeout=10)
        if not check(close is not None, "the settings sheet opened"):
            return False
        e = close.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x - 150), str(e.y + 200)], check=True)
        for _ in range(25):
            subprocess.run(["xdotool", "click", "5"], check=True)
            time.sleep(0.1)
        # A click while the list still glides would only stop it.
        time.sleep(1.5)
        return self.wait_for("Privacy Policy", timeout=5) is not None


def names():
    found = set()
    for node in support.app_nodes():
        try:
            if node.name:
                found.add(node.name)
        except Exception:
            continue
    return found


def in_app_pages(s):
    check(s.open_settings_at_app_rows(), "the settings show their app rows")
    shown = names()
    for row in ("Support", "Terms of Use", "Privacy Policy"):
        check(row in shown, f"\"{row}\" is offered")
    for row in ("Share the App", "More Apps", "Haptics"):
        check(row not in shown, f"\"{row}\" is not offered: it would do nothing here")
    s.screenshot("atspi-settings-unconfigured.png")

    # Support: the help, with the shortcuts, the folders and a problem report.
    if s.click_named("Support"):
        check(s.wait_for("Keyboard Shortcuts", "heading") is not None, "Support opened the help")
        shortcut = next((n for n in names() if n.startswith("Ctrl+,:")), None)
        check(shortcut == "Ctrl+,: Open the settings", f"a screen reader hears the shortcuts ({shortcut!r})")
        s.screenshot("atspi-settings-help.png")
        # The keyboard scrolls the page to its end.
        s.key("End")
        check(s.wait_for("Report a Problem", "heading") is not None, "the help says how to report a problem")
        s.screenshot("atspi-settings-help-end.png")
        # Page Up brings the folders into view; a folder button shows its folder.
        folder = None
        for _ in range(8):
            folder = next((n for n in s.all_named("Show in Folder") if s.in_view(n)), None)
            if folder is not None:
                break
            s.key("Prior")
        if check(folder is not None, "the help offers to show a folder"):
            s.screenshot("atspi-settings-help-folders.png")
            s.click(folder)
            check(s.wait_until(lambda: any(u.startswith("file://") and "Kestrel" in u for u in s.opened())),
                  f"Show in Folder handed the folder to the desktop ({s.opened()})")
        s.escape()

    # Terms of Use: the license.
    if s.click_named("Terms of Use"):
        license_text = s.wait_until(lambda: any(n.startswith("All rights reserved.") for n in names()))
        check(license_text, "Terms of Use opened the license")
        s.screenshot("atspi-settings-license.png")
        s.escape()

    # Privacy Policy: the statement.
    if s.click_named("Privacy Policy"):
        check(s.wait_for("What Stays on This Computer", "heading") is not None,
              "Privacy Policy opened the privacy statement")
        s.screenshot("atspi-settings-privacy.png")
        s.key("End")
        check(s.wait_for("What Kestrel Sends", "heading") is not None, "it says what Kestrel sends")
        s.escape()
    web = [u for u in s.opened() if not u.startswith("file://")]
    check(not web, f"no web page was opened without a link configured ({web})")


def configured_links(s):
    check(s.open_settings_at_app_rows(), "the settings show their app rows")
    for row, key in (("Support", "supportURL"), ("Terms of Use", "termsURL"), ("Privacy Policy", "privacyURL")):
        before = len(s.opened())
        if s.click_named(row):
            check(s.wait_until(lambda: len(s.opened()) > before), f"{row} handed a page to the desktop")
            check(s.opened()[before:] == [LINKS[key]], f"{row} opened {LINKS[key]} ({s.opened()[before:]})")
            check(s.wait_for("Keyboard Shortcuts", "heading", timeout=1) is None, f"{row} stayed on the settings")
    shown = names()
    for row in ("Share the App", "More Apps"):
        check(row in shown, f"\"{row}\" is offered once configured")
    s.screenshot("atspi-settings-configured.png")
    if s.click_named("More Apps"):
        check(s.wait_for("Explore More", "heading") is not None, "More Apps opened its list")
        s.escape()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    missing = [tool for tool in ("Xvfb", "xdotool", "import") if not shutil.which(tool)]
    if pyatspi is None:
        missing.append("python3-pyatspi")
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        missing.append("at-spi2-core")
    if missing:
        support.skip("ui.SettingsLinksOverAtSpi", "missing " + ", ".join(missing))
    binary, shots = os.path.abspath(sys.argv[1]), sys.argv[2]
    # One display and accessibility bus for both launches: the AT-SPI
    # registry of this process stays connected to the first bus it met.
    display, procs = support.start_display("900x1000")
    try:
        with Session(binary, shots, display, "") as s:
            if check(s.wait_for("Start Recording", timeout=60) is not None, "the camera screen showed"):
                in_app_pages(s)
        links = "[links]\n" + "".join(f"{key}={value}\n" for key, value in LINKS.items())
        # A port nobody listens on: the list fails, which is not what is checked here.
        catalog = "[moreApps]\nbaseURL=http://127.0.0.1:9/\n"
        with Session(binary, shots, display, links + catalog) as s:
            if check(s.wait_for("Start Recording", timeout=60) is not None, "the camera screen showed again"):
                configured_links(s)
    finally:
        support.end_processes(procs)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
