#!/usr/bin/env python3
"""Runs a deliverable's clock probe as its user does, through the emulator where it is not
native, checking standard output, standard error and the exit status apart; checks in GNU
objdump's listing that its add chains are there as written, and that it is linked as asked.
No figure's value is checked, only that there is one: it is this machine's speed.

Where the probe runs natively it is also run under the table's emulator, if installed, which
its line must say: an emulator's figure is never a machine's clock.

    clock_probe_test.py --deliverable NAME --objdump OBJDUMP [--linkage static|dynamic]
                        -- [EMULATOR ARGS...] PROBE
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

from benchtools import deliverables

OPTIONS = argparse.Namespace()

LINE = re.compile(
    r"clock_mhz=(?P<mhz>[1-9][0-9]*) figure=(?P<figure>clock|estimate|emulated) isa=(?P<isa>\S+) "
    r"cpu=(?P<cpu>0|[1-9][0-9]*) adds=(?P<adds>[1-9][0-9]*) runs=(?P<runs>[1-9][0-9]*) "
    r"timer=process-cpu-time assumed=one-cycle-add "
    r"assumption=(?P<assumption>confirmed|not-on-all-cores|unconfirmed) source=(?P<source>[a-z0-9-]+) "
    r"emulated=(?P<emulated>yes|no|unknown)\n")

# Each deliverable's chain: its instruction set as the probe names it, and whether one add a
# cycle holds on every core of it (where it does not, its figure is never called a clock).
CHAINS = {
    "x86_64": ("x86_64", "confirmed"),
    "i386": ("i386", "not-on-all-cores"),
    "armel": ("armv5", "unconfirmed"),
    "armhf": ("armv7", "unconfirmed"),
    "aarch64": ("aarch64", "confirmed"),
    "riscv64": ("riscv64", "confirmed"),
    "ppc64el": ("ppc64le", "not-on-all-cores"),
    "s390x": ("s390x", "unconfirmed"),
}
SHORT_ADDS, LONG_ADDS = 64, 128


def run(command, arguments=(), **settings):
    return subprocess.run(command + list(arguments), capture_output=True, text=True, timeout=300, **settings)


def emulators():
    """(the command the probe runs under, whether that is an emulator): as given, and where that
    is native, under the table's emulator as well if it is installed. A dynamically linked probe
    is the sanitizers' build, whose shadow memory qemu-user does not give it room for."""
    given = [(OPTIONS.command, len(OPTIONS.command) > 1)]
    qemu = deliverables.words(OPTIONS.deliverable, "qemu")
    if len(OPTIONS.command) == 1 and OPTIONS.linkage == "static" and shutil.which(qemu[0]):
        given.append((qemu + OPTIONS.command, True))
    return given


class Probe(unittest.TestCase):
    def assert_line(self, result, emulated, cpu=None):
        """The probe's one line, its fields as documented and consistent; returns them."""
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        match = LINE.fullmatch(result.stdout)
        self.assertIsNotNone(match, result.stdout)
        fields = match.groupdict()
        isa, assumption = CHAINS[OPTIONS.deliverable]
        self.assertEqual((fields["isa"], fields["assumption"]), (isa, assumption))
        self.assertEqual(fields["emulated"], "yes" if emulated else "no")
        # A clock only natively and where the assumption holds on every core of the ISA.
        expected = "emulated" if emulated else "clock" if assumption == "confirmed" else "estimate"
        self.assertEqual(fields["figure"], expected)
        self.assertEqual(int(fields["adds"]) % (LONG_ADDS - SHORT_ADDS), 0)
        if cpu is not None:
            self.assertEqual(int(fields["cpu"]), cpu)
        return fields

    def test_prints_its_line_natively_and_says_when_emulated(self):
        for command, emulated in emulators():
            with self.subTest(command=command[0], emulated=emulated):
                self.assert_line(run(command), emulated)

    def test_measures_on_the_cpu_it_is_pinned_to(self):
        # The last CPU this test may use, whichever and however many the machine has: the probe
        # names it, under an emulator too (qemu-user 10 answers sched_getcpu with 0 on any CPU).
        # Allowed the last two, it measures on one of them.
        allowed = sorted(os.sched_getaffinity(0))
        for command, emulated in emulators():
            for given in [allowed[-1:], allowed[-2:]]:
                with self.subTest(command=command[0], cpus=given):
                    fields = self.assert_line(run(command, preexec_fn=lambda: os.sched_setaffinity(0, given)), emulated)
                    self.assertIn(int(fields["cpu"]), given)

    def test_help_and_bad_arguments(self):
        # (arguments, exit status, what stdout starts with, stderr's first line)
        cases = [
            (["-h"], 0, "usage: clock_probe [-h]\n", None),
            (["--help"], 0, "usage: clock_probe [-h]\n", None),
            (["-x"], 2, "", "clock_probe: unknown argument '-x'"),
            (["100"], 2, "", "clock_probe: unknown argument '100'"),
            (["-h", "-h"], 2, "", "clock_probe: unknown argument '-h'"),
            ([""], 2, "", "clock_probe: unknown argument ''"),
            (["\x1b[2J\nx"], 2, "", "clock_probe: unknown argument '?[2J?x'"),
        ]
        for arguments, status, stdout, stderr in cases:
            with self.subTest(arguments=arguments):
                result = run(OPTIONS.command, arguments)
                self.assertEqual(result.returncode, status)
                if status == 0:
                    self.assertTrue(result.stdout.startswith(stdout), result.stdout)
                    for field in ["clock_mhz", "figure", "emulated", "Exit status"]:
                        self.assertIn(field, result.stdout)
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertEqual(result.stdout, "")
                    first, rest = result.stderr.split("\n", 1)
                    self.assertEqual(first, stderr)
                    self.assertTrue(rest.startswith("usage: clock_probe [-h]\n"), rest)

    def test_output_that_cannot_be_written_fails(self):
        for arguments in ([], ["-h"]):
            with self.subTest(arguments=arguments), open("/dev/full", "w") as full:
                result = subprocess.run(OPTIONS.command + arguments, stdout=full, stderr=subprocess.PIPE, text=True,
                                        timeout=300)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith("clock_probe: could not write to standard output: "),
                                result.stderr)


