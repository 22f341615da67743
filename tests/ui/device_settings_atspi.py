#!/usr/bin/python3
"""Choosing cameras in the settings, and the screen with a camera, as a person and a screen reader do it.

Starts the virtual-device rig (scripts/virtual-devices) with two webcams,
CamA and CamB, then the real app on an Xvfb display (the first camera alone:
--front none), and drives it over AT-SPI with real clicks:
  1. Settings -> Main Camera -> CamB: the camera screen opens CamB at once,
     without a restart (the same process), and CamA is let go;
  2. the choice survives a restart: the next launch opens CamB;
  3. CamB unplugged, the next launch falls back to CamA and a toast names
     CamB;
  4. Camera Layout -> "Screen with Camera": the screen becomes the main
     picture with CamA in the second place, and a recording of it is a
     landscape 1920 x 1080 movie.

  device_settings_atspi.py APP_BINARY SOURCE_DIR SCREENSHOT_DIR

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
from atspi_support import end_processes, find, start_display

failures = []


def check(condition, message):
    return support.check(failures, condition, message)


def skip(reason):
    support.skip("ui.DeviceSettingsOverAtSpi", reason)


class Session:
    def __init__(self, binary, source, shots):
        self.binary, self.rig, self.shots, self.procs = binary, os.path.join(source, "scripts/virtual-devices"), shots, []
        self.work = tempfile.mkdtemp(prefix="kestrel-devices-")
        self.rig_dir = os.path.join(self.work, "rig")
        self.home = os.path.join(self.work, "home")
        self.app = None
        self.launches = 0

    def rig_run(self, *args):
        return subprocess.run([self.rig, args[0], self.rig_dir] + list(args[1:]), stdout=subprocess.DEVNULL,
                              env=dict(os.environ, KESTREL_RIG_OWNER=str(os.getpid()))).returncode

    def __enter__(self):
        rc = self.rig_run("start")
        if rc == 3:
            skip("the virtual-device rig's tools are missing")
        if rc != 0:
            skip(f"PipeWire could not start in this environment (exit {rc})")
        for name in ("CamA", "CamB"):
            if self.rig_run("camera", name, "YUY2", "1280", "720", "30") != 0:
                skip(f"the virtual camera {name} did not appear in PipeWire")
        self.display, started = start_display("1100x900")
        self.procs += started
        os.makedirs(f"{self.home}/.config/Kestrel", exist_ok=True)
        with open(self.prefs_path(), "w") as prefs:
            prefs.write("[General]\ndidOnboard=true\n")
        return self

    def prefs_path(self):
        return f"{self.home}/.config/Kestrel/kestrel.ini"

    def launch(self):
        env = dict(os.environ, PIPEWIRE_RUNTIME_DIR=os.path.join(self.rig_dir, "run"), DISPLAY=self.display)
        env.update({"HOME": self.home, "XDG_CONFIG_HOME": f"{self.home}/.config",
                    "XDG_DATA_HOME": f"{self.home}/.local/share", "XDG_CACHE_HOME": f"{self.home}/.cache",
                    "XDG_RUNTIME_DIR": f"{self.home}/run",
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1", "QT_QPA_PLATFORM": "xcb",
                    "KESTREL_LOG_LEVEL": "info"})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.launches += 1
        self.log_path = os.path.join(self.work, f"app-{self.launches}.log")
        self.log = open(self.log_path, "w")
        self.app = subprocess.Popen([self.binary, "--front", "none", "--mic", "synthetic"], env=env, stdout=self.log,
                                    stderr=subprocess.STDOUT)
        self.procs.append(self.app)
        return self.wait_for("Start Recording", "push button", timeout=90) is not None

    def quit(self):
        if self.app and self.app.poll() is None:
            self.app.terminate()
            try:
                self.app.wait(20)
            except subprocess.TimeoutExpired:
                self.app.kill()
        time.sleep(1)

    def __exit__(self, *exc):
        end_processes(self.procs)
        self.rig_run("stop")
        if failures or exc[0] is not None:
            print("--- app log (tail)\n" + "".join(self.app_log().splitlines(True)[-50:]))
        return False

    def app_log(self):
        try:
            with open(self.log_path) as log:
                return log.read()
        except OSError:
            return ""

    def started(self, source):
        """How many times the app has started `source` in this launch."""
        return sum(1 for line in self.app_log().splitlines() if f"{source} started" in line)

    def wait_until(self, condition, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if condition():
                return True
            time.sleep(0.3)
        return False

    def wait_for(self, name, role=None, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if self.app.poll() is not None:
                raise RuntimeError(f"the app exited with {self.app.returncode}")
            n = find(name, role)
            if n:
                return n
            time.sleep(0.2)
        return None

    def click(self, node):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                       check=True)
        time.sleep(0.5)

    def click_named(self, name, role=None, timeout=20):
        node = self.wait_for(name, role, timeout)
        if not check(node is not None, f"\"{name}\" is there to click"):
            return False
        self.click(node)
        return True

    def screenshot(self, name):
        os.makedirs(self.shots, exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", "root", os.path.join(self.shots, name)],
                       check=False)

    def movies(self):
        found = []
        for root, _, files in os.walk(os.path.join(self.home, ".local/share")):
            found += [os.path.join(root, f) for f in files if f.endswith(".mp4")]
        return sorted(found)


def choose_main_camera(s, name):
    if not s.click_named("Settings", "push button"):
        return
    # The section is below the camera toggles: the wheel scrolls the sheet to it.
    close = s.wait_for("Close", "push button", timeout=10)
    row = None
    if close:
        e = close.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x - 150), str(e.y + 200)], check=True)
        for _ in range(15):
            subprocess.run(["xdotool", "click", "5"], check=True)
            time.sleep(0.3)
            row = find("Main Camera")
            # Wholly in view, with the rows after it.
            if row and find("Microphone"):
                break
    row = row or s.wait_for("Main Camera", timeout=5)
    check(row is not None and row.getRoleName() in ("push button", "menu button", "button menu", "combo box"),
          f"Settings has a \"Main Camera\" choice ({row.getRoleName() if row else 'none'})")
    if row is None:
        return
    check((row.description or "") == "Automatic", f"it says \"Automatic\" before a choice ({row.description!r})")
    s.click(row)
    s.screenshot("device-settings-main-camera-menu.png")
    item = s.wait_for(name, timeout=10)
    if check(item is not None, f"the menu offers {name}"):
        s.click(item)
    s.key_escape()


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    with Session(os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]) as s:
        s.key_escape = lambda: (subprocess.run(["xdotool", "key", "Escape"], check=False), time.sleep(0.5))
        # 1. Chosen in the settings, opened at once.
        check(s.launch(), "the camera screen showed")
        check(s.wait_until(lambda: s.started("gst:CamA") >= 1), "auto opened CamA")
        pid = s.app.pid
        choose_main_camera(s, "CamB")
        check(s.wait_until(lambda: s.started("gst:CamB") >= 1, 20), "choosing CamB opened it at once")
        check(s.app.poll() is None and s.app.pid == pid, "without a restart")
        check(s.wait_for("Start Recording", "push button", timeout=20) is not None, "the camera screen is still there")
        time.sleep(1.5)
        s.screenshot("device-settings-camb-chosen.png")
        with open(s.prefs_path()) as prefs:
            check("mainCameraId=gst:CamB" in prefs.read(), "the choice is kept in the preferences")

        # 2. Kept across a restart.
        s.quit()
        check(s.launch(), "the camera screen showed again")
        check(s.wait_until(lambda: s.started("gst:CamB") >= 1), "the next launch opened CamB")
        check(s.started("gst:CamA") == 0, "and not CamA")

        # 3. The remembered camera unplugged: auto, and a toast names it.
        s.quit()
        check(s.rig_run("remove", "CamB") == 0, "the rig unplugged CamB")
        check(s.launch(), "the camera screen showed without CamB")
        toast = "CamB is not connected. Using another device."
        check(s.wait_for(toast, timeout=10) is not None, f"a toast says \"{toast}\"")
        s.screenshot("device-settings-remembered-missing.png")
        check(s.wait_until(lambda: s.started("gst:CamA") >= 1), "CamA took its place")

        # 4. The screen with the camera in one click, recorded.
        layout = s.wait_for("Camera Layout", timeout=5)
        button = None
        for name in ("PiP", "Split"):
            button = button or find(name, "push button")
        if check(button is not None, "the layout button is there with one camera and a screen"):
            s.click(button)
            if s.click_named("Screen with Camera"):
                check(s.wait_until(lambda: s.started("Screen screen:") >= 1, 20), "the screen became a picture")
                check(s.wait_until(lambda: s.app_log().count("gst:CamA started") >= 2, 20),
                      "with CamA as the second picture")
        del layout
        time.sleep(3)
        s.screenshot("device-settings-screen-with-camera.png")
        before = set(s.movies())
        if s.click_named("Start Recording", "push button"):
            time.sleep(3)
            s.click_named("Stop Recording", "push button")
            s.wait_until(lambda: set(s.movies()) - before, 40)
            new = sorted(set(s.movies()) - before)
            if check(bool(new), "the recording was filed"):
                size = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=width,height", "-of", "csv=p=0", new[0]], capture_output=True,
                                      text=True).stdout.strip()
                check(size.startswith("1920,1080"), f"it is a landscape 1920 x 1080 movie ({size})")
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
