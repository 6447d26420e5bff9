"""Checks run records (bench/record) and reports them side by side.

Every record is untrusted input. Each is validated: its schema version (benchmark-record/3, /2
read with its board's verdicts, or /1 read as one measurement) and the type of every field it uses, that its figures are plausible
(every time 0 or from a microsecond to a year, no run's wall time less than its processor time, no
throughput round shorter than a copy of it ran or a copy outside its round, a load average within
the tasks Linux can run, no more steal ticks than the time they were counted over holds), its
count against the number of
primes up to n computed here, and optionally its deliverable's sha256 against the digest a
release's SHA256SUMS lists for that deliverable (the one inside the release's bundle: a file
that lists no deliverable is refused; a figure from an unknown build is marked, not dropped),
and against a release's BUILDINFO.json, which holds the counts of each deliverable's divisions
the release made, each checked again here against T(n) for its n (such a build is marked "work
proven at n = N"). A record that fails is named with the reason and skipped; the same
record given twice is reported once. Nothing in a record is ever executed, and its texts are
escaped wherever they are written.

One row per machine and core type (a record's measurement), the machine named by its label or
else its host name (with its host name where two machines share a label), the core decoded
from its raw identity (two core types of one machine never share a name), its top clock and
the lowest to highest clock seen during its runs, the median, a distribution-free 95 % interval
of the median, ns per divisibility test and flags (throttled, stolen time,
wall/processor ratio, emulated, busy). Per n, a Markdown table ranked fastest first, emulated
rows in a table of their own; report.csv with every run; report.png (gnuplot) of ns per test;
report.html, the same rows as one self-contained page to pass on (export.page): sorted,
filtered and compared against any row in the browser, each row's evidence a click away.
Records with throughput rounds (record -a) add a table per n of tests per second of every CPU at
once, each core type and one CPU a core, with the scaling and the SMT gain
(analyse.throughput), throughput.csv with every round, those rows in report.json under
"throughput", and timeline.png of the clock and temperature over the rounds.

With --baseline, each machine and core type of the records that the baseline's records also
have (a machine by its label and host name, a core type by its name without its clock) is
compared with the latest baseline record of it that it can be compared with: the change of its
run times with a distribution-free 95 % interval, and a verdict (analyse.change.verdict()):
"no change" (the interval holds 1, or lies within the noise floor of bench/limits), "slower" or
"faster" (it lies wholly beyond the floor), "may be slower" or "may be faster" (beyond 1 but
reaching into the floor), or "not compared" with what differs (the deliverable, n, emulated, the
core's identity, too few runs, a run of 0 s; a new build of the deliverable is compared, and
named). With --history, the records of a folder (one machine's, or several, recorded over time)
are shown per machine and core type in date order, each against the last record before it that
it can be compared with. report.json holds them ("changes", "history", each only when asked
for; docs/record-schema.md).

--fail-if-slower PCT makes the report a gate: it fails with status 4 where a change is slower by
more than PCT % with its whole 95 % interval beyond that, and with status 5 where a machine and
core type of the baseline has no row it was compared with (not in these records, or not
compared: another n, deliverable, too few runs, ...). A change whose interval reaches beyond PCT
but starts within it is named on stderr without failing; the gate's last line on stderr says
what it found. PCT is from the noise floor (noise_floor_percent in bench/limits) to 1000: a PCT
below the floor is refused with status 2, since a smaller change is not told from noise and a
gate on it would fail on noise alone.

    bench/report [--sums SHA256SUMS] [--buildinfo BUILDINFO.json] [--out report-out]
                 [--baseline RECORD.json... [--fail-if-slower PCT]] [--history FOLDER]
                 [--summary | --markdown] [RECORD.json...]

On a terminal it prints the files written, then a summary (export.terminal): per machine and core
type the median with its 95 % interval and ns per test, the all-core rate and scaling, how many
times as fast the fastest of each table is as each other row, and each verdict against the
baseline; report.md with its legend is in its file. Where standard output is not a terminal it
prints report.md and then the files, as it always has, for scripts that read it; --summary and
--markdown choose either anywhere.

Put the records after --baseline's, or after "--": bench/report new/*.json --baseline old/*.json.

Exit status: 0 when every record was reported, 3 when some were skipped (the rest is
reported), 4 when --fail-if-slower found a change slower by more than PCT % (whole interval
beyond it), 5 when it found a machine and core type of the baseline compared with nothing (4
where both), 1 when none was valid, 2 for bad options or an output folder that cannot be
written or that holds, under a name the report writes, something benchmark's tools did not write
there (export.publish: nothing is replaced); 130 when interrupted.
"""

import argparse
import os
import signal
import sys
import tempfile

