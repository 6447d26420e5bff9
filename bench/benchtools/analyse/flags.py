"""The flags a row of a report carries, what each means, and which a row has: one definition
that the Markdown table, its legend and the HTML page all read."""

from ..read.records import UNKNOWN_BUILD
from .verdicts import BUSY_LOAD_PER_CPU, BUSY_SPREAD_PERCENT

SHARED_RATIO = 1.05  # wall / processor seconds above this: something else ran on the CPU

# (term, meaning), in the order the legend gives them.
MEANINGS = (
    ("throttled", "the clock was lowered during the runs (what showed it is in the notes and report.csv)"),
    ("steal", "time the hypervisor gave this CPU to others, in % of the wall time"),
    ("wall/CPU", "wall seconds over processor seconds, above %.2f another process or the hypervisor shared the "
                 "CPU" % SHARED_RATIO),
    ("emulated", "run under an emulator, which is what it measures"),
    ("busy", "a load above %.2f per CPU before the runs, or runs spread more than %d %%"
             % (BUSY_LOAD_PER_CPU, BUSY_SPREAD_PERCENT)),
    ("too short to time", "a median of 0, not ranked"),
    ("unknown build", "the digest is not the one SHA256SUMS lists"),
    ("work proven at n = N", "the release's BUILDINFO.json records this digest's findPrimes counted doing exactly "
                             "the specified divisions at n = N, checked here"),
)
MEANING = dict(MEANINGS)
# The flags a report's Flags column shows: the others have a column of their own (steal, wall/CPU)
# or are shown with the deliverable (its build's marks).
IN_FLAGS_COLUMN = ("throttled", "emulated", "busy", "too short to time")


def shared(row):
    """Whether the wall time says another process or the hypervisor shared the CPU."""
    return row["ratio"] is not None and row["ratio"] > SHARED_RATIO


def deliverable_marks(row):
    """What a report says of a row's deliverable: an unknown build, the n its work was proven at."""
    marks = [UNKNOWN_BUILD] if row["build"] == UNKNOWN_BUILD else []
    return marks + (["work proven at n = %s" % row["proven"]] if row["proven"] else [])


def marks(row):
    """Every flag the row has, as (term of MEANINGS, text shown), in the legend's order."""
    shown = []
    if row["throttled"]:
        shown.append(("throttled", "throttled"))
    if row["steal"]:
        shown.append(("steal", "steal %.1f%%" % (row["steal"] * 100)))
    if shared(row):
        shown.append(("wall/CPU", "shared (wall/CPU %.2f)" % row["ratio"]))
    if row["emulated"]:
        shown.append(("emulated", "emulated"))
    if row["busy"]:
        shown.append(("busy", "busy: %s" % ", ".join(row["busy"])))
    if row["median"] <= 0:
        shown.append(("too short to time", "too short to time"))
    for mark in deliverable_marks(row):
        shown.append((mark if mark == UNKNOWN_BUILD else "work proven at n = N", mark))
    return shown
