#!/usr/bin/env python3
"""Installs the build into a throw-away root and checks what a desktop user gets.

    check_install.py BUILD_DIR APP_ID VERSION [--deb]

1. `cmake --install` into a temporary DESTDIR (prefix /usr): exactly the
   programs, the launcher entry, the icons, the metainfo, the manual pages,
   the completion and the package documents, nothing more (the QML module and
   the string tables are resources inside the programs).
2. desktop-file-validate and `appstreamcli validate --no-net` accept the
   launcher entry and the metainfo; they name the same id, icon and version.
3. The installed programs run from there: `kestrel-cli --version`, the
   built-in string tables, and the app loads its window offscreen.
4. The bash completion completes commands, subcommands and option choices.
5. With --deb: CPack's package holds the same files, and `dpkg -x` of it
   gives a `kestrel-cli --version` that runs.
Each program runs with HOME and the XDG folders in the temporary folder.
"""
import gzip
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)
    return condition


def run(args, env=None, cwd=None, timeout=120):
    return subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd, timeout=timeout)


def expected_files(app_id):
    icons = [f"usr/share/icons/hicolor/{s}x{s}/apps/{app_id}.png" for s in (16, 22, 24, 32, 48, 64, 128, 256)]
    return sorted([
        "usr/bin/kestrel",
        "usr/bin/kestrel-cli",
        f"usr/share/applications/{app_id}.desktop",
        f"usr/share/metainfo/{app_id}.metainfo.xml",
        f"usr/share/icons/hicolor/scalable/apps/{app_id}.svg",
        *icons,
        "usr/share/man/man1/kestrel.1.gz",
        "usr/share/man/man1/kestrel-cli.1.gz",
        "usr/share/bash-completion/completions/kestrel-cli",
        "usr/share/doc/kestrel/copyright",
        "usr/share/doc/kestrel/changelog.gz",
    ])


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def sandbox_env(tmp):
    home = os.path.join(tmp, "home")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_STATE_HOME=f"{home}/.local/state",
               QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software", KESTREL_LOG_LEVEL="warn")
    env.pop("QML_IMPORT_PATH", None)
    env.pop("QML2_IMPORT_PATH", None)
    return env


def check_metadata(root, app_id, version):
    desktop = os.path.join(root, f"usr/share/applications/{app_id}.desktop")
    metainfo = os.path.join(root, f"usr/share/metainfo/{app_id}.metainfo.xml")
    result = run(["desktop-file-validate", desktop])
    check(result.returncode == 0 and not result.stdout.strip(), f"desktop-file-validate: {result.stdout}{result.stderr}")
    result = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
    check(result.returncode == 0, f"appstreamcli validate: {result.stdout}{result.stderr}")

    entry = dict(line.strip().split("=", 1) for line in open(desktop, encoding="utf-8") if "=" in line)
    check(entry.get("Icon") == app_id, f"desktop entry Icon={entry.get('Icon')}, expected {app_id}")
    check(entry.get("Exec", "").split()[0] == "kestrel", f"desktop entry Exec={entry.get('Exec')}")
    component = ET.parse(metainfo).getroot()
    check(component.findtext("id") == app_id, f"metainfo id {component.findtext('id')}")
    check(component.findtext("launchable") == f"{app_id}.desktop", "metainfo launchable is not the desktop entry")
    releases = [r.get("version") for r in component.iter("release")]
    check(releases[:1] == [version], f"metainfo's newest release {releases[:1]}, expected {version}")
    # The screenshots are the screen tests' pictures, by file name.
    shots = [os.path.basename(i.text) for i in component.iter("image")]
    check(len(shots) >= 1, "metainfo has no screenshots")
    return shots


