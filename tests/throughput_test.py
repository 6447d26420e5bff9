#!/usr/bin/env python3
"""bench/record -a on this machine with the real deliverable, as a user runs it, and bench/report
over its record: each round's copies run at once on distinct CPUs (each copy's affinity is one
CPU of its own; their start and end stamps overlap), the report's throughput rows are the
record's rounds, and Ctrl-C in the middle of a round leaves no copy running. Small n: a few
CPU-seconds in all.

    throughput_test.py PATH-TO-THE-DELIVERABLE"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from benchtools.proof.trial_division import divisibility_tests

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, "..", "bench")
PROGRAM = os.path.abspath(sys.argv.pop(1))

CPUS = sorted(os.sched_getaffinity(0))


def group_processes(pgid):
    """{pid: (command line, CPUs allowed)} of the live processes in process group pgid."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as text:
                fields = text.read().rsplit(")", 1)[1].split()
            if int(fields[2]) != pgid or fields[0] == "Z":
                continue  # another group's: its command line and affinity are not read
            with open("/proc/%s/cmdline" % pid, "rb") as text:
                command = text.read().split(b"\0")[:-1]
            with open("/proc/%s/status" % pid) as text:
                allowed = [line.split(":", 1)[1].strip() for line in text if line.startswith("Cpus_allowed_list:")]
        except OSError:
            continue
        found[int(pid)] = ([part.decode(errors="replace") for part in command], allowed[0] if allowed else None)
    return found


@unittest.skipIf(len(CPUS) < 2 or not shutil.which("dash"), "needs two CPUs and dash")
class Throughput(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="benchmark-throughput-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.out = os.path.join(self.scratch, "r.json")

    def record(self, n, k):
        return ["dash", os.path.join(BENCH, "record"), "-n", str(n), "-k", str(k), "-a", "-x", PROGRAM, "-o", self.out]

    def test_copies_run_at_once_on_distinct_cpus_and_the_report_agrees(self):
        run = subprocess.run(self.record(50000, 3), capture_output=True, text=True, cwd=self.scratch, timeout=300)
        self.assertEqual((run.returncode, run.stdout), (0, self.out + "\n"), run.stderr)
        self.assertRegex(run.stderr, r"throughput all \(cpus [0-9,-]+\), round 3 of 3: %d copies, " % len(CPUS))
        with open(self.out) as text:
            document = json.load(text)
        every = [entry for entry in document["throughput"]["rounds"] if entry["group"] == "all"]
        self.assertEqual(len(every), 3)
        for entry in every:
            self.assertEqual(sorted(copy[0] for copy in entry["copies"]), CPUS)
            starts, ends = [copy[2] for copy in entry["copies"]], [copy[3] for copy in entry["copies"]]
            self.assertLess(max(starts), min(ends), entry)  # all ran at once

        folder = os.path.join(self.scratch, "report")
        report = subprocess.run([sys.executable, os.path.join(BENCH, "report"), "--out", folder, self.out],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(report.returncode, 0, report.stderr)
        with open(os.path.join(folder, "report.json")) as text:
            [row] = [row for row in json.load(text)["throughput"] if row["group"] == "all"]
        tests = divisibility_tests(50000)[0]
        rates = [len(CPUS) * tests / round(entry["end_s"] - entry["start_s"], 6) for entry in every]
        alone = len(CPUS) * tests / statistics.median(document["measurements"][0]["times"])
        self.assertEqual((row["copies"], row["rounds"]), (len(CPUS), 3))
        self.assertAlmostEqual(row["tests_per_second"]["median"], statistics.median(rates), delta=1)
        self.assertAlmostEqual(row["scaling_percent"], 100 * statistics.median(rates) / alone, places=6)
        self.assertIn("| %.2f |" % (statistics.median(rates) / 1e6), report.stdout)

    def test_ctrl_c_mid_round_leaves_no_copy_running(self):
        n = "150000"
        runner = subprocess.Popen(self.record(n, 1), cwd=self.scratch, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        copies, deadline = {}, time.time() + 120
        # A copy at this n runs far longer than 50 ms: a look that often sees every one, and
        # costs a fifth of the CPU of a look every 10 ms.
        while len(copies) < len(CPUS) and time.time() < deadline and runner.poll() is None:
            time.sleep(0.05)
            copies = {pid: allowed for pid, (command, allowed) in group_processes(runner.pid).items()
                      if command == [PROGRAM, n]}
        # Every CPU runs a copy pinned to it alone (each side sorted as text, "10" before "2").
        self.assertEqual(sorted(copies.values(), key=str), sorted(str(cpu) for cpu in CPUS))
        os.killpg(runner.pid, signal.SIGINT)
        self.assertEqual(runner.wait(timeout=20), 130)
        deadline = time.time() + 10
        while group_processes(runner.pid) and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(group_processes(runner.pid), {})
        self.assertEqual(os.listdir(self.scratch), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
