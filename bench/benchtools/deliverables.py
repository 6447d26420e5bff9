"""The table of deliverables, read from deliverables.table at the top of the source tree, the
one place their facts are written: name -> {key: value}, in the table's order.

The table is checked against the grammar its header writes, as every reader of it does: a line
that breaks it is named with its number, "<table>:<line>: <why>" on stderr, and the tool that
imports this module ends with status 2. As a command it checks a table:

    bench/deliverables.py [TABLE]      (python3 -m benchtools deliverables [TABLE])
"""

import collections
import fnmatch
import re
import sys

from . import tree

PATH = tree.path("deliverables.table")
# The runner's kit as a board gets it, beside the deliverables: bench/record, the parts it sources
# and what it reads (n's and k's limits, this table and the sh readers of both), each name in the
# kit -> its source.
KIT = {"record": tree.path("bench", "record"),
       **{name: tree.path("bench", name) for name in ("record-machine.sh", "record-json.sh", "record-runs.sh",
                                                      "record-throughput.sh", "record-energy.sh")},
       "limits": tree.path("bench", "limits"), "deliverables.table": PATH,
       "deliverables.sh": tree.path("tools", "deliverables.sh"), "limits.sh": tree.path("tools", "limits.sh")}
LINE = re.compile(r"([a-z0-9_]+) ([a-z][a-z0-9_.]*)(?: (.*))?")


class Malformed(Exception):
    """A line of the table that breaks its grammar: "<table>:<line>: <why>"."""


def read(path):
    """The table at path: name -> {key: value}, in its order. Raises Malformed, or OSError."""
    table = collections.OrderedDict()
    seen = {}
    with open(path, "rb") as source:
        lines = source.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for number, raw in enumerate(lines, 1):
        def bad(why):
            raise Malformed("%s:%d: %s" % (path, number, why))
        if b"\r" in raw:
            bad("a carriage return (the table has Unix line ends)")
        line = raw.decode("utf-8", errors="replace")
        if not line or line.startswith("#"):
            continue
        match = LINE.fullmatch(line)
        if not match:
            bad('not "name key value" (name [a-z0-9_]+, key [a-z][a-z0-9_.]*, one space after each)')
        name, key, value = match.groups()
        if (name, key) in seen:
            bad("a second %s for %s, first on line %d" % (key, name, seen[name, key]))
        seen[name, key] = number
        table.setdefault(name, {})[key] = value or ""
    return table


def _read_or_exit(path):
    try:
        return read(path)
    except (Malformed, OSError) as error:
        print(error if isinstance(error, Malformed) else "%s: %s" % (path, error.strerror), file=sys.stderr)
        raise SystemExit(2) from None


TABLE = _read_or_exit(PATH)
NAMES = list(TABLE)


def fact(name, key, default=None):
    """One fact of a deliverable; default where the table has no such line."""
    return TABLE[name].get(key, default)


def words(name, key):
    """A fact that is a list of words (machines, qemu, divide, ...)."""
    return TABLE[name].get(key, "").split()


def for_machine(machine):
    """The deliverable a machine takes, by its uname -m; None for an unknown machine."""
    for name in NAMES:
        if any(fnmatch.fnmatchcase(machine, pattern) for pattern in words(name, "machines")):
            return name
    return None


def attributes(name, key):
    """Build attributes written "Tag=value; Tag=value" -> {Tag: value}."""
    pairs = [item.split("=", 1) for item in fact(name, key, "").split(";") if item.strip()]
    return {tag.strip(): value.strip() for tag, value in pairs}


def run():
    """The command: checks the table sys.argv names (default: the tree's)."""
    if len(sys.argv) > 2 or sys.argv[1:] in (["-h"], ["--help"]):
        print("usage: deliverables.py [TABLE]  checks a table of deliverables (default: %s)" % PATH,
              file=sys.stdout if len(sys.argv) == 2 else sys.stderr)
        raise SystemExit(0 if len(sys.argv) == 2 else 2)
    _read_or_exit(sys.argv[1] if len(sys.argv) > 1 else PATH)
