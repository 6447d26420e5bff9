#!/usr/bin/env python3
"""Runs bench/report over fixture records: valid native and emulated ones, a busy one, one from
an unknown build, hostile texts, and records that are malformed, mistyped or wrong."""

import copy
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "report")
RELEASED = "a" * 64
UNKNOWN = "b" * 64
HOSTILE_HOST = "evil | host\n<script>alert(1)</script> `x` *y* [z](http://x)"

BASE = {
    "schema": "benchmark-record/1", "recorded_at": "2026-12-15T10:00:00Z", "host": "lab-1", "kernel": "Linux 6.1",
    "machine": "x86_64",
    "cpu": {"model": "Some CPU", "board": None, "logical_cpus": 4, "current_mhz": None, "max_mhz": None,
            "governor": None, "boost": None, "hypervisor": None},
    "deliverable": {"name": "benchmark-x86_64", "sha256": RELEASED},
    "emulated": False, "emulator": None, "pinned_cpu": 3, "n": 1000, "count": 168, "runs": 3,
    "mean": 0.101, "median": 0.101, "min": 0.1, "max": 0.102, "times": [0.1, 0.101, 0.102],
    "before": {"load_average": [0.0, 0.1, 0.1]}, "after": {"load_average": [0.5, 0.2, 0.1]},
}


def variant(**changes):
    record = copy.deepcopy(BASE)
    for path, value in changes.items():
        target = record
        keys = path.split("__")
        for key in keys[:-1]:
            target = target[key]
        target[keys[-1]] = value
    return record


# name: (the record, or its raw text; the reason it is skipped, or None)
FIXTURES = {
    "native.json": (BASE, None),
    "emulated.json": (variant(host="lab-2", emulated=True, emulator="qemu-aarch64 -cpu cortex-a53",
                              deliverable__name="benchmark-aarch64"), None),
    "busy.json": (variant(host="lab-3", before__load_average=[3.5, 1.0, 1.0]), None),
    "unknown-build.json": (variant(host="lab-4", deliverable__sha256=UNKNOWN), None),
    "hostile.json": (variant(host=HOSTILE_HOST, cpu__model="CPU | with\tcontrol\x07 & <b>"), None),
    "malformed.json": ('{"schema": "benchmark-record/1", "n": ', "not readable as JSON"),
    "not-an-object.json": ("[1, 2]", "not a JSON object"),
    "old-schema.json": (variant(schema="benchmark-record/0"), "schema is 'benchmark-record/0'"),
    "wrong-type.json": (variant(times=["fast", "faster", "fastest"]), "times[0] is not a non-negative number"),
    "wrong-count.json": (variant(count=169), "count is 169, but there are 168 primes up to 1000"),
    "short-times.json": (variant(runs=4), "times holds 3 runs, runs says 4"),
    "bad-digest.json": (variant(deliverable__sha256="$(reboot)"), "deliverable.sha256 is not a sha256 digest"),
    "nan.json": ('{"schema": "benchmark-record/1", "times": [NaN]}', None),
}


class Report(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="benchmark-report-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.paths = []
        for name, (content, _) in FIXTURES.items():
            path = os.path.join(self.scratch, name)
            with open(path, "w", encoding="utf-8") as output:
                output.write(content if isinstance(content, str) else json.dumps(content))
            self.paths.append(path)
        self.sums = os.path.join(self.scratch, "SHA256SUMS")
        with open(self.sums, "w") as sums:
            sums.write("%s  benchmark-x86_64\n%s  benchmark-aarch64\n" % (RELEASED, RELEASED))
        self.out = os.path.join(self.scratch, "it's out")

    def report(self, *arguments):
        return subprocess.run([sys.executable, REPORT, "--out", self.out, *arguments], capture_output=True, text=True,
                              timeout=120, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))

    def test_reports_the_valid_records_and_names_the_skipped_ones(self):
        run = self.report("--sums", self.sums, *self.paths)
        self.assertEqual(run.returncode, 3, run.stderr)
        for name, (_, reason) in FIXTURES.items():
            with self.subTest(name=name):
                if reason:
                    self.assertIn("skipped %s: %s" % (os.path.join(self.scratch, name), reason), run.stderr)
                elif name == "nan.json":
                    self.assertIn("skipped %s:" % os.path.join(self.scratch, name), run.stderr)
                else:
                    self.assertNotIn(name, run.stderr)
        with open(os.path.join(self.out, "report.md"), encoding="utf-8") as text:
            report = text.read()
        self.assertEqual(report, run.stdout.split("\nfiles: ")[0])
        native, emulated = report.split("Under an emulator")
        self.assertIn("## n = 1000 (78022 divisibility tests per run)", native)
        rows = [line for line in native.splitlines() if line.startswith("| lab") or line.startswith("| evil")]
        self.assertEqual(len(rows), 4, native)
        self.assertIn("| lab-2 |", emulated)
        self.assertNotIn("lab-2", native)
        for row in rows:
            host = row.split(" | ")[0]
            self.assertEqual(row.endswith("| load 3.50 before |"), host == "| lab-3", row)
            self.assertEqual("(unknown build)" in row, host == "| lab-4", row)
        hostile = next(row for row in rows if row.startswith("| evil"))
        # One row, the pipes escaped, no HTML, no code span, no link.
        self.assertEqual(hostile.count(" | "), 9, hostile)  # ten cells
        self.assertNotIn("<script>", report)
        self.assertNotIn("<b>", report)
        self.assertIn("&lt;script&gt;", hostile)
        self.assertIn("\\`x\\`", hostile)
        self.assertIn("\\[z\\]\\(http://x\\)", hostile)
        self.assertNotIn("\x07", report)

        with open(os.path.join(self.out, "report.csv"), newline="", encoding="utf-8") as table:
            runs = list(csv.DictReader(table))
        self.assertEqual(len(runs), 5 * 3)
        self.assertIn(HOSTILE_HOST, {run["host"] for run in runs})
        if shutil.which("gnuplot"):
            with open(os.path.join(self.out, "report.png"), "rb") as png:
                self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")

    def test_no_valid_record_is_a_failure(self):
        run = self.report(os.path.join(self.scratch, "malformed.json"), os.path.join(self.scratch, "missing.json"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("report: no valid record", run.stderr)
        self.assertIn("skipped %s: not readable as JSON" % os.path.join(self.scratch, "missing.json"), run.stderr)
        self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
