#!/usr/bin/env python3
"""Writes a program's manual page, and for kestrel-cli its bash completion,
from the program's own --help output, so neither can drift from the code.

    cli-docs.py --program PATH --name NAME --version V --date YYYY-MM-DD
                --summary TEXT --man OUT.1 [--completion OUT] [--see-also NAME]

Subcommands (CLI11's "Subcommands:" section) are followed recursively with
`PROGRAM <path...> --help`. The help is read with QT_QPA_PLATFORM=offscreen, so
no display is needed at build time.
"""
import argparse
import os
import re
import subprocess
import sys


def run_help(program, path):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", KESTREL_LOG_LEVEL="error")
    result = subprocess.run([program, *path, "--help"], capture_output=True, text=True, env=env, timeout=60)
    if result.returncode != 0 or not result.stdout.strip():
        sys.exit(f"cli-docs: '{program} {' '.join(path)} --help' failed ({result.returncode}): {result.stderr}")
    return result.stdout


def parse_help(text):
    """Splits help text into (description lines, usage line, [(section, [(term, desc)])])."""
    description, usage, sections = [], "", []
    current = None
    columns, unsplit = [], []
    for line in text.splitlines():
        if not line.strip():
            continue
        if line.startswith("Usage:"):
            usage = line[len("Usage:"):].strip()
            continue
        header = re.fullmatch(r"(\S[^:]*):", line)
        if header:
            current = (header.group(1), [])
            sections.append(current)
            continue
        if current is None:
            description.append(line.strip())
            continue
        entry = re.match(r"^ {1,4}(\S.*?)(?: {2,}(.*))?$", line)
        continuation = line.startswith(" " * 6) and current[1]
        if continuation or not entry:
            term, desc = current[1][-1]
            current[1][-1] = (term, (desc + " " + line.strip()).strip())
        else:
            term, desc = entry.group(1).strip(), (entry.group(2) or "").strip()
            if desc:
                columns.append(line.index(desc, len(line) - len(entry.group(2))))
            else:
                unsplit.append((current[1], len(current[1]), line))
            current[1].append((term, desc))
    # A term as wide as the name column is followed by one space only: split
    # such lines at the column where the other descriptions start.
    if columns:
        column = max(set(columns), key=columns.count)
        for entries, index, line in unsplit:
            if len(line) > column and line[column - 1] == " " and line[:column].strip():
                rest = entries[index][1]
                entries[index] = (line[:column].strip(), (line[column:].strip() + " " + rest).strip())
    return description, usage, sections


def option_names(term):
    """'-s,--seconds FLOAT:{a,b} [10]' -> (['-s', '--seconds'], ['a', 'b'])."""
    first = term.split(" ")[0]
    names = [n for n in first.split(",") if n.startswith("-")]
    choices = re.search(r":\{([^}]*)\}", term)
    return names, (choices.group(1).split(",") if choices else [])


def collect(program, path=()):
    """Every command below `path`: [(path, description, usage, sections)], depth first."""
    description, usage, sections = parse_help(run_help(program, list(path)))
    found = [(tuple(path), description, usage, sections)]
    for name, entries in sections:
        if name.lower() == "subcommands":
            for term, _ in entries:
                found += collect(program, (*path, term.split()[0]))
    return found


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def write_man(out, name, version, date, summary, commands, see_also):
    root = commands[0]
    lines = [
        f'.TH {name.upper()} 1 "{date}" "{name} {version}" "User Commands"',
        ".SH NAME",
        f"{roff(name)} \\- {roff(summary)}",
        ".SH SYNOPSIS",
        f".B {roff(name)}",
        roff(root[2].split(" ", 1)[1] if " " in root[2] else ""),
    ]
    if root[1]:
        lines += [".SH DESCRIPTION", roff(" ".join(root[1]))]
    def entries_of(entries):
        out = []
        for term, desc in entries:
            out += [".TP", f"\\fB{roff(term)}\\fR"] + ([roff(desc)] if desc else [])
        return out

    for path, description, usage, sections in commands:
        if not path:
            # The program itself: its option groups, then its command list.
            for section, entries in sections:
                if section.lower() != "subcommands":
                    lines += [f".SH {roff(section.upper())}"] + entries_of(entries)
            for section, entries in sections:
                if section.lower() == "subcommands":
                    lines += [".SH COMMANDS"] + entries_of(entries)
            continue
        lines += [f'.SS "{roff(" ".join((name, *path)))}"']
        if description:
            lines += [roff(" ".join(description))]
        if usage:
            lines += [".PP", f"Usage: {roff(usage)}"]
        for section, entries in sections:
            lines += [".PP", f"{roff(section)}:", ".RS"] + entries_of(entries) + [".RE"]
    if see_also:
        lines += [".SH SEE ALSO", f".BR {roff(see_also)} (1)"]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def write_completion(out, name, commands):
    """A bash completion that knows every command path, its subcommands, options and choices."""
    func = "_" + re.sub(r"\W", "_", name)
    cases = []
    for path, _, _, sections in commands:
        words, choices = [], []
        for section, entries in sections:
            for term, _ in entries:
                if section.lower() == "subcommands":
                    words.append(term.split()[0])
                elif term.startswith("-"):
                    names, values = option_names(term)
                    words += names
                    for n in names:
                        if values:
                            choices.append(f'      {n}) COMPREPLY=($(compgen -W "{" ".join(values)}" -- "$cur")); return ;;')
        key = " ".join(path)
        body = f'      case "$prev" in\n' + "\n".join(choices) + "\n      esac\n" if choices else ""
        cases.append(f'    "{key}")\n{body}      COMPREPLY=($(compgen -W "{" ".join(words)}" -- "$cur")) ;;')
    known = "|" + "|".join(" ".join(p) for p, *_ in commands if p) + "|"
    script = f"""# bash completion for {name}; generated from its --help, do not edit.
{func}()
{{
  local cur prev path="" word i
  cur="${{COMP_WORDS[COMP_CWORD]}}"
  prev="${{COMP_WORDS[COMP_CWORD-1]}}"
  # The command path typed so far: each word that names a subcommand of the path before it.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${{COMP_WORDS[i]}}"
    case "{known}" in
      *"|${{path:+$path }}$word|"*) path="${{path:+$path }}$word" ;;
    esac
  done
  case "$path" in
{chr(10).join(cases)}
    *) COMPREPLY=() ;;
  esac
}}
complete -o default -F {func} {name}
"""
    with open(out, "w", encoding="utf-8") as f:
        f.write(script)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--date", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--completion")
    parser.add_argument("--see-also")
    args = parser.parse_args()

    commands = collect(args.program) if args.completion else [(tuple(),) + parse_help(run_help(args.program, []))]
    write_man(args.man, args.name, args.version, args.date, args.summary, commands, args.see_also)
    if args.completion:
        write_completion(args.completion, args.name, commands)


if __name__ == "__main__":
    main()
