"""The table of deliverables, read from deliverables.table at the top of the source tree, the
one place their facts are written: name -> {key: value}, in the table's order."""

import collections
import fnmatch
import os

PATH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "deliverables.table")


def _read():
    table = collections.OrderedDict()
    with open(PATH, encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 2)
            facts = table.setdefault(fields[0], {})
            facts[fields[1]] = fields[2] if len(fields) > 2 else ""
    return table


TABLE = _read()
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
