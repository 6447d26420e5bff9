#!/usr/bin/env python3
"""Runs bench/record as a user does on a board, under dash and under busybox sh with busybox's
tools, with stand-ins for uname, taskset and the deliverables, and the /proc and /sys trees of
the machine folders of tests/record/machines/ (its README.md). With --regenerate [FOLDER...] it
writes those folders' expected.json anew instead."""

import concurrent.futures
import copy
import json
import os
import shutil
import signal
import hashlib
import itertools
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from benchtools import deliverables, limits, progress, rules
from benchtools.analyse import flags, judge, stats, verdicts
from benchtools.export import publish
from benchtools.read import records
import terminal  # beside this file

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..")

HOSTILE = 'Evil "CPU" \\ back\\slash <b>bold</b> | pipe `tick` \x01 end'
# Machines as dumps of their /proc and /sys: a folder each (tests/record/machines/README.md).
MACHINES = os.path.join(HERE, "record", "machines")
BUSYBOX = shutil.which("busybox")
SHELLS = [["dash"]] + ([[BUSYBOX, "sh"]] if BUSYBOX else [])
CPU = "devices/system/cpu"


def sample_machines(pattern):
    """uname -m names that a machines pattern of the table matches: * as nothing and as a few
    characters, ? as two different ones."""
    names = [""]
    for character in pattern:
        choices = {"*": ["", "l", "tel"], "?": ["3", "6"]}.get(character, [character])
        names = [name + choice for name in names for choice in choices]
    return names


# What readelf -h names e_machine and the float ABI of 32-bit ARM's flags, as deliverables.table
# writes them, as numbers.
ELF_MACHINES = {"Advanced Micro Devices X86-64": 62, "Intel 80386": 3, "ARM": 40, "AArch64": 183, "RISC-V": 243,
                "PowerPC64": 21, "IBM S/390": 22}
ELF_FLOAT_ABI = {"soft-float ABI": 0x05000200, "hard-float ABI": 0x05000400, "double-float ABI": 0x5}


def elf_header(name):
    """The first 64 bytes of an executable of deliverable name as deliverables.table describes it:
    enough to tell what it is, too little (no program headers) for any kernel to run it."""
    order = "<" if deliverables.fact(name, "elf_data") == "little endian" else ">"
    wide = deliverables.fact(name, "elf_class") == "ELF64"
    flags = [value for abi, value in ELF_FLOAT_ABI.items() if abi in deliverables.fact(name, "elf_flags", "")]
    header = b"\x7fELF" + bytes([2 if wide else 1, 1 if order == "<" else 2, 1]) + bytes(9)
    header += struct.pack(order + "HHI", 2, ELF_MACHINES[deliverables.fact(name, "elf_machine")], 1)
    header += bytes((48 if wide else 36) - len(header)) + struct.pack(order + "I", (flags or [0])[0])
    return header + bytes(64 - len(header))


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as target:
        target.write(content)


def x86_cpuinfo(model, count, flags="fpu vme de pse tsc msr pae"):
    return "".join("processor\t: %d\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: %s\n"
                   "flags\t\t: %s\n\n" % (cpu, model, flags) for cpu in range(count))


def proc_stat(cpus, steal=0):
    lines = ["cpu  1000 0 500 90000 10 0 5 %d 0 0" % (steal * cpus)]
    lines += ["cpu%d 100 0 50 9000 1 0 0 %d 0 0" % (cpu, steal) for cpu in range(cpus)]
    return "\n".join(lines) + "\nintr 0\nctxt 0\n"


def machine_names():
    return sorted(name for name in os.listdir(MACHINES) if os.path.isdir(os.path.join(MACHINES, name)))


def answer(name, what, inherited=True):
    """A machine folder's file what (machine, affinity, options, base, removed, links) as one text,
    else its base's when inherited, else None."""
    path = os.path.join(MACHINES, name, what)
    if os.path.exists(path):
        with open(path) as text:
            return text.read().strip()
    base = answer(name, "base", inherited=False) if inherited else None
    return answer(base, what) if base else None


class Machine:
    """A /proc and /sys tree of one machine, given to the runner through its seams."""

    def __init__(self, root):
        self.proc, self.sys = os.path.join(root, "proc"), os.path.join(root, "sys")
        shutil.rmtree(root, ignore_errors=True)
        write(os.path.join(self.proc, "loadavg"), "0.10 0.20 0.30 1/100 12345\n")

    def path(self, path):
        """Where "proc/..." or "sys/..." lies in this tree."""
        top, rest = path.split("/", 1)
        return os.path.join(self.proc if top == "proc" else self.sys, rest)

    def file(self, path, content):
        write(self.path(path), content)

    def lay(self, name):
        """Lays the trees of machine folder name here, and its links: its base's first, less what it
        removes."""
        folder = os.path.join(MACHINES, name)
        base = answer(name, "base", inherited=False)
        if base:
            self.lay(base)
            for path in (answer(name, "removed", inherited=False) or "").split():
                target = self.path(path)
                (shutil.rmtree if os.path.isdir(target) and not os.path.islink(target) else os.remove)(target)
        for tree, target in (("proc", self.proc), ("sys", self.sys)):
            if os.path.isdir(os.path.join(folder, tree)):
                shutil.copytree(os.path.join(folder, tree), target, dirs_exist_ok=True)
        # The symbolic links the kernel makes (cpuN/cpufreq to its policy), which the folder lists
        # rather than holds: the project's tree has none.
        for line in (answer(name, "links", inherited=False) or "").splitlines():
            path, target = line.split()
            os.makedirs(os.path.dirname(self.path(path)), exist_ok=True)
            os.symlink(target, self.path(path))


