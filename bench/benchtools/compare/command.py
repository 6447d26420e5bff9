"""Compares compilers and flags side by side on this machine.

Builds the benchmark (current edition, statically linked like the deliverable) with every
compiler and flag set and counts each build's divisions under qemu-user (bench/work_count.py)
before any time of it is used: exactly at the n it times where that qemu loads the counting
plugin, else at small n (the table says how each build was counted, and the report why it fell
back). A build whose kernel does other work than specified, or whose work cannot be counted, is
shown and marked but never ranked; when no build can be ranked, nothing is reported and the
exit status is 1. The emulator is, by default, qemu-user for this
machine's own architecture with its CPU model "max" where it has one. Then runs all builds
round-robin k times at the same n, pinned to one CPU with taskset, so that drift hits all
alike. A build is reported only if every run of it printed the number of primes up to n, as
computed here independently of the benchmark.

Writes compare.md (the table, headed by the machine: CPU model, governor, kernel, the pinning
and the load before and after the runs; each build's median, its distribution-free 95 %
interval, min, max, spread, and ratio to the fastest with its interval, ranked as bench/report
ranks: by intervals, ties "=N", builds that cannot be told apart named), compare.csv (every
run), compare.json (per build, with hyperfine's field names: command, times, mean, stddev,
median, min, max), records/ (each ranked build's runs as a run record, which bench/report
reads) and, with gnuplot, compare.png (the ranked builds' medians with their min-max range).
They appear together when all are complete, replacing an earlier run's and nothing else:
a file or folder under one of their names that benchmark's tools did not write (export.publish)
is named and the exit status is 2, before anything is built; builds stay in OUT/builds, each
only once complete, replacing an earlier run's build of that name alike. A build has --build-timeout seconds (default 600), else it
is skipped. On a terminal, a status line shows the step running of all, the time elapsed and
about how long is left. What it needs and does not find (clang++, qemu-user, gnuplot) it names
first, with how to get them. Ctrl-C exits 130, SIGTERM 143, their compiler or emulator ended and
nothing half done left.

On a terminal it prints the files written and then a summary: each build's median with its
interval and ns per test, and how many times as fast the fastest is as each other ranked build;
elsewhere compare.md and the files, as always (--summary and --markdown choose).

    bench/compare [-n N] [-k K] [--compiler g++ --compiler clang++ ...]
                  [--flags=-O2 --flags='-O3 -march=native' ...] [--out compare-out]
                  [--counter 'qemu-x86_64 -cpu max'] [--summary | --markdown]
    (python3 -m benchtools compare ...)
"""

import argparse
import collections
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys

from .. import cli, rules, tree
from ..analyse import clock, stats
from ..export import bar_chart, formats, publish, terminal
from ..limits import COMPARE_K_DEFAULT, COMPARE_N_DEFAULT, N_MIN, N_MAX, N_DEFAULT, K_MIN, K_MAX
from ..progress import Progress
from ..proof import work_count
from ..proof.trial_division import divisibility_tests
from . import machine, summaries, tables, written

# The program's sources, named as the builds' recorded commands have always named them.
SOURCE = os.path.join(tree.BENCH, "..", "src")

# The program's sources and how the build compiles them for the current edition: the C++
# standard of CMakeLists.txt and the edition macro of src/CMakeLists.txt. The suite checks these
# against the CMake files, so that a new source or a changed standard cannot pass unnoticed here.
SOURCES = ("benchmark.cpp", "primes.cpp", "parse_int.cpp")
STANDARD = "-std=c++17"
CURRENT_EDITION = "-DBENCHMARK_CLASSIC_EDITION=0"
DEFAULT_COMPILERS = ["g++", "clang++"]
DEFAULT_FLAG_SETS = ["-O0", "-O2", "-O2 -funroll-loops", "-O3", "-O3 -march=native"]
CHART = "compare.png"
RECORDS = "records"  # a record (benchmark-record/2) per ranked build, which bench/report reads
# What compare writes in --out, beside builds/: each is replaced only where it is the tools' own.
OUTPUTS = ("compare.md", "compare.csv", "compare.json", CHART, RECORDS)
BUILD_TIMEOUT = 600  # seconds: a compiler that hangs is not waited for forever
INSTALL = "tools/install-deps compare"  # installs what compare uses

Build = collections.namedtuple("Build", "compiler version flags program command")
# verdict: "specified", "other" or "not counted"; detail says what was counted or why not; how
# says at which n it was counted ("exact at n = 100000", "" where it was not), fallback why not
# at the n timed ("" where it was, or where it was not counted at all).
Work = collections.namedtuple("Work", "verdict detail counts how fallback")


class NothingToCompare(Exception):
    """No result can be reported; the message says why."""


_steps = None  # the Progress of the comparison under way


