#!/usr/bin/python3
"""The camera screen as a screen reader and a mouse user meet it.

Starts the real app on an Xvfb display with the synthetic cameras, reads its
accessibility tree over AT-SPI, and works the controls with real pointer and
key events (xdotool): the controls carry their English labels, the PiP
settings open and close, a recording starts and stops from the shutter.

  camera_screen_atspi.py APP_BINARY SCREENSHOT_DIR

Run it inside a D-Bus session (scripts/with-session-bus) with the system
python, where pyatspi lives. Exits 0 when every check passed.
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

from atspi_support import app_nodes, end_processes, find, start_display

# The controls the camera screen must expose, by their English labels.
EXPECTED = {
    "push button": ["Flash", "PiP settings", "Settings", "VIDEO", "PHOTO", "LIVE", "Open History",
                    "Start Recording", "Swap Cameras", "Switch zoom camera", "Decrease zoom", "Increase zoom"],
    "image": ["Picture-in-picture window"],
    "slider": ["Zoom"],
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)





class Session:
    def __init__(self, binary, shots):
        self.binary, self.shots, self.procs = binary, shots, []

    def __enter__(self):
        self.display, started = start_display("800x900")
        self.procs += started
        self.home = tempfile.mkdtemp(prefix="kestrel-atspi-")
        env = dict(os.environ)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": f"{self.home}/.config",
                    "XDG_DATA_HOME": f"{self.home}/.local/share", "XDG_CACHE_HOME": f"{self.home}/.cache",
                    "XDG_RUNTIME_DIR": f"{self.home}/run", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    "QT_ACCESSIBILITY": "1", "QT_QPA_PLATFORM": "xcb", "KESTREL_LOG_LEVEL": "warn"})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        # Past the first-run pages: this is a returning user.
        os.makedirs(f"{self.home}/.config/Kestrel", exist_ok=True)
        with open(f"{self.home}/.config/Kestrel/kestrel.ini", "w") as prefs:
            prefs.write("[General]\ndidOnboard=true\n")
        self.log = open(os.path.join(self.home, "app.log"), "w")
        self.app = subprocess.Popen([self.binary, "--back", "synthetic", "--front", "synthetic", "--mic", "synthetic"],
                                    env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.procs.append(self.app)
        return self

    def __exit__(self, *exc):
        end_processes(self.procs)
        if failures or exc[0] is not None:
            self.log.close()
            with open(os.path.join(self.home, "app.log")) as log:
                print("--- app log (tail)\n" + "".join(log.readlines()[-40:]))
        return False

    def nodes(self):
        return app_nodes()

    def find(self, name, role=None):
        return find(name, role)

    shown = False  # the camera screen appeared in this session

    def wait_for(self, name, role=None, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if self.app.poll() is not None:
                raise RuntimeError(f"the app exited with {self.app.returncode}")
            n = self.find(name, role)
            if n:
                self.shown = True
                return n
            time.sleep(0.3)
        raise RuntimeError(f"no showing accessible named {name!r} within {timeout} s")

    def click(self, node):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                       check=True)
        time.sleep(0.4)

    def key(self, *keys):
        subprocess.run(["xdotool", "key"] + list(keys), check=True)
        time.sleep(0.4)

    def screenshot(self, name):
        os.makedirs(self.shots, exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", "root", os.path.join(self.shots, name)],
                       check=False)


def drag_window(s, seconds):
    import math
    e = s.wait_for("Picture-in-picture window").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    cx, cy = e.x + e.width // 2, e.y + e.height // 2
    subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "mousedown", "1"], check=True)
    start = time.time()
    while time.time() - start < seconds:
        a = (time.time() - start) * 2.5
        subprocess.run(["xdotool", "mousemove", str(int(cx - 60 + 60 * math.cos(a))), str(int(cy + 80 * math.sin(a)))],
                       check=True)
        time.sleep(0.015)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)


def report_movie(home):
    movies = []
    for root, _, files in os.walk(home):
        movies += [os.path.join(root, f) for f in files if f.endswith(".mp4") and "pip" in f.lower()]
    end = time.time() + 30
    while not movies and time.time() < end:
        time.sleep(0.5)
        for root, _, files in os.walk(home):
            movies += [os.path.join(root, f) for f in files if f.endswith(".mp4") and "pip" in f.lower()]
    check(bool(movies), "the composed movie was filed")
    if not movies:
        return
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                          "-of", "csv=p=0", movies[0]], capture_output=True, text=True).stdout
    times = sorted(float(t) for t in out.split() if t.strip())
    check(len(times) > 30, f"the movie has frames ({len(times)})")
    gaps = [b - a for a, b in zip(times, times[1:])]
    late = sum(1 for g in gaps if g > 1.5 / 30)
    missing = sum(max(0, round(g * 30) - 1) for g in gaps)
    print(f"dragged while recording: {len(times)} frames over {times[-1] - times[0] if times else 0:.2f} s, "
          f"{late} gaps over 1.5 frames, about {missing} frames missing")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    # A fresh X server and accessibility bus can miss each other at start-up
    # on a loaded machine; one more start is allowed before the screen shows,
    # never after.
    for attempt in (1, 2):
        try:
            session = Session(os.path.abspath(sys.argv[1]), sys.argv[2])
            with session as s:
                s.wait_for("Start Recording", timeout=60)
                time.sleep(1.5)
                return drive(s)
        except RuntimeError as error:
            if attempt == 2 or session.shown:
                raise
            print(f"start-up attempt {attempt} failed ({error}); starting again")
    return 1


def drive(s):
    names = {}
    for n in s.nodes():
        try:
            # Qt reports no "showing" state for some plain items (the
            # PiP window is one), so presence is checked on the whole tree.
            if n.name:
                names.setdefault(n.getRoleName(), set()).add(n.name)
        except Exception:
            continue
    for role, labels in EXPECTED.items():
        for label in labels:
            check(label in names.get(role, set()), f"no {role} {label!r}; it has {sorted(names.get(role, []))}")
    s.screenshot("atspi-camera.png")

    # The PiP settings open their flyout; Escape closes it.
    s.click(s.wait_for("PiP settings", "push button"))
    check(s.wait_for("Border Color", "push button", timeout=5) is not None, "the PiP settings flyout opened")
    s.click(s.wait_for("Opacity", "push button"))
    check(s.wait_for("PiP opacity", "slider", timeout=5) is not None, "the opacity slider showed")
    s.screenshot("atspi-opacity.png")
    s.key("Escape")
    time.sleep(0.5)
    check(s.find("PiP opacity", "slider") is None, "Escape closed the opacity flyout")

    # Values a screen reader reads from the description; a sheet is named.
    flash = s.wait_for("Flash", "push button")
    check((flash.description or "").startswith("Off."), f"the flash mode leads its description: {flash.description!r}")
    s.click(s.wait_for("Settings", "push button"))
    check(s.wait_for("Settings", "dialog", timeout=5) is not None, "the settings sheet is a dialog named Settings")
    s.key("Escape")
    time.sleep(0.5)

    # A recording from the shutter while the PiP window is dragged round
    # and round, and back. The movie's frame gaps are reported (a figure,
    # not a check: the machine's load decides them).
    s.click(s.wait_for("Start Recording", "push button"))
    stop = s.wait_for("Stop Recording", "push button", timeout=15)
    drag_window(s, seconds=4)
    s.screenshot("atspi-recording.png")
    s.click(stop)
    s.wait_for("Start Recording", "push button", timeout=30)
    report_movie(s.home)
    print("camera screen over AT-SPI:", "ok" if not failures else f"{len(failures)} failures")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