class Record(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="benchmark-record-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.kit = os.path.join(self.scratch, "kit")  # the runner beside the deliverables
        os.mkdir(self.kit)
        for name, source in deliverables.KIT.items():
            shutil.copy(source, os.path.join(self.kit, name))
        for name in deliverables.NAMES:
            shutil.copy(os.path.join(HERE, "record", "fake_benchmark"), os.path.join(self.kit, "benchmark-" + name))
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        for name in ("uname", "taskset"):
            shutil.copy(os.path.join(HERE, "record", name), self.bin)
        if BUSYBOX:  # busybox's own tools, as on a bare board
            self.busybox = os.path.join(self.scratch, "busybox")
            os.mkdir(self.busybox)
            applets = subprocess.run([BUSYBOX, "--list"], capture_output=True, text=True, check=True).stdout
            for applet in applets.split():
                os.symlink(BUSYBOX, os.path.join(self.busybox, applet))
        self.tmp = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmp)
        self.ran = os.path.join(self.scratch, "ran")
        self.probed = os.path.join(self.scratch, "probed")
        # An idle window of a second before -E's runs, not the 10 s of bench/limits.
        limits_file = os.path.join(self.kit, "limits")
        with open(limits_file) as text:
            written = text.read()
        write(limits_file, written.replace("energy_idle_seconds=%d" % limits.ENERGY_IDLE_SECONDS, "energy_idle_seconds=1"))
        self.machine("x86_64-hostile-texts")

    def machine(self, name, affinity=None):
        """Makes the runner see machine folder name (or what a function given for it writes), with
        uname -m and taskset answering as the folder says, or taskset reporting affinity."""
        machine = Machine(os.path.join(self.scratch, "machine"))
        if callable(name):
            name(machine)
            self.uname = "x86_64"
        else:
            machine.lay(name)
            self.uname = answer(name, "machine")
            affinity = affinity or answer(name, "affinity")
        self.environment = dict(os.environ, BENCHMARK_RECORD_PROC=machine.proc, BENCHMARK_RECORD_SYS=machine.sys,
                                FAKE_RAN=self.ran, FAKE_PROBED=self.probed, FAKE_AFFINITY=affinity, TMPDIR=self.tmp,
                                PATH=self.bin + os.pathsep + os.environ["PATH"])
        return machine

    def writes(self, changes):
        """Has the fake deliverable write these (path, text) while it runs."""
        path = os.path.join(self.scratch, "writes")
        with open(path, "w") as lines:
            lines.writelines("%s\t%s\n" % (target, text.replace("\n", "\\n")) for target, text in changes)
        self.environment["FAKE_WRITES"] = path

    def probe(self, line=None):
        """Puts the stand-in clock probe beside each deliverable of the kit, printing line (else its
        own of 3000 MHz on the CPU it was pinned to)."""
        for name in deliverables.NAMES:
            shutil.copy(os.path.join(HERE, "record", "fake_probe"), os.path.join(self.kit, "clock_probe-" + name))
        if line:
            self.environment["FAKE_PROBE_LINE"] = line

    def no_probe(self):
        """Takes the stand-in clock probes out of the kit again."""
        for name in deliverables.NAMES:
            if os.path.exists(os.path.join(self.kit, "clock_probe-" + name)):
                os.remove(os.path.join(self.kit, "clock_probe-" + name))

    def command(self, arguments, shell=("dash",), machine=None, mode="good", runner=None):
        environment = dict(self.environment, FAKE_MACHINE=machine or self.uname, FAKE_MODE=mode)
        if shell[0] == BUSYBOX:
            environment["PATH"] = self.bin + os.pathsep + self.busybox
        return [*shell, runner or os.path.join(self.kit, "record"), *arguments], environment

    def record(self, *arguments, extra=None, **settings):
        command, environment = self.command(arguments, **settings)
        for name, value in (extra or {}).items():
            if value is None:  # the variable taken away
                environment.pop(name, None)
            else:
                environment[name] = value
        return subprocess.run(command, capture_output=True, text=True, env=environment, cwd=self.scratch, timeout=120)

    def out(self, name="r.json"):
        return os.path.join(self.scratch, name)

    def load(self, run, name="r.json"):
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.out(name), encoding="utf-8") as text:
            return json.load(text)

    def pinned(self):
        """The CPU of every run, in order, as taskset handed it to the deliverable: the word
        before n, the last, on each line the fake wrote (its path, which may hold blanks, first)."""
        with open(self.ran) as lines:
            return [line.split()[-2] for line in lines]

    def assert_nothing_written(self):
        self.assertEqual(sorted(set(os.listdir(self.scratch)) - {"ran", "writes"}), sorted(
            ["kit", "bin", "machine", "tmp"] + (["busybox"] if BUSYBOX else [])))
        self.assertEqual(os.listdir(self.tmp), [])

    def which(self, *arguments, machine):
        """What record -w says on a machine: (exit status, stdout, stderr)."""
        run = self.record("-w", *arguments, machine=machine)
        return run.returncode, run.stdout, run.stderr

    def test_knows_the_deliverables_and_machines_of_the_table(self):
        """The runner knows the deliverables and machines from the table its kit carries."""
        status, _, refusal = self.which("-d", "mips", machine="x86_64")
        self.assertEqual(status, 2)
        self.assertIn("unknown deliverable 'mips' (%s)" % ", ".join(deliverables.NAMES), refusal)
        machines = {sample for name in deliverables.NAMES for pattern in deliverables.words(name, "machines")
                    for sample in sample_machines(pattern)}
        machines |= {"mips64", "ppc64", "s390", "armv4l", "i86", "x86", "riscv32", "arm"}  # no one's
        cases = [(["-d", name], "x86_64", name) for name in deliverables.NAMES]
        cases += [([], machine, deliverables.for_machine(machine)) for machine in sorted(machines)]
        for arguments, machine, deliverable in cases:
            answer = self.which(*arguments, machine=machine)
            with self.subTest(arguments=arguments, machine=machine):
                if deliverable:
                    self.assertEqual(answer, (0, "benchmark-%s\n" % deliverable, ""))
                else:
                    self.assertEqual(answer[:2], (2, ""))
                    self.assertIn("no deliverable for this machine (%s)" % machine, answer[2])

    def test_deliverables_told_by_their_elf_header_and_refused_where_the_kernel_cannot_run_them(self):
        """Each deliverable's ELF header, as the table describes it, in a file no kernel runs:
        record -w -x names it; record refuses it before the first run, with status 2 and, on a
        machine it is foreign to, the qemu command of the table that would run it."""
        cases = []
        for name in deliverables.NAMES:
            path = os.path.join(self.kit, "benchmark-" + name)
            with open(path, "wb") as executable:
                executable.write(elf_header(name))
            elsewhere = "aarch64" if name == "x86_64" else "x86_64"
            cases.append((["-w", "-x", path], elsewhere, 0, "benchmark-%s\n" % name, ""))
            cases.append((["-n", "100", "-d", name], elsewhere, 2, "", ("this kernel (%s) cannot run benchmark-%s (it said: "
                          % (elsewhere, name), 'run it under an emulator: -e "%s"\n' % deliverables.fact(name, "qemu"))))
        armhf = os.path.join(self.kit, "benchmark-armhf")
        mips = os.path.join(self.kit, "mips")  # a big-endian 32-bit MIPS executable's header
        with open(mips, "wb") as executable:
            executable.write(b"\x7fELF\x01\x02\x01" + bytes(9) + struct.pack(">HHI", 2, 8, 1) + bytes(40))
        os.chmod(mips, 0o755)
        cases += [
            (["-n", "100"], "x86_64", 2, "", "benchmark-x86_64 does not run on this machine (x86_64) (it said: "),
            (["-n", "100", "-d", "armhf", "-e", "env"], "x86_64", 2, "", 'benchmark-armhf does not run under "env"'),
            (["-w", "-x", armhf, "-d", "armel"], "x86_64", 2, "",
             "%s is benchmark-armhf (by its ELF header), not benchmark-armel" % armhf),
            # A file whose header names no deliverable (a script, another machine's ELF file): which
            # deliverable it runs is -d's to say, never the machine's taken for it.
            (["-w", "-x", os.path.join(HERE, "record", "fake_benchmark")], "aarch64", 2, "",
             "-x %s is no ELF executable (a script?), so its header names no deliverable: name the deliverable it "
             "runs with -d" % os.path.join(HERE, "record", "fake_benchmark")),
            (["-w", "-x", os.path.join(HERE, "record", "fake_benchmark"), "-d", "riscv64"], "aarch64", 0,
             "benchmark-riscv64\n", ""),
            (["-w", "-x", mips], "x86_64", 2, "", "-x %s is an ELF file of no deliverable by its header: name the "
                                                  "deliverable it runs with -d" % mips),
            (["-w", "-x", mips, "-d", "armel"], "x86_64", 0, "benchmark-armel\n", "")]
        for arguments, machine, status, stdout, messages in cases:
            run = self.record(*arguments, machine=machine)
            messages = messages if isinstance(messages, tuple) else (messages,)
            with self.subTest(arguments=arguments, machine=machine):
                self.assertEqual((run.returncode, run.stdout), (status, stdout), run.stderr)
                for message in messages:
                    self.assertIn(message, run.stderr)
                # Where the kernel could run it, or an emulator was given, no emulator is advised (the
                # messages alone say which: a scratch folder's name may hold "-e").
                advised = any("this kernel" in message for message in messages)
                self.assertEqual("run it under an emulator" in run.stderr, advised)
                self.assertFalse(os.path.exists(self.ran))
                self.assert_nothing_written()

    def test_runs_the_executable_given_or_the_installed_one(self):
        """Without benchmark-x86_64 beside the runner, the benchmark a package installed (found on
        PATH) runs when its ELF header shows that deliverable; -x runs any executable. The record
        names the path that ran and its digest. The installed stand-ins are ELF headers no kernel
        runs: the fake deliverable, given -e, stands in for the emulator."""
        os.remove(os.path.join(self.kit, "benchmark-x86_64"))
        installed = os.path.join(self.bin, "benchmark")
        fake = os.path.join(self.kit, "benchmark-armhf")  # a script, no ELF
        # -e takes a command, split at blanks: the fake named from the folder the runner runs in,
        # as the scratch folder's path may hold a blank.
        emulate = ["-e", os.path.join("kit", "benchmark-armhf")]
        for header, arguments, status, path, message in [
                ("x86_64", emulate, 0, installed, ""),
                ("aarch64", emulate, 2, None, "takes benchmark-x86_64, which is not in %s nor installed (give its "
                                              "path with -x)" % self.kit),
                (None, emulate, 2, None, "nor installed"),
                (None, ["-x", fake], 2, None, "-x %s is no ELF executable (a script?)" % fake),
                ("aarch64", ["-x", "kit/benchmark-armhf", "-d", "x86_64"], 0, fake, ""),  # relative to where it runs
                ("x86_64", ["-x", fake, "-d", "x86_64"], 0, fake, "")]:
            with self.subTest(header=header, arguments=arguments):
                if header:
                    with open(installed, "wb") as executable:
                        executable.write(elf_header(header))
                    os.chmod(installed, 0o755)
                run = self.record("-n", "100", "-k", "1", "-o", self.out(), *arguments)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(message, run.stderr)
                if path:
                    record = self.load(run)
                    with open(path, "rb") as executable:
                        digest = hashlib.sha256(executable.read()).hexdigest()
                    self.assertEqual(record["deliverable"], {"name": "benchmark-x86_64", "sha256": digest, "path": path})
                    self.assertEqual(len(self.pinned()), 1)
                    os.remove(self.out())
                    os.remove(self.ran)
                else:
                    self.assertFalse(os.path.exists(self.ran))
                    self.assert_nothing_written()
                if os.path.exists(installed):
                    os.remove(installed)

    def test_no_deliverable_for_the_machine(self):
        missing = deliverables.NAMES[-1]
        machine = sample_machines(deliverables.words(missing, "machines")[0])[0]
        os.remove(os.path.join(self.kit, "benchmark-" + missing))
        for machine, message in [("mips64", "no deliverable for this machine (mips64)"),
                                 (machine, "this machine (%s) takes benchmark-%s, which is not in" % (machine, missing))]:
            with self.subTest(machine=machine):
                run = self.record("-n", "100", machine=machine)
                self.assertEqual(run.returncode, 2)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(self.ran))

    def test_refuses_beforehand_a_record_the_report_would_not_read(self):
        """What would make a record larger than bench/report reads (limits: record_bytes_max and
        the others), or a list longer, is refused with status 2 before the first run, saying how
        far k may go here; hours of runs never end in a record that no report reads."""
        def many_cpus(machine, count=limits.RECORD_MEASUREMENTS_MAX + 1):
            machine.file("proc/cpuinfo", x86_cpuinfo("Many-core CPU", count))
            machine.file("proc/stat", proc_stat(count))

        too_many = limits.RECORD_MEASUREMENTS_MAX + 1
        for build, affinity, machine, arguments, message in [
                # 128 copies a round: some 7 KiB a round
                ("aarch64-ampere-altra-max", "0-127", "aarch64", ["-a", "-k", "3000"],
                 ("record: 1 measurement and throughput rounds of 128 copies with k = 3000 could make a record of ",
                  " bytes, more than the %d that bench/report reads (record_bytes_max in limits): at most k = 2152 "
                  "here" % limits.RECORD_BYTES_MAX)),
                # four groups of CPUs: two samples a round, more than a list holds
                ("x86_64-i7-1260p", "0-15", "x86_64", ["-a", "-k", "10000"],
                 "-a with k = 10000 makes 40000 throughput rounds here, whose timeline could hold 161027 samples, "
                 "more than the %d of a list of a record that bench/report reads (record_list_max in limits): at "
                 "most k = " % limits.RECORD_LIST_MAX),
                (many_cpus, "0-%d" % (too_many - 1), "x86_64", ["-c", "0-%d" % (too_many - 1), "-k", "1"],
                 "%d measurements, one a CPU measured, are more than the %d of a record that bench/report reads "
                 "(record_measurements_max in limits): measure fewer CPUs with -c"
                 % (too_many, limits.RECORD_MEASUREMENTS_MAX)),
                ("x86_64-hostile-texts", "0-1", "x86_64", ["-e", "env " + "x" * limits.RECORD_TEXT_MAX],
                 "-e is longer than the %d characters of a text bench/report reads" % limits.RECORD_TEXT_MAX)]:
            with self.subTest(machine=getattr(build, "__name__", build), arguments=arguments[:4]):
                self.machine(build, affinity)
                run = self.record("-n", "100", "-o", self.out(), *arguments, machine=machine)
                self.assertEqual((run.returncode, run.stdout), (2, ""), run.stderr)
                for said in message if isinstance(message, tuple) else ("record: " + message,):
                    self.assertIn(said, run.stderr)
                self.assertEqual(run.stderr.count("record:"), 1, run.stderr)
                self.assertFalse(os.path.exists(self.ran))
                self.assert_nothing_written()

    def test_what_the_runner_takes_fits_the_limits(self):
        """The runner reads the limits of a record from the kit's limits file: with a record of at
        most a few KiB there, -a with k = 3 fits and k = 4 is refused; the clock probe's readings
        and -E's energy readings count too."""
        limits_file = os.path.join(self.kit, "limits")
        with open(limits_file) as text:
            written = text.read()
        # x86_64-hostile-texts: one measurement, one round of two copies a k (see check_record_fits)
        fixed, each = 65536 + 2 * 640 + 8192 + 24 * 1024 + (1024 + 3) * 84 + 64, 32 + 128 + 3 + 2 * 56 + 4 * 84
        # A probe's reading: two a measurement, one a copy a round. -E on a machine of no energy
        # source: 24 bytes a reading, two a run and a round, two idle and the power samples.
        for probe, options, more_fixed, more_each in [(False, [], 0, 0), (True, [], 2 * 1024, 2 * 1024),
                                                      (False, ["-E"], (1024 + 2) * 24, 2 * 24 + 2 * 24)]:
            with self.subTest(probe=probe, options=options):
                self.probe() if probe else self.no_probe()
                write(limits_file, written.replace("record_bytes_max=%d" % limits.RECORD_BYTES_MAX, "record_bytes_max=%d" % (
                    fixed + more_fixed + 3 * (each + more_each))).replace(
                    "energy_idle_seconds=%d" % limits.ENERGY_IDLE_SECONDS, "energy_idle_seconds=1"))
                refused = self.record("-n", "100", "-k", "4", "-a", "-o", self.out(), *options)
                self.assertEqual(refused.returncode, 2, refused.stderr)
                self.assertIn("at most k = 3 here", refused.stderr)
                self.assertFalse(os.path.exists(self.ran))
                self.assertFalse(os.path.exists(self.probed))
                self.load(self.record("-n", "100", "-k", "3", "-a", "-o", self.out(), *options))
                self.assertLess(os.path.getsize(self.out()), fixed + more_fixed + 3 * (each + more_each))
                for made in (self.out(), self.ran, self.probed):
                    if os.path.exists(made):
                        os.remove(made)

    def probe_runs(self):
        """Where the stand-in probe ran: (its CPU, the runs of the fake deliverable before it) each time."""
        with open(self.probed) as lines:
            return [tuple(line.split()) for line in lines]

    def test_the_clock_probe_runs_beside_the_runs_not_in_them(self):
        """The clock probe beside the deliverable runs pinned to the measured CPU right before the
        first run and right after the last, and after each throughput round on every CPU of the
        round at once; the record holds each reading as the probe printed it, and whatever the
        probe does, the runs and the record go on. Without a probe (none beside the deliverable,
        or -x), the record says why, and nothing else changes."""
        emulator = os.path.join(self.bin, "emulate")
        write(emulator, '#!/bin/sh\necho "$1" >> "%s"\nexec "$@"\n' % os.path.join(self.scratch, "emulated"))
        os.chmod(emulator, 0o755)
        line = ("clock_mhz=4375 figure=clock isa=x86_64 cpu=1 adds=33554432 runs=9 timer=process-cpu-time "
                "assumed=one-cycle-add assumption=confirmed source=agner-fog-instruction-tables emulated=no")
        as_printed = {"clock_mhz": 4375, "figure": "clock", "isa": "x86_64", "cpu": 1, "adds": 33554432, "runs": 9,
                      "timer": "process-cpu-time", "assumed": "one-cycle-add", "assumption": "confirmed",
                      "source": "agner-fog-instruction-tables", "emulated": "no", "problem": None}
        fake = os.path.join(HERE, "record", "fake_benchmark")
        for case, probe, settings, arguments, absent, reading in [
                ("beside the deliverable", line, {}, [], None, as_printed),
                ("a probe that fails", line, {"FAKE_PROBE_STATUS": "3"}, [], None,
                 dict(as_printed, problem="exited 3: ")),
                ("a line that is not the probe's", 'clock_mhz=12"3 figure=<b> isa=' + "x" * 80, {}, [], None,
                 dict({key: None for key in as_printed}, isa="x" * 64,
                      problem="clock_mhz holds characters the probe never prints")),
                ("under an emulator", line.replace("emulated=no", "emulated=yes").replace("figure=clock", "figure=emulated"),
                 {}, ["-e", emulator], None, dict(as_printed, emulated="yes", figure="emulated")),
                ("none beside the deliverable", None, {}, [], "no clock_probe-x86_64 beside the runner", None),
                # -x: the probe beside the executable named (as build/deliverables has it), not the runner's.
                ("-x, a probe beside the executable", line, {},
                 ["-x", os.path.join(self.kit, "benchmark-x86_64"), "-d", "x86_64"], None, as_printed),
                ("-x, none beside the executable", line, {}, ["-x", fake, "-d", "x86_64"],
                 "no clock_probe-x86_64 beside the executable -x named", None)]:
            for shell in SHELLS:
                with self.subTest(case, shell=shell[0]):
                    self.machine("x86_64-hostile-texts")
                    self.probe(probe) if probe else self.no_probe()
                    document = self.load(self.record("-n", "100", "-k", "2", "-a", "-o", self.out(), *arguments,
                                                     shell=shell, extra=settings))
                    rows = judge.validate(document, None)
                    [measurement] = document["measurements"]
                    rounds = document["throughput"]["rounds"]
                    self.assertEqual(document["clock_probe"]["absent"], absent)
                    self.assertEqual(rows[0]["clock_probe"], document["clock_probe"])
                    if absent:
                        self.assertEqual((document["clock_probe"]["path"], measurement["clock_readings"],
                                          [entry["clock_readings"] for entry in rounds]), (None, [], [[], []]))
                        self.assertFalse(os.path.exists(self.probed))
                    else:
                        self.assertEqual(document["clock_probe"]["path"], os.path.join(self.kit, "clock_probe-x86_64"))
                        # cpu0 before its first run and after its second; after each round of two
                        # copies, on both of its CPUs
                        self.assertEqual(sorted(self.probe_runs()), sorted([("0", "0"), ("0", "2"), ("0", "4"), ("1", "4"),
                                                                        ("0", "6"), ("1", "6")]))
                        self.assertEqual([(r["taken"], r["pinned_cpu"]) for r in measurement["clock_readings"]],
                                         [("before", 0), ("after", 0)])
                        self.assertEqual([[(r["taken"], r["pinned_cpu"]) for r in entry["clock_readings"]] for entry in rounds],
                                         [[("round", 0), ("round", 1)]] * 2)
                        for each in measurement["clock_readings"] + rounds[0]["clock_readings"]:
                            self.assertEqual({key: value for key, value in each.items()
                                              if key not in ("taken", "pinned_cpu", "at")}, reading)
                        self.assertEqual(rows[0]["clock_readings"], measurement["clock_readings"])
                        self.assertEqual(rows[0]["throughput"][0]["round_clock_readings"],
                                         [entry["clock_readings"] for entry in rounds])
                        os.remove(self.probed)
                    if "-e" in arguments:  # the probe, as the runs, through the emulator
                        with open(os.path.join(self.scratch, "emulated")) as lines:
                            ran = [line.strip() for line in lines]
                        self.assertIn(os.path.join(self.kit, "clock_probe-x86_64"), ran)
                        self.assertIn(os.path.join(self.kit, "benchmark-x86_64"), ran)
                        os.remove(os.path.join(self.scratch, "emulated"))
                    os.remove(self.out())
                    os.remove(self.ran)

    def test_energy_readings_before_and_after_each_run_and_round(self):
        """With -E, the package zone's counter (which wraps during the run) is read before and after
        each run and each round, and twice over the idle window before the runs, all on one clock;
        a counter that cannot be read, or none, is said, and the runs go on; without -E, nothing."""
        zone = "sys/class/powercap/intel-rapl:0/energy_uj"
        for case, build, options, sources, none, unreadable in [
                ("a wrapping counter", "x86_64-i7-1260p-powercap-wrap", ["-E"], ["class/powercap/intel-rapl:0/energy_uj"],
                 None, []),
                ("a power sensor", "aarch64-raspberry-pi-4-ina226", ["-E"], ["class/hwmon/hwmon1/power1_input"], None, []),
                ("no source", "x86_64-hostile-texts", ["-E"], [],
                 "no powercap package zone and no hwmon energy or power sensor", []),
                ("root's alone", "x86_64-i7-1260p-powercap-wrap", ["-E"], [], "not readable: permission",
                 [{"path": "class/powercap/intel-rapl:0/energy_uj", "reason": "not readable: permission"}]),
                ("not asked", "x86_64-i7-1260p-powercap-wrap", [], None, None, None)]:
            if case == "root's alone" and os.geteuid() == 0:
                continue  # root reads a file of mode 0000: the folder x86_64-i7-1260p-powercap-unreadable shows the fault
            for shell in SHELLS:
                with self.subTest(case, shell=shell[0]):
                    machine = self.machine(build)
                    # the machine's counter, or sensor, changes while a run runs
                    self.writes([(path, text) for path, text in ((machine.path(zone), "1500000\n"), (
                        machine.path("sys/class/hwmon/hwmon1/power1_input"), "6100000\n")) if os.path.exists(path)])
                    if case == "root's alone":
                        os.chmod(machine.path(zone), 0)
                    document = self.load(self.record("-n", "100", "-k", "2", "-a", "-o", self.out(), *options,
                                                     machine=answer(build, "machine"), shell=shell))
                    rows = judge.validate(document, None)
                    facts = document["energy"]
                    [measurement] = document["measurements"][:1]
                    if sources is None:
                        self.assertEqual((facts, rows[0]["energy"], rows[0]["energy_readings"]), (None, None, None))
                        self.assertNotIn("energy_readings", measurement)
                        self.assertNotIn("energy_readings", document["throughput"]["rounds"][0])
                        os.remove(self.out())
                        os.remove(self.ran)
                        continue
                    self.assertEqual(([source["path"] for source in facts["sources"]], facts["none"], facts["unreadable"]),
                                     (sources, none, unreadable))
                    self.assertEqual(rows[0]["energy"], facts)
                    self.assertEqual(rows[0]["energy_readings"], measurement["energy_readings"])
                    if not sources:
                        self.assertEqual((facts["idle"], measurement["energy_readings"]), ([], []))
                    else:
                        # two a run, the first before the runs wrote the new value
                        values = [reading[1] for reading in measurement["energy_readings"]]
                        self.assertEqual(len(values), 4)
                        self.assertEqual(values[1:], [values[1]] * 3)
                        self.assertNotEqual(values[0], values[1])
                        self.assertEqual(facts["idle_seconds"], 1)
                        idle = [reading[0] for reading in facts["idle"]]
                        self.assertGreaterEqual(idle[1] - idle[0], 1)
                        times = idle + [reading[0] for reading in measurement["energy_readings"]] + [
                            reading[0] for entry in document["throughput"]["rounds"] for reading in entry["energy_readings"]]
                        self.assertEqual(times, sorted(times))
                        for entry in document["throughput"]["rounds"]:
                            self.assertEqual(len(entry["energy_readings"]), 2)
                        kinds = {source["kind"] for source in facts["sources"]}
                        self.assertEqual(bool(facts["power_samples"]), kinds == {"hwmon-power"})
                    os.remove(self.out())
                    os.remove(self.ran)

    def test_long_runs_and_long_texts_make_a_record_the_report_reads(self):
        """Past BENCHMARK_RECORD_SAMPLES_KEPT samples (1024 of about one a second), a measurement's
        clocks and the timeline keep that many, each the lowest clock of a stretch, so that a clock
        that fell still shows; a text the system gives past what the report reads is cut there."""
        for shell in SHELLS:
            with self.subTest(shell=shell[0]):
                machine = self.machine("aarch64-raspberry-pi-4")
                with open(machine.path("proc/cpuinfo")) as cpuinfo:
                    dumped = cpuinfo.read()
                machine.file("proc/cpuinfo", dumped.replace(
                    "BogoMIPS", "model name\t: %s\nBogoMIPS" % ("é" * (limits.RECORD_TEXT_MAX + 10))))
                policy = "sys/%s/cpufreq/policy0/scaling_cur_freq" % CPU
                self.writes([(machine.path(policy), "1000000\n")])  # the clock falls once the first run starts
                # a run and a round of 3 s: three samples or so of the sampler in each, kept as one
                run = self.record("-n", "100", "-k", "1", "-a", "-o", self.out(), machine="aarch64", shell=shell,
                                  extra={"FAKE_SLEEP": "3", "BENCHMARK_RECORD_SAMPLES_KEPT": "1"})
                document = self.load(run)
                [measurement] = document["measurements"]
                self.assertGreater(measurement["sampled"]["samples"], 1)
                self.assertEqual(measurement["sampled"]["clocks_khz"], [1000000])
                self.assertEqual(as_read(document)["measurements"][0]["core"]["model_name"], "é" * limits.RECORD_TEXT_MAX)
                timeline = document["throughput"]["timeline"]
                [entry] = document["throughput"]["rounds"]
                # the samples as the round starts and ends, and between them one stretch of the sampler's
                self.assertEqual(len([t for t in timeline["seconds"] if entry["start_s"] < t < entry["end_s"]]), 1)
                self.assertEqual(timeline["seconds"], sorted(timeline["seconds"]))
                [row] = judge.validate(document, None)
                self.assertEqual(row["throttle_reasons"][0], "clock fell to 1000 MHz of 1500 MHz")
                self.assertEqual([entry["flags"] for entry in row["throughput"]], [["throttled in 1 of 1 rounds"]])
                os.remove(self.out())
                os.remove(self.ran)

    def test_what_the_machine_lacks_is_said_before_anything_runs(self):
        """A scratch folder (TMPDIR) that is not there, a program that runs but is not the
        benchmark: status 2 and what is wrong, before the first run. A taskset that cannot work:
        the runs go unpinned on the CPUs that are online of those the kernel allows."""
        a_file = os.path.join(self.kit, "limits")
        # x86_64-cpu3-offline: CPU 3 taken offline, which the kernel still allows, and taskset fails.
        for name, build, arguments, extra, status, said, allowed in [
                ("no TMPDIR", "x86_64-hostile-texts", [], {"TMPDIR": os.path.join(self.scratch, "none")}, 2,
                 "record: the folder for scratch files, %s (TMPDIR), is missing or not a folder"
                 % os.path.join(self.scratch, "none"), None),
                ("TMPDIR a file", "x86_64-hostile-texts", [], {"TMPDIR": a_file}, 2,
                 "record: the folder for scratch files, %s (TMPDIR), is missing or not a folder" % a_file, None),
                ("not the benchmark", "x86_64-hostile-texts", ["-x", "/bin/true"], {}, 2,
                 'record: /bin/true ran but is not the benchmark: for n = 2 it printed "", not an Elapsed line and '
                 'a count line', None),
                ("no taskset that works", "x86_64-cpu3-offline", [], {}, 0, "", "0-2")]:
            with self.subTest(name):
                self.machine(build)
                run = self.record("-n", "100", "-k", "1", "-o", self.out(), *arguments, extra=extra)
                self.assertEqual(run.returncode, status, run.stderr)
                if status:
                    self.assertEqual((run.stdout, run.stderr.splitlines()[0]), ("", said))
                    self.assertFalse(os.path.exists(self.ran))
                    self.assert_nothing_written()
                else:
                    record = self.load(run)
                    self.assertEqual((record["system"]["allowed_cpus"], record["measurements"][0]["cpu"],
                                      as_read(record)["measurements"][0]["core"]["cpus"]), (allowed, None, allowed))
                    self.assertEqual(self.pinned(), ["unpinned"])
                    os.remove(self.out())
                    os.remove(self.ran)

    def test_refuses_bad_options_before_anything_runs(self):
        self.machine("aarch64-rk3588-rock5b")
        for arguments, message in [
                (["-n", "1"], "n must be an integer from %d to %d" % (limits.N_MIN, limits.N_MAX)),
                (["-n", "abc"], "not 'abc'"), (["-n", str(limits.N_MAX + 1)], "not '%d'" % (limits.N_MAX + 1)),
                (["-n", ""], "not ''"), (["-n", "010"], "not '010'"), (["-n", "+100"], "not '+100'"),
                (["-k", "0"], "k must be an integer from %d to %d" % (limits.K_MIN, limits.K_MAX)),
                (["-k", "-1"], "not '-1'"), (["-k", "03"], "not '03'"), (["-k", str(limits.K_MAX + 1)], "not '"),
                (["-d", "mips"], "unknown deliverable 'mips'"), (["-y"], "unknown option -y"),
                (["-n"], "-n needs a value"), (["-o"], "-o needs a value"), (["-k", "2", "-x"], "-x needs a value"),
                (["--foo"], "unknown option --foo"), (["-k", "2", "--version"], "unknown option --version"),
                (["-x", ""], "-x needs a file name"), (["-x", "missing"], "-x missing is not an executable file"),
                (["-x", "kit"], "-x kit is not an executable file"),
                (["extra"], "unexpected argument: extra"), (["-l", "x" * 201], "longer than 200 bytes"),
                (["-l", "é" * 101], "longer than 200 bytes"), (["-o", ""], "-o needs a file name"),
                (["-c", "04"], "-c takes a CPU list"), (["-c", "4-2"], "-c takes a CPU list"),
                (["-c", "a"], "-c takes a CPU list"), (["-c", "0,,4"], "-c takes a CPU list"),
                (["-c", ""], "-c takes a CPU list"), (["-c", "0 4"], "-c takes a CPU list"),
                (["-c", "0,0"], "-c names CPU 0 twice"), (["-c", "3-5,4"], "-c names CPU 4 twice"),
                (["-c", "8"], "CPU 8 is not one this process may use (0-7)"),
                # No CPU past the last that Linux numbers (cpu_max in limits), as every reader of a list.
                (["-c", str(limits.CPU_MAX)], "CPU %d is not one this process may use (0-7)" % limits.CPU_MAX),
                (["-c", "0-%d" % (limits.CPU_MAX + 1)], "-c takes a CPU list")]:
            with self.subTest(arguments=arguments):
                run = self.record(*arguments)
                self.assertEqual((run.returncode, run.stdout), (2, ""), run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(run.stderr.count("record:"), 1, run.stderr)  # one message, the runner's own
                self.assertFalse(os.path.exists(self.ran))
                self.assert_nothing_written()

    def test_a_missing_or_malformed_kit_file_is_a_usage_error(self):
        """Each file of the kit that the runner reads, gone, and the table broken: status 2 and
        what is wrong, before anything runs."""
        table = os.path.join(self.kit, "deliverables.table")
        cases = [(name, "%s is missing" % name) for name in deliverables.KIT if name != "record"]
        cases.append((None, "deliverables.table:3: a second qemu for armel"))
        for name, message in cases:
            with self.subTest(missing=name):
                for kit_name, source in deliverables.KIT.items():
                    shutil.copy(source, os.path.join(self.kit, kit_name))
                if name:
                    os.remove(os.path.join(self.kit, name))
                else:
                    write(table, "armel qemu qemu-arm\n\narmel qemu qemu-arm -cpu arm926\n")
                run = self.record("-n", "100")
                self.assertEqual((run.returncode, run.stdout), (2, ""))
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(self.ran))

    def test_the_facts_are_the_kits_table(self):
        """A deliverable that only the kit's table names: the runner takes its machines and its
        name, as that table says."""
        with open(os.path.join(self.kit, "deliverables.table"), "a") as table:
            table.write("mips64el machines mips64\nmips64el qemu qemu-mips64el -cpu 5KEf\n")
        self.assertEqual(self.which(machine="mips64"), (0, "benchmark-mips64el\n", ""))
        self.assertEqual(self.which("-d", "mips64el", machine="x86_64"), (0, "benchmark-mips64el\n", ""))

    def german(self):
        """The environment of a German user, whose locale writes 0,5 for a half, or {} when
        localedef cannot make de_DE.UTF-8 here."""
        locales = os.path.join(self.scratch, "locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(locales, "de_DE.UTF-8")],
                              capture_output=True) if shutil.which("localedef") else None
        if made is None or made.returncode not in (0, 1) or not os.path.isdir(os.path.join(locales, "de_DE.UTF-8")):
            return {}
        return {"LOCPATH": locales, "LANG": "de_DE.UTF-8", "LC_ALL": None, "LC_NUMERIC": None}

    def test_writes_a_valid_record_with_hostile_texts_under_each_shell(self):
        """Run as a German user: the record's numbers are written in the C locale all the same."""
        label = 'rack 3 "left" \\ ünïcode'
        german = self.german()
        self.machine("x86_64-hostile-texts").file("sys/class/thermal/thermal_zone0/temp", "61000\n")
        for shell in SHELLS:
            with self.subTest(shell=shell, locale=german.get("LANG", "C")):
                run = self.record("-n", "100", "-k", "3", "-l", label, "-o", self.out(), "-e", "env", shell=shell,
                                  extra=german)
                record = self.load(run)
                self.assertEqual(run.stdout, self.out() + "\n")
                self.assertEqual(record["schema"], "benchmark-record/4")
                self.assertEqual((record["label"], record["host"], record["kernel"], record["machine"]),
                                 (label, "test-host", "Linux 6.1.0-test", "x86_64"))
                self.assertEqual(record["system"], {
                    "board": None, "cpuinfo_platform": None, "cpuinfo_model": None, "cpuinfo_machine": None,
                    "logical_cpus": 2, "allowed_cpus": "0-1", "chosen_cpus": None, "boost": "on",
                    "user_hz": 100 if shell == ["dash"] else None,  # busybox has no getconf
                    "virtualisation": dict(NO_HYPERVISOR, cpuinfo_hypervisor_flag=True)})
                # The facts of both CPUs, one set: the hostile model name escaped once.
                [facts] = record["cpus"]
                self.assertEqual((facts["cpus"], facts["core"]["model_name"], facts["cpuinfo_max_khz"]),
                                 ("0-1", HOSTILE, 4000000))
                read = as_read(record)
                self.assertEqual({key: read["system"][key] for key in ("core_types", "core_types_by", "hypervisor")},
                                 {"core_types": 1, "core_types_by": "none", "hypervisor": "present (type not shown)"})
                self.assertEqual((record["emulator"], record["n"], record["count"], record["runs"]), ("env", 100, 25, 3))
                [measurement] = record["measurements"]
                self.assertEqual((measurement["cpu"], read["measurements"][0]["core"]["model_name"],
                                  read["measurements"][0]["core"]["cpus"]), (0, HOSTILE, "0-1"))
                self.assertEqual(measurement["clock"], {"driver": "cpufreq-dt", "governor": "performance",
                                                        "min_mhz": 800, "max_mhz": 4000, "cur_mhz": 4000})
                # The board gathers the signals and leaves the verdicts to the controller.
                self.assertEqual(record["emulation"], {"kernel_arch": None, "cpu_type": None, "code": "x86_64",
                                                       "binfmt_misc": None, "cpuinfo_vendor_id": False,
                                                       "cpuinfo_implementer": False, "cpuinfo_vendor": None})
                # The board gathers the facts and leaves the verdicts and the statistics to the controller.
                self.assertFalse({"emulated", "emulated_by", "throttled", "throttle_reasons", "core", "mean", "median",
                                  "min", "max"} & set(measurement))
                self.assertFalse({"min_mhz", "max_mhz", "max_temp_c"} & set(measurement["sampled"]))
                self.assertFalse({"core_types", "core_types_by", "hypervisor"} & set(record["system"]))
                self.assertEqual((measurement["times"], set(measurement["sampled"]["temps_c"])), ([0.01, 0.02, 0.03], {61.0}))
                # dash finds GNU date's nanoseconds, busybox the uptime's centiseconds.
                self.assertEqual([type(t) for t in measurement["wall_times"]], [float] * 3)
                self.assertEqual(measurement["before"]["load_average"], [0.1, 0.2, 0.3])
                self.assertEqual({key: measurement["after"][key] for key in ("cur_khz", "max_khz", "time_in_state")},
                                 {"cur_khz": 4000000, "max_khz": 4000000, "time_in_state": None})
                self.assertEqual(measurement["sampled"]["clocks_khz"][-1], 4000000)
                [row] = judge.validate(record, None)
                self.assertEqual((row["emulated_by"], row["throttled"], row["throttle_reasons"]), ("-e", False, []))
                self.assertRegex(record["deliverable"]["sha256"], "^[0-9a-f]{64}$")
                self.assertEqual(self.pinned(), ["0"] * 3)
                os.remove(self.out())
                os.remove(self.ran)
                self.assertEqual(os.listdir(self.tmp), [])

    def test_the_default_k_gives_a_report_with_intervals(self):
        """Without -k, as the fleet runs it too, each core type gets k_default runs: enough for
        bench/report's 95 % interval of the median, which drops the fastest and the slowest run."""
        usage = self.record("-h")
        self.assertEqual((usage.returncode, usage.stderr), (0, ""))
        self.assertIn("runs on each CPU measured (default %d, k_default in `limits`" % limits.K_DEFAULT, usage.stdout)
        record = self.load(self.record("-n", "100", "-o", self.out()))
        self.assertEqual((record["runs"], [len(m["times"]) for m in record["measurements"]]),
                         (limits.K_DEFAULT, [limits.K_DEFAULT]))
        report = subprocess.run([sys.executable, os.path.join(TOP, "bench", "report"), "--out",
                                 os.path.join(self.scratch, "report"), self.out()], capture_output=True, text=True)
        self.assertEqual((report.returncode, report.stderr), (0, ""))
        # The fake's runs take 0.01 s, 0.02 s, ... in turn: the interval leaves out the first and the last.
        self.assertIn(" | 0.020 to 0.%02d0 | " % (limits.K_DEFAULT - 1), report.stdout)
        self.assertNotIn("too small for a 95 % interval", report.stdout)

    def observe(self, name, shell=("dash",)):
        """Records machine folder name under shell with what its uname -m and taskset answer there
        and its options, then reports the record: (what expected.json holds of them, the
        record's path). Runs once a core type; which cores are told apart does not depend on k."""
        machine = self.machine(name)
        # What the folder has change during each run (a counter that advances, wraps), and the line
        # the clock probe beside the deliverable prints there.
        changes = answer(name, "writes")
        if changes:
            self.writes([(machine.path(path), text.replace("\\n", "\n")) for path, text in
                         (line.split("\t") for line in changes.splitlines())])
        self.probe(answer(name, "probe")) if answer(name, "probe") else self.no_probe()  # none from the folder before
        out = self.out("%s-%s.json" % (name, os.path.basename(shell[0])))
        run = self.record("-n", "100", "-k", "1", "-l", name, "-o", out, *(answer(name, "options") or "").split(),
                          shell=shell)
        record = self.load(run, os.path.basename(out))
        # The record's facts as the reader turns them into core types, cores and the hypervisor.
        read = as_read(record)
        measurements = read.get("measurements", [])
        # Each run on the CPU its measurement names, in turn (the stand-in taskset notes it).
        self.assertEqual(self.pinned(), ["unpinned" if m.get("cpu") is None else str(m["cpu"]) for m in measurements])
        os.remove(self.ran)
        self.assertEqual(read["system"]["core_types"], len({m["core"]["cpus"] for m in measurements}))
        report = subprocess.run([sys.executable, os.path.join(TOP, "bench", "report"), "--out",
                                 os.path.join(self.scratch, "report"), out], capture_output=True, text=True)
        self.assertEqual((report.returncode, report.stderr), (0, ""))

        def known(facts):
            return {key: value for key, value in (facts or {}).items() if value is not None}

        # Every fact of the record but a run's noise, so that a fact the runner comes to record
        # shows in the expected files once they are remade; of each measurement its CPU, core
        # identity and clock, the rest being its runs' times and samples.
        observed = {key: value for key, value in record.items() if key not in self.NOISE}
        observed["system"] = {key: value for key, value in record["system"].items() if key != "user_hz"}
        observed["read"] = {key: read["system"].get(key) for key in ("core_types", "core_types_by", "hypervisor")}
        observed["measurements"] = [dict({"cpu": m.get("cpu"), "core": known(m.get("core")), "clock": known(m.get("clock")),
                                          "clock_readings": [{key: value for key, value in reading.items() if key != "at"}
                                                             for reading in m["clock_readings"]]},
                                         **({"energy_readings": [reading[1:] for reading in m["energy_readings"]]}
                                            if "energy_readings" in m else {}))
                                    for m in measurements]
        # Whether a probe ran (its path and digest are the scratch folder's), and the energy facts
        # but for their times and the sampler's readings, whose number the machine's speed decides.
        observed["clock_probe"] = {"absent": record["clock_probe"]["absent"]}
        energy = record["energy"]
        observed["energy"] = energy and dict(
            {key: value for key, value in energy.items() if key not in ("idle", "power_samples")},
            idle=[reading[1:] for reading in energy["idle"]])
        observed["verdicts"] = [{key: row.get(key) for key in ("emulated_by", "hypervisor", "throttled")}
                                for row in judge.validate(record, None)]
        observed["rows"] = report_rows(report.stdout)
        return observed, out

    # What a record of a machine folder holds that is no fact of the machine: when it was made, the
    # stand-ins' answers (host, kernel, uname -m) and the test's own options (label, n, k, no -a,
    # no -e), and the deliverable's path and digest, which the scratch folder and the fake decide.
    # user_hz, of the system facts, is there under dash and null under busybox, which has no getconf.
    NOISE = {"recorded_at", "label", "host", "kernel", "machine", "deliverable", "emulator", "n", "count", "runs",
             "throughput", "clock_probe", "energy"}

    def test_machines(self):
        """Each machine of tests/record/machines/ recorded under each shell and reported: the
        record's system facts, emulation signals and each measurement's CPU, core identity and
        clock, the controller's verdicts, and the report's row for each core type, as the folder's
        expected.json says (`record_test.py --regenerate` remakes them); then one report over all
        of them, as this year's machines side by side: every row of each, no two alike."""
        written, rows = [], []
        for name, shell in itertools.product(machine_names(), SHELLS):
            with self.subTest(machine=name, shell=shell[0]):
                with open(os.path.join(MACHINES, name, "expected.json"), encoding="utf-8") as text:
                    expected = json.load(text)
                observed, out = self.observe(name, shell)
                self.assertEqual(observed, expected)
                if shell == SHELLS[0]:
                    written.append(out)
                    rows += expected["rows"]
                else:
                    os.remove(out)
        self.assertGreater(len(written), 1)
        report = subprocess.run([sys.executable, os.path.join(TOP, "bench", "report"), "--out",
                                 os.path.join(self.scratch, "report"), *written], capture_output=True, text=True)
        self.assertEqual((report.returncode, report.stderr), (0, ""))
        self.assertEqual(sorted(report_rows(report.stdout)), sorted(rows))
        self.assertEqual(len(set(map(tuple, rows))), len(rows))

    def test_clock_throttling_and_steal_as_recorded_and_reported(self):
        """Each machine's record holds the clock and throttle facts as the system gave them (the
        verdicts drawn from them are tests/verdicts_test.py's), then bench/report over them all: a
        row per machine and core type, the core named, the flags that the clock, the steal and the
        emulator showed."""
        rk = "sys/%s/cpufreq/policy0/" % CPU
        written = []
        for name, build, changes, cpu_throttled, reasons, steal in [
                # A clock read while its file is rewritten gives nothing: no sample takes the
                # temperature beside it for the clock.
                ("pi4 clock unread", "aarch64-raspberry-pi-4", [(rk + "scaling_cur_freq", "")], [(0, False)], [], 0),
                ("pi4 throttled", "aarch64-raspberry-pi-4",
                 [(rk + "scaling_cur_freq", "1000000\n"), (rk + "scaling_max_freq", "1200000\n"),
                  (rk + "stats/time_in_state", "600000 5000\n1000000 900\n1500000 20100\n"),
                  ("sys/devices/platform/soc/soc:firmware/get_throttled", "50005\n")],
                 [(0, True)], ["clock fell to 1000 MHz of 1500 MHz", "scaling_max_freq lowered from 1500 to 1200 MHz",
                               "time_in_state: 89% of the run below 1500 MHz", "firmware: under-voltage",
                               "firmware: under-voltage occurred during the run", "firmware: throttled",
                               "firmware: throttled occurred during the run"], 0),
                # The counter rises while cpu0 runs; cpu8 finds it risen already and unchanged.
                ("laptop counters", "x86_64-i7-1260p",
                 [("sys/%s/cpu0/thermal_throttle/core_throttle_count" % CPU, "3\n")],
                 [(0, True), (8, False)], ["core_throttle_count rose by 3"], 0),
                ("vm steal", "x86_64-kvm-guest", [("proc/stat", proc_stat(2, steal=103))], [(0, None)], [], 3)]:
            with self.subTest(name=name):
                machine = self.machine(build)
                self.writes([(machine.path(path), text) for path, text in changes])
                out = "%d.json" % len(written)
                # The runs last long enough for the steal they are given: 3 ticks, 0.03 s.
                record = self.load(self.record("-n", "100", "-k", "2", "-l", name, "-o", self.out(out),
                                               extra={"FAKE_SLEEP": "0.03"}), out)
                written.append(self.out(out))
                measurements = record["measurements"]
                rows = judge.validate(record, None)
                self.assertEqual([(row["cpu"], row["throttled"]) for row in rows], cpu_throttled)
                self.assertEqual(rows[0]["throttle_reasons"], reasons)
                self.assertEqual(measurements[0]["steal_ticks"], steal)
                self.assertEqual(measurements[0]["after"]["steal"] - measurements[0]["before"]["steal"], steal)
                # The steal counter covers snapshot to snapshot, which holds every run.
                self.assertGreaterEqual(measurements[0]["span_seconds"], sum(measurements[0]["wall_times"]))
                if build == "aarch64-raspberry-pi-4":
                    self.assertEqual(record["system"]["board"], "Raspberry Pi 4 Model B Rev 1.4")
                    self.assertEqual(record["cpus"][0]["core"]["part"], "0xd08")
                    throttled = name == "pi4 throttled"
                    self.assertEqual((rows[0]["seen_mhz"] or [None])[0], 1000 if throttled else None)
                    self.assertEqual(measurements[0]["sampled"]["clocks_khz"][-1], 1000000 if throttled else None)
                    self.assertEqual(set(measurements[0]["sampled"]["temps_c"]), {61.0})
                    self.assertEqual([measurements[0][when]["time_in_state"] for when in ("before", "after")], [
                        [[600000, 5000], [1000000, 10], [1500000, 20000]],
                        [[600000, 5000], [1000000, 900 if throttled else 10], [1500000, 20100 if throttled else 20000]]])
                    self.assertEqual([(measurements[0][when]["max_khz"], measurements[0][when]["firmware_throttled"])
                                      for when in ("before", "after")],
                                     [(1500000, "0"), (1200000, "50005") if throttled else (1500000, "0")])
                if build == "x86_64-i7-1260p":
                    self.assertEqual([(m[when]["core_throttle_count"], m[when]["package_throttle_count"])
                                      for m in measurements for when in ("before", "after")],
                                     [(0, 0), (3, 0), (0, 0), (0, 0)])
                if build == "x86_64-kvm-guest":
                    # A sample a second and one as the last run ends: at least one, each unread.
                    self.assertEqual((measurements[0]["clock"]["max_mhz"], rows[0]["seen_mhz"],
                                      measurements[0]["before"]["max_khz"], set(measurements[0]["sampled"]["clocks_khz"])),
                                     (None, None, None, {None}))
                os.remove(self.ran)
        # One more for the report: the guest's armhf under an emulator.
        self.machine("x86_64-kvm-guest")
        out = "%d.json" % len(written)
        self.load(self.record("-n", "100", "-k", "2", "-l", "vm steal", "-o", self.out(out), "-d", "armhf",
                              machine="x86_64"), out)
        written.append(self.out(out))
        os.remove(self.ran)
        xeon = "Intel Xeon Processor \\(Skylake, IBRS\\), cpu0"  # escaped as a table cell
        laptop = "12th Gen Intel\\(R\\) Core\\(TM\\) i7-1260P \\(%s-core\\), cpu%d"  # the hybrid type named
        report = subprocess.run([sys.executable, os.path.join(TOP, "bench", "report"), "--out",
                                 os.path.join(self.scratch, "report"), *written], capture_output=True, text=True)
        self.assertEqual((report.returncode, report.stderr), (0, ""))
        native, emulated = report.stdout.split("Under an emulator")
        columns = None
        rows = {}
        for part, text in (("native", native), ("emulated", emulated)):
            for line in text.splitlines():
                if not line.startswith("| "):
                    continue
                cells = [cell.strip() for cell in line.strip("|").split(" | ")]
                if cells[0] == "Row":
                    columns = cells
                elif not cells[0].startswith("-"):
                    row = dict(zip(columns, cells))
                    rows[(part, row["Machine"], row["Core"])] = row
        self.assertEqual(sorted(rows), sorted([
            ("native", "pi4 throttled", "Cortex-A72, cpu0"),
            ("native", "pi4 clock unread", "Cortex-A72, cpu0"),
            ("native", "laptop counters", laptop % ("P", 0)), ("native", "laptop counters", laptop % ("E", 8)),
            ("native", "vm steal", xeon), ("emulated", "vm steal", xeon)]))
        for key, shown, steal in [
                (("native", "pi4 clock unread", "Cortex-A72, cpu0"), set(), "0.0%"),
                (("native", "pi4 throttled", "Cortex-A72, cpu0"), {"throttled"}, "0.0%"),
                (("native", "laptop counters", laptop % ("P", 0)), {"throttled"}, "0.0%"),
                (("native", "laptop counters", laptop % ("E", 8)), set(), "0.0%"),
                (("emulated", "vm steal", xeon), {"emulated"}, "0.0%")]:
            with self.subTest(row=key):
                flags = set(rows[key]["Flags"].split(", ")) & {"throttled", "emulated"}  # the fakes' times spread
                self.assertEqual((flags, rows[key]["Steal"]), (shown, steal))
        self.assertNotEqual(rows[("native", "vm steal", xeon)]["Steal"], "0.0%")

    # A cpuinfo of each kind (the emulation signals): the machine folder, and its first vendor_id.
    CPUINFO = {"arm": ("aarch64-raspberry-pi-4", None), "x86": ("x86_64-kvm-guest", "GenuineIntel"),
               "ibm-z": ("s390x-z15-two-cpus", "IBM/S390"), "power": ("ppc64le-power9-two-cpus", None)}

    def emulation(self, machine, deliverable, cpuinfo, files=(), arguments=()):
        """The signals the record holds and what the controller reads from them, (emulated,
        emulated_by), on a machine whose cpuinfo is of the kind CPUINFO names, with these (path,
        text) files added to its /proc and /sys. The closing summary's flag, the board's own view,
        must agree."""
        build, vendor = self.CPUINFO[cpuinfo]
        built = self.machine(build, "0-1")
        for path, text in files:
            built.file(path, text)
        run = self.record("-n", "100", "-k", "1", *(["-d", deliverable] if deliverable else []), *arguments,
                          "-o", self.out(), machine=machine)
        record = self.load(run)
        os.remove(self.ran)
        [row] = judge.validate(record, None)
        flags = [cell.strip() for cell in run.stderr.splitlines()[-1].split("  ") if cell.strip()][-1]
        self.assertEqual("emulated" in flags.split(", "), row["emulated"], run.stderr)
        self.assertEqual((record["emulation"]["cpuinfo_vendor_id"], record["emulation"]["cpuinfo_vendor"]),
                         (vendor is not None, vendor))
        self.assertEqual(record["emulation"]["cpuinfo_implementer"], cpuinfo == "arm")
        return record, (row["emulated"], row["emulated_by"])

    def test_emulation(self):
        """What the board finds for the controller: a binfmt_misc entry that takes the deliverable
        (by its magic, under its mask; enabled), the deliverable uname -m picks without -d, and
        the kind of cpuinfo. The order of the signals is tests/verdicts_test.py's."""
        shebang = "23212f62696e2f7368"  # "#!/bin/sh", the fake deliverables' first bytes
        elf_arm = ("7f454c4601010100000000000000000002002800", "ffffffffffffff00fffffffffffffffffeffffff")
        for machine, deliverable, cpuinfo, entry, binfmt, emulated_by in [
                ("x86_64", "armhf", "x86", None, None, "foreign architecture"),
                ("aarch64", "armhf", "arm", ("enabled", shebang, "ff" * 9), "qemu-arm", "binfmt_misc: qemu-arm"),
                # A mask that leaves out the bytes that differ still matches.
                ("aarch64", "armhf", "arm", ("enabled", "23212f00000000000000", "ffffff00000000000000"), "qemu-arm",
                 "binfmt_misc: qemu-arm"),
                ("aarch64", "armhf", "arm", ("disabled", shebang, "ff" * 9), None, None),
                ("aarch64", "armhf", "arm", ("enabled",) + elf_arm, None, None),
                ("x86_64", "x86_64", "arm", None, None, "cpuinfo of another architecture"),
                # Without -d, the machine picks the deliverable: the record names what ran. A
                # machine's own cpuinfo is native, IBM Z's vendor_id line included; another's not.
                ("ppc64le", "", "power", None, None, None),
                ("ppc64le", "", "arm", None, None, "cpuinfo of another architecture"),
                ("s390x", "", "ibm-z", None, None, None),
                ("s390x", "", "x86", None, None, "cpuinfo of another architecture")]:
            with self.subTest(machine=machine, deliverable=deliverable, cpuinfo=cpuinfo, entry=entry):
                files = []
                if entry:
                    files = [("proc/sys/fs/binfmt_misc/status", "enabled\n"), ("proc/sys/fs/binfmt_misc/register", ""),
                             ("proc/sys/fs/binfmt_misc/qemu-arm", "%s\ninterpreter /usr/bin/qemu-arm-static\n"
                                                                  "flags: F\noffset 0\nmagic %s\nmask %s\n" % entry)]
                record, emulated = self.emulation(machine, deliverable, cpuinfo, files)
                ran = deliverable or {"ppc64le": "ppc64el", "s390x": "s390x"}[machine]
                self.assertEqual(record["deliverable"]["name"], "benchmark-" + ran)
                self.assertEqual((record["emulation"]["binfmt_misc"], record["emulation"]["code"]), (binfmt, ran))
                self.assertEqual(emulated, (emulated_by is not None, emulated_by))

    def test_the_kernel_tells_emulation_that_qemu_hides(self):
        """qemu-user answers uname -m with the guest's machine, and qemu 10 (Debian 13's) answers
        /proc/cpuinfo with an ARM one, inside a root where binfmt_misc is not mounted; it does not
        answer kernel.arch or sysfs, which name the kernel's own machine: the record holds both as
        the kernel wrote them. The deliverable's code is known from its ELF header (a fake with a
        header runs through elf_emulator, given with -e) or, for the fakes without one, from its
        name. What the controller makes of them is tests/verdicts_test.py's table."""
        # The modalias as this x86-64 machine's kernel writes it (arch/x86's CPU_FEATURE_TYPEFMT),
        # and as an arm64 kernel writes it: the type is its ELF platform (include/linux/cpufeature.h;
        # assumed from the kernel source, not read on a board).
        x86 = ("sys/devices/system/cpu/modalias", "cpu:type:x86,ven0002fam001Amod0002:feature:,0000,0001,0002\n")
        arm64 = ("sys/devices/system/cpu/modalias", "cpu:type:aarch64:feature:,0000,0001,0002,0003\n")
        x86_type = "x86,ven0002fam001Amod0002"

        def arch(name):
            return ("proc/sys/kernel/arch", name + "\n")

        shutil.copy(os.path.join(HERE, "record", "elf_emulator"), self.bin)
        with open(os.path.join(HERE, "record", "fake_benchmark"), "rb") as script:
            fake = script.read()
        for machine, deliverable, cpuinfo, files, header, signals, emulated_by in [
                # Debian 13's qemu-arm in an armhf root on an x86-64 kernel, and on one older than
                # 6.1 (no kernel.arch) with /sys mounted.
                ("armv7l", "", "arm", [arch("x86_64"), x86], None, ("x86_64", x86_type, "armhf"), "kernel.arch: x86_64"),
                ("armv7l", "", "arm", [x86], None, (None, x86_type, "armhf"), "modalias: x86"),
                # kernel.arch is kept as written; the controller reads it only when it names a machine.
                ("armv7l", "", "arm", [arch("x86_64; rm -rf /"), x86], None, ("x86_64; rm -rf /", x86_type, "armhf"),
                 "modalias: x86"),
                # Native: an arm64 board running the armhf deliverable.
                ("aarch64", "armhf", "arm", [arch("aarch64"), arm64], None, ("aarch64", "aarch64", "armhf"), None),
                # The code, not the name: IBM Z code read big-endian, named s390x, on an x86-64 kernel.
                ("x86_64", "s390x", "x86", [arch("x86_64")], elf_header("s390x"), ("x86_64", None, "s390x"),
                 "kernel.arch: x86_64"),
                # ARM code named x86_64.
                ("x86_64", "x86_64", "x86", [arch("x86_64")], elf_header("armhf"), ("x86_64", None, "armhf"),
                 "kernel.arch: x86_64")]:
            with self.subTest(machine=machine, deliverable=deliverable, cpuinfo=cpuinfo, files=files, header=header):
                arguments = []
                if header:
                    with open(os.path.join(self.kit, "benchmark-" + deliverable), "wb") as program:
                        program.write(header + fake)
                    arguments = ["-e", "elf_emulator"]
                record, emulated = self.emulation(machine, deliverable, cpuinfo, files, arguments)
                self.assertEqual(tuple(record["emulation"][key] for key in ("kernel_arch", "cpu_type", "code")), signals)
                self.assertEqual(emulated, (emulated_by is not None, emulated_by))
                if header:
                    shutil.copy(os.path.join(HERE, "record", "fake_benchmark"), os.path.join(self.kit, "benchmark-" + deliverable))

    def test_mended_faults(self):
        """Each row: what the user did, and what they must get."""
        decoy = os.path.join(self.scratch, "tmp", "decoy")

        def device(path):
            os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 3))

        def cdpath():
            os.makedirs(os.path.join(decoy, "kit"))
            return {"CDPATH": decoy}

        def host():
            return {"FAKE_HOST": "caf\udce9-\udcff"}  # Latin-1 "café", a stray 0xff

        def no_processor_lines():
            self.machine("armv6l-no-processor-lines")
            return {}

        for name, arguments, prepare, status, check in [
                ("-o a device", ["-o", "dev"], device, 2, lambda run: (
                    self.assertIn("will not replace dev, which is not a regular file", run.stderr),
                    self.assertTrue(stat.S_ISCHR(os.lstat(self.out("dev")).st_mode)))),
                ("-o a FIFO", ["-o", "fifo"], os.mkfifo, 2, lambda run: (
                    self.assertIn("not a regular file", run.stderr),
                    self.assertTrue(stat.S_ISFIFO(os.lstat(self.out("fifo")).st_mode)))),
                ("-o a symlink", ["-o", "link"], lambda path: os.symlink("elsewhere", path), 2, lambda run: (
                    self.assertIn("will not replace the symbolic link link", run.stderr),
                    self.assertEqual(os.readlink(self.out("link")), "elsewhere"))),
                ("-o a folder", ["-o", "folder"], os.mkdir, 2,
                 lambda run: self.assertIn("folder is a folder", run.stderr)),
                ("-o a missing folder", ["-o", "missing/r.json"], None, 2,
                 lambda run: self.assertIn("cannot write beside missing/r.json", run.stderr)),
                ("-o a name like an option", ["-o", "-x.json"], None, 0, lambda run: (
                    self.assertEqual(run.stdout, "-x.json\n"), self.load(run, "-x.json"))),
                ("-o a regular file", ["-o", "old.json"], lambda path: write(path, "old"), 0,
                 lambda run: self.load(run, "old.json")),
                ("an exported CDPATH", [], cdpath, 0, lambda run: self.load(run, run.stdout.strip())),
                ("a host name that is not UTF-8", [], host, 0,
                 lambda run: self.assertEqual(self.load(run, run.stdout.strip())["host"], "caf\ufffd-\ufffd")),
                ("cpuinfo without processor lines", [], no_processor_lines, 0, lambda run: self.assertEqual(
                    self.load(run, run.stdout.strip())["system"]["logical_cpus"], None)),
                ("-h", ["-h"], None, 0, lambda run: (
                    self.assertEqual(run.stderr, ""), self.assertTrue(run.stdout.startswith("usage: record ")),
                    self.assertIn("-c CPULIST      measure on these CPUs", run.stdout))),
                ("--help", ["--help"], None, 0, lambda run: (
                    self.assertEqual(run.stderr, ""), self.assertTrue(run.stdout.startswith("usage: record ")),
                    self.assertIn("-x PATH         run this executable", run.stdout),
                    self.assertTrue(run.stdout.endswith("No half-written record is ever left behind.\n"), run.stdout))),
        ]:
            with self.subTest(name=name):
                self.machine("x86_64-hostile-texts")
                extra = {}
                if prepare in (cdpath, host, no_processor_lines):
                    extra = prepare()
                elif prepare:
                    prepare(self.out(arguments[1]))
                runner = "kit/record" if prepare is cdpath else None  # as called from its parent folder
                run = self.record("-n", "100", "-k", "1", *arguments, extra=extra, runner=runner)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(os.path.exists(self.ran), status == 0 and arguments not in (["-h"], ["--help"]))
                check(run)
                self.assertEqual([f for f in os.listdir(self.scratch) if ".partial." in f], [])
                self.assertEqual(os.listdir(self.tmp), [] if prepare is not cdpath else ["decoy"])
                for leftover in ("ran", "dev", "fifo", "link", "old.json", "-x.json"):
                    if os.path.lexists(self.out(leftover)):
                        os.remove(self.out(leftover))
                for leftover in ("folder", "tmp/decoy"):
                    shutil.rmtree(self.out(leftover), ignore_errors=True)
                for record in [f for f in os.listdir(self.scratch) if f.startswith("record-")]:
                    os.remove(self.out(record))

    def on_terminal(self, *arguments, **settings):
        """Runs the runner with its standard error on a terminal: (exit status, stdout, stderr)."""
        command, environment = self.command(arguments, **settings)
        return terminal.on_terminal(command, env=environment, cwd=self.scratch, stdin=None, timeout=60)

    def test_progress_busy_warning_and_closing_summary(self):
        """Standard error: a warning before the runs on a busy machine; a line a run, which on a
        terminal also tells where the whole stands and the time left; at the end a table, a row
        a measurement. Standard output is the record's path alone."""
        busy = "record: warning: the machine is busy (load average 3.50 over the last minute, 2 CPUs): other work slows " \
               "the runs and spreads their times\n"
        def progress(where, run, runs, seconds, last=False):
            # The times as the controller's tools write them (benchtools/progress.py): m:ss.
            # Runs this short leave "under 0:01" until the last, never "about 0:00" while one remains.
            return r"%s, run %d of %d: %s s; \d+:\d\d elapsed, %s left" % (
                where, run, runs, seconds, "about 0:00" if last else r"(?!about 0:00 )(about \d+:\d\d|under 0:01)")

        model = HOSTILE.replace("\x01", "?")
        for build, load, arguments, on_a_terminal, lines, rows in [
                ("aarch64-rk3588-rock5b", None, ["-k", "6"], False,
                 # Piped: the whole first, for a program that follows the lines, then a line a run.
                 ["plan: 12 runs, 0 throughput rounds"]
                 + ["cpu %d, run %d/6: 0.%03d s" % (4 if run > 6 else 0, (run - 1) % 6 + 1, 10 * run)
                    for run in range(1, 13)],
                 [["1 of 2: cpus 0-3, part 0xd05", "0", "0.035", "1800 MHz", "spread 143%"],
                  ["2 of 2: cpus 4-7, part 0xd0b", "4", "0.095", "2352 MHz", "spread 53%"]]),
                ("x86_64-hostile-texts", "3.50 2.00 1.00 3/100 12345", ["-k", "2"], True,
                 [progress(r"core type 1 of 1 \(cpu 0\)", 1, 2, "0.010"),
                  progress(r"core type 1 of 1 \(cpu 0\)", 2, 2, "0.020", last=True)],
                 [["1 of 1: cpus 0-1, " + model, "0", "0.015", "4000 MHz", "load 3.50 before, spread 67%"]]),
                ("aarch64-rk3588-rock5b", None, ["-k", "1", "-c", "5,1", "-e", "env"], True,
                 [progress(r"CPU 1 of 2 \(cpu 5\)", 1, 1, "0.010"),
                  progress(r"CPU 2 of 2 \(cpu 1\)", 1, 1, "0.020", last=True)],
                 # Each CPU chosen named by its core type, i of the machine's m.
                 [["2 of 2: cpus 4-7, part 0xd0b", "5", "0.010", "2352 MHz", "emulated"],
                  ["1 of 2: cpus 0-3, part 0xd05", "1", "0.020", "1800 MHz", "emulated"]])]:
            with self.subTest(machine=build, arguments=arguments, terminal=on_a_terminal):
                built = self.machine(build)
                if load:
                    built.file("proc/loadavg", load + "\n")
                arguments = ["-n", "100", "-o", self.out(), *arguments]
                if on_a_terminal:
                    status, out, said = self.on_terminal(*arguments)
                else:
                    run = self.record(*arguments)
                    status, out, said = run.returncode, run.stdout, run.stderr
                self.assertEqual((status, out), (0, self.out() + "\n"), said)
                self.assertEqual(said.startswith(busy), bool(load), said)
                said, table = said.split("Core type ", 1)
                if on_a_terminal:
                    for line, pattern in zip(said.splitlines()[bool(load):], lines, strict=True):
                        self.assertRegex(line, "^%s$" % pattern)
                else:
                    self.assertEqual(said.splitlines()[bool(load):], lines)
                table = table.splitlines()
                # The median alone: its 95 % interval, and whether the clock throttled, are the report's.
                self.assertEqual(table[0].split(), "CPU Median (s) Clock seen Flags".split())
                self.assertEqual([[cell.strip() for cell in line.split("  ") if cell.strip()] for line in table[1:]], rows)
                with open(self.out(), encoding="utf-8") as written:
                    self.assertEqual([row[2] for row in rows], ["%.3f" % stats.median(m["times"])
                                                                for m in json.load(written)["measurements"]])
                os.remove(self.out())
                os.remove(self.ran)

    def test_progress_on_a_terminal_counts_the_throughput_rounds(self):
        """With -a, the single-core runs' line counts the rounds still to come, and each round's
        line tells the time elapsed and left too: "about 0:00 left" only once the last round is
        done. A big.LITTLE board: rounds on all 8 CPUs, then on each core type's 4."""
        self.machine("aarch64-rk3588-rock5b")
        status, out, said = self.on_terminal("-n", "100", "-k", "1", "-a", "-o", self.out())
        self.assertEqual((status, out), (0, self.out() + "\n"), said)
        left = r"; \d+:\d\d elapsed, (?!about 0:00 )(about \d+:\d\d|under 0:01) left"
        patterns = [r"core type 1 of 2 \(cpu 0\), run 1 of 1: 0\.010 s" + left,
                    r"core type 2 of 2 \(cpu 4\), run 1 of 1: 0\.020 s" + left,
                    r"throughput all \(cpus 0-7\), round 1 of 1: 8 copies, [0-9.]+ s" + left,
                    r"throughput type \(cpus 0-3\), round 1 of 1: 4 copies, [0-9.]+ s" + left,
                    r"throughput type \(cpus 4-7\), round 1 of 1: 4 copies, [0-9.]+ s; \d+:\d\d elapsed, about 0:00 left"]
        for line, pattern in zip(said.split("Core type ", 1)[0].splitlines(), patterns, strict=True):
            self.assertRegex(line, "^%s$" % pattern)

    def test_the_time_elapsed_and_left_as_the_controllers_tools_write_it(self):
        """The progress line's times, from the runs' processor seconds where there is no wall
        clock, as benchtools/progress.py writes a time: m:ss, h:mm:ss from an hour; with -a, each
        throughput round left at the slowest single-core run of the core types among its CPUs
        (the slowest run so far where none of them is measured yet), and never "about 0:00 left"
        while a round remains."""
        big_little = "all\t0-7\ntype\t0-3\ntype\t4-7\n"
        # spent, runs done and in all, k, rounds done, the groups, each measured type's CPUs and
        # slowest run, the runs of the measurement under way; the time left shown. 30.5 s left:
        # halves go to the even second, as Python rounds.
        cases = [(0, 1, 1, 9, 0, "", "", "", "about 0:00"), (59.4, 1, 2, 9, 0, "", "", "", "about 0:59"),
                 (61, 2, 3, 9, 0, "", "", "", "about 0:30"), (3599.4, 1, 2, 9, 0, "", "", "", "about 59:59"),
                 (3725, 5, 6, 9, 0, "", "", "", "about 12:25"), (7322, 1, 10, 9, 0, "", "", "", "about 18:18:18"),
                 # after the single-core runs, k rounds of each group at its slowest type's run
                 (30, 9, 9, 9, 0, "all\t0-3\n", "0-3\t2.6\n", "", "about 0:23"),
                 (30, 18, 18, 2, 3, big_little, "0-3\t4\n4-7\t1\n", "", "about 0:06"),
                 # while single-core runs remain: those, and the rounds from what is measured so far
                 (50, 5, 10, 2, 0, "all\t0-7\n", "0-3\t4\n", "", "about 0:58"),
                 (10, 3, 4, 1, 0, "type\t4-7\n", "0-3\t4\n", "2\n6.5\n", "about 0:10"),
                 (10, 2, 4, 1, 0, "all\t0-7\n", "", "3\n5\n", "about 0:15"),
                 # a round of milliseconds left is not nothing left; none left is
                 (0.3, 9, 9, 9, 8, "all\t0-3\n", "0-3\t0.01\n", "", "under 0:01"),
                 (0.3, 9, 9, 9, 9, "all\t0-3\n", "0-3\t0.01\n", "", "about 0:00")]
        for (spent, done, total, k, rounds_done, groups, slowest, times, left), shell in itertools.product(cases, SHELLS):
            with self.subTest(spent=spent, done=done, total=total, rounds_done=rounds_done, groups=groups,
                              shell=shell[0]):
                for name, content in (("all_times", "%s\n" % spent), ("groups", groups), ("slowest", slowest),
                                      ("times", times)):
                    write(os.path.join(self.tmp, name), content)
                shown = subprocess.run(
                    [*shell, "-c", '. "$1/record-runs.sh"; wall_clock="" work=$2 runs_done=$3 runs_total=$4 runs=$5 '
                     'rounds_done=$6; time_left; printf "%s" "$got"', "sh", self.kit, self.tmp, str(done), str(total),
                     str(k), str(rounds_done)], capture_output=True, text=True, check=True).stdout
                self.assertEqual(shown, "%s elapsed, %s left" % (progress.duration(spent), left))

    def test_each_cpus_start_up_is_measured_and_taken_out_of_wall_over_processor_time(self):
        """Three runs for n = 2 right before each CPU's runs, timed as the runs are, their times
        in the record; bench/report's wall/CPU takes their median wall time out of every run's,
        and runs that waited beyond it are still called shared. 50 runs noted beforehand make
        each run the fake's 0.5 s and more, long beside the runner's own processes."""
        for where, arguments, cpus in [("the first CPU of its core type", [], [0]),
                                       ("each CPU chosen", ["-c", "1,0"], [1, 0])]:
            for what, startup, sleep, shared in [("an idle machine", "0.3", "0.3", False),
                                                 ("a shared machine", "0.3", "0.8", True)]:
                with self.subTest(where=where, machine=what):
                    self.machine("x86_64-hostile-texts")
                    write(self.ran, "earlier run\n" * 50)
                    run = self.record("-n", "100", "-k", "2", "-o", self.out(), *arguments,
                                      extra={"FAKE_STARTUP": startup, "FAKE_SLEEP": sleep})
                    document = self.load(run)
                    for entry, cpu in zip(document["measurements"], cpus, strict=True):
                        self.assertEqual(entry["cpu"], cpu)
                        self.assertEqual(entry["startup_times"], [0.0] * 3)
                        self.assertEqual(len(entry["startup_wall_times"]), 3)
                        self.assertTrue(all(float(startup) <= wall < float(startup) + 0.3
                                            for wall in entry["startup_wall_times"]), entry["startup_wall_times"])
                    rows = judge.validate(document, None)
                    without = copy.deepcopy(document)
                    for entry in without["measurements"]:
                        del entry["startup_times"], entry["startup_wall_times"]
                    judged_without = judge.validate(without, None)
                    self.assertEqual([flags.shared(row) for row in judged_without], [True] * len(cpus))
                    # Each run's start-up, the median of the three (FAKE_STARTUP's 0.3 s and
                    # more), comes out of wall/CPU, whatever else delays the runs on a machine the
                    # suite shares; where a run's wall time holds it alone, that leaves about 1,
                    # which tests/report_test.py's table judges on fixed figures. The waits of a
                    # shared machine stay.
                    for row, before, entry in zip(rows, judged_without, document["measurements"]):
                        taken = len(entry["times"]) * stats.median(entry["startup_wall_times"]) / sum(entry["times"])
                        self.assertGreater(taken, 0.3)
                        self.assertAlmostEqual(before["ratio"] - row["ratio"], taken)
                    if shared:
                        self.assertEqual([flags.shared(row) for row in rows], [True] * len(cpus),
                                         [row["ratio"] for row in rows])
                    os.remove(self.out())
                    os.remove(self.ran)

    def test_records_started_together_keep_apart(self):
        first = self.record("-n", "100", "-k", "1")
        second = self.record("-n", "100", "-k", "1")
        names = [first.stdout.strip(), second.stdout.strip()]
        self.assertNotEqual(names[0], names[1])
        for name in names:
            self.assertRegex(name, r"^record-test-host-x86_64-n100-\d{8}T\d{6}Z-\d+\.json$")
            self.assertEqual(self.load(first if name == names[0] else second, name)["n"], 100)

    def test_a_failed_run_or_another_count_leaves_no_record(self):
        for mode, message in [("wrong-second", 'run 2 printed "26 prime numbers'), ("fail", "run 1 failed")]:
            with self.subTest(mode=mode):
                run = self.record("-n", "100", "-k", "3", "-o", self.out(), mode=mode)
                self.assertEqual(run.returncode, 1)
                self.assertIn(message, run.stderr)
                self.assert_nothing_written()
                os.remove(self.ran)

    def test_a_stopped_run_leaves_nothing_behind(self):
        """Stopped in the middle of a 30 s run: by a terminal's Ctrl-C or a kill to the whole
        group, or by a signal to the runner alone, as a time limit (timeout, the fleet) sends it.
        The runner must not wait for the run. SIGKILL it cannot catch: the sampler, finding it
        gone, stops the run and removes what it left."""
        for shell in SHELLS:
            for sent, whole_group, status in [(signal.SIGINT, True, 130), (signal.SIGTERM, True, 143),
                                              (signal.SIGTERM, False, 143), (signal.SIGHUP, False, 129),
                                              (signal.SIGINT, False, 130), (signal.SIGKILL, False, -9)]:
                with self.subTest(shell=shell, signal=sent, whole_group=whole_group):
                    self.machine("aarch64-raspberry-pi-4")
                    command, environment = self.command(["-n", "100", "-k", "2", "-o", self.out()], shell=shell,
                                                        mode="slow")
                    runner = subprocess.Popen(command, env=environment, cwd=self.scratch, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL, start_new_session=True)
                    # Stopped once the run has started and the sampler has sampled (a line in the
                    # runner's samples file), however long a slow machine takes to get there.
                    deadline = time.time() + 120
                    while not (os.path.exists(self.ran) and self.sampled()) and runner.poll() is None \
                            and time.time() < deadline:
                        time.sleep(0.05)
                    self.assertTrue(os.path.exists(self.ran) and self.sampled(), "no run sampled in 120 s")
                    self.stop(runner, sent, whole_group, status)

    def test_throughput_rounds_on_every_group_of_cpus(self):
        """-a on a hybrid laptop whose P-cores run two threads each: a round on every CPU, on each
        core type, on one CPU a core; each round a copy pinned to every CPU of its group, none
        started before the round (the copies wait until the runner lets them all go); a timeline
        per core type, not per CPU."""
        groups = [("all", "0-15"), ("type", "0-7"), ("type", "8-15"), ("cores", "0,2,4,6,8-15")]
        for shell in SHELLS:
            with self.subTest(shell=shell[0]):
                self.machine("x86_64-i7-1260p")
                # Rounds that last long enough to be timed by busybox's clock of hundredths.
                run = self.record("-n", "100", "-k", "1", "-a", "-o", self.out(), shell=shell,
                                  extra={"FAKE_SLEEP": "0.03"})
                document = self.load(run)
                self.assertEqual(run.stdout, self.out() + "\n")
                self.assertIn("throughput cores (cpus 0,2,4,6,8-15), round 1 of 1: 12 copies, ", run.stderr)
                # The whole said before the runs: a run a core type, a round a group.
                self.assertEqual(run.stderr.count("plan: 2 runs, 4 throughput rounds\n"), 1, run.stderr)
                rounds = document["throughput"]["rounds"]
                self.assertEqual([(entry["group"], entry["cpus"]) for entry in rounds],
                                 groups)
                for entry in rounds:
                    self.assertEqual(sorted(copy[0] for copy in entry["copies"]),
                                     sorted(records.cpu_list(entry["cpus"], "cpus")))
                    for _, _, start, end in entry["copies"]:
                        self.assertTrue(entry["start_s"] <= start <= end <= entry["end_s"], entry)
                # The single-core runs on cpu0 and cpu8 first, then every copy on its own CPU.
                self.assertEqual(sorted(map(int, self.pinned()[2:])),
                                 sorted(copy[0] for entry in rounds for copy in entry["copies"]))
                timeline = document["throughput"]["timeline"]
                self.assertGreaterEqual(len(timeline["seconds"]), 2 * len(rounds))  # as each round starts and ends
                self.assertEqual([(kind["cpus"], kind["scaling_max_khz"], set(kind["lowest_khz"]),
                                   set(kind["highest_khz"])) for kind in timeline["core_types"]],
                                 [("0-7", 4700000, {4700000}, {4700000}), ("8-15", 3400000, {3400000}, {3400000})])
                self.assertEqual((set(timeline["core_throttle_count"]), set(timeline["max_temp_c"])), ({0}, {52.0}))
                rows = judge.validate(document, None)[0]["throughput"]
                self.assertEqual([(row["group"], row["copies"], row["smt_gain_percent"] is not None,
                                   row["scaling_percent"] is not None) for row in rows],
                                 [("all", 16, True, True), ("type", 8, False, True), ("type", 8, False, True),
                                  ("cores", 12, False, True)])
                os.remove(self.ran)

    def test_throughput_rounds_on_the_cpus_chosen(self):
        """-a with -c: the rounds run on the CPUs chosen, grouped as every allowed CPU is without
        -c; the timeline samples their core types' clocks among them alone; the summary names
        each CPU by its core type, two of one type alike; the report calls the group of all of them
        the CPUs chosen, and each type's by its name."""
        i7, p_core, e_core = "12th Gen Intel(R) Core(TM) i7-1260P", "cpus 0-7, ", "cpus 8-15, "
        cases = [  # (machine folder, -c, groups with their names, the summary's core types)
            # Two P-cores' first threads: one type, one CPU a core.
            ("x86_64-i7-1260p", "2,4", [("all", "2,4", records.CHOSEN)],
             ["1 of 2: " + p_core + i7] * 2),
            # Both threads of a P-core and an E-core.
            ("x86_64-i7-1260p", "0,1,8",
             [("all", "0-1,8", records.CHOSEN), ("type", "0-1", i7 + " (P-core)"), ("type", "8", i7 + " (E-core)"),
              ("cores", "0,8", "one CPU a core")],
             ["1 of 2: " + p_core + i7] * 2 + ["2 of 2: " + e_core + i7]),
            ("aarch64-rk3588-rock5b", "5,1",
             [("all", "1,5", records.CHOSEN), ("type", "1", "Cortex-A55"), ("type", "5", "Cortex-A76")],
             ["2 of 2: cpus 4-7, part 0xd0b", "1 of 2: cpus 0-3, part 0xd05"]),
        ]
        for (build, chosen, groups, types), shell in itertools.product(cases, SHELLS):
            with self.subTest(machine=build, chosen=chosen, shell=shell[0]):
                self.machine(build)
                for path in (self.out(), self.ran):
                    if os.path.exists(path):
                        os.remove(path)
                # Rounds that last long enough to be timed by busybox's clock of hundredths.
                run = self.record("-n", "100", "-k", "1", "-a", "-c", chosen, "-o", self.out(), shell=shell,
                                  extra={"FAKE_SLEEP": "0.03"})
                document = self.load(run)
                rounds = document["throughput"]["rounds"]
                self.assertEqual([(entry["group"], entry["cpus"]) for entry in rounds], [group[:2] for group in groups])
                # The single-core runs on the CPUs chosen, then a copy on each CPU of each round.
                measured = chosen.split(",")
                self.assertEqual(self.pinned()[:len(measured)], measured)
                self.assertEqual(sorted(map(int, self.pinned()[len(measured):])),
                                 sorted(copy[0] for entry in rounds for copy in entry["copies"]))
                self.assertEqual([kind["cpus"] for kind in document["throughput"]["timeline"]["core_types"]],
                                 [cpus for group, cpus, _ in groups if group == "type"] or [groups[0][1]])
                table = run.stderr.split("Core type ", 1)[1].splitlines()[1:]
                self.assertEqual([line.split("  ")[0] for line in table],
                                 types + ["throughput, %s: cpus %s" % group[:2] for group in groups])
                rows = judge.validate(document, None)[0]["throughput"]
                self.assertEqual([(row["group"], row["cpus"], row["core"]) for row in rows], groups)
                # Each CPU of a round has its own type's measurement: every scaling is known.
                self.assertNotIn(None, [row["scaling_percent"] for row in rows])

    def test_throughput_records_of_odd_machines_are_reported_whole(self):
        """record -a on machines whose clocks say little or nothing, then bench/report over the
        record as it came: every file written, the page with its timeline, nothing on stderr."""
        for build, clock in [
                ("aarch64-zero-clock-board", {0}),  # cpufreq reads 0 kHz throughout
                ("x86_64-kvm-guest", {None})]:  # no cpufreq at all
            with self.subTest(machine=build):
                self.machine(build)
                document = self.load(self.record("-n", "100", "-k", "1", "-a", "-o", self.out(),
                                                 extra={"FAKE_SLEEP": "0.03"}))
                [kind] = document["throughput"]["timeline"]["core_types"]
                self.assertEqual(set(kind["lowest_khz"]), clock)
                folder = os.path.join(self.scratch, "report")
                report = subprocess.run([sys.executable, os.path.join(TOP, "bench", "report"), "--out", folder,
                                         self.out()], capture_output=True, text=True)
                self.assertEqual((report.returncode, report.stderr), (0, ""))
                self.assertIn("Throughput, every CPU at once", report.stdout)
                files = {"report.md", "report.csv", "report.json", "report.html", "throughput.csv", publish.LIST}
                if shutil.which("gnuplot"):
                    files |= {"report.png"} | ({"timeline.png"} if clock != {None} else set())
                self.assertEqual(set(os.listdir(folder)), files)
                with open(os.path.join(folder, "report.html"), encoding="utf-8") as page:
                    self.assertEqual("clock and temperature over the throughput rounds" in page.read(),
                                     clock != {None})
                shutil.rmtree(folder)
                os.remove(self.out())
                os.remove(self.ran)

    def test_a_128_cpu_throughput_record_stays_small(self):
        """A server of 128 CPUs with a cpufreq policy each: one round of 128 copies, and a timeline
        of one core type, not of 128 CPUs."""
        self.machine("aarch64-ampere-altra-max")
        run = self.record("-n", "100", "-k", "1", "-a", "-o", self.out())
        document = self.load(run)
        [entry] = document["throughput"]["rounds"]
        self.assertEqual(sorted(copy[0] for copy in entry["copies"]), list(range(128)))
        timeline = document["throughput"]["timeline"]
        self.assertEqual([(kind["cpus"], kind["scaling_max_khz"]) for kind in timeline["core_types"]],
                         [("0-127", 3000000)])
        self.assertLess(os.path.getsize(self.out()), 16 << 10)
        # Its record without -a as small (the machine's facts are expected.json's).
        self.load(self.record("-n", "100", "-k", "1", "-o", self.out("single.json")), "single.json")
        self.assertLess(os.path.getsize(self.out("single.json")), 16 << 10)

    def test_a_stopped_throughput_round_leaves_no_copy_running(self):
        """Stopped while every copy of a round runs (each for 30 s): by Ctrl-C to the group, a
        TERM to the runner alone, or a KILL, after which the sampler stops the copies."""
        for shell in SHELLS:
            for sent, whole_group, status in [(signal.SIGINT, True, 130), (signal.SIGTERM, False, 143),
                                              (signal.SIGKILL, False, -9)]:
                with self.subTest(shell=shell[0], signal=sent):
                    self.machine("aarch64-raspberry-pi-4")
                    command, environment = self.command(["-n", "100", "-k", "1", "-a", "-o", self.out()],
                                                        shell=shell, mode="slow-after-first")
                    runner = subprocess.Popen(command, env=environment, cwd=self.scratch, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL, start_new_session=True)
                    deadline = time.time() + 20
                    while (not os.path.exists(self.ran) or len(self.pinned()) < 5) and time.time() < deadline:
                        time.sleep(0.05)
                    self.assertEqual(sorted(self.pinned()[1:]), ["0", "1", "2", "3"])
                    self.stop(runner, sent, whole_group, status)

    def stop(self, runner, sent, whole_group, status):
        """Sends the runner (or its whole group) the signal; it must end with status at once, and
        leave no process and nothing written behind."""
        (os.killpg if whole_group else os.kill)(runner.pid, sent)
        sent_at = time.time()
        self.assertEqual(runner.wait(timeout=20), status)
        self.assertLess(time.time() - sent_at, 5)  # not the rest of the run
        # Killed with the group, a process may still be exiting as the runner ends; one that
        # outlives that (a sampler nobody stopped, a run, a copy) fails. After a SIGKILL the
        # sampler needs up to a second to notice.
        deadline = time.time() + 10
        while (self.group(runner.pid) or self.leftovers()) and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.group(runner.pid), [])
        self.assert_nothing_written()
        os.remove(self.ran)

    def sampled(self):
        """Whether the sampler of a runner under way has noted a sample in its scratch folder."""
        for folder in os.listdir(self.tmp):
            try:
                if os.path.getsize(os.path.join(self.tmp, folder, "samples")):
                    return True
            except OSError:
                continue
        return False

    def leftovers(self):
        """What a stopped runner may leave: a partial record, a scratch folder."""
        return [f for f in os.listdir(self.scratch) if ".partial." in f] + os.listdir(self.tmp)

    @staticmethod
    def group(pgid):
        """The processes still alive in process group pgid: the sampler must not be one."""
        alive = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as text:
                    fields = text.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != "Z":
                alive.append(pid)
        return alive


