#!/usr/bin/env python3
"""Runs bench/compare on tiny matrices: good builds, a flag set that swaps in a kernel doing less
work, a bad flag, a missing compiler, two compiler names that slug alike, an output folder with
an apostrophe, a build that cannot be counted, an emulator that cannot load the counting plugin,
and the refusals."""

import csv
import hashlib
import json
import os
import re
import platform
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock

from benchtools import deliverables
from benchtools.analyse import clock
from benchtools.compare import command as compare_command, machine as compare_machine, tables
from benchtools.compare import summaries as compare_summaries
from benchtools.export import formats, publish, terminal as summary_lines
from benchtools.limits import N_MIN, N_MAX, N_DEFAULT, K_MIN, K_MAX
from benchtools.proof import work_count
from in_process import in_process  # beside this file
from folders import snapshot
import terminal

HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "bench", "compare")
REPORT = os.path.join(HERE, "..", "bench", "report")
# Links a kernel that tries odd divisors only ahead of the real one: the right counts, half the work.
# Flags and the counter are shell words: a path in them is quoted, as the clone's may hold a blank.
CHEAT = "-O2 -Wl,--allow-multiple-definition " + shlex.quote(os.path.join(HERE, "work_count", "odd_divisors.cpp"))
# The runner tests' stand-in clock probe: prints a probe's line of 3000 MHz (or FAKE_PROBE_LINE).
FAKE_PROBE = os.path.join(HERE, "record", "fake_probe")
# Runs the emulator named after it, refusing -plugin as a qemu built without plugins does.
WITHOUT_PLUGINS = os.path.join(HERE, "work_count", "qemu-without-plugins")


def compare(*arguments, path=None):
    environment = dict(os.environ, PATH=path or os.environ["PATH"], PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, COMPARE, *arguments], capture_output=True, text=True, timeout=300,
                          env=environment)


def outputs(out):
    """What a run left in its output folder, builds apart."""
    return sorted(name for name in os.listdir(out) if name != "builds")


def built(out):
    """The builds in the output folder, beside the list of them (publish.LIST) where there are."""
    names = sorted(os.listdir(os.path.join(out, "builds")))
    if names:
        assert names[0] == publish.LIST, names
    return names[1:]


def table_rows(stdout):
    """The rows of the table compare printed, each a dict of its cells by column name."""
    lines = [line[2:-2].split(" | ") for line in stdout.splitlines() if line.startswith("| ")]
    return [dict(zip(lines[0], cells)) for cells in lines[1:]]


def hanging_compiler(folder):
    """A C++ compiler that says its version, then hangs in a child of its own, whose process
    number it writes to folder/child; returns its path."""
    path = os.path.join(folder, "hang++")
    with open(path, "w") as script:
        script.write('#!/bin/sh\n[ "$1" = --version ] && { echo "hang++ 1.0"; exit 0; }\n'
                     'sleep 300 &\necho $! > %s\nwait\n' % shlex.quote(os.path.join(folder, "child")))
    os.chmod(path, 0o755)
    return path


def assert_gone(test, pid_file):
    """The process whose number pid_file holds has ended (a zombie waiting for init has too)."""
    with open(pid_file) as text:
        pid = int(text.read())
    for _ in range(50):
        try:
            with open("/proc/%d/stat" % pid) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except FileNotFoundError:
            return
        time.sleep(0.1)
    test.fail("process %d, a child of the compiler, still runs" % pid)


def is_complete_build(folder):
    program = os.path.join(folder, "benchmark")
    run = subprocess.run([program, "100"], capture_output=True, text=True)
    return run.returncode == 0 and run.stdout.endswith("\n25 prime numbers were found between 2 and 100\n")


def path_without(programs, scratch):
    """A PATH that holds every program of this one but those named, a word each (links in a
    folder of scratch)."""
    folder = os.path.join(scratch, "path-without-" + programs.replace(" ", "-"))
    os.mkdir(folder)
    for directory in os.environ["PATH"].split(os.pathsep):
        if os.path.isdir(directory):
            for name in os.listdir(directory):
                if name not in programs.split() and not os.path.lexists(os.path.join(folder, name)):
                    os.symlink(os.path.join(directory, name), os.path.join(folder, name))
    return folder


