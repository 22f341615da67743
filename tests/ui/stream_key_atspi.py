#!/usr/bin/python3
"""The stream-key field as a screen reader meets it, masked and revealed.

Starts the real app on an Xvfb display with the synthetic cameras, goes live
without a stored key (the platform picker, then YouTube's key sheet) with
real clicks, types a key and reads the field over AT-SPI: it is a password
field named "Your YouTube Stream Key" while masked, a plain text field of the
same name once revealed, and a password field again when hidden.

  stream_key_atspi.py APP_BINARY SCREENSHOT_DIR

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
FIELD = "Your YouTube Stream Key"


def check(condition, message):
    return support.check(failures, condition, message)


def wait_for(app, name, role=None, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        if app.poll() is not None:
            raise RuntimeError(f"the app exited with {app.returncode}")
        node = support.find(name, role)
        if node:
            return node
        time.sleep(0.25)
    return None


def click(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                   check=True)
    time.sleep(0.7)


def key_field():
    """The sheet's one text field, whatever it is called."""
    for node in support.app_nodes():
        try:
            if node.getRoleName() in ("password text", "text", "entry") \
                    and node.getState().contains(pyatspi.STATE_SHOWING):
                return node
        except Exception:
            continue
    return None


def drive(app, shots, display):
    for name in ("LIVE", "Start Live Stream"):
        node = wait_for(app, name, "push button")
        if not check(node is not None, f"\"{name}\" is there to click"):
            return
        click(node)
    youtube = wait_for(app, "YouTube")
    if not check(youtube is not None, "going live without a key offers the platforms"):
        return
    click(youtube)
    field = None
    end = time.time() + 15
    while field is None and time.time() < end:
        field = key_field()
        time.sleep(0.3)
    if not check(field is not None, "the key sheet shows its field"):
        return
    check(field.getRoleName() == "password text" and field.name == FIELD,
          f"empty and masked, it is a password field named {FIELD!r} ({field.getRoleName()!r}, {field.name!r})")
    click(field)
    subprocess.run(["xdotool", "type", "--delay", "20", "abcd-efgh-ijkl-mnop"], check=True)
    time.sleep(0.8)
    check(field.getRoleName() == "password text" and field.name == FIELD,
          f"with a key typed and masked, still ({field.getRoleName()!r}, {field.name!r})")
    subprocess.run(["import", "-display", display, "-window", "root", os.path.join(shots, "atspi-stream-key-masked.png")],
                   check=False)
    for button, role in (("Show Stream Key", "text"), ("Hide Stream Key", "password text")):
        node = wait_for(app, button, "push button", timeout=5)
        if not check(node is not None, f"\"{button}\" is there to click"):
            return
        click(node)
        field = key_field()
        check(field is not None and field.getRoleName() == role and field.name == FIELD,
              f"after {button}: a {role} field named {FIELD!r} "
              f"({field.getRoleName() if field else None!r}, {field.name if field else None!r})")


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
        support.skip("ui.StreamKeyFieldOverAtSpi", "missing " + ", ".join(missing))
    binary, shots = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    display, procs = support.start_display("800x900")
    home = tempfile.mkdtemp(prefix="kestrel-key-")
    log_path = os.path.join(home, "app.log")
    try:
        env = dict(os.environ)
        env.update({"HOME": home, "XDG_CONFIG_HOME": f"{home}/.config", "XDG_DATA_HOME": f"{home}/.local/share",
                    "XDG_CACHE_HOME": f"{home}/.cache", "XDG_RUNTIME_DIR": f"{home}/run",
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1", "QT_QPA_PLATFORM": "xcb",
                    "KESTREL_LOG_LEVEL": "warn"})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(f"{home}/.config/Kestrel")
        with open(f"{home}/.config/Kestrel/kestrel.ini", "w") as prefs:
            prefs.write("[General]\ndidOnboard=true\n")
        with open(log_path, "w") as log:
            app = subprocess.Popen([binary, "--back", "synthetic", "--front", "synthetic", "--mic", "synthetic"],
                                   env=env, stdout=log, stderr=subprocess.STDOUT)
        procs.append(app)
        if check(wait_for(app, "Start Recording", timeout=60) is not None, "the camera screen showed"):
            drive(app, shots, display)
    finally:
        support.end_processes(procs)
        if failures:
            with open(log_path) as log:
                print("--- app log (tail)\n" + "".join(log.readlines()[-40:]))
        shutil.rmtree(home, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