# The signals of virtualisation of a machine that shows none.
NO_HYPERVISOR = {"hypervisor_type": None, "cpuinfo_hypervisor_flag": False, "device_tree_hypervisor": False,
                 "device_tree_compatible": None, "sysinfo_control_program": None, "sysinfo_lpar": False,
                 "sysinfo_lpar_name": None, "lparcfg": False, "lparcfg_system_type": None, "dmi_sys_vendor": None,
                 "dmi_product_name": None}


def as_read(record):
    """A /4 record as the reader turns its facts into what bench/report reads: the core types
    grouped again from the facts of every CPU, each measurement's core, the hypervisor; the record
    itself holds every CPU's facts once, each set with the CPUs that show it."""
    listed = sorted(cpu for entry in record["cpus"] for cpu in rules.cpus(entry["cpus"]))
    assert listed == sorted(rules.cpus(record["system"]["allowed_cpus"])), (listed, record["system"]["allowed_cpus"])
    read = records.as_third_version(record)
    # the reader keeps the signals of a hypervisor; the controller's verdict says which
    read["system"]["hypervisor"] = verdicts.hypervisor(read["system"]["virtualisation"])
    return read


def report_rows(markdown):
    """The rows of bench/report's Markdown tables of runs, each [table, machine, core, top clock,
    clock seen, deliverable, clock measured, cycles per test, flags]: table "native" above the
    emulated rows' heading, "emulated" below it (the energy tables' rows are not these)."""
    rows, columns = [], None
    for part, text in zip(("native", "emulated"), markdown.split("Under an emulator")):
        for line in text.splitlines():
            cells = [cell.strip().replace("\\", "") for cell in line.strip("|").split(" | ")]
            if line.startswith("| ") and cells[0] == "Row":
                columns = cells
            elif line.startswith("| ") and cells[0].isdigit() and "Deliverable" in columns:
                row = dict(zip(columns, cells))
                rows.append([part] + [row[column] for column in ("Machine", "Core", "Top clock", "Clock seen",
                                                                 "Deliverable", "Clock measured",
                                                                 "Cycles per test (95 %)", "Flags")])
    return rows


