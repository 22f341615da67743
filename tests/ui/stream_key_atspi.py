#!/usr/bin/python3
"""The stream-key field as a screen reader meets it, masked and revealed.

Starts the real app on an Xvfb display with the synthetic cameras, goes live
without a stored key (the platform picker, then YouTube's key sheet) with
real clicks, types a made-up key and reads the field over AT-SPI: it is a
password field named "Your YouTube Stream Key" while masked, a plain text
field of the same name once revealed, and a password field again when hidden.
Masked, nothing a screen reader can ask for (name, description, the text and
editable-text interfaces, a value, the events announced while typing, any
other accessible of the app) gives any piece of the key, only the bullets the
screen shows; revealed, the text reads as typed. Then it saves the key to the
keyring and opens the sheet again: the field gets the stored key from the
app, not typed, and the events announcing that text, like those of revealing
and hiding it, carry bullets, never the key.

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
    from gi.repository import GLib
except ImportError:
    pyatspi = None

import atspi_support as support

failures = []
FIELD = "Your YouTube Stream Key"
# A made-up key: no piece of it is in any of the app's own words.
KEY = "qz7x-k2vw-9jdm-h4fy"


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


def character(text, offset):
    """The character at `offset`, or its raw code when AT-SPI garbles it."""
    code = text.getCharacterAtOffset(offset)
    try:
        return chr(code)
    except (OverflowError, ValueError):
        return f"<{code}>"


def field_reading(field):
    """All a screen reader can read from the field, interface by interface."""
    reading = {"name": field.name, "description": field.description}
    reading.update(("attribute " + a.split(":", 1)[0], a) for a in field.getAttributes())
    try:
        text = field.queryText()
        count = text.characterCount
        reading["Text.getText(0, -1)"] = text.getText(0, -1)
        reading["Text characters"] = "".join(character(text, i) for i in range(count))
        reading["Text line at 0"] = text.getTextAtOffset(0, pyatspi.TEXT_BOUNDARY_LINE_START)[0]
        reading["Text word at 5"] = text.getTextAtOffset(5, pyatspi.TEXT_BOUNDARY_WORD_START)[0]
    except NotImplementedError:
        reading["Text"] = "none"
    try:
        reading["EditableText.getText(0, -1)"] = field.queryEditableText().getText(0, -1)
    except NotImplementedError:
        reading["EditableText"] = "none"
    value = field.queryValue() if "Value" in field.get_interfaces() else None
    reading["Value"] = "none" if value is None else f"{value.currentValue!r} {value.get_text()!r}"
    return reading


def report(field, when):
    reading = field_reading(field)
    print(f"  the field over AT-SPI, {when}:")
    for what, value in reading.items():
        print(f"    {what}: {value!r}")
    return reading


def key_pieces(text):
    """Any four characters of the key in a row found in `text`."""
    return sorted({KEY[i:i + 4] for i in range(len(KEY) - 3) if KEY[i:i + 4] in (text or "")})


def strings_anywhere():
    """Every name, description and text of the app's accessibles."""
    out = []
    for node in support.app_nodes():
        try:
            out += [node.name or "", node.description or ""]
            out.append(node.queryText().getText(0, -1))
        except Exception:
            continue
    return out


class Announcements:
    """The app's accessibility events while it is listened to, as (type, data)."""
    KINDS = ("object:text-changed", "object:property-change", "object:text-caret-moved",
             "object:text-selection-changed", "object:state-changed", "object:text-attributes-changed")

    def __init__(self, kinds=KINDS):
        self.heard = []
        self.kinds = kinds
        pyatspi.Registry.registerEventListener(self.hear, *self.kinds)

    def hear(self, event):
        data = event.any_data
        self.heard.append((event.type, f"{event.detail1} {event.detail2} "
                           + (data if isinstance(data, str) else repr(data))))

    def pump(self, seconds):
        context = GLib.MainContext.default()
        end = time.time() + seconds
        while time.time() < end:
            while context.pending():
                context.iteration(False)
            time.sleep(0.02)

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.hear, *self.kinds)


