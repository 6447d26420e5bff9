"""Makes the board kit: the runner and what it reads, with the deliverables, in one tar file
that a board unpacks with any tar, busybox's too (POSIX ustar).

    bench/kit [-d FOLDER] [-o FILE] [DELIVERABLE ...]      (python3 -m benchtools kit ...)
    bench/kit --list

The kit's own files are FILES below. Without DELIVERABLEs it takes every deliverable in the deliverables folder (default
build/deliverables, which ./setup fills), so that each board picks its own; a DELIVERABLE is a
name of deliverables.table (aarch64) or its executable's (benchmark-aarch64). The file (default
kit.tar) is the same bytes for the same files: members in the kit's order, then the
deliverables' in the table's, owned by root (uid and gid 0, no names), dated SOURCE_DATE_EPOCH
(else 0), the runner, the capture and the deliverables 0755, the rest 0644. It is written beside the other
files the tools publish there and moved into place whole, replacing only a kit they wrote
(export/publish.py); Ctrl-C leaves nothing. --list prints the kit's files, one a line, as they
lie in the tar (the deliverables after them, each with its clock probe clock_probe-<name> where
the folder has it beside the deliverable). Exit status: 0; 1 where the output is a file the
tools did not write or cannot be written; 2 for bad options, a folder or deliverable that is not
there; 130 when interrupted.

The fleet's controller packs each host's kit with the same function (pack), its one deliverable
in it."""

import argparse
import os
import re
import sys
import tarfile

from . import cli, deliverables, rules, tree
from .export import publish

# The kit's files, each name in the kit -> its source, in the kit's order: the runner and what it
# reads (deliverables.KIT, as the runner's tests copy it), then bench/capture, which dumps what the
# runner reads of a board for its tests (tests/record/machines/).
FILES = dict(deliverables.KIT, capture=tree.path("bench", "capture"))
DEFAULT_FOLDER = tree.path("build", "deliverables")
DEFAULT_OUT = "kit.tar"
PREFIX, PROBE_PREFIX = "benchmark-", "clock_probe-"
# The kit's files that are run: the runner and the capture, and each deliverable.
RUNNABLE = {"record", "capture"}
# A member's name, as a board's sh takes it apart (the fleet's lock removes what its kit held by
# the names tar -t lists, a line each): letters, digits, dot, dash and underscore, never a dot first.
MEMBER = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9._-]*")


class BadInput(Exception):
    pass


def probe_of(path):
    """The clock probe beside deliverable path (clock_probe-<name> beside benchmark-<name>, as
    ./setup builds them), or None: the runner runs it beside the deliverable."""
    folder, name = os.path.split(path)
    if not name.startswith(PREFIX):
        return None
    probe = os.path.join(folder, PROBE_PREFIX + name[len(PREFIX):])
    return probe if os.path.isfile(probe) else None


def members(executables):
    """(name in the kit, source, mode) of each file: the kit's own, then each executable and the
    clock probe beside it, where there is one."""
    listed = [(name, source, 0o755 if name in RUNNABLE else 0o644) for name, source in FILES.items()]
    for path in executables:
        listed += [(os.path.basename(each), each, 0o755) for each in (path, probe_of(path)) if each]
    for name, _, _ in listed:
        if not MEMBER.fullmatch(name):
            raise BadInput("%s is not a name a kit may hold" % rules.shown(name))
    return listed


def mtime():
    """The members' date: SOURCE_DATE_EPOCH where it is set (as the release's), else 0."""
    epoch = rules.integer(os.environ.get("SOURCE_DATE_EPOCH", "0"), 0, 2 ** 33 - 1)  # ustar dates end in 2242
    if epoch is None:
        raise BadInput("SOURCE_DATE_EPOCH must be a whole number of seconds from 0 to %d, not %s"
                       % (2 ** 33 - 1, rules.shown(os.environ["SOURCE_DATE_EPOCH"][:40])))
    return epoch


