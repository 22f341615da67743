#!/usr/bin/python3
"""A camera that is missing, plugged in and unplugged, as a person and a screen reader meet it.

Starts the virtual-device rig (scripts/virtual-devices) without the camera
the app is asked for, then the real app on an Xvfb display with that camera
as the main one and a synthetic second camera, and reads it over AT-SPI:
  1. the notice names the missing camera, and a recording goes on with the
     other camera and is filed;
  2. plugged in, the camera is taken in without a restart: the notice goes
     and "Camera reconnected" shows;
  3. unplugged while idle, the notice is back, and Record still records.
Every click is answered on screen within a few seconds (the figure is printed).

  missing_camera_atspi.py APP_BINARY SOURCE_DIR SCREENSHOT_DIR

Run it inside a D-Bus session (scripts/with-session-bus) with the system
python. Exits 0 when every check passed; 77 (skipped) when the rig cannot
run here, which with KESTREL_REQUIRE_DEVICES=1 is a failure instead.
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

import atspi_support as support
from atspi_support import app_nodes, end_processes, find, start_display

CAMERA = "CamUi"
failures = []
answers = []


def check(condition, message):
    return support.check(failures, condition, message)


def skip(reason):
    support.skip("ui.MissingCameraOverAtSpi", reason)


class Session:
    def __init__(self, binary, source, shots):
        self.binary, self.rig, self.shots, self.procs = binary, os.path.join(source, "scripts/virtual-devices"), shots, []
        self.work = tempfile.mkdtemp(prefix="kestrel-missing-")
        self.rig_dir = os.path.join(self.work, "rig")

    def rig_run(self, *args):
        return subprocess.run([self.rig, args[0], self.rig_dir] + list(args[1:]), stdout=subprocess.DEVNULL,
                              env=dict(os.environ, KESTREL_RIG_OWNER=str(os.getpid()))).returncode

    def __enter__(self):
        rc = self.rig_run("start")
        if rc == 3:
            skip("the virtual-device rig's tools are missing")
        if rc != 0:
            skip(f"PipeWire could not start in this environment (exit {rc})")
        # Only PipeWire's folder from the rig: D-Bus (and the accessibility bus on it) stays this session's.
        env = dict(os.environ, PIPEWIRE_RUNTIME_DIR=os.path.join(self.rig_dir, "run"))
        self.display, started = start_display("900x900")
        self.procs += started
        env["DISPLAY"] = self.display
        self.home = os.path.join(self.work, "home")
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": f"{self.home}/.config",
                    "XDG_DATA_HOME": f"{self.home}/.local/share", "XDG_CACHE_HOME": f"{self.home}/.cache",
                    "XDG_RUNTIME_DIR": f"{self.home}/run",
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1", "QT_QPA_PLATFORM": "xcb",
                    "KESTREL_LOG_LEVEL": "info"})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        os.makedirs(f"{self.home}/.config/Kestrel", exist_ok=True)
        with open(f"{self.home}/.config/Kestrel/kestrel.ini", "w") as prefs:
            prefs.write("[General]\ndidOnboard=true\n")
        self.log = open(os.path.join(self.work, "app.log"), "w")
        self.app = subprocess.Popen([self.binary, "--back", f"gst:{CAMERA}", "--front", "synthetic", "--mic", "synthetic"],
                                    env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.procs.append(self.app)
        return self

    def __exit__(self, *exc):
        end_processes(self.procs)
        self.rig_run("stop")
        if failures or exc[0] is not None:
            self.log.close()
            with open(os.path.join(self.work, "app.log")) as log:
                print("--- app log (tail)\n" + "".join(log.readlines()[-60:]))
        return False

    def nodes(self):
        return app_nodes()

    def find(self, name, role=None):
        return find(name, role)

    def wait_for(self, name, role=None, timeout=30, gone=False):
        end = time.time() + timeout
        while time.time() < end:
            if self.app.poll() is not None:
                raise RuntimeError(f"the app exited with {self.app.returncode}")
            n = self.find(name, role)
            if (n is None) == gone:
                return n if n else True
            time.sleep(0.2)
        return None

    def click_and_wait(self, name, answer, timeout=30):
        """Clicks the control and waits for `answer` to show: how long the window took to answer."""
        node = self.wait_for(name, "push button")
        if not node:
            return None
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        start = time.time()
        subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                       check=True)
        if not self.wait_for(answer, timeout=timeout):
            return None
        answers.append(time.time() - start)
        return answers[-1]

    def screenshot(self, name):
        os.makedirs(self.shots, exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", "root", os.path.join(self.shots, name)],
                       check=False)

    def movies(self):
        found = []
        for root, _, files in os.walk(os.path.join(self.home, ".local/share")):
            found += [os.path.join(root, f) for f in files if f.endswith(".mp4")]
        return sorted(found)


def frames_of(movie):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", movie], capture_output=True, text=True).stdout
    try:
        return int(out.strip().split(",")[0])
    except ValueError:
        return 0


def record_for(s, seconds, label):
    before = set(s.movies())
    took = s.click_and_wait("Start Recording", "Stop Recording")
    check(took is not None, f"{label}: recording started")
    if took is None:
        return
    time.sleep(seconds)
    s.screenshot(f"missing-camera-{label}-recording.png")
    check(s.click_and_wait("Stop Recording", "Start Recording") is not None, f"{label}: recording stopped")
    # Dismiss the preview that opens with the movie.
    end = time.time() + 40
    new = []
    while time.time() < end and not new:
        new = [m for m in s.movies() if m not in before]
        time.sleep(0.5)
    check(bool(new), f"{label}: the movie was filed")
    if new:
        frames = frames_of(new[0])
        check(frames >= 15, f"{label}: the movie has pictures ({frames} frames)")
    subprocess.run(["xdotool", "key", "Escape"], check=False)
    # Once a launch, closing a preview asks for a rating.
    later = s.wait_for("Not now", "push button", timeout=3)
    if later:
        e = later.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"], check=True)
    time.sleep(1)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    notice = f"{CAMERA} is not connected"
    with Session(os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]) as s:
        check(s.wait_for("Start Recording", "push button", timeout=90) is not None, "the camera screen showed")
        check(s.wait_for(notice, timeout=20) is not None, f"the notice says \"{notice}\"")
        time.sleep(1)
        s.screenshot("missing-camera-notice.png")

        # 1. The other camera records.
        record_for(s, 3, "missing")

        # 2. Plugged in: taken in, the notice goes, a toast says so.
        check(s.rig_run("camera", CAMERA, "YUY2", "1280", "720", "30") == 0, "the rig plugged the camera in")
        # The toast shows for a few seconds, so it is looked for as the notice goes.
        toast_seen = False
        end = time.time() + 30
        while time.time() < end:
            toast_seen = toast_seen or s.find("Camera reconnected") is not None
            if s.find(notice) is None:
                break
            time.sleep(0.2)
        check(s.find(notice) is None, "the notice went once the camera was there")
        toast_seen = toast_seen or s.wait_for("Camera reconnected", timeout=3) is not None
        check(toast_seen, "\"Camera reconnected\" showed")
        s.screenshot("missing-camera-reconnected.png")
        check(s.wait_for("Swap Cameras", "push button", timeout=30) is not None, "two cameras: swap is offered again")

        # 3. Unplugged while idle: the notice is back and Record still records.
        s.rig_run("remove", CAMERA)
        check(s.wait_for(notice, timeout=30) is not None, "the notice is back after the unplug")
        record_for(s, 3, "unplugged")

        worst = max(answers) if answers else 0
        print(f"clicks answered on screen in at most {worst:.2f} s (over AT-SPI; {len(answers)} clicks)")
        check(worst < 5, "the window answered every click (a frozen window took 17 s)")
    print("missing camera over AT-SPI:", "ok" if not failures else f"{len(failures)} failures")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