def type_listened(text):
    """Types `text` with real key events and returns what the app announced meanwhile."""
    ears = Announcements()
    ears.pump(1.0)
    typing = subprocess.Popen(["xdotool", "type", "--delay", "20", text])
    while typing.poll() is None:
        ears.pump(0.1)
    ears.pump(1.0)
    ears.close()
    return ears.heard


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
    heard = type_listened(KEY)
    kinds = sorted({kind for kind, _ in heard})
    check(not any(key_pieces(data) for _, data in heard),
          f"typing the key masked, none of the {len(heard)} events announced ({', '.join(kinds)}) carries it")
    check(field.getRoleName() == "password text" and field.name == FIELD,
          f"with a key typed and masked, still ({field.getRoleName()!r}, {field.name!r})")
    masked = report(field, "masked")
    for what, value in masked.items():
        check(not key_pieces(value), f"masked, {what} gives none of the key ({key_pieces(value)})")
    check(not any(key_pieces(s) for s in strings_anywhere()), "masked, no accessible of the app reads the key")
    shown = masked.get("Text.getText(0, -1)", "")
    check(len(shown) == len(KEY) and set(shown) == {"\u2022"},
          f"masked, the text is the bullets the screen shows, one a character ({shown!r})")
    check(field.getState().contains(pyatspi.STATE_FOCUSABLE) and field.getState().contains(pyatspi.STATE_FOCUSED),
          "masked, the field is focusable and has the focus")
    subprocess.run(["import", "-display", display, "-window", "root", os.path.join(shots, "atspi-stream-key-masked.png")],
                   check=False)
    for button, role in (("Show Stream Key", "text"), ("Hide Stream Key", "password text")):
        node = wait_for(app, button, "push button", timeout=5)
        if not check(node is not None, f"\"{button}\" is there to click"):
            return
        click(node)
        field = key_field()
        if not check(field is not None and field.getRoleName() == role and field.name == FIELD,
                     f"after {button}: a {role} field named {FIELD!r} "
                     f"({field.getRoleName() if field else None!r}, {field.name if field else None!r})"):
            return
        reading = report(field, "revealed" if role == "text" else "hidden again")
        text = reading.get("Text.getText(0, -1)", "")
        if role == "text":
            # The person chose to show it: it reads as the screen shows it.
            check(text == KEY, f"revealed, the text is the key typed ({text!r})")
        else:
            check(not any(key_pieces(v) for v in reading.values()) and not any(key_pieces(s) for s in strings_anywhere()),
                  "hidden again, nothing reads the key")
    reopen_saved(app)


def listened(action, settle=1.5):
    """Runs `action` and returns what the app announced meanwhile."""
    ears = Announcements(Announcements.KINDS + ("object:text-bounds-changed", "object:value-changed"))
    ears.pump(0.5)
    action()
    ears.pump(settle)
    ears.close()
    return ears.heard


def carrying_key(heard):
    return [(kind, data) for kind, data in heard if key_pieces(data)]


def reopen_saved(app):
    """Saves the key, then opens the sheet again: the field gets the stored
    key from the keyring, set by the app rather than typed. Neither that nor
    revealing and hiding it again may announce the key while it is masked."""
    save = wait_for(app, "Save", "push button", timeout=5)
    if not check(save is not None, "\"Save\" is there to click"):
        return
    click(save)
    time.sleep(1.0)
    check(key_field() is None, "saving the key closes the sheet")
    picker = wait_for(app, "Select Live Platform", "push button", timeout=5)
    if not check(picker is not None, "\"Select Live Platform\" is there to click"):
        return
    click(picker)
    youtube = wait_for(app, "YouTube", timeout=10)
    if not check(youtube is not None, "the platform button offers the platforms again"):
        return
    heard = listened(lambda: click(youtube), settle=2.0)
    field = key_field()
    if not check(field is not None, "choosing YouTube again shows the key sheet"):
        return
    shown = field.queryText().getText(0, -1)
    check(field.getRoleName() == "password text" and shown == "\u2022" * len(KEY),
          f"opened with the saved key, the field is masked and reads a bullet a character "
          f"({field.getRoleName()!r}, {shown!r})")
    kinds = sorted({kind for kind, _ in heard})
    leaks = carrying_key(heard)
    check(not leaks, f"opening the sheet with the saved key, none of the {len(heard)} events announced "
          f"({', '.join(kinds)}) carries it {leaks}")
    inserted = [data for kind, data in heard if kind == "object:text-changed:insert"]
    check(inserted and all(data.split(" ", 2)[2] == "\u2022" * len(KEY) for data in inserted),
          f"the text it announces arriving is a bullet a character ({inserted})")
    for button, revealed in (("Show Stream Key", True), ("Hide Stream Key", False)):
        node = wait_for(app, button, "push button", timeout=5)
        if not check(node is not None, f"\"{button}\" is there to click"):
            return
        heard = listened(lambda: click(node))
        kinds = sorted({kind for kind, _ in heard})
        field = key_field()
        text = field.queryText().getText(0, -1) if field else None
        if revealed:
            # Shown in the clear it reads as the screen shows it, events and all.
            check(text == KEY, f"after {button}, the saved key reads as stored ({text!r})")
            print(f"  revealing it, {len(heard)} events ({', '.join(kinds)}), "
                  f"{len(carrying_key(heard))} with the key")
        else:
            check(text == "\u2022" * len(KEY), f"after {button}, the field reads bullets again ({text!r})")
            check(not carrying_key(heard), f"hiding it, none of the {len(heard)} events announced "
                  f"({', '.join(kinds)}) carries the key {carrying_key(heard)}")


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
