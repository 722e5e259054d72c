#!/usr/bin/env python3
"""Writes a man page from a program's help text (read on standard input).

    mpcli help | help_man.py NAME VERSION SUMMARY INCLUDE > NAME.1

For a help laid out as a list of command forms rather than as options
(mpcli's), which help2man cannot read: the text goes in whole, preformatted,
as the synopsis; INCLUDE adds sections in help2man's include format
("[SECTION]" lines followed by roff).
"""
import sys


def roff_line(line):
    line = line.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + line if line.startswith((".", "'")) else line


def include_sections(path):
    out = []
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith("[") and line.endswith("]"):
                out.append(".SH " + line[1:-1])
            else:
                out.append(line)
    return out


def main(name, version, summary, include):
    help_text = sys.stdin.read().splitlines()
    # "usage: mpcli help" over lines indented to match: the forms, flush left.
    if help_text and help_text[0].lower().startswith("usage: "):
        indent = len("usage: ")
        help_text = [help_text[0][indent:]] + [l[indent:] if l[:indent].isspace() else l for l in help_text[1:]]
    page = ['.TH %s 1 "" "%s %s" "User Commands"' % (name.upper(), name, version),
            ".SH NAME", "%s \\- %s" % (name, summary),
            ".SH SYNOPSIS", ".nf"]
    page += [roff_line(l) for l in help_text]
    page += [".fi"]
    page += include_sections(include)
    sys.stdout.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:5])
