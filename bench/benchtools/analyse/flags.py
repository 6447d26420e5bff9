"""The flags a row of a report carries, what each means, and which a row has, and the words the
report's columns go by: one definition that the Markdown table, its legend, the HTML page and
the terminal's summary all read."""

from ..limits import CLOCK_BELOW_PERCENT, CLOCK_DRIFT_PERCENT, NOISE_FLOOR_PERCENT
from ..read.records import UNKNOWN_BUILD
from .clock import BELOW, DRIFTED
from .verdicts import BUSY_LOAD_PER_CPU, BUSY_SPREAD_PERCENT, STEAL_SHARE

SHARED_RATIO = 1.05  # wall / processor seconds above this: something else ran on the CPU
# A throughput row's flag where other work spoiled its scaling by wall time (analyse.results).
SPOILED = "shared: scaling by wall time spoiled, by CPU time is the chip's"

# (term, meaning), in the order the legend gives them.
MEANINGS = (
    ("throttled", "the clock was lowered during the runs (what showed it is in the notes and report.csv)"),
    ("steal", "time the hypervisor gave this CPU to others, in %% of the wall time, flagged above %d %%"
              % round(100 * STEAL_SHARE)),
    ("wall/CPU", "wall seconds over processor seconds, above %.2f another process or the hypervisor shared the "
                 "CPU" % SHARED_RATIO),
    ("emulated", "run under an emulator, which is what it measures"),
    ("busy", "a load above %.2f per CPU before the runs, or runs spread more than %d %%"
             % (BUSY_LOAD_PER_CPU, BUSY_SPREAD_PERCENT)),
    ("too short to time", "a median of 0, not ranked"),
    (DRIFTED, "the clock probe's clock just before the first run and just after the last differ by more than %d %% "
              "of their mean (its cycles per test take the mean)" % CLOCK_DRIFT_PERCENT),
    (BELOW, "the measured clock lies more than %d %% below cpufreq's top clock: cpufreq claims more than the core "
            "ran at" % CLOCK_BELOW_PERCENT),
    (SPOILED, "of a throughput row: other work shared the CPUs with the copies (wall/CPU above %.2f), and the "
              "scaling by the copies' own processor times lies beyond the scaling by wall time by more than the "
              "%d %% noise floor: the first is the chip's" % (SHARED_RATIO, NOISE_FLOOR_PERCENT)),
    ("unknown build", "the digest is not the one SHA256SUMS lists"),
    ("work proven at n = N", "the release's BUILDINFO.json records this digest's findPrimes counted doing exactly "
                             "the specified divisions at n = N, checked here"),
)
MEANING = dict(MEANINGS)
# The flags a report's Flags column shows: the others have a column of their own (steal, wall/CPU)
# or are shown with the deliverable (its build's marks).
IN_FLAGS_COLUMN = ("throttled", "emulated", "busy", "too short to time", DRIFTED, BELOW)

# What report.md and the page call each figure, in their headings and cells alike.
WORDS = {
    "row": "Row", "rank": "Rank", "machine": "Machine", "core": "Core", "top": "Top clock", "seen": "Clock seen",
    "deliverable": "Deliverable", "median": "Median (s)", "interval": "95 % interval (s)", "min": "Min (s)",
    "max": "Max (s)", "ns": "ns per test", "clock": "Clock measured", "cycles": "Cycles per test (95 %)", "steal": "Steal", "ratio": "Wall/CPU", "flags": "Flags",
    "shared": "shared",
    # the changes from a baseline and the history
    "changes": "Change from the baseline", "history": "History", "baseline median": "Baseline median (s)",
    "change": "Change", "change interval": "95 % interval", "verdict": "Verdict", "why": "Why", "date": "Date",
    "against": "Against",
    # the throughput rows
    "cpus": "CPUs", "copies": "Copies", "rounds": "Rounds", "rate": "Median (M tests/s)",
    "rate interval": "95 % interval", "single-core sum": "Single-core sum", "scaling": "Scaling by wall time",
    "cpu scaling": "Scaling by CPU time", "smt": "SMT gain",
    # the energy per run
    "energy": "Energy per run", "joules": "J per run", "above idle": "J above idle", "idle": "Idle power (W)",
    "per joule": "M tests per J", "energy why": "Why none",
}


THROUGHPUT_LEGEND = (
    "Throughput: a copy pinned to each CPU of the group, all started together, k rounds; divisibility tests per "
    "second of the whole group (copies x T(n) over the round's wall time), in millions: the median and its 95 %% "
    "interval over the rounds. Scaling by wall time: that median over the sum of each CPU's own single-core rate "
    "(its core type's measurement above). Scaling by CPU time: the same from the copies' own processor seconds "
    "(each round's sum over its copies of T(n) over the copy's processor time), which other work on the CPUs does "
    "not lower; where a row is shared and that figure lies beyond the wall-time one by more than the %d %% noise "
    "floor, *%s* says which figure sharing spoiled. SMT gain: every hardware thread over one CPU a core. Flags: "
    "*throttled in r of k rounds*: the clock fell or a throttle counter rose during a round, judged as for a "
    "single core (reasons in the notes); *steal*: the most of a round's CPU time the hypervisor gave to others, "
    "above %d %%. Wall/CPU: the median of the rounds' wall seconds over their slowest copy's processor seconds; "
    "above %.2f other work shared the CPUs with the copies (a low scaling by wall time is then not the chip's)."
    % (NOISE_FLOOR_PERCENT, SPOILED, round(100 * STEAL_SHARE), SHARED_RATIO))


def shared(row):
    """Whether the wall time says another process or the hypervisor shared the CPU."""
    return row["ratio"] is not None and row["ratio"] > SHARED_RATIO


def stolen(row):
    """Whether the hypervisor took more of the CPU than the few ticks of noise (STEAL_SHARE)."""
    return row["steal"] is not None and row["steal"] > STEAL_SHARE


def wall_cpu(ratio, shared):
    """The Wall/CPU cell of a row or a throughput row: "1.33 (shared)" where it was shared."""
    return "-" if ratio is None else "%.2f%s" % (ratio, " (%s)" % WORDS["shared"] if shared else "")


def deliverable_marks(row):
    """What a report says of a row's deliverable: an unknown build, the n its work was proven at."""
    marks = [UNKNOWN_BUILD] if row["build"] == UNKNOWN_BUILD else []
    return marks + (["work proven at n = %s" % row["proven"]] if row["proven"] else [])


def marks(row):
    """Every flag the row has, as (term of MEANINGS, text shown), in the legend's order."""
    shown = []
    if row["throttled"]:
        shown.append(("throttled", "throttled"))
    if stolen(row):
        shown.append(("steal", "steal %.1f%%" % (row["steal"] * 100)))
    if shared(row):
        shown.append(("wall/CPU", "shared (wall/CPU %.2f)" % row["ratio"]))
    if row["emulated"]:
        shown.append(("emulated", "emulated"))
    if row["busy"]:
        shown.append(("busy", "busy: %s" % ", ".join(row["busy"])))
    if row["median"] <= 0:
        shown.append(("too short to time", "too short to time"))
    for text in row["clock_flags"]:
        shown.append((DRIFTED if text.startswith(DRIFTED) else BELOW, text))
    for mark in deliverable_marks(row):
        shown.append((mark if mark == UNKNOWN_BUILD else "work proven at n = N", mark))
    return shown