def check_programs(root, tmp, version):
    env = sandbox_env(tmp)
    cli = os.path.join(root, "usr/bin/kestrel-cli")
    result = run([cli, "--version"], env=env, cwd=tmp)
    check(result.returncode == 0 and result.stdout.strip() == f"kestrel-cli {version}",
          f"installed kestrel-cli --version: {result.returncode} {result.stdout!r} {result.stderr}")
    # The twelve string tables are resources: the installed program has them all.
    result = run([cli, "strings", "check"], env=env, cwd=tmp)
    check(result.returncode == 0, f"installed kestrel-cli strings check: {result.stdout}{result.stderr}")

    # The app's window loads from the QML compiled into it (a load failure
    # exits at once); a few seconds alive means it got past the load.
    app = subprocess.Popen([os.path.join(root, "usr/bin/kestrel"), "--back", "synthetic", "--front", "synthetic",
                            "--mic", "synthetic"], env=env, cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    try:
        app.wait(timeout=8)
    except subprocess.TimeoutExpired:
        app.terminate()
    try:
        _, err = app.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        app.kill()
        _, err = app.communicate()
    check(app.returncode in (-15, 0) and "is not installed" not in err and "could not be loaded" not in err,
          f"installed kestrel did not load its window: status {app.returncode}\n{err[-2000:]}")


def check_docs(root):
    with gzip.open(os.path.join(root, "usr/share/man/man1/kestrel-cli.1.gz"), "rt", encoding="utf-8") as f:
        page = f.read()
    for heading in (".SH NAME", ".SH COMMANDS", '.SS "kestrel\\-cli record"', '.SS "kestrel\\-cli prefs set"'):
        check(heading in page, f"kestrel-cli(1) lacks {heading}")

    completion = os.path.join(root, "usr/share/bash-completion/completions/kestrel-cli")
    cases = [
        (["kestrel-cli", "p"], {"photo", "platform", "prefs"}, {"record"}),
        (["kestrel-cli", "prefs", ""], {"get", "set", "path"}, {"record"}),
        (["kestrel-cli", "record", "--lay"], {"--layout"}, {"--language"}),
        (["kestrel-cli", "--language", "zh"], {"zh-Hans", "zh-Hant"}, {"--seconds"}),
        (["kestrel-cli", "history", "list", "--"], {"--json"}, {"--layout"}),
        (["kestrel-cli", "--ver"], {"--version"}, set()),
    ]
    for words, wanted, unwanted in cases:
        words_text = " ".join(f"'{w}'" for w in words)
        script = (f"source '{completion}'; COMP_WORDS=({words_text}); COMP_CWORD={len(words) - 1}; "
                  "_kestrel_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
        result = run(["bash", "-c", script])
        offered = set(result.stdout.split())
        check(result.returncode == 0 and wanted <= offered and not (unwanted & offered),
              f"completion of {words}: offered {sorted(offered)}, wanted {sorted(wanted)} {result.stderr}")


def check_package(build_dir, tmp, app_id, version):
    out = os.path.join(tmp, "package")
    result = run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out], timeout=600)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")] if os.path.isdir(out) else []
    if not check(result.returncode == 0 and len(debs) == 1, f"cpack: {result.stdout}{result.stderr}"):
        return
    deb = os.path.join(out, debs[0])
    listing = run(["dpkg-deb", "-c", deb]).stdout
    packaged = {line.split()[-1].lstrip("./") for line in listing.splitlines() if not line.startswith("d")}
    missing = set(expected_files(app_id)) - packaged
    check(not missing, f"the package lacks {sorted(missing)}")
    depends = run(["dpkg-deb", "-f", deb, "Depends", "Version"]).stdout
    check(f"Version: {version}" in depends, f"package version: {depends}")
    for runtime in ("libqt6quick6", "qml6-module-qtquick-controls", "fonts-material-design-icons-iconfont",
                    "gnome-keyring"):
        check(runtime in depends, f"package Depends lacks {runtime}: {depends}")
    root = os.path.join(tmp, "deb-root")
    check(run(["dpkg", "-x", deb, root]).returncode == 0, "dpkg -x failed")
    result = run([os.path.join(root, "usr/bin/kestrel-cli"), "--version"], env=sandbox_env(tmp), cwd=tmp)
    check(result.stdout.strip() == f"kestrel-cli {version}", f"kestrel-cli from the package: {result.stdout!r}")


def main():
    build_dir, app_id, version = sys.argv[1:4]
    with_deb = "--deb" in sys.argv[4:]
    with tempfile.TemporaryDirectory(prefix="kestrel-install-") as tmp:
        root = os.path.join(tmp, "root")
        result = run(["cmake", "--install", build_dir, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=root))
        if not check(result.returncode == 0, f"cmake --install: {result.stdout}{result.stderr}"):
            sys.exit(1)
        installed = files_under(root)
        check(installed == expected_files(app_id),
              f"installed files differ: extra {sorted(set(installed) - set(expected_files(app_id)))}, "
              f"missing {sorted(set(expected_files(app_id)) - set(installed))}")
        shots = check_metadata(root, app_id, version)
        check_programs(root, tmp, version)
        check_docs(root)
        # Each screenshot is a picture a screen test saves into build/screenshots/.
        sources = ""
        for folder, _, names in os.walk(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))):
            for name in names:
                if name.endswith(".cpp") or name.endswith(".py"):
                    sources += open(os.path.join(folder, name), encoding="utf-8", errors="replace").read()
        for shot in shots:
            stem = shot[:-len(".png")]
            check(f'"{stem}"' in sources or f'/{shot}"' in sources,
                  f"metainfo screenshot {shot} is not one the screen tests save")
        if with_deb:
            check_package(build_dir, tmp, app_id, version)
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("install checks passed")


if __name__ == "__main__":
    main()