def progress(message):
    """A line on standard error, above the status line where there is one: one line whatever
    compiler, flags or output of a compiler or an emulator it quotes (rules.line)."""
    if _steps:
        _steps.say(rules.line(message))
    else:
        print(rules.line(message), file=sys.stderr, flush=True)


def step(message):
    """The next step of the comparison starts (a build, a count, a timed run), with its line."""
    if _steps:
        _steps.begin(rules.line(message))
    else:
        progress(message)


def slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_") or "default"


def compiler_version(path):
    try:
        result = cli.run_in_group([path, "--version"], timeout=60)
    except subprocess.TimeoutExpired:
        return None, "%s --version did not finish within 60 s" % path
    except (OSError, subprocess.SubprocessError) as error:
        return None, str(error)
    lines = result.stdout.splitlines()
    if result.returncode != 0 or not lines:
        return None, "%s --version gave status %d" % (path, result.returncode)
    return lines[0], None


def build_one(command, builds, name, timeout):
    """Runs the compiler into a hidden folder in builds and moves the build (the folder name,
    holding the program) in only once it is complete, as publish.publish does, so that a failed,
    timed out or interrupted build leaves nothing, nor a compiler running. An earlier run's
    build of that name is replaced, or removed where this one fails; anything else there is
    refused (publish.NotOurs). Returns None, or why the build failed."""
    failure = []

    def build(staging):
        os.mkdir(os.path.join(staging, name))
        try:
            # The compiler's temporary files go to the staging folder too: killed half way, it
            # leaves them there, and the folder goes.
            result = cli.run_in_group(command + [os.path.join(staging, name, "benchmark")], timeout=timeout,
                                      env=dict(os.environ, TMPDIR=staging))
        except subprocess.TimeoutExpired:
            failure.append("the build did not finish within %d s (--build-timeout)" % timeout)
            return False
        if result.returncode != 0:
            failure.append("the build failed: " + (result.stderr.strip().splitlines()
                                                   or ["status %d" % result.returncode])[0])
        return not failure
    publish.publish(builds, [], hidden=".building-", charts=[(name, build)])
    return failure[0] if failure else None


def build_all(compilers, flag_sets, out, timeout):
    """Builds every compiler and flag set (each a list of words); returns the builds that succeeded."""
    builds = []
    folder = os.path.join(out, "builds")
    os.makedirs(folder, exist_ok=True)
    # The compiler's position keeps names that slug alike (clang, clang++) apart.
    names = {(number, tuple(words)): "%d-%s-%s" % (number, slug(compiler), slug(shlex.join(words)))
             for number, compiler in enumerate(compilers, 1) for words in flag_sets}
    publish.check(folder, list(names.values()))  # a folder in the way is found before any build
    for number, compiler in enumerate(compilers, 1):
        path = shutil.which(compiler)
        if path is None:
            progress("skipped %s: compiler not found%s" %
                     (compiler, "; %s installs it" % INSTALL if compiler in DEFAULT_COMPILERS else ""))
            continue
        version, failure = compiler_version(path)
        if version is None:
            progress("skipped %s: %s" % (compiler, failure))
            continue
        for words in flag_sets:
            flags = shlex.join(words)
            name = names[number, tuple(words)]
            command = [path, STANDARD, *words, "-static", CURRENT_EDITION, "-I", SOURCE] + [
                os.path.join(SOURCE, source) for source in SOURCES] + ["-o"]
            step("building %s %s" % (compiler, flags))
            failure = build_one(command, folder, name, timeout)
            if failure is not None:
                progress("skipped %s %s: %s" % (compiler, flags, failure))
                continue
            program = os.path.join(folder, name, "benchmark")
            builds.append(Build(compiler, version, flags, program,
                                shlex.join([compiler, *command[1:], program])))
    return builds


def count_all(builds, counter, objdump, n):
    """Counts each build's divisions, exactly at n where the emulator can (work_count.prove);
    returns each build's Work. counter: the qemu-user command as a list, or None where no
    emulator is known for this machine."""
    work, said = {}, set()
    for build in builds:
        step("counting the divisions of %s %s" % (build.compiler, build.flags))
        if counter is None:
            work[build] = Work("not counted", "no qemu-user emulator is known for a %s machine; name one with "
                               "--counter" % platform.machine(), [], "", "")
        else:
            try:
                proof = work_count.prove(objdump, counter + [build.program], n)
            except work_count.CannotCount as error:
                work[build] = Work("not counted", str(error), [], "", "")
            else:
                verdict = "specified" if work_count.honest(proof.counts) else "other"
                work[build] = Work(verdict, "; ".join(work_count.describe(count) for count in proof.counts),
                                   proof.counts, proof.how, proof.fallback)
                if proof.fallback and proof.fallback not in said:
                    said.add(proof.fallback)
                    progress("  not at n = %d: %s" % (n, proof.fallback))
        progress("  %s%s: %s" % (work[build].verdict, " (%s)" % work[build].how if work[build].how else "",
                                 work[build].detail))
    return work