def write(target, executables):
    """Writes the kit with executables (paths) in it to the file target."""
    listed, date = members(executables), mtime()
    with tarfile.open(target, "w", format=tarfile.USTAR_FORMAT) as packed:
        for name, source, mode in listed:
            with open(source, "rb") as data:
                member = tarfile.TarInfo(name)
                member.size = os.fstat(data.fileno()).st_size
                member.mode, member.mtime = mode, date
                member.uid = member.gid = 0
                member.uname = member.gname = ""
                packed.addfile(member, data)


def pack(path, executables):
    """The kit with executables in it, published at path: moved into place whole, beside the
    tools' other files in its folder; a file there that the tools did not write is left as it is
    (publish.NotOurs). Two processes may pack the same one at once (two hosts of one machine)."""
    members(executables)  # a name refused before anything is written
    name = os.path.basename(path)

    def packed(folder):
        write(os.path.join(folder, name), executables)
        return True

    publish.publish(os.path.dirname(path) or ".", [], hidden=".kit.", charts=[(name, packed)])


def chosen(folder, names):
    """The executables of the deliverables named (all in folder where none is), in the table's
    order; BadInput where the folder or a deliverable is not there."""
    if not os.path.isdir(folder):
        raise BadInput("no deliverables folder %s (./setup builds it; -d names another)" % rules.shown(folder))
    wanted = []
    for given in names:
        name = given[len("benchmark-"):] if given.startswith("benchmark-") else given
        if name not in deliverables.NAMES:
            raise BadInput("%s is not a deliverable: one of %s" % (rules.shown(given), ", ".join(deliverables.NAMES)))
        wanted.append(name)
    found = [name for name in deliverables.NAMES
             if (name in wanted or not names) and os.path.isfile(os.path.join(folder, "benchmark-" + name))]
    missing = [name for name in deliverables.NAMES if name in wanted and name not in found]
    if missing:
        raise BadInput("no %s in the deliverables folder %s (./setup builds them)"
                       % (", ".join("benchmark-" + name for name in missing), rules.shown(folder)))
    if not found:
        raise BadInput("no deliverable in the deliverables folder %s (./setup builds them)" % rules.shown(folder))
    return [os.path.join(folder, "benchmark-" + name) for name in found]


def main():
    parser = argparse.ArgumentParser(prog="kit", description=__doc__.split("\n\n")[0].replace("\n", " "))
    parser.add_argument("deliverables", nargs="*", metavar="DELIVERABLE",
                        help="a deliverable to put in the kit (default: every one in the folder)")
    parser.add_argument("-d", "--deliverables-folder", dest="folder", default=DEFAULT_FOLDER,
                        help="where the deliverables are (default: build/deliverables of this tree)")
    parser.add_argument("-o", "--out", default=DEFAULT_OUT, help="the kit's file (default: %s)" % DEFAULT_OUT)
    parser.add_argument("--list", action="store_true", help="print the kit's files, one a line, and exit")
    options = parser.parse_args()
    if options.list:
        print("".join(name + "\n" for name, _, _ in members([])) + "benchmark-DELIVERABLE\nclock_probe-DELIVERABLE")
        return 0
    out = options.out
    folder = os.path.dirname(out) or "."
    try:
        if not os.path.basename(out) or os.path.isdir(out):
            raise BadInput("-o %s is a folder: name the kit's file" % rules.shown(out))
        if not os.path.isdir(folder):
            raise BadInput("no folder %s for the kit" % rules.shown(folder))
        executables = chosen(options.folder, options.deliverables)
        pack(out, executables)
    except BadInput as problem:
        print("kit: %s" % problem, file=sys.stderr)
        return 2
    except OSError as problem:  # publish.NotOurs shows each name on one line already
        print("kit: %s" % (problem if isinstance(problem, publish.NotOurs) else "cannot write %s: %s" % (
            rules.shown(out), problem.strerror or rules.shown(problem))), file=sys.stderr)
        return 1
    print(rules.shown(out))
    return 0


def run():
    cli.run("kit", main)
