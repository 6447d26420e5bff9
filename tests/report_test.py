#!/usr/bin/env python3
"""Runs bench/report over fixture records as a user would: machines with several core types, a
hybrid laptop, a throttled board, a VM with stolen time, emulated and first-version records, two
boards with one host name, hostile texts, and records that are malformed, mistyped or wrong."""

import copy
import csv
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(HERE, "..", "bench", "report")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
from cores import core_name  # noqa: E402

RELEASED = "a" * 64
UNKNOWN = "b" * 64
HOSTILE_HOST = "evil | host\n<script>alert(1)</script> `x` *y* [z](http://x)"


def snapshot(load=0.0):
    return {"load_average": [load, 0.1, 0.1], "cur_mhz": None, "max_mhz": None, "time_in_state": None,
            "total_trans": None, "core_throttle_count": None, "package_throttle_count": None, "max_temp_c": None,
            "firmware_throttled": None, "steal": None}


def measured(times, cpu=0, wall=None, emulated=False, load=0.0, steal=None, throttled=False, reasons=(), **core):
    ordered = sorted(times)
    return {
        "cpu": cpu, "core": dict({"cpus": None, "model_name": None, "implementer": None, "part": None,
                                  "variant": None, "revision": None, "uarch": None, "isa": None, "hybrid": None,
                                  "capacity": None}, **core),
        "clock": {"driver": None, "governor": None, "min_mhz": None, "max_mhz": None, "cur_mhz": None},
        "emulated": emulated, "emulated_by": "-e" if emulated else None, "times": times,
        "wall_times": wall if wall is not None else list(times), "mean": sum(times) / len(times),
        "median": ordered[len(ordered) // 2], "min": ordered[0], "max": ordered[-1],
        "before": snapshot(load), "after": snapshot(), "sampled": None, "steal_ticks": steal,
        "throttled": throttled, "throttle_reasons": list(reasons),
    }


def record(host, *measurements, label=None, deliverable="benchmark-aarch64", sha256=RELEASED, user_hz=100, **fields):
    document = {
        "schema": "benchmark-record/2", "recorded_at": "2026-12-15T10:00:00Z", "label": label, "host": host,
        "kernel": "Linux 6.1", "machine": "aarch64",
        "system": {"board": None, "logical_cpus": 8, "allowed_cpus": "0-7", "core_types": len(measurements),
                   "core_types_by": "cpu_capacity", "boost": None, "hypervisor": None, "user_hz": user_hz},
        "deliverable": {"name": deliverable, "sha256": sha256}, "emulator": None,
        "n": 1000, "count": 168, "runs": len(measurements[0]["times"]), "measurements": list(measurements),
    }
    document.update(fields)
    return document


def runs(median, k=5, step=0.001):
    """k run times around median, one step apart."""
    return [round(median + step * (i - k // 2), 6) for i in range(k)]


FIRST_VERSION = {
    "schema": "benchmark-record/1", "recorded_at": "2026-12-15T10:00:00Z", "host": "old-pc", "kernel": "Linux 6.1",
    "machine": "x86_64",
    "cpu": {"model": "Some CPU", "board": None, "logical_cpus": 4, "current_mhz": None, "max_mhz": None,
            "governor": None, "boost": None, "hypervisor": None},
    "deliverable": {"name": "benchmark-x86_64", "sha256": RELEASED},
    "emulated": False, "emulator": None, "pinned_cpu": 3, "n": 1000, "count": 168, "runs": 3,
    "mean": 0.101, "median": 0.101, "min": 0.1, "max": 0.102, "times": [0.1, 0.101, 0.102],
    "before": {"load_average": [0.0, 0.1, 0.1]}, "after": {"load_average": [0.5, 0.2, 0.1]},
}

A55 = {"implementer": "0x41", "part": "0xd05", "variant": "0x2", "revision": "0"}
A76 = {"implementer": "0x41", "part": "0xd0b", "variant": "0x4", "revision": "0"}
A72 = {"implementer": "0x41", "part": "0xd08", "variant": "0x0", "revision": "3"}
I7 = "12th Gen Intel(R) Core(TM) i7-1260P"

# name: the record; the valid ones, reported together in one run
VALID = {
    "rk3588.json": record("rock-5b", measured(runs(0.300), cpu=0, **A55), measured(runs(0.120), cpu=4, **A76)),
    "laptop.json": record("laptop", measured(runs(0.050, step=0.0005), cpu=0, model_name=I7, hybrid="core"),
                          measured(runs(0.080), cpu=12, model_name=I7, hybrid="atom"),
                          deliverable="benchmark-x86_64"),
    "hot.json": record("hot-board", measured(runs(0.400), cpu=2, throttled=True, reasons=[
        "clock fell to 1200 MHz of 1800 MHz", "firmware: arm frequency capped"], **A72)),
    "vm.json": record("vm", measured([0.09] * 5, wall=[0.1] * 5, steal=5, model_name="QEMU Virtual CPU"),
                      deliverable="benchmark-x86_64"),
    # Steal counted over the span from snapshot to snapshot, here twice the runs' wall time.
    "vm-span.json": record("vm-span", dict(measured([0.09] * 5, wall=[0.1] * 5, steal=5, model_name="QEMU Virtual CPU"),
                                           span_seconds=1.0), deliverable="benchmark-x86_64"),
    "emulated.json": record("laptop", measured(runs(2.0), emulated=True, cpu=None, **A55), label="laptop-qemu"),
    "first.json": FIRST_VERSION,
    "pi-kitchen.json": record("raspberrypi", measured(runs(0.600, k=7), **A72), label="pi-kitchen"),
    "pi-garage.json": record("raspberrypi", measured(runs(0.604, k=7), **A72), label="pi-garage"),
    "pi-far.json": record("raspberrypi", measured(runs(0.700, k=6), **A72), label="pi-far",
                          sha256=UNKNOWN),
    "zero.json": record("tiny", measured([0.0] * 5, **A76)),
    "hostile.json": record(HOSTILE_HOST, measured(runs(0.900), model_name="CPU | with\tcontrol\x07 & <b>"),
                           label="=HYPERLINK(\"http://x\")", deliverable="benchmark-x86_64"),
}

# Each row: the machine and core cells, then the cells expected (the rest is left unchecked).
EXPECTED_ROWS = [
    ("laptop", I7 + " (P-core), cpu0", {"Rank": "=1", "Steal": "-", "Wall/CPU": "1.00", "Flags": "no",
                                           "95 % interval (s)": "none"}),
    ("laptop", I7 + " (E-core), cpu12", {"Rank": "=1", "Median (s)": "0.080"}),
    ("vm", "QEMU Virtual CPU, cpu0", {"Steal": "10.0%", "Wall/CPU": "1.11 (shared)", "Flags": "no"}),
    ("vm-span", "QEMU Virtual CPU, cpu0", {"Steal": "5.0%"}),
    ("old-pc", "Some CPU, cpu3", {"Steal": "-", "Wall/CPU": "-", "Median (s)": "0.101"}),
    ("rock-5b", "Cortex-A76, cpu4", {"Median (s)": "0.120", "Deliverable": "benchmark-aarch64"}),
    ("rock-5b", "Cortex-A55, cpu0", {"Median (s)": "0.300"}),
    ("hot-board", "Cortex-A72, cpu2", {"Flags": "throttled"}),
    ("pi-kitchen", "Cortex-A72, cpu0", {"Rank": "=1", "95 % interval (s)": "0.597 to 0.603", "Flags": "no"}),
    ("pi-garage", "Cortex-A72, cpu0", {"Rank": "=1", "95 % interval (s)": "0.601 to 0.607"}),
    ("pi-far", "Cortex-A72, cpu0", {"Rank": "3", "95 % interval (s)": "0.697 to 0.702",
                                      "Deliverable": "benchmark-aarch64 (unknown build)"}),
    ("=HYPERLINK(\"http://x\")", None, {"Flags": "no"}),
    ("tiny", "Cortex-A76, cpu0", {"Rank": "-", "Flags": "too short to time"}),
]


def variant(base, **changes):
    document = copy.deepcopy(base)
    for path, value in changes.items():
        target = document
        keys = path.split("__")
        for key in keys[:-1]:
            target = target[int(key)] if isinstance(target, list) else target[key]
        target[keys[-1]] = value
    return document


ONE = record("lab", measured(runs(0.1), **A76))
# name: (the record, or its raw text; the reason it is skipped)
SKIPPED = {
    "malformed.json": ('{"schema": "benchmark-record/2", "n": ', "not readable as JSON"),
    "not-an-object.json": ("[1, 2]", "not a JSON object"),
    "old-schema.json": (variant(ONE, schema="benchmark-record/0"), 'schema is "benchmark-record/0"'),
    "wrong-type.json": (variant(ONE, measurements__0__times=["fast"] * 5),
                        "measurements[0].times[0] is not a non-negative number"),
    "wrong-count.json": (variant(ONE, count=169), "count is 169, but there are 168 primes up to 1000"),
    "short-times.json": (variant(ONE, runs=6), "measurements[0].times holds 5 runs, runs says 6"),
    "short-wall.json": (variant(ONE, measurements__0__wall_times=[0.1]), "measurements[0].wall_times holds 1 runs"),
    "no-measurement.json": (variant(ONE, measurements=[]), "measurements holds 0 entries"),
    "bad-digest.json": (variant(ONE, deliverable__sha256="$(reboot)"), "deliverable.sha256 is not a sha256 digest"),
    "first-wrong-type.json": (variant(FIRST_VERSION, times=[0.1, "x", 0.1]), "times[1] is not a non-negative number"),
    "nan.json": ('{"schema": "benchmark-record/2", "times": [NaN]}', "NaN is not a JSON number"),
    "surrogate.json": (variant(ONE, host="\ud800"), "host is not valid Unicode"),
    "surrogate-core.json": (variant(ONE, measurements__0__core__part="\udfff"), "core.part is not valid Unicode"),
    "deep.json": ("[" * 200000 + "]" * 200000, "nested too deeply"),
    "huge.json": (" " * (1 << 20) + "{}", "larger than 1048576 bytes"),
    "n-too-large.json": (variant(ONE, n=10000001), "n is not an integer from 2 to 10000000"),
    "k-too-large.json": (variant(ONE, runs=10001), "runs is not an integer from 1 to 10000"),
    "throttled-text.json": (variant(ONE, measurements__0__throttled="yes"), "throttled is not true, false or null"),
    "hybrid-text.json": (variant(ONE, measurements__0__core__hybrid="big"), "core.hybrid is not"),
    "steal-negative.json": (variant(ONE, measurements__0__steal_ticks=-1), "steal_ticks is not an integer"),
}


def buildinfo(*entries):
    """A release's BUILDINFO as tools/release writes it: (deliverable, sha256, work line or None)."""
    text = "source: commit %s\n" % ("c" * 40)
    for name, sha256, work in entries:
        text += "%s\n  compiler: g++ (Debian 12.2.0-14) 12.2.0\n  C library: libc6-dev 2.36-9\n  sha256: %s\n" % (
            name, sha256)
        text += "  work: %s\n" % work if work else ""
        text += "  package: benchmark_1.0.0_arm64.deb\n"
    return text


FULL_N = "3823594904 divisions at n = 304500, the specified work (the test against 2 as a parity test)"
SMALL_N = ("77024 divisions at n = 1000, 399566 at n = 2417, the specified work (the test against 2 as a parity "
           "test); not counted at n = 304500: qemu-aarch64 here cannot load plugins (qemu: unknown option 'plugin')")


def write(path, content):
    with open(path, "w", encoding="utf-8") as output:
        output.write(content if isinstance(content, str) else json.dumps(content))


def markdown_tables(report):
    """{heading line before the table: [{column: cell as shown}]} for every table in the report."""
    tables, heading, header = {}, None, None
    for line in report.splitlines():
        if not line.startswith("|"):
            if line.strip():
                heading, header = line, None
            continue
        # as a reader sees them: the escapes that keep texts from being markup undone
        cells = [re.sub(r"\\(.)", r"\1", c.strip()) for c in re.split(r"(?<!\\)\|", line)[1:-1]]
        if header is None:
            header = cells
            tables[heading] = []
        elif not set(line) <= set("|-: "):
            tables[heading].append(dict(zip(header, cells)))
    return tables


class Scratch(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="benchmark-report-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.out = os.path.join(self.scratch, "it's out")
        self.tmp = os.path.join(self.scratch, "tmp")  # the report's own temporary files go here
        os.mkdir(self.tmp)
        self.env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", TMPDIR=self.tmp)

    def fixture(self, name, content):
        path = os.path.join(self.scratch, name)
        write(path, content)
        return path

    def report(self, *arguments, out=True, **popen):
        command = [sys.executable, REPORT] + (["--out", self.out] if out else []) + list(arguments)
        return subprocess.run(command, capture_output=True, text=True, timeout=120, env=self.env, **popen)

    def fake_gnuplot(self, script):
        folder = os.path.join(self.scratch, "bin")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "gnuplot")
        write(path, "#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        self.env["PATH"] = folder + os.pathsep + self.env["PATH"]

    def assertNothingLeft(self):
        self.assertEqual(os.listdir(self.tmp), [])
        if os.path.isdir(self.out):
            self.assertEqual([name for name in os.listdir(self.out) if name.startswith(".") or name.endswith(".dat")],
                             [])


class Report(Scratch):
    def setUp(self):
        super().setUp()
        self.sums = self.fixture("SHA256SUMS", "%s  benchmark-x86_64\n%s  benchmark-aarch64\n%s  benchmark-armhf\n"
                                 % (RELEASED, RELEASED, UNKNOWN))
        self.paths = [self.fixture(name, content) for name, content in VALID.items()]

    def test_one_row_per_machine_and_core_type_checked_cell_by_cell(self):
        run = self.report("--sums", self.sums, *self.paths)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("Traceback", run.stderr)
        with open(os.path.join(self.out, "report.md"), encoding="utf-8") as text:
            report = text.read()
        self.assertEqual(report, run.stdout.split("\nfiles: ")[0])
        self.assertIn("## n = 1000 (78022 divisibility tests per run)", report)
        tables = markdown_tables(report)
        native = tables["Native, fastest first:"]
        emulated = next(rows for heading, rows in tables.items() if heading.startswith("Under an emulator"))
        self.assertEqual([row["Row"] for row in native], [str(i) for i in range(1, len(native) + 1)])
        self.assertEqual(len(native), len(EXPECTED_ROWS))
        for (machine, core, cells), row in zip(EXPECTED_ROWS, native):
            with self.subTest(machine=machine, core=core):
                self.assertEqual(row["Machine"], machine)
                if core:
                    self.assertEqual(row["Core"], core)
                for column, value in cells.items():
                    self.assertEqual(row[column], value, column)
        self.assertEqual([(row["Machine"], row["Core"], row["Rank"], row["Flags"]) for row in emulated],
                         [("laptop-qemu", "Cortex-A55, not pinned", "1", "emulated")])

        notes = report.split("Native, fastest first:")[1].split("Under an emulator")[0]
        self.assertIn("k = 3, 5 too small for a 95 % interval (6 runs at least): rows 1, 2, 3, 4, 5, 6, 7, 8, 12 "
                      "cannot be told apart from any other.", notes)
        self.assertIn("Row 9 cannot be told apart from row 10: their 95 % intervals overlap.", notes)
        self.assertNotIn("Row 10 cannot", notes)  # said once, on the faster row
        self.assertIn("Row 8 throttled: clock fell to 1200 MHz of 1800 MHz; firmware: arm frequency capped.", notes)
        self.assertEqual(report.count("Flags: *throttled*"), 1)

    def test_hostile_texts_stay_one_escaped_cell(self):
        run = self.report(*self.paths)
        with open(os.path.join(self.out, "report.md"), encoding="utf-8") as text:
            report = text.read()
        hostile = next(line for line in report.splitlines() if "HYPERLINK" in line)
        self.assertEqual(len(re.split(r"(?<!\\)\|", hostile)), 15, hostile)  # thirteen cells
        for absent in ("<script>", "<b>", "\x07", "\t"):
            self.assertNotIn(absent, report)
        self.assertIn("CPU \\| with control &amp; &lt;b&gt;", hostile)
        self.assertEqual(run.returncode, 0, run.stderr)

    def test_csv_keeps_every_run_as_text_never_a_formula(self):
        odd = os.path.join(os.fsencode(self.scratch), b"odd-\xff.json")  # a name that is not UTF-8
        with open(odd, "w", encoding="utf-8") as output:
            json.dump(ONE, output)
        run = self.report(*self.paths, os.fsdecode(odd))
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.out, "report.csv"), newline="", encoding="utf-8") as table:
            lines = list(csv.DictReader(table))
        self.assertEqual(len(lines), 5 + sum(len(m["times"]) for r in VALID.values()
                                             for m in r.get("measurements", [r])))
        self.assertIn("odd-\ufffd.json", {line["file"] for line in lines})
        hostile = next(line for line in lines if line["file"] == "hostile.json")
        self.assertEqual(hostile["label"], "'=HYPERLINK(\"http://x\")")
        self.assertEqual(hostile["host"], HOSTILE_HOST)
        vm = [line for line in lines if line["file"] == "vm.json"]
        self.assertEqual([(line["seconds"], line["wall_seconds"], line["steal_percent"]) for line in vm],
                         [("0.09", "0.1", "10.000")] * 5)
        hot = next(line for line in lines if line["file"] == "hot.json")
        self.assertEqual((hot["core"], hot["cpu"], hot["throttled"]), ("Cortex-A72", "2", "yes"))
        self.assertEqual(hot["throttle_reasons"], "clock fell to 1200 MHz of 1800 MHz; firmware: arm frequency capped")
        first = next(line for line in lines if line["file"] == "first.json")
        self.assertEqual((first["core"], first["cpu"], first["wall_seconds"], first["throttled"]),
                         ("Some CPU", "3", "", ""))

    def test_chart_is_one_png_and_no_data_file_is_left(self):
        if not shutil.which("gnuplot"):
            self.skipTest("gnuplot not installed")
        run = self.report(*self.paths)
        with open(os.path.join(self.out, "report.png"), "rb") as png:
            self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual(sorted(os.listdir(self.out)), ["report.csv", "report.md", "report.png"])
        self.assertNothingLeft()
        self.assertIn("report.png", run.stdout)

    def test_a_failing_gnuplot_is_told_in_a_line_of_its_own(self):
        self.fake_gnuplot("exit 1\n")
        run = self.report(*self.paths)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("no chart: gnuplot failed (exit status 1)\n", run.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), ["report.csv", "report.md"])
        self.assertNothingLeft()

    def test_the_same_record_twice_is_reported_once(self):
        copied = self.fixture("copy-of-rk3588.json", VALID["rk3588.json"])
        for given in ([self.paths[0], self.paths[0]], [self.paths[0], copied]):
            with self.subTest(given=given):
                run = self.report(*given)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("note: %s is the same record as %s; reported once" % (given[1], given[0]), run.stderr)
                self.assertEqual(len(markdown_tables(run.stdout)["Native, fastest first:"]), 2)

    def test_a_reader_that_stops_early_ends_it_quietly(self):
        # The pipe's reading end is closed before the report writes a byte, as `| head -1` does
        # sooner or later: no traceback, the files written whole all the same.
        process = subprocess.Popen([sys.executable, REPORT, "--out", self.out] + self.paths, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, env=self.env)
        process.stdout.close()
        stderr = process.communicate(timeout=120)[1]
        self.assertEqual(process.returncode, -signal.SIGPIPE)
        self.assertEqual(stderr, "")
        self.assertTrue(os.path.exists(os.path.join(self.out, "report.md")))
        self.assertNothingLeft()


class Faults(Scratch):
    def test_skipped_records_are_named_with_the_reason(self):
        good = self.fixture("good.json", ONE)
        paths = [self.fixture(name, content) for name, (content, _) in SKIPPED.items()]
        for name, path in (("dev-zero", "/dev/zero"), ("missing", os.path.join(self.scratch, "missing.json"))):
            paths.append(path)
        fifo = os.path.join(self.scratch, "fifo.json")
        os.mkfifo(fifo)  # nothing ever writes to it
        run = self.report(good, fifo, *paths)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertNotIn("Traceback", run.stderr)
        reasons = dict((os.path.join(self.scratch, name), reason) for name, (_, reason) in SKIPPED.items())
        reasons.update({fifo: "not a regular file", "/dev/zero": "not a regular file",
                        os.path.join(self.scratch, "missing.json"): "cannot be read: No such file or directory"})
        lines = run.stderr.splitlines()
        for path, reason in reasons.items():
            with self.subTest(path=os.path.basename(path)):
                line = next((line for line in lines if line.startswith("skipped %s: " % path)), "")
                self.assertIn(reason, line)
        self.assertEqual(len(lines), len(reasons))
        self.assertEqual(len(markdown_tables(run.stdout)["Native, fastest first:"]), 1)

    def test_no_valid_record_is_a_failure(self):
        run = self.report(self.fixture("malformed.json", "{"), os.path.join(self.scratch, "missing.json"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("report: no valid record", run.stderr)
        self.assertFalse(os.path.exists(self.out))

    def test_bad_options_exit_2_with_a_message(self):
        good = self.fixture("good.json", ONE)
        a_file = self.fixture("a-file", "x")
        cases = [
            (["--out", a_file, good], "--out %s is not a folder" % a_file),
            (["--out", "/proc", good], "--out /proc cannot be written"),
            (["--out", os.path.join(a_file, "below"), good], "cannot write to %s" % os.path.join(a_file, "below")),
            (["--out", self.out, "--sums", self.fixture("empty-sums", "no digests here\n"), good], "lists no digests"),
            (["--out", self.out, "--sums", os.path.join(self.scratch, "none"), good], "cannot be read"),
            (["--out", self.out, "--sums", "/dev/zero", good], "not a regular file"),
            (["--out", self.out], "the following arguments are required"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                run = self.report(*arguments, out=False)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertNotIn("Traceback", run.stderr)
                self.assertEqual(run.stdout, "")
        self.assertFalse(os.path.exists(self.out))

    def test_help_exits_0(self):
        run = self.report("-h", out=False)
        self.assertEqual(run.returncode, 0)
        self.assertIn("usage:", run.stdout)

    def test_sums_must_list_the_digest_for_the_records_deliverable(self):
        good = self.fixture("good.json", ONE)
        cases = [
            ("%s  benchmark-aarch64\n" % RELEASED, "benchmark-aarch64"),
            ("%s *dist/benchmark-aarch64\n" % RELEASED, "benchmark-aarch64"),
            ("%s  benchmark-x86_64\n%s  benchmark-aarch64\n" % (RELEASED, UNKNOWN), "benchmark-aarch64 (unknown build)"),
        ]
        for sums, shown in cases:
            with self.subTest(sums=sums):
                run = self.report("--sums", self.fixture("SHA256SUMS", sums), good)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(markdown_tables(run.stdout)["Native, fastest first:"][0]["Deliverable"], shown)

    def test_buildinfo_marks_the_builds_whose_work_the_release_proved(self):
        good = self.fixture("good.json", ONE)  # benchmark-aarch64, digest RELEASED
        sums = "%s  benchmark-aarch64\n" % UNKNOWN
        cases = [
            ("proven at full n", [("benchmark-aarch64", RELEASED, FULL_N)], None,
             "benchmark-aarch64 (work proven at n = 304500)", "304500"),
            ("proven at small n", [("benchmark-aarch64", RELEASED, SMALL_N)], None,
             "benchmark-aarch64 (work proven at n = 1000 and 2417)", "1000 and 2417"),
            ("another digest proven", [("benchmark-aarch64", UNKNOWN, FULL_N)], None, "benchmark-aarch64", ""),
            ("the digest proven under another name", [("benchmark-x86_64", RELEASED, FULL_N)], None,
             "benchmark-aarch64", ""),
            ("listed without a proof", [("benchmark-aarch64", RELEASED, None), ("benchmark-x86_64", UNKNOWN, FULL_N)],
             None, "benchmark-aarch64", ""),
            ("proven, but not the build SHA256SUMS lists", [("benchmark-aarch64", RELEASED, FULL_N)], sums,
             "benchmark-aarch64 (unknown build) (work proven at n = 304500)", "304500"),
        ]
        for case, entries, sums_text, shown, exported in cases:
            with self.subTest(case):
                given = ["--sums", self.fixture("SHA256SUMS", sums_text)] if sums_text else []
                run = self.report("--buildinfo", self.fixture("BUILDINFO", buildinfo(*entries)), *given, good)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                self.assertEqual(markdown_tables(run.stdout)["Native, fastest first:"][0]["Deliverable"], shown)
                with open(os.path.join(self.out, "report.csv"), newline="", encoding="utf-8") as table:
                    self.assertEqual({line["work_proven_at_n"] for line in csv.DictReader(table)}, {exported})

    def test_a_buildinfo_not_as_a_release_writes_it_is_refused(self):
        good = self.fixture("good.json", ONE)
        proven = buildinfo(("benchmark-aarch64", RELEASED, FULL_N))
        cases = [
            ("a stray line", proven + "rm -rf /\n", "line 8 is not a BUILDINFO line"),
            ("a field before any deliverable", "  sha256: %s\n" % RELEASED, "line 1 is not a BUILDINFO line"),
            ("no deliverable", "source: commit x\n", "names no deliverable"),
            ("no digest", proven.replace("  sha256: " + RELEASED, "  sha256: $(reboot)"),
             "benchmark-aarch64 has no sha256 digest"),
            ("other work", proven.replace("the specified work", "NOT the specified work"),
             "benchmark-aarch64: its work line is not"),
            ("an n that is not a number", proven.replace("n = 304500", "n = 3O45OO"),
             "benchmark-aarch64: its work line is not"),
            ("no proof at all", buildinfo(("benchmark-aarch64", RELEASED, None)), "records no proof of work"),
            ("not UTF-8", proven.encode() + b"\xff\n", "is not UTF-8 text"),
            ("too large", proven + " " * (1 << 20), "larger than 1048576 bytes"),
        ]
        for case, content, message in cases:
            with self.subTest(case):
                path = os.path.join(self.scratch, "BUILDINFO")
                with open(path, "wb") as output:
                    output.write(content if isinstance(content, bytes) else content.encode())
                run = self.report("--buildinfo", path, good)
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertIn("report: error: --buildinfo %s: %s" % (path, message), run.stderr)
                self.assertNotIn("Traceback", run.stderr)
                self.assertFalse(os.path.exists(self.out))
        for path, message in [("/dev/zero", "not a regular file"),
                              (os.path.join(self.scratch, "none"), "cannot be read: No such file or directory")]:
            with self.subTest(path):
                run = self.report("--buildinfo", path, good)
                self.assertEqual(run.returncode, 2)
                self.assertIn("--buildinfo %s: %s" % (path, message), run.stderr)

    def test_interrupt_exits_130_and_leaves_no_half_report(self):
        started = os.path.join(self.scratch, "gnuplot-started")
        self.fake_gnuplot("touch '%s'\nexec sleep 60\n" % started)
        process = subprocess.Popen([sys.executable, REPORT, "--out", self.out, self.fixture("good.json", ONE)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        deadline = time.monotonic() + 60
        while not os.path.exists(started) and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.05)
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130)
        self.assertEqual(stderr, "report: interrupted\n")
        self.assertEqual(stdout, "")
        self.assertEqual(os.listdir(self.out), [])
        self.assertNothingLeft()


class CoreNames(unittest.TestCase):
    def test_names(self):
        cases = [
            ({"implementer": "0x41", "part": "0xd0b"}, "Cortex-A76"),
            ({"implementer": "0x41", "part": "0xD05", "variant": "0x2"}, "Cortex-A55"),
            ({"implementer": "0x41", "part": "0xb76"}, "ARM1176"),
            ({"implementer": "0x41", "part": "0xd4f"}, "Neoverse-V2"),
            ({"implementer": "0x41", "part": "0xfff"}, "ARM implementer 0x41 part 0xfff"),
            ({"implementer": "0x51", "part": "0x804"}, "Qualcomm Kryo 4xx Gold"),
            ({"implementer": "0x51", "part": "0x999"}, "ARM implementer 0x51 (Qualcomm) part 0x999"),
            ({"implementer": "0x61", "part": "0x023"}, "Apple M1 Firestorm"),
            ({"implementer": "0x7f", "part": None}, "ARM implementer 0x7f part not shown"),
            ({"implementer": "0x41", "part": "0xd03", "model_name": "ARMv7 Processor rev 4 (v7l)"}, "Cortex-A53"),
            ({"uarch": "sifive,u74-mc", "isa": "rv64imafdc_zicntr"}, "sifive,u74-mc"),
            ({"isa": "rv64imafdc"}, "RISC-V rv64imafdc"),
            ({"model_name": I7, "hybrid": "core"}, I7 + " (P-core)"),
            ({"model_name": I7, "hybrid": "atom"}, I7 + " (E-core)"),
            ({"model_name": "two\nlines\x07"}, "two lines"),
            ({"model_name": 7, "part": ["x"]}, "core not shown"),
            ({}, "core not shown"),
            (None, "core not shown"),
        ]
        for core, name in cases:
            with self.subTest(core=core):
                self.assertEqual(core_name(core), name)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
