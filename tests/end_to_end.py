#!/usr/bin/env python3
"""Runs a built deliverable as its user does, through the emulator where it is not native.

Standard output, standard error and the exit status are checked separately. The executable's
identity (class, byte order, machine, ABI flags, build attributes, as deliverables.table gives
them; static linking) and its symbols are checked with readelf.

    end_to_end.py --deliverable NAME --edition current|classic --long-bytes 4|8
                  [--linkage static|dynamic] [--objects OBJ;OBJ] -- [EMULATOR ARGS...] EXECUTABLE
"""

import argparse
import os
import re
import subprocess
import sys
import unittest

from benchtools import deliverables

OPTIONS = argparse.Namespace()

USAGE_ROWS_1_TO_6 = [
    "Quick and dirty single thread CPU benchmark - by Vardel",
    "Usage: ",
    "        Pass an argument up to which prime numbers will be searched with",
    "        an inefficient algorithm, useful to compare the single thread performance",
    "        of the CPU",
    "Example: ",
]
USAGE_ROWS_8_TO_10 = [
    "Notes: ",
    "        Searching up to 304500 takes almost exactly 10 seconds (9.7s) on an Intel i7 4770K @ 3.5GHz",
    "        with benchmark compiled without optimizations using GCC, and 8.85s with -O3.",
]
USAGE_ROWS_11_AND_12 = [
    "        C: it takes 8.075s using GCC 4.8.4 with flags -static -O2 -funroll-loops.",
    "        C: it takes 8.846s using GCC 4.8.4 with flag -O3 (best time so far with -O3).",
]


def classic():
    return OPTIONS.edition == "classic"


def expected_usage(program):
    row7 = ("        time %s 304500" if classic() else "        %s 304500") % program
    rows = USAGE_ROWS_1_TO_6 + [row7] + USAGE_ROWS_8_TO_10
    if not classic():
        rows += USAGE_ROWS_11_AND_12
    return "".join(row + "\n" for row in rows + [""])


def run(*arguments):
    return subprocess.run(OPTIONS.command + list(arguments), capture_output=True, timeout=120)


def close_standard_output():
    os.close(1)


def run_with_lost_output(arguments, where):
    """Runs with standard output on a full device, or closed; returns the status and stderr."""
    command = OPTIONS.command + list(arguments)
    if where == "closed":
        result = subprocess.run(command, stderr=subprocess.PIPE, timeout=120, preexec_fn=close_standard_output)
    else:
        with open(where, "w") as device:
            result = subprocess.run(command, stdout=device, stderr=subprocess.PIPE, timeout=120)
    return result.returncode, result.stderr.decode()


class Behaviour(unittest.TestCase):
    def assert_usage(self, result):
        self.assertEqual(result.stdout.decode(), expected_usage(OPTIONS.command[-1]))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 1)

    def assert_counted(self, result, count, n):
        out = result.stdout.decode()
        match = re.fullmatch(r"Elapsed: (.+)s\n(.*)\n", out)
        self.assertIsNotNone(match, out)
        field = match.group(1)
        self.assertEqual(field, "%6.3f" % float(field), "the time is printed as %6.3f")
        self.assertGreaterEqual(float(field), 0.0)
        self.assertEqual(match.group(2), "%d prime numbers were found between 2 and %d" % (count, n))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def assert_rejected(self, result, argument):
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr.decode(), "ERROR: Argument '%s' not valid.\n" % argument)
        self.assertEqual(result.returncode, 1)

    def test_prints_the_usage_unless_given_exactly_one_argument(self):
        for arguments in [[], ["100", "200"], ["abc", "def", "ghi"]]:
            with self.subTest(arguments=arguments):
                self.assert_usage(run(*arguments))

    def test_counts_the_primes(self):
        # n stays small: the ARM deliverables run under emulation.
        for n, count in [(2, 1), (3, 2), (4, 2), (10, 4), (12, 5), (100, 25), (7919, 1000), (20000, 2262)]:
            with self.subTest(n=n):
                self.assert_counted(run(str(n)), count, n)

    def test_rejects_numbers_below_two_and_non_numbers(self):
        for argument in ["1", "0", "-7", "abc", "", " ", "-2147483648", "x12", "%s%n"]:
            with self.subTest(argument=argument):
                self.assert_rejected(run(argument), argument)

    def test_accepts_leading_white_space_a_plus_sign_and_trailing_spaces(self):
        for argument in [" 12", "\t12", "+12", "12 ", "012"]:
            with self.subTest(argument=argument):
                self.assert_counted(run(argument), 5, 12)

    def test_text_after_the_number(self):
        for argument, n in [("12abc", 12), ("3.9", 3), ("12\n", 12), ("12 x", 12)]:
            with self.subTest(argument=argument):
                if classic():
                    self.assert_counted(run(argument), {12: 5, 3: 2}[n], n)
                else:
                    self.assert_rejected(run(argument), argument)

    def test_a_result_that_cannot_be_written_is_a_failure(self):
        reasons = {"/dev/full": "No space left on device", "closed": "Bad file descriptor"}
        for where, reason in reasons.items():
            for arguments, what in [(["100"], "result"), ([], "usage")]:
                with self.subTest(where=where, what=what):
                    status, err = run_with_lost_output(arguments, where)
                    self.assertEqual(status, 1)
                    self.assertEqual(err, "ERROR: could not write to standard output: %s\n" % reason)

    def test_numbers_outside_the_int_range(self):
        if not classic():
            for argument in ["2147483648", "-2147483649", "99999999999999999999"]:
                with self.subTest(argument=argument):
                    self.assert_rejected(run(argument), argument)
        elif OPTIONS.long_bytes == 4:
            # "%d" clamps to the int limits where long is 32 bits wide.
            for argument in ["-2147483649", "-99999999999999999999"]:
                with self.subTest(argument=argument):
                    self.assert_rejected(run(argument), argument)
        else:
            self.skipTest("the classic edition's reading of out-of-range numbers is pinned on 32-bit targets")