def run_round_robin(builds, n, rounds, pin):
    """Runs every build once per round; returns each build's times and count lines."""
    times = {build: [] for build in builds}
    counts = {build: set() for build in builds}
    for round_number in range(rounds):
        for index, build in enumerate(builds):
            step("round %d/%d, run %d/%d: %s %s" %
                     (round_number + 1, rounds, index + 1, len(builds), build.compiler, build.flags))
            result = subprocess.run(pin.prefix + [build.program, str(n)], capture_output=True, text=True)
            match = re.fullmatch(r"Elapsed: *([0-9.]+)s\n(.*)\n", result.stdout)
            if result.returncode != 0 or match is None:
                counts[build].add("failed: status %d, %r" % (result.returncode, result.stdout + result.stderr))
                continue
            times[build].append(float(match.group(1)))
            counts[build].add(match.group(2))
    return times, counts


def counting_right(builds, counts, primes, n):
    """The builds whose every run printed the right count line."""
    right = "%d prime numbers were found between 2 and %d" % (primes, n)
    kept = []
    for build in builds:
        if counts[build] == {right}:
            kept.append(build)
        else:
            progress("not reported: %s %s gave %s, not %r" %
                     (build.compiler, build.flags, sorted(counts[build]), right))
    return kept


def ranked(builds, work):
    return [build for build in builds if work[build].verdict == "specified"]


def record(summary, host, n, primes, pin, loads, recorded_at):
    """A ranked build's runs as a run record, so that bench/report reads them as a machine's: the
    deliverable is the build, named by its compiler and flags (docs/record-schema.md)."""
    build = summary["_build"]
    return written.of_runs(dict(host, **machine.host_and_cpus()), {
        "name": "%s %s" % (build.compiler, build.flags), "sha256": publish.file_sha256(build.program),
        "compiler": build.compiler, "compiler_version": build.version, "flags": build.flags,
        "command": build.command, "work": summary["_work"].how or None,
    }, n, primes, summary["times"], pin.cpu, loads, recorded_at)


def missing(compilers, counter, default):
    """What compare uses and does not find, with what it costs, as one line; None when nothing
    is missing. default: whether counter is the default emulator."""
    lacking = ["%s (its builds are left out)" % compiler for compiler in compilers
               if compiler in DEFAULT_COMPILERS and shutil.which(compiler) is None]
    if default and counter and shutil.which(counter[0]) is None:
        lacking.append("%s, of qemu-user (no build can be counted, so none ranked)" % counter[0])
    if shutil.which("gnuplot") is None:
        lacking.append("gnuplot (no %s)" % CHART)
    if not lacking:
        return None
    return "compare: not installed: %s; %s installs %s" % (
        ", ".join(lacking), INSTALL, "them" if len(lacking) > 1 else "it")


def compare(options):
    """Builds, counts, times and reports; returns the report's text, the files written and the
    summary's lines."""
    global _steps
    compilers = options.compiler or DEFAULT_COMPILERS
    flag_sets = options.flags or [shlex.split(flags) for flags in DEFAULT_FLAG_SETS]
    counter = options.counter if options.counter is not None else work_count.default_counter(platform.machine())
    lacking = missing(compilers, counter, options.counter is None)
    if lacking:
        progress(lacking)
    planned = len(compilers) * len(flag_sets)
    # Each build is built, counted and run k times.
    with Progress(planned * (2 + options.k)) as _steps:
        try:
            return measure(options, compilers, flag_sets, counter, planned)
        finally:
            _steps = None