def run_apart(jobs):
    """Runs each test in a process of its own, jobs at a time (one unless BENCHMARK_TEST_JOBS
    says more): every test has its own scratch folder. Most of their time is the runner's
    processes starting, and with more of them than cores (CTest runs other tests beside this one)
    the kernel's share of each start grows: running them side by side costs far more CPU than it
    saves time."""
    names = sorted(test.id().split(".", 1)[1] for test in
                   unittest.defaultTestLoader.loadTestsFromTestCase(Record))

    def one(name):
        started = time.monotonic()
        done = subprocess.run([sys.executable, os.path.abspath(__file__), name], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        return done, time.monotonic() - started

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name, (done, seconds) in zip(names, pool.map(one, names)):
            print(done.stdout, end="", flush=True)
            print("%s: %.1f s" % (name, seconds))  # where the time goes
            failed += done.returncode != 0
    print("%d of %d tests failed" % (failed, len(names)) if failed else "all %d tests passed" % len(names))
    return 1 if failed else 0


def expected_json(value, indent=""):
    """JSON for review: an object a member a line, a list of objects or lists an item a line, any
    other list on one line."""
    def one(item):
        return json.dumps(item, ensure_ascii=False)

    inner = indent + "  "
    if isinstance(value, dict) and value:
        return "{\n%s\n%s}" % (",\n".join(inner + one(key) + ": " + expected_json(item, inner)
                                          for key, item in value.items()), indent)
    if isinstance(value, list) and any(isinstance(item, (dict, list)) for item in value):
        return "[\n%s\n%s]" % (",\n".join(inner + (expected_json(item, inner) if isinstance(item, dict) else one(item))
                                          for item in value), indent)
    return one(value)


def regenerate(names):
    """Writes each machine folder's expected.json anew from what the runner and the report make of
    it now (under dash), for a change to either: review the difference before committing it."""
    case = Record("test_machines")
    for name in names or machine_names():
        if name not in machine_names():
            sys.exit("record_test.py: no machine folder %s in %s" % (name, MACHINES))
        case.setUp()
        try:
            observed = case.observe(name)[0]
        except AssertionError as fault:  # the runner or the report failed on it: nothing written
            sys.exit("record_test.py: %s: %s" % (name, fault))
        finally:
            case.doCleanups()
        with open(os.path.join(MACHINES, name, "expected.json"), "w", encoding="utf-8") as text:
            text.write(expected_json(observed) + "\n")
        print(os.path.join(MACHINES, name, "expected.json"))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--regenerate"]:  # the machine folders named, or all
        regenerate(sys.argv[2:])
        sys.exit(0)
    if len(sys.argv) > 1:  # the tests named, here
        unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
    try:
        sys.exit(run_apart(int(os.environ.get("BENCHMARK_TEST_JOBS", "1"))))
    except KeyboardInterrupt:  # the tests, in this process group, had Ctrl-C too and clean up
        sys.exit(130)
