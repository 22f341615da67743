#!/usr/bin/python3
"""The history's previews as a screen reader and a mouse user meet them.

Files a movie and a photo with kestrel-cli, starts the real app on an Xvfb
display with the synthetic cameras, and works each preview over AT-SPI with
real pointer and key events (xdotool): the controls keep their English
names and descriptions; Save writes one copy into the folder
the toast names and says so; Save again says it is saved already and writes
nothing; Photos opens the folder the capture was saved to. A stand-in
xdg-open on the PATH logs what the app asks the desktop to open.

  preview_atspi.py APP_BINARY CLI_BINARY SCREENSHOT_DIR

Run it inside a D-Bus session (scripts/with-session-bus) with the system
python, where pyatspi lives. Exits 0 when every check passed.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

import atspi_support as support
from atspi_support import app_nodes, end_processes, find, start_display

failures = []

# The Save buttons' descriptions, in English as they always were.
DESCRIPTIONS = {"Video": "Saves the shown movie to the photo library.",
                "Photo": "Saves the shown image to the photo library."}


def check(condition, message):
    return support.check(failures, condition, message)


class Session:
    def __init__(self, binary, cli, shots):
        self.binary, self.cli, self.shots, self.procs = binary, cli, shots, []
        self.home = tempfile.mkdtemp(prefix="kestrel-preview-")
        self.opened_log = os.path.join(self.home, "xdg-open.log")
        self.env = dict(os.environ)
        self.env.update({"HOME": self.home, "XDG_CONFIG_HOME": f"{self.home}/.config",
                         "XDG_DATA_HOME": f"{self.home}/.local/share", "XDG_CACHE_HOME": f"{self.home}/.cache",
                         "XDG_RUNTIME_DIR": f"{self.home}/run", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                         "QT_ACCESSIBILITY": "1", "KESTREL_LOG_LEVEL": "warn"})
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        # The desktop's opener, standing in: it only notes what it was asked to open.
        bin_dir = os.path.join(self.home, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w") as opener:
            opener.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.opened_log}"\n')
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.env["PATH"] = bin_dir + os.pathsep + self.env.get("PATH", "")

    def file_captures(self):
        """A movie and a photo in the history, as an earlier session would leave them."""
        cli_env = dict(self.env, QT_QPA_PLATFORM="offscreen")
        subprocess.run([self.cli, "prefs", "set", "didOnboard", "true"], env=cli_env, check=True,
                       stdout=subprocess.DEVNULL)
        for args in (["record", "--seconds", "1", "--back", "synthetic", "--front", "none", "--mic", "synthetic"],
                     ["photo", "--front", "none"]):
            subprocess.run([self.cli] + args, env=cli_env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120)

    def __enter__(self):
        self.file_captures()
        self.display, started = start_display("800x900")
        self.procs += started
        self.log = open(os.path.join(self.home, "app.log"), "w")
        self.app = subprocess.Popen([self.binary, "--back", "synthetic", "--front", "synthetic", "--mic", "synthetic"],
                                    env=dict(self.env, QT_QPA_PLATFORM="xcb", DISPLAY=self.display), stdout=self.log,
                                    stderr=subprocess.STDOUT)
        self.procs.append(self.app)
        return self

    def __exit__(self, *exc):
        end_processes(self.procs)
        self.log.close()
        if failures or exc[0] is not None:
            with open(os.path.join(self.home, "app.log")) as log:
                print("--- app log (tail)\n" + "".join(log.readlines()[-40:]))
        else:
            shutil.rmtree(self.home, ignore_errors=True)
        return False

    def wait_for(self, name, role=None, timeout=30, prefix=False):
        end = time.time() + timeout
        while time.time() < end:
            if self.app.poll() is not None:
                raise RuntimeError(f"the app exited with {self.app.returncode}")
            node = self.find_prefix(name, role) if prefix else find(name, role)
            if node:
                return node
            time.sleep(0.3)
        raise RuntimeError(f"no showing accessible named {name!r} within {timeout} s")

    @staticmethod
    def find_prefix(prefix, role):
        for node in app_nodes():
            try:
                if node.name.startswith(prefix) and (role is None or node.getRoleName() == role) \
                        and node.getState().contains(pyatspi.STATE_SHOWING):
                    return node
            except Exception:
                continue
        return None

    def click(self, node):
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"],
                       check=True)
        time.sleep(0.4)

    def key(self, *keys):
        subprocess.run(["xdotool", "key"] + list(keys), check=True)
        time.sleep(0.5)

    def screenshot(self, name):
        os.makedirs(self.shots, exist_ok=True)
        subprocess.run(["import", "-display", self.display, "-window", "root", os.path.join(self.shots, name)],
                       check=False)

    def files_in(self, folder):
        path = os.path.join(self.home, folder, "Kestrel")
        return sorted(f for f in os.listdir(path) if not f.startswith(".")) if os.path.isdir(path) else []

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as log:
            return [line.strip() for line in log if line.strip()]


def appears(s, name, timeout=8):
    """Whether a toast (any role: Qt exposes a popup's text as a filler) shows `name`."""
    try:
        s.wait_for(name, timeout=timeout)
        return True
    except RuntimeError:
        return False


def save_twice_and_open_the_library(s, kind, folder, saved, already):
    """The preview of the history's `kind` entry: Save, Save again, Photos."""
    s.click(s.wait_for(kind + ", ", "list item", prefix=True))
    save = s.wait_for("Save", "push button")
    time.sleep(1.0)
    described = DESCRIPTIONS[kind]
    check(save.description == described, f"{kind}: Save is described as {described!r} ({save.description!r})")
    if kind == "Video":
        check(find("Movie 1", "page tab") is not None, "Video: the movie's page is named 'Movie 1'")
    s.click(save)
    check(appears(s, saved), f"{kind}: Save says {saved!r}")
    s.screenshot(f"preview-{kind.lower()}-saved.png")
    end = time.time() + 10
    while not s.files_in(folder) and time.time() < end:
        time.sleep(0.3)
    check(len(s.files_in(folder)) == 1, f"{kind}: one copy in ~/{folder}/Kestrel ({s.files_in(folder)})")

    time.sleep(2.0)  # the toast has gone
    s.click(s.wait_for("Save", "push button"))
    check(appears(s, already), f"{kind}: Save again says {already!r}")
    s.screenshot(f"preview-{kind.lower()}-already-saved.png")
    time.sleep(1.0)
    check(len(s.files_in(folder)) == 1, f"{kind}: still one copy after the second Save ({s.files_in(folder)})")

    before = len(s.opened())
    s.click(s.wait_for("Photos", "push button"))
    end = time.time() + 10
    while len(s.opened()) == before and time.time() < end:
        time.sleep(0.3)
    asked = s.opened()[before:]
    wanted = os.path.join(s.home, folder, "Kestrel")
    check(len(asked) == 1 and asked[0].rstrip("/").endswith(wanted),
          f"{kind}: Photos opens {wanted} (asked to open: {asked})")
    s.key("Escape")


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    with Session(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]) as s:
        s.click(s.wait_for("Open History", "push button", timeout=60))
        save_twice_and_open_the_library(s, "Video", "Videos", "Saved to Videos", "Already saved to Videos")
        save_twice_and_open_the_library(s, "Photo", "Pictures", "Saved to Photos", "Already saved to Photos")
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