def readelf(*arguments, path=None):
    path = path or OPTIONS.command[-1]
    return subprocess.run(["readelf", "-W", *arguments, path], capture_output=True, text=True, check=True).stdout



def attributes(text):
    return dict(re.findall(r"^\s*(Tag_\w+): (.*?)\s*$", text, re.M))


def global_functions():
    functions = {}
    for line in readelf("-s").splitlines():
        fields = line.split()
        # POWER's functions with a local entry point show it in one more column: the name is last.
        if len(fields) >= 8 and fields[3] == "FUNC" and fields[4] == "GLOBAL":
            functions[fields[-1]] = int(fields[1], 16)
    return functions


class Identity(unittest.TestCase):
    """What readelf shows of the executable and its objects, as the table of deliverables says."""

    def setUp(self):
        self.name = OPTIONS.deliverable

    def test_class_byte_order_machine_and_abi(self):
        header = readelf("-h")
        for field, key in [("Class", "elf_class"), ("Data", "elf_data"), ("Machine", "elf_machine")]:
            # Data reads e.g. "2's complement, big endian".
            self.assertRegex(header, r"(?m)^\s*%s:\s+(.*, )?%s$" % (field, re.escape(deliverables.fact(self.name, key))))
        flags = deliverables.fact(self.name, "elf_flags", "")
        if flags:
            self.assertRegex(header, r"(?m)^\s*Flags:.*%s" % re.escape(flags))
        found = attributes(readelf("-A"))
        for tag, value in deliverables.attributes(self.name, "elf_attributes").items():
            self.assertEqual(found.get(tag), value, tag)
        for tag in deliverables.words(self.name, "elf_absent"):
            self.assertNotIn(tag, found)

    def test_own_objects_are_built_for_the_baseline(self):
        # A C library may be built for a later baseline than the deliverable's; the project's own
        # objects stay at the deliverable's.
        wanted = (deliverables.attributes(self.name, "object_attributes") or
                  deliverables.attributes(self.name, "elf_attributes"))
        if not wanted:
            self.skipTest("its objects carry no build attributes")
        for path in OPTIONS.objects:
            found = attributes(readelf("-A", path=path))
            for tag, value in wanted.items():
                self.assertEqual(found.get(tag), value, "%s in %s" % (tag, path))

    def test_statically_linked(self):
        if OPTIONS.linkage != "static":
            self.skipTest("a sanitizer build links dynamically")
        self.assertNotIn("INTERP", readelf("-l"))
        self.assertIn("There is no dynamic section", readelf("-d"))

    def test_records_how_it_was_built(self):
        recorded = readelf("-p", ".benchmark.build")
        self.assertIn("(benchmark-%s, %s edition) built by " % (OPTIONS.deliverable, OPTIONS.edition), recorded)
        self.assertRegex(readelf("-p", ".GCC.command.line"), r"-O\d")

    def test_carries_its_functions_under_their_edition_names(self):
        functions = global_functions()
        sieve, other_sieve = "findPrimes_SieveOfEratosthenes", "findPrimesSieveOfEratosthenes"
        if classic():
            sieve, other_sieve = other_sieve, sieve
        for name in ["findPrimes", sieve]:
            self.assertIn(name, functions)
        self.assertNotIn(other_sieve, functions)
        if classic():
            self.assertNotIn("parseInt", functions)
        else:
            self.assertIn("parseInt", functions)
        thumb = deliverables.fact(self.name, "thumb")
        if thumb:
            # A Thumb function's address has its lowest bit set.
            self.assertEqual(functions["findPrimes"] & 1 == 1, thumb == "yes")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--deliverable", choices=deliverables.NAMES, required=True)
    parser.add_argument("--edition", choices=["current", "classic"], required=True)
    parser.add_argument("--long-bytes", type=int, choices=[4, 8], required=True)
    parser.add_argument("--linkage", choices=["static", "dynamic"], default="static",
                        help="dynamic for the sanitizer builds")
    parser.add_argument("--objects", default="", help="the deliverable's own object files, ;-separated")
    parser.add_argument("command", nargs="+", help="emulator and its arguments, then the executable")
    parser.parse_args(namespace=OPTIONS)
    OPTIONS.objects = [path for path in OPTIONS.objects.split(";") if path]
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
