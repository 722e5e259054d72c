"""How the QEMU check ends (pass, fail, skip) and how it reads the guest's console."""

import json
import re
import sys

SKIP = 77


class Failed(Exception):
    """A check that did not hold; the message says which."""


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


def fail(reason):
    raise Failed(reason)


def section(console, name):
    """The guest's output between "@@@ name" and the next "@@@ " line."""
    m = re.search(r"^@@@ %s\n(.*?)^@@@ " % re.escape(name), console, re.S | re.M)
    return m.group(1) if m else None


def need_section(console, name):
    text = section(console, name)
    if text is None:
        fail("no '%s' section in the guest's output" % name)
    return text


def json_lines(text, name="output"):
    """Every JSON object of `text` that starts at the beginning of a line (it
    may run over several lines), parsed."""
    out = []
    decoder = json.JSONDecoder()
    at = 0
    for m in re.finditer(r"^\{", text, re.M):
        if m.start() < at:
            continue
        try:
            value, at = decoder.raw_decode(text, m.start())
        except ValueError as e:
            fail("%s printed bad JSON: %s" % (name, e))
        out.append(value)
    return out


def json_of(console, name):
    """The first JSON object of a section."""
    found = json_lines(need_section(console, name), name)
    if not found:
        fail("'%s' printed no JSON" % name)
    return found[0]


def tagged(text, tag):
    """The lines "@tag ..." of a section, without the tag."""
    return [line[len(tag) + 2:] for line in text.splitlines() if line.startswith("@" + tag + " ")]
