#!/usr/bin/env python3
"""Runs bench/record as a user does on a board, under dash and under busybox sh with busybox's
tools, with a fake uname, fake deliverables and fixture /proc and /sys files."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..")
DELIVERABLES = ["x86_64", "i386", "armel", "armhf", "aarch64", "riscv64"]
HOSTILE = 'Evil "CPU" \\ back\\slash <b>bold</b> | pipe `tick` \x01 end'
SHELLS = [["dash"]] + ([[shutil.which("busybox"), "sh"]] if shutil.which("busybox") else [])


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as target:
        target.write(content)


class Record(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="benchmark-record-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.kit = os.path.join(self.scratch, "kit")  # the runner beside the deliverables
        os.mkdir(self.kit)
        shutil.copy(os.path.join(TOP, "bench", "record"), self.kit)
        for name in DELIVERABLES:
            shutil.copy(os.path.join(HERE, "record", "fake_benchmark"), os.path.join(self.kit, "benchmark-" + name))
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        shutil.copy(os.path.join(HERE, "record", "uname"), self.bin)
        if shutil.which("busybox"):  # busybox's own tools, as on a bare board
            self.busybox = os.path.join(self.scratch, "busybox")
            os.mkdir(self.busybox)
            applets = subprocess.run(["busybox", "--list"], capture_output=True, text=True, check=True).stdout
            for applet in applets.split():
                os.symlink(shutil.which("busybox"), os.path.join(self.busybox, applet))
        proc, sys_ = os.path.join(self.scratch, "proc"), os.path.join(self.scratch, "sys")
        write(os.path.join(proc, "cpuinfo"), "processor\t: 0\nmodel name\t: %s\nflags\t\t: fpu hypervisor\n\n"
                                             "processor\t: 1\nmodel name\t: %s\n" % (HOSTILE, HOSTILE))
        write(os.path.join(proc, "loadavg"), "0.10 0.20 0.30 1/100 12345\n")
        cpufreq = os.path.join(sys_, "devices", "system", "cpu", "cpu0", "cpufreq")
        write(os.path.join(cpufreq, "scaling_governor"), "performance\n")
        write(os.path.join(cpufreq, "scaling_cur_freq"), "3500000\n")
        write(os.path.join(cpufreq, "cpuinfo_max_freq"), "4000000\n")
        write(os.path.join(sys_, "devices", "system", "cpu", "cpufreq", "boost"), "1\n")
        self.ran = os.path.join(self.scratch, "ran")
        self.environment = dict(os.environ, BENCHMARK_RECORD_PROC=proc, BENCHMARK_RECORD_SYS=sys_,
                                FAKE_RAN=self.ran, PATH=self.bin + os.pathsep + os.environ["PATH"])

    def command(self, arguments, shell=("dash",), machine="x86_64", mode="good"):
        environment = dict(self.environment, FAKE_MACHINE=machine, FAKE_MODE=mode)
        if shell[0] == shutil.which("busybox"):
            environment["PATH"] = self.bin + os.pathsep + self.busybox
        return [*shell, os.path.join(self.kit, "record"), *arguments], environment

    def record(self, *arguments, **settings):
        command, environment = self.command(arguments, **settings)
        return subprocess.run(command, capture_output=True, text=True, env=environment, cwd=self.scratch, timeout=60)

    def out(self, name="r.json"):
        return os.path.join(self.scratch, name)

    def assert_nothing_written(self):
        self.assertEqual(sorted(os.listdir(self.scratch)), sorted(
            ["kit", "bin", "proc", "sys", "ran"] + (["busybox"] if shutil.which("busybox") else [])))

    def test_picks_the_deliverable_for_the_machine(self):
        for machine, deliverable in [("x86_64", "x86_64"), ("i686", "i386"), ("i386", "i386"), ("armv5tel", "armel"),
                                     ("armv6l", "armel"), ("armv7l", "armhf"), ("armv8l", "armhf"),
                                     ("aarch64", "aarch64"), ("riscv64", "riscv64")]:
            with self.subTest(machine=machine):
                run = self.record("-n", "100", "-k", "1", "-o", self.out(), machine=machine)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(self.out()) as record:
                    self.assertEqual(json.load(record)["deliverable"]["name"], "benchmark-" + deliverable)
                which = self.record("-w", machine=machine)  # what a fleet controller copies
                self.assertEqual((which.returncode, which.stdout, which.stderr), (0, "benchmark-%s\n" % deliverable, ""))

    def test_no_deliverable_for_the_machine(self):
        os.remove(os.path.join(self.kit, "benchmark-riscv64"))
        for machine, message in [("mips64", "no deliverable for this machine (mips64)"),
                                 ("riscv64", "this machine (riscv64) takes benchmark-riscv64, which is not in")]:
            with self.subTest(machine=machine):
                run = self.record("-n", "100", machine=machine)
                self.assertEqual(run.returncode, 2)
                self.assertIn(message, run.stderr)
        which = self.record("-w", machine="mips64")
        self.assertEqual((which.returncode, which.stdout), (2, ""))
        self.assertIn("no deliverable for this machine (mips64)", which.stderr)

    def test_refuses_bad_options_before_anything_runs(self):
        for arguments, message in [(["-n", "1"], "n must be an integer from 2"), (["-n", "abc"], "not 'abc'"),
                                   (["-n", "2147483648"], "not '2147483648'"), (["-n", ""], "not ''"),
                                   (["-k", "0"], "k must be an integer of at least 1"), (["-k", "-1"], "not '-1'"),
                                   (["-d", "mips"], "unknown deliverable 'mips'"), (["-x"], "unknown option"),
                                   (["extra"], "unexpected argument: extra")]:
            with self.subTest(arguments=arguments):
                run = self.record(*arguments)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(self.ran))

    def test_writes_a_valid_record_with_hostile_texts_under_each_shell(self):
        for shell in SHELLS:
            with self.subTest(shell=shell):
                run = self.record("-n", "100", "-k", "3", "-o", self.out(), "-e", "env", shell=shell)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, self.out() + "\n")
                with open(self.out(), encoding="utf-8") as text:
                    record = json.load(text)
                self.assertEqual(record["schema"], "benchmark-record/1")
                self.assertEqual(record["cpu"], {"model": HOSTILE, "board": None, "logical_cpus": 2,
                                                 "current_mhz": 3500, "max_mhz": 4000, "governor": "performance",
                                                 "boost": "on", "hypervisor": "present (type not shown)"})
                self.assertEqual((record["host"], record["kernel"], record["machine"]),
                                 ("test-host", "Linux 6.1.0-test", "x86_64"))
                self.assertEqual((record["emulated"], record["emulator"]), (True, "env"))
                self.assertEqual((record["n"], record["count"], record["runs"]), (100, 25, 3))
                self.assertEqual(len(record["times"]), 3)
                self.assertEqual((record["min"], record["median"], record["max"]), tuple(sorted(record["times"])))
                self.assertEqual(record["before"], {"load_average": [0.1, 0.2, 0.3]})
                self.assertRegex(record["deliverable"]["sha256"], "^[0-9a-f]{64}$")
                # The report takes the record as it is.
                report = subprocess.run([sys.executable, os.path.join(TOP, "bench", "report"), "--out",
                                         os.path.join(self.scratch, "report"), self.out()],
                                        capture_output=True, text=True)
                self.assertEqual(report.returncode, 0, report.stderr)
                shutil.rmtree(os.path.join(self.scratch, "report"))
                os.remove(self.out())
                os.remove(self.ran)

    def test_a_failed_run_or_another_count_leaves_no_record(self):
        for mode, message in [("wrong-second", 'run 2 printed "26 prime numbers'), ("fail", "run 1 failed")]:
            with self.subTest(mode=mode):
                run = self.record("-n", "100", "-k", "3", "-o", self.out(), mode=mode)
                self.assertEqual(run.returncode, 1)
                self.assertIn(message, run.stderr)
                self.assert_nothing_written()
                os.remove(self.ran)

    def test_a_stopped_run_leaves_no_file(self):
        command, environment = self.command(["-n", "100", "-k", "2", "-o", self.out()], mode="slow")
        runner = subprocess.Popen(command, env=environment, cwd=self.scratch, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.time() + 10
        while not os.path.exists(self.ran) and time.time() < deadline:
            time.sleep(0.05)
        os.killpg(runner.pid, signal.SIGTERM)
        runner.wait(timeout=10)
        self.assertNotEqual(runner.returncode, 0)
        self.assert_nothing_written()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