def measure(options, compilers, flag_sets, counter, planned):
    builds = build_all(compilers, flag_sets, options.out, options.build_timeout)
    if not builds:
        raise NothingToCompare("no build succeeded")
    _steps.skip((planned - len(builds)) * (1 + options.k))
    work = count_all(builds, counter, options.objdump, options.n)
    if not ranked(builds, work):
        raise NothingToCompare("no build was counted doing the specified work, so none can be ranked "
                               "(the reasons are above)")
    tests, primes = divisibility_tests(options.n)
    pin = machine.pinning()
    loads = [machine.load_averages()]
    probe = options.clock_probe if options.clock_probe is not None else machine.clock_probe()
    readings = [machine.probe_reading(probe, pin, "before")] if probe else []
    times, counts = run_round_robin(builds, options.n, options.k, pin)
    readings += [machine.probe_reading(probe, pin, "after")] if probe else []
    loads.append(machine.load_averages())
    clock_of = clock.measured(readings, False) if probe else None
    builds = counting_right(builds, counts, primes, options.n)
    if not ranked(builds, work):
        raise NothingToCompare("no build that does the specified work printed the right count")
    if any(stats.median(times[build]) <= 0 for build in builds):
        raise NothingToCompare("n = %d is too small to time: a median is 0.000 s; choose a larger n" % options.n)
    host = machine.this_machine()
    # the builds' runs summarised and ranked once, then each file written from the summaries
    ranked_summaries = summaries.of_builds(builds, times, work, tests, clock_of)
    report = tables.report(host, options.n, options.k, tests, pin, loads, options.build_timeout, ranked_summaries,
                           clock_of)
    recorded_at = machine.now()
    writers = [("compare.md", lambda output: output.write(report)),
               ("compare.csv", lambda output: tables.write_csv(ranked_summaries, output)),
               ("compare.json", lambda output: formats.write_json(tables.document(
                   host, options.n, options.k, tests, pin, loads, ranked_summaries, clock_of), output))] + [
        ("%s/%d-%s.json" % (RECORDS, summary["position"], slug("%s %s" % (summary["compiler"], summary["flags"]))),
         lambda output, summary=summary: formats.write_json(
             record(summary, host, options.n, primes, pin, loads, recorded_at), output))
        for summary in ranked_summaries if summary["rank"] is not None]
    title = "Processor time for n = %d" % options.n
    names = publish.publish(options.out, writers,
                           (CHART, lambda folder: bar_chart.draw(tables.bars(ranked_summaries), folder,
                                                                 os.path.splitext(CHART)[0], title, "seconds")),
                           hidden=".compare-")
    return report, [name for name in names if not name.startswith(RECORDS + "/")] + [RECORDS], \
        terminal.compare(ranked_summaries)


def main():
    parser = argparse.ArgumentParser(prog="compare", description=__doc__.splitlines()[0])
    parser.add_argument("-n", type=cli.integer_in("n", N_MIN, N_MAX), default=COMPARE_N_DEFAULT,
                        help="upper bound, from %d to %d (%d for a full run); default %d, compare_n_default of "
                        "bench/limits" % (N_MIN, N_MAX, N_DEFAULT, COMPARE_N_DEFAULT))
    parser.add_argument("-k", type=cli.integer_in("k", K_MIN, K_MAX), default=COMPARE_K_DEFAULT,
                        help="runs of each build, from %d to %d; default %d, compare_k_default of bench/limits"
                        % (K_MIN, K_MAX, COMPARE_K_DEFAULT))
    parser.add_argument("--compiler", action="append",
                        help="a C++ compiler (repeatable); default g++ and clang++ (%s installs them)" % INSTALL)
    parser.add_argument("--flags", action="append", type=cli.shell_words,
                        help="a flag set, split into words as the shell does, written --flags='-O3 ...' "
                        "(repeatable); default %s" % ", ".join(repr(f) for f in DEFAULT_FLAG_SETS))
    parser.add_argument("--out", default="compare-out", help="scratch and result folder")
    parser.add_argument("--build-timeout", type=cli.integer_in("build timeout", 1, 86400), default=BUILD_TIMEOUT,
                        metavar="SECONDS", help="the time a build may take, from 1 to 86400; one that takes "
                        "longer is skipped (default %d)" % BUILD_TIMEOUT)
    parser.add_argument("--counter", type=cli.command_words,
                        help="qemu-user command that counts the divisions, split as the shell does "
                        "(default: qemu-user for this machine, with -cpu max where it knows it)")
    parser.add_argument("--objdump", default="objdump", help="GNU objdump for this machine")
    parser.add_argument("--clock-probe", metavar="PATH",
                        help="the clock probe to run before and after the runs, for each build's cycles per test "
                        "(default: build/deliverables/clock_probe-DELIVERABLE, as ./setup builds it, where it is)")
    cli.summary_options(parser, "each build's median and interval, how many times as fast the fastest is",
                        "compare.md")
    options = parser.parse_args()

    created = not os.path.isdir(options.out)
    try:
        os.makedirs(options.out, exist_ok=True)
        publish.check(options.out, OUTPUTS)  # refused now, not after the builds and runs
        report, names, summary = compare(options)
    except NothingToCompare as error:
        print("compare: nothing to compare: %s" % error, file=sys.stderr)
        return 1
    except OSError as error:
        print("compare: cannot use %s: %s" % (rules.shown(error.filename or options.out), error.strerror or error),
              file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        if created:  # a folder this run made, holding nothing complete, goes too
            with cli.uninterrupted():
                for folder in (os.path.join(options.out, "builds"), options.out):
                    try:
                        os.rmdir(folder)
                    except OSError:
                        pass
        raise
    cli.print_result(report, names, options.out, summary, options.summary)
    return 0


def run():
    cli.run("compare", main)