from . import cli, deliverables, model, rules
from .analyse import change, judge, results
from .export import charts, data, markdown, page, publish, terminal
from .read import records
from .read.records import Invalid

# What the report may write in --out: each is replaced only where it is the tools' own.
OUTPUTS = ("report.md", "report.csv", "report.html", "report.json", "report.png", "throughput.csv", "timeline.png")


def check_out(parser, out):
    """Refuses an --out that is not a folder that can be written, or that holds under a name of
    OUTPUTS what the tools did not write, before any work."""
    if os.path.lexists(out) and not os.path.isdir(out):
        parser.error("--out %s is not a folder" % rules.shown(out))
    if os.path.isdir(out):
        try:
            tempfile.TemporaryFile(dir=out).close()
            publish.check(out, OUTPUTS)
        except OSError as error:
            parser.error("--out %s cannot be written: %s" % (rules.shown(out), error.strerror or error))


def listed(parser, folder):
    """The records (*.json) of a --history folder, by name."""
    try:
        names = sorted(name for name in os.listdir(folder) if name.endswith(".json"))
    except OSError as error:
        parser.error("--history %s cannot be read: %s" % (rules.shown(folder), error.strerror or error))
    if not names:
        parser.error("--history %s holds no record (*.json)" % rules.shown(folder))
    return [os.path.join(folder, name) for name in names]


def load_all(paths, sums, proofs, where="", dated=False):
    """(rows, how many records were skipped) of the records at paths, each named with the reason
    it was skipped; dated: a record must say when it was made (recorded_at)."""
    rows, seen, skipped = [], {}, 0
    for path in paths:
        try:
            loaded = judge.load(path, sums, proofs, seen)
            if dated and loaded and not change.DATE.fullmatch(loaded[0]["recorded_at"] or ""):
                raise Invalid("recorded_at is not a UTC time as YYYY-MM-DDTHH:MM:SSZ: it cannot be placed in time")
            rows += loaded
        except Invalid as error:
            print("skipped %s%s: %s" % (where, rules.shown(path), rules.line(str(error))), file=sys.stderr)
            skipped += 1
    return rows, skipped


def main():
    parser = argparse.ArgumentParser(prog="report", description=__doc__.splitlines()[0])
    parser.add_argument("records", nargs="*", metavar="RECORD.json")
    parser.add_argument("--sums", help="a release's SHA256SUMS, the one in its bundle, which lists the "
                        "deliverables: a deliverable whose digest is not the one listed for its name is marked "
                        "'unknown build'")
    parser.add_argument("--buildinfo", metavar="BUILDINFO.json",
                        help="a release's BUILDINFO.json: a deliverable whose name and digest it lists, with a proof "
                        "of work that checks, is marked 'work proven at n = N'; a count that is not the specified "
                        "work at its n is refused")
    parser.add_argument("--out", default="report-out", help="folder for report.md, report.csv, report.html, "
                        "report.json and report.png")
    parser.add_argument("--baseline", nargs="+", metavar="RECORD.json",
                        help="records to compare the records with, per machine and core type")
    parser.add_argument("--fail-if-slower", metavar="PCT", type=percent_at_floor,
                        help="exit with status 4 when a change from the baseline is slower by more than PCT %% "
                        "with its whole 95 %% interval beyond it, with status 5 when a machine and core type of the "
                        "baseline was not compared; PCT from the " + str(change.NOISE_FLOOR_PERCENT) + " %% noise "
                        "floor (bench/limits) to 1000: a smaller change is not told from noise, so a smaller PCT "
                        "is refused")
    cli.summary_options(parser, "median and interval per machine and core type, how many times as fast", "report.md")
    parser.add_argument("--history", metavar="FOLDER", help="a folder of records made over time: each machine and "
                        "core type in date order, each against the last comparable one before; the records "
                        "reported when none are given")
    options = parser.parse_args()
    if not options.records and not options.history:
        parser.error("the following arguments are required: RECORD.json (or --history FOLDER)%s" % (
            "; put them after --baseline's records, or after \"--\"" if options.baseline else ""))
    if options.fail_if_slower is not None and not options.baseline:
        parser.error("--fail-if-slower needs --baseline")
    history_paths = listed(parser, options.history) if options.history else []
    check_out(parser, options.out)
    sums = None
    if options.sums:
        try:
            sums = records.read_sums(options.sums)
        except Invalid as error:
            parser.error("--sums %s: %s" % (rules.shown(options.sums), error))
        if not sums:
            parser.error("--sums %s lists no digests" % rules.shown(options.sums))
        if not set(sums) & {"benchmark-" + name for name in deliverables.NAMES}:
            parser.error("--sums %s lists no deliverable (it lists %s): give the SHA256SUMS inside the release's "
                         "bundle, beside BUILDINFO.json, not the one beside the bundle and the packages" % (
                             rules.shown(options.sums), rules.line(", ".join(sorted(sums)[:3]) + (", ..." if len(sums) > 3 else ""))))
    proofs = None
    if options.buildinfo:
        try:
            proofs = records.read_buildinfo(options.buildinfo)
        except Invalid as error:
            parser.error("--buildinfo %s: %s" % (rules.shown(options.buildinfo), error))

    rows, skipped = load_all(options.records, sums, proofs)
    base_rows, skipped_base = load_all(options.baseline or [], sums, proofs, "in the baseline ")
    history_rows, skipped_history = load_all(history_paths, sums, proofs, dated=True)
    skipped += skipped_base + skipped_history
    rows = rows if options.records else history_rows
    if not rows:
        print("report: no valid record", file=sys.stderr)
        return 1
    if options.baseline and not base_rows:
        print("report: no valid record in the baseline", file=sys.stderr)
        return 1
    # read and judged (judge.load), the results analysed once, then each format written from them
    analysed = results.analyse(model.build(rows, base_rows if options.baseline else None,
                                           history_rows if options.history else None))
    comparison = analysed.comparison
    try:
        os.makedirs(options.out, exist_ok=True)
        report = markdown.report(analysed)
        names = publish.publish(options.out, [("report.md", lambda output: output.write(report)),
                                              ("report.csv", lambda output: data.write_csv(analysed, output)),
                                              ("report.html", lambda output: output.write(page.render(analysed))),
                                              # written every run, so that no earlier run's changes outlive it
                                              ("report.json", lambda output: data.write_json(analysed, output))],
                                ("report.png", lambda folder: charts.chart(analysed, folder)), hidden=".report-",
                                charts=[("throughput.csv", lambda folder: data.with_throughput(
                                    analysed, folder, "throughput.csv", data.throughput_csv)),
                                        ("timeline.png", lambda folder: charts.timeline(analysed, folder))])
    except OSError as error:
        print("report: cannot write to %s: %s" % (rules.shown(options.out), error.strerror or error), file=sys.stderr)
        return 2
    cli.print_result(report, names, options.out, terminal.report(analysed), options.summary)
    if options.fail_if_slower is not None:
        status = gate(comparison, options.fail_if_slower)
        if status:
            return status
    return 3 if skipped else 0


