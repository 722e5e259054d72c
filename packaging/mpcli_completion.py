#!/usr/bin/env python3
"""Writes mpcli's bash completion from "mpcli help" (read on standard input).

The help text is the one list of commands and options; the build runs
    mpcli help | python3 mpcli_completion.py > mpcli
so the completion follows every command or option added there. The help's
shape it reads: each command's block starts with "mpcli NAME[|NAME...]", its
plain lower-case words before the first option are subcommands ("power
on|off"), every "--option" in the block is offered, and an option followed by
an upper-case word takes a value (FILE: a file name; A|B: one of those).
"""
import re
import sys

OPTION = re.compile(r"--[a-z][a-z-]*")
WORD = re.compile(r"^[a-z][a-z0-9-]*$")
# An option and what follows it on its line: an upper-case word is its value
# ("--port N", "--serials FILE", "--result PASS|FAIL"), as is a list of
# lower-case choices ("--by day|config").
WITH_VALUE = re.compile(r"(--[a-z][a-z-]*)(?:\s+([A-Z][A-Za-z:=|_]*|[a-z]+(?:\|[a-z]+)+))?")


def blocks(text):
    """Each command block: its first line after "mpcli", and all its lines."""
    current = None
    for line in text.splitlines():
        head = re.match(r"^\s*(?:usage:\s*)?mpcli\s+(.*)$", line)
        if head:
            if current:
                yield current
            current = (head.group(1), [head.group(1)])
        elif current and line.startswith(" "):
            current[1].append(line)
    if current:
        yield current


def subcommands(first):
    """The plain words right after the command, and those after a lone "|"."""
    words = first.split()
    found = [w for w in words[1].split("|") if WORD.match(w)] if len(words) > 1 else []
    for i, w in enumerate(words[:-1]):
        if w == "|":
            found += [x for x in words[i + 1].split("|") if WORD.match(x)]
    return found


def value_kind(value):
    """'file', a list of choices, or '' for a free value."""
    if value == "FILE":
        return "file"
    if "|" in value:
        return value.split("|")
    return ""


def parse(text):
    commands, top_options, values = {}, set(), {}
    for index, (first, lines) in enumerate(blocks(text)):
        head = first.split()[0]
        if index == 0:  # "usage: mpcli help | --version": the options of mpcli itself
            top_options.update(OPTION.findall(first))
            lines = []
        options = set()
        for line in lines:
            for option, value in WITH_VALUE.findall(line):
                options.add(option)
                if value and option not in values:
                    values[option] = value_kind(value)
        for name in (n for n in head.split("|") if WORD.match(n)):
            entry = commands.setdefault(name, (set(), set()))
            entry[0].update(s for s in subcommands(first) if not OPTION.fullmatch(s))
            entry[1].update(options)
    return commands, top_options, values


def render(commands, top_options, values):
    out = ["# bash completion for mpcli; generated from \"mpcli help\" by packaging/mpcli_completion.py.",
           "_mpcli() {",
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}",
           "    if ((COMP_CWORD == 1)); then",
           "        COMPREPLY=($(compgen -W \"%s\" -- \"$cur\"))" %
           " ".join(sorted(commands) + sorted(top_options)),
           "        return",
           "    fi",
           "    case $prev in"]
    files = sorted(o for o, k in values.items() if k == "file")
    if files:
        out += ["        %s)" % "|".join(files),
                "            compopt -o filenames 2>/dev/null",
                "            COMPREPLY=($(compgen -f -- \"$cur\"))",
                "            return ;;"]
    for option, kind in sorted(values.items()):
        if isinstance(kind, list):
            out += ["        %s)" % option,
                    "            COMPREPLY=($(compgen -W \"%s\" -- \"$cur\"))" % " ".join(kind),
                    "            return ;;"]
    free = sorted(o for o, k in values.items() if k == "")
    if free:
        out += ["        %s)" % "|".join(free), "            return ;;"]
    out += ["    esac",
            "    local subs= opts=",
            "    case ${COMP_WORDS[1]} in"]
    for name, (subs, options) in sorted(commands.items()):
        out += ["        %s) subs=\"%s\" opts=\"%s\" ;;" % (name, " ".join(sorted(subs)),
                                                          " ".join(sorted(options)))]
    out += ["    esac",
            "    ((COMP_CWORD == 2)) && opts=\"$subs $opts\"",
            "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))",
            "}",
            "complete -F _mpcli mpcli",
            ""]
    return "\n".join(out)


if __name__ == "__main__":
    sys.stdout.write(render(*parse(sys.stdin.read())))
