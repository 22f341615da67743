#!/usr/bin/env python3
"""Lists the tests that skipped in a test run and checks them against the
allowed skips.

    skip-report.py SKIP_LOG ALLOWED [--strict]

SKIP_LOG holds a line "name<TAB>reason" per skipped case, written by the test
programs (KESTREL_SKIP_LOG) and the script tests. ALLOWED holds a line per
allowed skip: a glob pattern over test names, then its reason; '#' starts a
comment. Prints every skip, marking those not allowed; with --strict, exits 1
when there is one.
"""
import fnmatch
import sys


def read_allowed(path):
    allowed = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split(None, 1)
            if len(parts) < 2:
                sys.exit(f"{path}:{number}: an allowed skip needs a reason: {line}")
            allowed.append((parts[0], parts[1]))
    return allowed


def main(argv):
    args = [a for a in argv[1:] if a != "--strict"]
    strict = "--strict" in argv[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    log, allowed_file = args
    allowed = read_allowed(allowed_file)
    skips = []
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                name, _, reason = line.rstrip("\n").partition("\t")
                if name:
                    skips.append((name, reason.strip() or "no reason given"))
    except FileNotFoundError:
        pass
    skips = sorted(set(skips))
    unlisted = [(n, r) for n, r in skips if not any(fnmatch.fnmatchcase(n, p) for p, _ in allowed)]
    if not skips:
        print("skipped tests: none")
        return 0
    print(f"skipped tests: {len(skips)} ({len(unlisted)} not allowed)")
    for name, reason in skips:
        mark = "NOT ALLOWED " if (name, reason) in unlisted else ""
        print(f"  {mark}{name}: {reason}")
    if unlisted:
        print(f"{len(unlisted)} test(s) skipped that {allowed_file} does not allow"
              + ("" if strict else " (allowed outside CI)"))
        return 1 if strict else 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