def percent_at_floor(text):
    """--fail-if-slower's PCT: an integer from the noise floor to 1000; one below the floor is
    refused with why."""
    floor = change.NOISE_FLOOR_PERCENT
    percent = cli.integer_in("--fail-if-slower", 0, 1000)(text)
    if percent < floor:
        raise argparse.ArgumentTypeError(
            "%d is below the %d %% noise floor (noise_floor_percent in bench/limits): a smaller change is not told "
            "from noise, so a gate on it would fail on noise alone; give %d to 1000" % (percent, floor, floor))
    return percent


def gate(comparison, percent):
    """--fail-if-slower PCT: each change beyond it, each that may be, and each machine and core
    type of the baseline compared with nothing, a line each on stderr, and a last line saying what
    the gate found; its status (4, 5), or None where it passed."""
    found = change.gate(comparison, percent)
    beyond = found.percent
    name = lambda entry: "%s, %s" % (rules.line(entry["machine"]), rules.line(entry["core"]))  # noqa: E731
    span = lambda entry: "%.1f to %.1f %%" % ((entry["low"] - 1) * 100, (entry["high"] - 1) * 100)  # noqa: E731
    for entry in found.beyond:
        print("report: %s is %.1f %% slower (95 %% interval %s), more than %d %%" % (
            name(entry), (entry["ratio"] - 1) * 100, span(entry), beyond), file=sys.stderr)
    for machine, core, why in found.uncovered:
        print("report: the baseline's %s, %s was not compared: %s" % (
            rules.line(machine), rules.line(core), rules.line(why)), file=sys.stderr)
    for entry in found.unsure:
        print("report: note: %s may be slower by more than %d %%: its 95 %% interval, %s, starts within it (more "
              "runs would tell)" % (name(entry), beyond, span(entry)), file=sys.stderr)
    said = "--fail-if-slower %d" % percent
    if found.beyond:
        print("report: %s failed: %d of %d changes slower by more than %d %%" % (
            said, len(found.beyond), len(comparison.changes), beyond), file=sys.stderr)
        return 4
    if found.uncovered:
        print("report: %s failed: %d of the baseline's %d machine and core types not compared" % (
            said, len(found.uncovered), comparison.places), file=sys.stderr)
        return 5
    print("report: %s passed: the baseline's %d machine and core types compared, none slower by more than %d %%" % (
        said, comparison.places, beyond), file=sys.stderr)
    return None


def run():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader that stops early ends the report quietly
    cli.run("report", main)