class Build(unittest.TestCase):
    def test_the_add_chains_are_in_the_program_as_written(self):
        """Each chain is its function, addChain<adds>: in each at least the chain's adds of the
        deliverable's add have one and the same operands, every add feeding the next, and the
        longer holds exactly 64 more of them than the shorter. (Other adds of a function, and
        the data a sanitizer puts before one, which objdump may list as an add, are not
        counted.)"""
        listing = subprocess.run([OPTIONS.objdump, "-d", "-C", "--no-show-raw-insn", OPTIONS.command[-1]],
                                 capture_output=True, text=True, check=True).stdout
        mnemonic = deliverables.fact(OPTIONS.deliverable, "probe_add")
        counts = {}
        for adds in (SHORT_ADDS, LONG_ADDS):
            with self.subTest(adds=adds):
                body = re.search(r"(?m)^[0-9a-f]+ <[^>\n]*addChain<%dul?>\(unsigned long\)>:\n((?:.+\n)+)" % adds,
                                 listing)
                self.assertIsNotNone(body, "no addChain<%d> in the listing" % adds)
                lines = body.group(1)
                # A sanitizer's data before the code, jumped over: objdump, decoding it as
                # instructions, runs into the code and takes its first add for part of one. The
                # code is listed from where the jump lands, to the next function.
                over = re.match(r"\s*[0-9a-f]+:\s+jmp\w*\s+([0-9a-f]+) <[^>\n]*addChain<%dul?>\(unsigned long\)\+0x[0-9a-f]+>"
                                % adds, lines)
                following = re.compile(r"(?m)^([0-9a-f]+) <").search(listing, body.end())
                if over and following:
                    lines = subprocess.run([OPTIONS.objdump, "-d", "-C", "--no-show-raw-insn",
                                            "--start-address=0x" + over.group(1),
                                            "--stop-address=0x" + following.group(1), OPTIONS.command[-1]],
                                           capture_output=True, text=True, check=True).stdout
                chain = [line.split(None, 2)[2].strip() for line in lines.splitlines()
                         if len(line.split(None, 2)) == 3 and line.split(None, 2)[1] == mnemonic]
                operands = max(set(chain), key=chain.count, default=None)
                counts[adds] = chain.count(operands)
                self.assertGreaterEqual(counts[adds], adds, lines)
        self.assertEqual(counts[LONG_ADDS] - counts[SHORT_ADDS], LONG_ADDS - SHORT_ADDS, counts)

    def test_linked_as_asked(self):
        headers = subprocess.run(["readelf", "-l", "-W", OPTIONS.command[-1]], capture_output=True, text=True,
                                 check=True).stdout
        self.assertEqual("INTERP" in headers, OPTIONS.linkage == "dynamic")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--deliverable", required=True, choices=deliverables.NAMES)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--linkage", choices=["static", "dynamic"], default="static")
    parser.add_argument("command", nargs="+")
    parser.parse_args(namespace=OPTIONS)
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
