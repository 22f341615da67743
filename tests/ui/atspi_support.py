"""What the AT-SPI screen tests share: a display of their own, an accessibility
bus on it, and reading the app's accessible tree as a screen reader does."""
import os
import subprocess
import sys
import time

import pyatspi


def free_display():
    for n in range(91, 160):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display")


def start_display(size):
    """Xvfb of `size` ("800x900") and the accessibility bus on it; returns
    the display's name and the processes started (to end by the caller)."""
    n = free_display()
    display = f":{n}"
    procs = [subprocess.Popen(["Xvfb", display, "-screen", "0", f"{size}x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{n}"):
            break
        time.sleep(0.1)
    os.environ["DISPLAY"] = display
    procs.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    time.sleep(1.0)
    return display, procs


def end_processes(procs):
    """Ends the processes this test started, newest first (by their own handles)."""
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


def walk(node, out, depth=0):
    if node is None or depth > 60:
        return
    out.append(node)
    try:
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), out, depth + 1)
    except Exception:
        pass


def app_nodes():
    """Every accessible of the running Kestrel windows."""
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and (a.name or "").lower().startswith("kestrel"):
            walk(a, out)
    return out


def find(name, role=None):
    """The first showing accessible named `name` (of `role`), or None."""
    for n in app_nodes():
        try:
            if n.name == name and (role is None or n.getRoleName() == role) \
                    and n.getState().contains(pyatspi.STATE_SHOWING):
                return n
        except Exception:
            continue
    return None


def check(failures, condition, message):
    """Prints the check's outcome; a failed one is added to `failures`."""
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    else:
        print("ok  ", message)
    return condition


def skip(test_name, reason):
    """Leaves the test because a real part it needs cannot run: exit 77
    (noted in KESTREL_SKIP_LOG), or with KESTREL_REQUIRE_DEVICES=1 a failure."""
    if os.environ.get("KESTREL_REQUIRE_DEVICES") == "1":
        print(f"FAILED: a real part this test needs cannot start (KESTREL_REQUIRE_DEVICES=1): {reason}")
        sys.exit(1)
    print("SKIPPED:", reason)
    log = os.environ.get("KESTREL_SKIP_LOG")
    if log:
        with open(log, "a") as f:
            f.write(f"{test_name}\t{reason}\n")
    sys.exit(77)