class Compare(unittest.TestCase):
    def test_ranks_only_builds_that_do_the_specified_work_and_names_the_skipped_ones(self):
        # Counted at the n timed where this machine's qemu loads the counting plugin, else at
        # small n, the second drawn afresh; the less work of the cheat shows at the first n counted.
        full = work_count.plugins_unavailable(work_count.default_counter(platform.machine())) is None
        counted_at, specified = (10000, 5775223) if full else (1000, 78022)
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "it's out")
            run = compare("-n", "10000", "-k", "2", "--compiler", "g++", "--compiler", "no-such-compiler++",
                          "--flags=-O2", "--flags=-O2 -fno-such-flag", "--flags=" + CHEAT, "--out", out)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("n = 10000, 2 runs each, 5775223 divisibility tests per run; runs pinned to CPU ", run.stdout)
            self.assertRegex(run.stdout, r"(?m)^Machine: .*, governor .*, kernel Linux ")
            self.assertRegex(run.stdout, r"with taskset; 1-minute load average \d+\.\d\d before, \d+\.\d\d after\n")
            self.assertIn("| Median (s) | 95 % interval (s) | Min (s) | Max (s) | Spread |", run.stdout)
            rows = table_rows(run.stdout)
            self.assertEqual([row["Compiler"] for row in rows], ["<code>g\\+\\+</code>"] * 2, run.stdout)
            honest, cheat = rows
            self.assertEqual([honest[column] for column in ("Row", "Rank", "Flags", "Work")],
                             ["1", "1", "<code>-O2 -static</code>", "specified"], "the ranked build comes first")
            self.assertEqual((honest["95 % interval (s)"], honest["vs fastest"]), ("none", "1.00"))
            self.assertIn("\n- k = 2 too small for a 95 % interval (6 runs at least): row 1 cannot be told apart "
                          "from any other.\n", run.stdout)
            self.assertTrue(cheat["Work"].startswith("**other work, not ranked**"), cheat)
            # About half the work (38,180 divisions at n = 1000 with GCC 12, 38,678 with GCC 14).
            counted = re.search(r"(\d+) divisions at n = %d \(T\(n\) = %d\)" % (counted_at, specified), cheat["Work"])
            self.assertIsNotNone(counted, cheat)
            self.assertLess(int(counted.group(1)), specified * 0.6)
            if full:
                self.assertEqual([honest["Counted"], cheat["Counted"]], ["exact at n = 10000"] * 2)
                self.assertNotIn("counted at small n", run.stdout)
            else:  # the cheat's count stops at the first n, which shows the other work
                self.assertRegex(honest["Counted"], r"\Aexact at n = 1000 and [23]\d\d\d\Z")
                self.assertEqual(cheat["Counted"], "exact at n = 1000")
            self.assertEqual((cheat["Rank"], cheat["vs fastest"]), ("-", "—"))
            self.assertIn("skipped g++ -O2 -fno-such-flag: the build failed", run.stderr)
            self.assertIn("skipped no-such-compiler++: compiler not found", run.stderr)
            # The failed build left no folder; the others are complete.
            builds = built(out)
            self.assertEqual(len(builds), 2, builds)
            self.assertTrue(all(is_complete_build(os.path.join(out, "builds", name)) for name in builds))
            expected = [publish.LIST, "compare.csv", "compare.json", "compare.md"] + (
                ["compare.png"] if shutil.which("gnuplot") else []) + ["records"]
            self.assertEqual(outputs(out), expected, "no chart data, no staging folder")

            with open(os.path.join(out, "compare.json")) as document:
                exported = json.load(document)
            self.assertEqual((exported["n"], exported["runs"]), (10000, 2))
            self.assertEqual(set(exported["machine"]), {"cpu", "architecture", "governor", "kernel"})
            self.assertIsInstance(exported["pinned_cpu"], int)
            self.assertIn("CPU %d with taskset" % exported["pinned_cpu"], run.stdout)
            self.assertEqual(set(exported["load_average_1min"]), {"before", "after"})
            self.assertEqual([r["work"]["verdict"] for r in exported["results"]], ["specified", "other"])
            self.assertEqual([r["work"]["how"] for r in exported["results"]], [honest["Counted"], cheat["Counted"]])
            self.assertEqual([(r["rank"], r["interval"], r["vs_fastest_interval"]) for r in exported["results"]],
                             [(1, None, None), (None, None, None)])
            self.assertEqual({r["work"]["fallback"] is None for r in exported["results"]}, {full})
            for result in exported["results"]:
                self.assertEqual(len(result["times"]), 2)
                low, high = sorted(result["times"])
                self.assertEqual(result["median"], low / 2 + high / 2)
                self.assertEqual((result["min"], result["max"]), (low, high))
                self.assertAlmostEqual(result["spread"], (high - low) / result["median"])
                self.assertTrue({"command", "mean", "stddev"} <= set(result))
            self.assertIsNone(exported["results"][1]["vs_fastest"])
            with open(os.path.join(out, "compare.csv"), newline="") as table:
                runs = list(csv.DictReader(table))
            self.assertEqual(len(runs), 4)
            self.assertEqual({run["work"] for run in runs}, {"specified", "other"})
            self.assertEqual({run["flags"] for run in runs}, {"'-O2", "'" + CHEAT}, "never a formula")
            with open(os.path.join(out, "compare.md")) as markdown:
                self.assertEqual(markdown.read(), run.stdout[:run.stdout.index("\nfiles: ")])
            # The ranked build's runs as a record, which bench/report reads as a machine's.
            self.assertEqual(os.listdir(os.path.join(out, "records")), ["1-g_O2.json"])
            with open(os.path.join(out, "records", "1-g_O2.json")) as document:
                record = json.load(document)
            build = [name for name in builds if name.endswith("-O2")][0]
            with open(os.path.join(out, "builds", build, "benchmark"), "rb") as program:
                digest = hashlib.sha256(program.read()).hexdigest()
            self.assertEqual({key: record["deliverable"][key] for key in ("name", "sha256", "compiler", "flags")},
                             {"name": "g++ -O2", "sha256": digest, "compiler": "g++", "flags": "-O2"})
            self.assertEqual(record["measurements"][0]["times"], exported["results"][0]["times"])
            reported = subprocess.run([sys.executable, REPORT, "--out", os.path.join(scratch, "report"),
                                       os.path.join(out, "records", "1-g_O2.json")], capture_output=True, text=True)
            self.assertEqual((reported.returncode, reported.stderr), (0, ""))
            self.assertIn(" | g\\+\\+ -O2 | %.3f | none | " % exported["results"][0]["median"], reported.stdout)
            if shutil.which("gnuplot"):
                with open(os.path.join(out, "compare.png"), "rb") as png:
                    self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")

    def test_where_the_emulator_cannot_load_the_plugin_builds_are_counted_at_small_n_and_it_says_why_once(self):
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "out")
            run = compare("-n", "10000", "-k", "1", "--compiler", "g++", "--flags=-O2", "--flags=-O1", "--out", out,
                          "--counter", "%s qemu-x86_64 -cpu max" % shlex.quote(WITHOUT_PLUGINS))
            self.assertEqual(run.returncode, 0, run.stderr)
            reason = "qemu-without-plugins here cannot load plugins (qemu: unknown option 'plugin')"
            self.assertEqual(run.stdout.count("cannot load plugins"), 1, "said once, not per row")
            self.assertIn("\n\nDivisions counted at small n, not at n = 10000: %s.\n\n| Row | Rank | Compiler |"
                          % formats.cell(reason), run.stdout)
            self.assertEqual(run.stderr.count("  not at n = 10000: %s\n" % reason), 1, run.stderr)
            rows = table_rows(run.stdout)
            self.assertEqual(len(rows), 2, run.stdout)
            for row in rows:
                self.assertEqual(row["Work"], "specified")
                self.assertRegex(row["Counted"], r"\Aexact at n = 1000 and [23]\d\d\d\Z")
            with open(os.path.join(out, "compare.json")) as document:
                exported = json.load(document)["results"]
            self.assertEqual([result["work"]["fallback"] for result in exported], [reason] * 2)
            self.assertEqual([[count["n"] for count in result["work"]["counts"]][0] for result in exported], [1000] * 2)

    def test_builds_that_cannot_be_counted_are_marked_and_not_ranked(self):
        with tempfile.TemporaryDirectory() as scratch:
            # "g+" and "g++" slug alike; each keeps its own builds and its own rows. A stripped
            # build has no findPrimes to count. The quoted flag is one word: split at its
            # space, "b" would be a missing input file and the build would fail.
            tools = os.path.join(scratch, "tools")
            os.mkdir(tools)
            os.symlink(shutil.which("g++"), os.path.join(tools, "g+"))
            run = compare("-n", "10000", "-k", "1", "--compiler", "g++", "--compiler", "g+",
                          "--flags=-O2 -DTAG=\"a b\"", "--flags=-O2 -s", "--out", os.path.join(scratch, "out"),
                          path=tools + os.pathsep + os.environ["PATH"])
            self.assertEqual(run.returncode, 0, run.stderr)
            rows = table_rows(run.stdout)
            self.assertEqual([row["Flags"] for row in rows],
                             ["<code>-O2 '-DTAG=a b' -static</code>"] * 2 + ["<code>-O2 -s -static</code>"] * 2, run.stdout)
            self.assertEqual(sorted(row["Compiler"] for row in rows[:2]), ["<code>g\\+</code>", "<code>g\\+\\+</code>"])
            self.assertEqual([row["Work"] for row in rows[:2]], ["specified"] * 2)
            for row in rows[2:]:
                self.assertTrue(row["Work"].startswith("**not counted, not ranked**: "), row)
                self.assertEqual(row["Counted"], "—", "counted at no n")
                self.assertIn("has no function findPrimes in its symbol table", row["Work"])
                self.assertEqual((row["Rank"], row["vs fastest"]), ("-", "—"))
            with open(os.path.join(scratch, "out", "compare.json")) as document:
                commands = [result["command"] for result in json.load(document)["results"]]
            self.assertTrue(all(" -O2 '-DTAG=a b' -static " in command for command in commands[:2]), commands)
            self.assertEqual(len(built(os.path.join(scratch, "out"))), 4)

    def test_a_build_that_hangs_is_skipped_at_its_time_limit_and_its_compiler_ended(self):
        with tempfile.TemporaryDirectory() as scratch:
            hang = hanging_compiler(scratch)
            out = os.path.join(scratch, "out")
            # On a machine without taskset, which the header says (the same run serves both).
            run = compare("-n", "10000", "-k", "1", "--compiler", "g++", "--compiler", hang, "--flags=-O2",
                          "--build-timeout", "30", "--out", out, path=path_without("taskset", scratch))
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn("\nskipped %s -O2: the build did not finish within 30 s (--build-timeout)\n" % hang, run.stderr)
            self.assertIn(" Each build had 30 s to compile; one that took longer is left out.\n", run.stdout)
            self.assertEqual(len(table_rows(run.stdout)), 1)
            assert_gone(self, os.path.join(scratch, "child"))
            self.assertEqual(len(built(out)), 1, "no .building- folder left")
            self.assertIn(" per run; runs not pinned (taskset not found); 1-minute load average ", run.stdout)
            with open(os.path.join(out, "compare.json")) as document:
                self.assertIsNone(json.load(document)["pinned_cpu"])

    def test_names_what_it_needs_and_does_not_find_and_how_to_get_it(self):
        # The default compilers, g++ and clang++, with one flag set.
        program = deliverables.words(deliverables.for_machine(platform.machine()), "qemu")[0]
        install = "tools/install-deps compare installs "
        with tempfile.TemporaryDirectory() as scratch:
            # (what is missing, status, the first line of standard error, a line that follows)
            for missing, status, first, later in [
                    ("clang++ gnuplot", 0, "compare: not installed: clang++ (its builds are left out), gnuplot (no "
                     "compare.png); " + install + "them\n", "skipped clang++: compiler not found; " + install + "it\n"),
                    (program + " gnuplot", 1, "compare: not installed: %s, of qemu-user (no build can be counted, so "
                     "none ranked), gnuplot (no compare.png); %sthem\n" % (program, install),
                     "compare: nothing to compare: no build was counted doing the specified work")]:
                with self.subTest(missing=missing):
                    out = os.path.join(scratch, "out-" + missing.split()[0])
                    run = compare("-n", "10000", "-k", "1", "--flags=-O2", "--out", out,
                                  path=path_without(missing, scratch))
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertEqual(run.stderr.splitlines(True)[0], first)
                    self.assertIn(later, run.stderr)
                    if status == 0:
                        self.assertEqual(outputs(out), [publish.LIST, "compare.csv", "compare.json", "compare.md",
                                                        "records"])

    def test_nothing_ranked_is_a_failure_with_the_reason_and_no_outputs(self):
        cases = [
            (["--counter", "no-such-qemu"], "cannot run no-such-qemu"),
            (["--flags=-O2 -s"], "has no function findPrimes"),
        ]
        if shutil.which("qemu-aarch64") and platform.machine() != "aarch64":
            cases.append((["--counter", "qemu-aarch64"], "failed under qemu-aarch64"))
        if shutil.which("qemu-x86_64") and platform.machine() == "x86_64":
            # Less work, counted at small n (no plugin) by a qemu that runs whole blocks, so it sees
            # too little: no verdict.
            cases.append((["--flags=" + CHEAT, "--counter", "env -u QEMU_SINGLESTEP -u QEMU_ONE_INSN_PER_TB %s "
                           "qemu-x86_64 -cpu max" % shlex.quote(WITHOUT_PLUGINS)],
                          "the emulator did not run one instruction per block"))
        for arguments, reason in cases:
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as out:
                run = compare("-n", "10000", "-k", "1", "--compiler", "g++", "--out", out,
                              *(arguments if any(a.startswith("--flags") for a in arguments) else
                                ["--flags=-O2"] + arguments))
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertIn("  not counted: ", run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertTrue(run.stderr.endswith("compare: nothing to compare: no build was counted doing the "
                                                    "specified work, so none can be ranked (the reasons are above)\n"),
                                run.stderr)
                self.assertNotIn("no chart", run.stderr)
                self.assertNotIn("Traceback", run.stderr)
                self.assertEqual(outputs(out), [], "no table, no chart, no chart data")

    def test_keeps_only_builds_that_print_the_right_count(self):
        a, b, c = (compare_command.Build(name, "v", "-O2", name, name) for name in "abc")
        right, wrong = "168 prime numbers were found between 2 and 1000", "169 prime numbers were found between 2 and 1000"
        failed = "failed: status 139, ''"
        for counts, kept in [
            ({a: {right}, b: {right}, c: {right, wrong}}, [a, b]),  # one run of c was wrong
            ({a: {wrong}, b: {wrong}, c: {right}}, [c]),  # a wrong majority
            ({a: {wrong}}, []),  # a single build
            ({a: {failed}, b: {failed}}, []),  # builds that all failed
        ]:
            with self.subTest(counts=counts):
                self.assertEqual(compare_command.counting_right(list(counts), counts, 168, 1000), kept)

    def test_a_terminal_shows_the_summary_last_and_compare_md_holds_the_table(self):
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "it's out")
            status, _, shown = terminal.on_terminal(
                [sys.executable, COMPARE, "-n", "10000", "-k", "7", "--compiler", "g++", "--flags=-O0", "--flags=-O2",
                 "--out", out, "--clock-probe", FAKE_PROBE], env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
                stdin=None, stdout_too=True, timeout=300)
            self.assertEqual(status, 0, shown)
            with open(os.path.join(out, "compare.md"), encoding="utf-8") as written:
                table = written.read()
            self.assertIn("| <code>g\\+\\+</code> |", table)
            # the stand-in probe's 3000 MHz before and after the runs: each build's cycles per test at it
            self.assertIn("Clock measured: 3000 MHz, the clock probe's, pinned as the runs, before (3000 MHz) and "
                          "after (3000 MHz) them", table)
            with open(os.path.join(out, "compare.json"), encoding="utf-8") as written:
                document = json.load(written)
            self.assertEqual(document["clock"]["mhz"], 3000)
            for result in document["results"]:
                per = 3000e6 / document["divisibility_tests"]
                self.assertAlmostEqual(result["cycles_per_test"], result["median"] * per)
                self.assertEqual(result["cycles_interval"], [end * per for end in result["interval"]])
        last = shown.split("\r\033[Kfiles: ")[-1]  # after the status line, cleared
        self.assertNotIn("| Row |", shown)
        self.assertNotIn("\\+", shown)
        self.assertRegex(last, r"^%s.*\n\n(  g\+\+ -O[02]  [0-9]+\.[0-9]{3} s \([0-9.]+ to [0-9.]+\), [0-9.]+ ns per "
                               r"test, [0-9.]+ \([0-9.]+ to [0-9.]+\) cycles per test\n){2}  g\+\+ -O[02] is [0-9]\.[0-9]{2} \([0-9.]+ to [0-9.]+\) times as fast as "
                               r"g\+\+ -O[02](: not told apart)?\n$" % re.escape(os.path.join(out, "compare.md")))

    def test_the_clock_probe_read_as_a_record_keeps_it_and_judged_by_the_same_rule(self):
        """Each way the probe answers, read as bench/record keeps a reading, and the clock
        analyse.clock takes from the readings before and after the runs (its rule is
        verdicts_test.py's)."""
        good = "clock_mhz=3000 figure=clock isa=x86_64 cpu=0 emulated=no"
        cases = [
            # (name, the line it prints, its status, (MHz, problem), clock.measured's (MHz, why))
            ("a clock", good, "0", (3000, None), (3000, None)),
            ("an estimate", "clock_mhz=2000 figure=estimate", "0", (2000, None), (2000, None)),
            ("under an emulator", "clock_mhz=4462 figure=emulated emulated=yes", "0", (4462, None),
             (None, clock.EMULATED)),
            ("a failure", "", "1", (None, "exited 1"), (None, "the clock probe: exited 1")),
            ("nothing printed", "", "0", (None, "printed nothing"), (None, "the clock probe: printed nothing")),
            ("a text it never prints", "clock_mhz=3000 figure=<b>", "0", (3000, None), (None, clock.NO_PROBE)),
        ]
        pin = compare_machine.Pinning(None, [], "not pinned")
        for name, line, status, expected, judged in cases:
            with self.subTest(name), unittest.mock.patch.dict(os.environ, {
                    "FAKE_PROBE_LINE": line or " ", "FAKE_PROBE_STATUS": status}):
                readings = [compare_machine.probe_reading(FAKE_PROBE, pin, taken) for taken in ("before", "after")]
                self.assertEqual((readings[0]["clock_mhz"], readings[0]["problem"]), expected)
                made = clock.measured(readings, False)
                self.assertEqual((made["mhz"], made["why"]), judged)

    def test_ranks_as_the_report_does_by_intervals_with_ties(self):
        a, b, c, d = (compare_command.Build("g++", "v", flags, flags, "g++ " + flags) for flags in ("-O2", "-O3", "-O0", "-s"))
        times = {a: [1.00, 1.01, 1.02, 1.03, 1.04, 1.05, 1.06], b: [1.04, 1.05, 1.05, 1.05, 1.06, 1.06, 1.07],
                 c: [2.0, 2.1, 2.2, 2.2, 2.2, 2.3, 2.4], d: [0.5] * 7}
        specified = compare_command.Work("specified", "", [], "exact at n = 10000", "")
        work = {a: specified, b: specified, c: specified, d: compare_command.Work("not counted", "stripped", [], "", "")}
        summaries = compare_summaries.of_builds([c, d, b, a], times, work, 1000)
        self.assertEqual([(s["flags"], s["position"], s["rank_shown"]) for s in summaries],
                         [("-O2", 1, "=1"), ("-O3", 2, "=1"), ("-O0", 3, "3"), ("-s", 4, "-")])
        self.assertEqual([s["interval"] for s in summaries],
                         [(1.00, 1.06), (1.04, 1.07), (2.0, 2.4), (0.5, 0.5)])
        # The ratio to the fastest's median (1.03), its interval from each median's 97.5 % interval.
        self.assertEqual([(s["vs_fastest"], s["vs_fastest_interval"]) for s in summaries],
                         [(1.0, (1.0 / 1.06, 1.06 / 1.0)), (1.05 / 1.03, (1.04 / 1.06, 1.07 / 1.0)),
                          (2.2 / 1.03, (2.0 / 1.06, 2.4 / 1.0)), (None, None)])
        rows = table_rows(tables.table(summaries))
        self.assertEqual([row["vs fastest"] for row in rows], ["1.00", "1.02 (0.98 to 1.07)", "2.14 (1.89 to 2.40)", "—"])
        self.assertEqual(tables.table(summaries).split("\n\n")[1],
                         "- Row 1 cannot be told apart from row 2: their 95 % intervals overlap or lie within the 1 % noise floor of each other.")
        # The terminal's summary: each build's median and interval, then the fastest against each
        # ranked build with the same ratios, the unranked named as such.
        self.assertEqual(summary_lines.compare(summaries), [
            "  g++ -O2  1.030 s (1.000 to 1.060), 1030000.000 ns per test",
            "  g++ -O3  1.050 s (1.040 to 1.070), 1050000.000 ns per test",
            "  g++ -O0  2.200 s (2.000 to 2.400), 2200000.000 ns per test",
            "  g++ -s   0.500 s (0.500 to 0.500), 500000.000 ns per test; not ranked: its work was not counted",
            "  g++ -O2 is 1.02 (0.98 to 1.07) times as fast as g++ -O3: not told apart",
            "  g++ -O2 is 2.14 (1.89 to 2.40) times as fast as g++ -O0",
            ""])

    def test_refuses_bad_options_and_an_n_too_small_to_time(self):
        main = compare_command.main
        with tempfile.TemporaryDirectory() as scratch:
            a_file = os.path.join(scratch, "a file")
            open(a_file, "w").close()
            n_range, k_range = "n must be from %d to %d" % (N_MIN, N_MAX), "k must be from %d to %d" % (K_MIN, K_MAX)
            one_build = ["--compiler", "g++", "--flags=-O2"]
            for arguments, status, message in [
                    (["-n", str(N_MAX + 1)], 2, n_range),
                    (["-n", str(N_MIN - 1)], 2, n_range),
                    (["-n", "x"], 2, "not an integer"),
                    (["-k", str(K_MIN - 1)], 2, k_range),
                    (["-k", str(K_MAX + 1)], 2, k_range),
                    (["--flags=-O2 -DTAG=\"a b"], 2, "does not split into shell words: No closing quotation"),
                    (["--counter", "qemu-x86_64 '-cpu"], 2, "does not split into shell words"),
                    (["--counter", ""], 2, "argument --counter: '' names no command"),
                    (["--counter", " "], 2, "argument --counter: ' ' names no command"),
                    (["--build-timeout", "0"], 2, "build timeout must be from 1 to 86400, not 0"),
                    (["--no-such-option"], 2, "unrecognized arguments: --no-such-option"),
                    (["--out", os.path.join(a_file, "out")] + one_build, 2, "compare: cannot use "),
                    (["-n", "20", "-k", "1"] + one_build, 1, "too small to time"),
            ]:
                with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as out:
                    # Refused before any build: main() here, a few as processes too, which must agree.
                    command = [sys.executable, COMPARE, "--out", out, *arguments]
                    run = compare(*command[2:]) if status == 1 else in_process(main, command)
                    if arguments[0] in ("-n", "--flags=-O2 -DTAG=\"a b", "--out") and status == 2:
                        ran = compare(*command[2:])
                        self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (run.returncode, run.stdout, run.stderr))
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertEqual(run.stdout, "")
                    self.assertIn(message, run.stderr)
                    self.assertNotIn("Traceback", run.stderr)
                    self.assertEqual(outputs(out), [])

    def test_replaces_its_own_earlier_output_and_nothing_else(self):
        """Each case: what DIR holds when `compare --out DIR` runs (put there by a function of DIR,
        after an earlier compare into it where the case says so), and what compare must do: refuse
        with exit status 2, naming what it will not replace, before any build, DIR left byte for
        byte; or, where nothing names it, exit 0 with this run's records alone in DIR/records."""
        def write(path, text="mine\n", mode="w"):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, mode) as output:
                output.write(text)
        cases = [  # (case, after an earlier run, what is put in DIR, what is refused)
            ("a folder of the user's records", False,
             lambda out: write(os.path.join(out, "records", "lab-3.json"), "{}"), ["records"]),
            ("the user's compare.md", False, lambda out: write(os.path.join(out, "compare.md")), ["compare.md"]),
            ("a link where the chart goes", False,
             lambda out: os.symlink(os.path.join(out, "elsewhere.png"), os.path.join(out, "compare.png")),
             ["compare.png"]),
            ("a folder of the user's where a build goes", False,
             lambda out: write(os.path.join(out, "builds", "1-g-O2", "notes.txt")), ["builds/1-g-O2"]),
            ("a list that is not the tools'", False, lambda out: write(os.path.join(out, publish.LIST), "{}"),
             [publish.LIST]),
            ("a fleet's record copied into compare's records", True,
             lambda out: write(os.path.join(out, "records", "host1.json"), "{}"), ["records/host1.json"]),
            ("compare's table edited", True,
             lambda out: write(os.path.join(out, "compare.md"), "my notes\n", "a"), ["compare.md"]),
            ("compare's own earlier output, of other flags", True, lambda out: None, []),
        ]
        one_build = ["-n", "10000", "-k", "2", "--compiler", "g++", "--flags=-O2"]
        for case, earlier, put, refused in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as scratch:
                out = os.path.join(scratch, "it's out")
                os.mkdir(out)
                if earlier:
                    ran = compare("-n", "10000", "-k", "2", "--compiler", "g++", "--flags=-O1", "--flags=-O2",
                                  "--out", out)
                    self.assertEqual(ran.returncode, 0, ran.stderr)
                    self.assertEqual(len(os.listdir(os.path.join(out, "records"))), 2)  # ranked by speed
                put(out)
                before = snapshot(out)
                run = compare(*one_build, "--out", out)
                if refused:
                    self.assertEqual((run.returncode, run.stdout), (2, ""), run.stderr)
                    self.assertTrue(run.stderr.endswith(
                        "compare: cannot use %s: %s: not written by benchmark's tools (or changed since they wrote "
                        "it); left as it is and nothing written: move it away or choose another folder\n" % (
                            out, ", ".join(os.path.join(out, name) for name in refused))), run.stderr)
                    self.assertNotIn("building", run.stderr)
                    self.assertEqual(snapshot(out), before)
                else:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(os.listdir(os.path.join(out, "records")), ["1-g_O2.json"], "no earlier record left")
                    self.assertEqual(built(out), ["1-g-O1", "1-g-O2"])

    def test_builds_from_the_sources_and_standard_the_cmake_build_uses(self):
        top = os.path.join(HERE, "..")
        with open(os.path.join(top, "src", "CMakeLists.txt")) as cmake:
            listed = cmake.read()
        with open(os.path.join(top, "CMakeLists.txt")) as cmake:
            standard = re.search(r"set\(CMAKE_CXX_STANDARD (\d+)\)", cmake.read()).group(1)
        self.assertEqual(sorted(set(re.findall(r"\b(\w+\.cpp)\b", listed))), sorted(compare_command.SOURCES))
        self.assertEqual(compare_command.STANDARD, "-std=c++" + standard)
        macro = compare_command.CURRENT_EDITION[2:].split("=")[0]
        self.assertIn(macro + "=$<STREQUAL:${BENCHMARK_EDITION},classic>", listed)

    def test_help_is_usage_on_standard_output(self):
        run = compare("-h")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertTrue(run.stdout.startswith("usage: compare "), run.stdout)
        self.assertIn("--counter", run.stdout)

    def test_the_default_counter_is_qemu_for_this_machines_own_architecture(self):
        # Each deliverable's machines (its uname -m patterns, with a sample name for each wildcard)
        # take its emulator, with the CPU model "max" where that qemu knows one.
        cases = [(pattern.replace("*", "tel").replace("?", "6"), deliverables.words(name, "qemu")[0])
                 for name in deliverables.NAMES for pattern in deliverables.words(name, "machines")]
        for knows_max in [True, False]:
            for machine, program in cases:
                with self.subTest(machine=machine, knows_max=knows_max):
                    self.assertEqual(work_count.default_counter(machine, lambda _: knows_max),
                                     [program, "-cpu", "max"] if knows_max else [program])
        # What uname -m prints on real machines of each kind is known; others are not.
        for machine in ["x86_64", "i686", "armv5tel", "armv5tejl", "armv6l", "armv7l", "armv8l", "aarch64", "ppc64le",
                        "s390x"]:
            with self.subTest(machine=machine):
                self.assertIsNotNone(work_count.default_counter(machine, lambda _: False))
        for machine in ["mips", "ppc64", "armv4l", ""]:
            with self.subTest(machine=machine):
                self.assertIsNone(work_count.default_counter(machine, lambda _: True))

    def test_whether_a_qemu_knows_the_cpu_max_is_read_from_its_list(self):
        with tempfile.TemporaryDirectory() as scratch:
            cases = [
                ("arm style", "Available CPUs:\n  cortex-a53\n  max\n", True),
                ("x86 style", "x86 qemu64  QEMU Virtual CPU version 2.5+\nx86 max  Enables all features\n", True),
                ("none", "Available CPUs:\n  rv64\n  sifive-u54\n", False),
                ("only in a description", "  any  runs at max speed\n", False),
            ]
            for name, listing, knows in cases:
                with self.subTest(name):
                    fake = os.path.join(scratch, name.replace(" ", "-"))
                    with open(fake, "w") as script:
                        script.write("#!/bin/sh\n[ \"$*\" = \"-cpu help\" ] && printf '%s'\n" % listing)
                    os.chmod(fake, 0o755)
                    self.assertIs(work_count.knows_cpu_max(fake), knows)
            self.assertIs(work_count.knows_cpu_max(os.path.join(scratch, "no-such-qemu")), False)
        if shutil.which("qemu-x86_64"):
            self.assertIs(work_count.knows_cpu_max("qemu-x86_64"), True)

    def test_runs_are_pinned_where_taskset_works_and_the_header_says_where_not(self):
        with tempfile.TemporaryDirectory() as scratch:
            failing = os.path.join(scratch, "failing")
            os.mkdir(failing)
            with open(os.path.join(failing, "taskset"), "w") as script:
                script.write("#!/bin/sh\nexit 1\n")
            os.chmod(os.path.join(failing, "taskset"), 0o755)
            no_taskset = path_without("taskset", scratch)
            cpu = max(os.sched_getaffinity(0))
            for name, path, pinned_cpu, note in [
                    ("taskset", os.environ["PATH"], cpu, "pinned to CPU %d with taskset" % cpu),
                    ("taskset fails", failing + os.pathsep + os.environ["PATH"], None,
                     "not pinned (taskset -c %d failed)" % cpu),
                    ("no taskset", no_taskset, None, "not pinned (taskset not found)"),
            ]:
                with self.subTest(name), unittest.mock.patch.dict(os.environ, PATH=path):
                    pin = compare_machine.pinning()
                    self.assertEqual((pin.cpu, pin.note), (pinned_cpu, note))
            # As the user meets it: pinned in the ranking's run, not pinned without taskset in the
            # run whose build hangs.

    def test_ctrl_c_and_sigterm_exit_with_one_line_and_leave_nothing_half_done(self):
        # Ctrl-C as the terminal sends it, to the whole group; SIGTERM to compare alone, as kill
        # sends it; a compiler that hangs shows that the build's compiler goes too.
        ctrl_c = ("Ctrl-C", lambda pid: os.killpg(pid, signal.SIGINT), 130, "interrupted")
        sigterm = ("SIGTERM", lambda pid: os.kill(pid, signal.SIGTERM), 143, "terminated")
        # In the rounds, an n whose count is cheap, and enough runs that they last well past the signal.
        rounds = ["-n", "30000", "-k", "1000"]
        for phase, hang, arguments, (what, send, status, said) in [
                ("building", False, [], ctrl_c),
                ("counting the divisions", False, [], ctrl_c),
                ("round 1/", False, rounds, ctrl_c),
                ("building", True, [], sigterm),
                ("counting the divisions", False, ["-n", str(N_DEFAULT)], sigterm),
                ("round 1/", False, rounds, sigterm),
        ]:
            with self.subTest(phase, signal=what), tempfile.TemporaryDirectory() as scratch:
                out, temporary = os.path.join(scratch, "out"), os.path.join(scratch, "tmp")
                os.mkdir(temporary)
                compiler = hanging_compiler(scratch) if hang else "g++"
                process = subprocess.Popen([sys.executable, COMPARE, "--compiler", compiler, "--flags=-O2", "--out", out,
                                            *arguments],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                           start_new_session=True,
                                           env=dict(os.environ, TMPDIR=temporary, PYTHONDONTWRITEBYTECODE="1"))
                seen = []
                for line in process.stderr:
                    seen.append(line)
                    if line.startswith(phase):
                        break
                if hang:
                    while not os.path.exists(os.path.join(scratch, "child")):
                        time.sleep(0.05)
                send(process.pid)
                stdout, rest = process.communicate(timeout=120)
                stderr = "".join(seen) + rest
                self.assertEqual(process.returncode, status, stderr)
                self.assertEqual(stdout, "")
                self.assertTrue(stderr.endswith("\ncompare: %s\n" % said), stderr)
                self.assertEqual(stderr.count(said), 1, stderr)
                if hang:
                    assert_gone(self, os.path.join(scratch, "child"))
                self.assertNotIn("Traceback", stderr)
                self.assertEqual(os.listdir(temporary), [])
                if os.path.exists(out):  # it goes where nothing complete is in it
                    self.assertEqual(outputs(out), [])
                    builds = built(out)
                    self.assertTrue(builds)
                    for name in builds:
                        self.assertTrue(is_complete_build(os.path.join(out, "builds", name)), name)
                else:
                    self.assertEqual(phase, "building")

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
