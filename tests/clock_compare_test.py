#!/usr/bin/env python3
"""Runs tools/clock-compare as its user does, with the x86-64 clock probe given: its refusals,
and one round's table, whose shape is checked, never its figures (they are this machine's
speed).

    clock_compare_test.py PROBE
"""

import os
import subprocess
import sys
import tempfile
import unittest

PROBE = sys.argv.pop(1)
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "clock-compare")
USAGE = "usage: tools/clock-compare [-k ROUNDS] [-c CPU] [PROBE]\n"


def compare(*arguments, **settings):
    return subprocess.run(["sh", SCRIPT, *arguments], capture_output=True, text=True, timeout=300, **settings)


class ClockCompare(unittest.TestCase):
    def test_help_and_refusals(self):
        with tempfile.NamedTemporaryFile() as not_executable:
            # (arguments, exit status, stderr's first line; None: the usage on stdout)
            cases = [
                (["-h"], 0, None),
                (["-k", "0", PROBE], 2, "clock-compare: -k must be an integer from 1 to 99, not '0'"),
                (["-k", "100", PROBE], 2, "clock-compare: -k must be an integer from 1 to 99, not '100'"),
                (["-k", "07", PROBE], 2, "clock-compare: -k must be an integer from 1 to 99, not '07'"),
                (["-c", "x", PROBE], 2, "clock-compare: -c must be a CPU number from 0 to 8191, not 'x'"),
                (["-c", "8192", PROBE], 2, "clock-compare: -c must be a CPU number from 0 to 8191, not '8192'"),
                ([not_executable.name], 2, "clock-compare: no clock probe %s: cmake --workflow --preset x86_64 "
                 "(or ./setup) builds it" % not_executable.name),
                ([PROBE, PROBE], 2, "clock-compare: one probe at most"),
                (["-x"], 2, None),
            ]
            for arguments, status, said in cases:
                with self.subTest(arguments=arguments):
                    result = compare(*arguments)
                    self.assertEqual(result.returncode, status)
                    if status == 0:
                        self.assertTrue(result.stdout.startswith(USAGE), result.stdout)
                        self.assertEqual(result.stderr, "")
                        continue
                    self.assertEqual(result.stdout, "")
                    if said is not None:
                        self.assertEqual(result.stderr.split("\n", 1)[0], said)
                    self.assertIn(USAGE, result.stderr)

    def test_one_round_on_the_cpu_it_is_given(self):
        cpu = max(os.sched_getaffinity(0))
        with tempfile.TemporaryDirectory() as scratch:
            result = compare("-k", "1", "-c", str(cpu), PROBE, env=dict(os.environ, TMPDIR=scratch))
            self.assertEqual(os.listdir(scratch), [], "the IMUL chain's scratch folder is left behind")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertRegex(result.stdout, r"\ACPU %d, 1 rounds, each measure in turn; figures in MHz\n"
                                        r"round +probe +imul_chain +perf_cycles +figure\n"
                                        r"1 +[1-9]\d* +[1-9]\d* +([1-9]\d*|-) +(clock|estimate)\n"
                                        r"median +[1-9]\d* +[1-9]\d* +([1-9]\d*|-)\n"
                                        r"probe / IMUL chain: \d+\.\d{3}\n"
                                        r"the kernel: /proc/cpuinfo cpu MHz \S+; cpufreq scaling_cur_freq "
                                        r"(\d+ MHz|-)\n\Z" % cpu)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
