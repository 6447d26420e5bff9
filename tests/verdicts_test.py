#!/usr/bin/env python3
"""The verdicts the controller gives a measurement (bench/benchtools/analyse/verdicts.py), on small dumps of
what bench/record gathers on a board: throttled and why, from the snapshots before and after the
runs and the sampled clocks; emulated and what showed it, from the signals; the hypervisor, from
the signals of virtualisation; busy; the core types, grouped again from every CPU's facts; and
records of benchmark-record/4 and /3 read through the one record reader and judged by
analyse/judge.py (their throughput rows by analyse/throughput.py), beside a /2 whose verdicts
are the board's, read as they are."""

import copy
import json
import os
import subprocess
import sys
import unittest

from benchtools import limits
from benchtools.analyse import clock, energy, judge, verdicts
from benchtools.read import cores, records

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "records")


def snapshot(max_khz=None, table=None, core=None, package=None, firmware=None):
    """The clock and throttle facts of a snapshot, as the record holds them (kHz)."""
    return {"max_khz": max_khz, "time_in_state": table, "core_throttle_count": core, "package_throttle_count": package,
            "firmware_throttled": firmware}


# A Raspberry Pi 4's policy (600 MHz to 1.5 GHz) and its time_in_state before the runs.
PI4_TABLE = [[600000, 5000], [1000000, 10], [1500000, 20000]]
PI4 = snapshot(1500000, PI4_TABLE, firmware="0")

THROTTLE = [
    # (name, before, after, sampled clocks, (throttled, reasons))
    ("a steady board", PI4, PI4, [1500000, 1500000], (False, [])),
    ("its clock unread while rewritten", PI4, PI4, [None, None], (False, [])),
    ("a board that throttled", PI4,
     snapshot(1200000, [[600000, 5000], [1000000, 900], [1500000, 20100]], firmware="50005"), [1500000, 1000000],
     (True, ["clock fell to 1000 MHz of 1500 MHz", "scaling_max_freq lowered from 1500 to 1200 MHz",
             "time_in_state: 89% of the run below 1500 MHz", "firmware: under-voltage",
             "firmware: under-voltage occurred during the run", "firmware: throttled",
             "firmware: throttled occurred during the run"])),
    # The laptop's counter rises while cpu0 runs; cpu8 finds it risen already and unchanged.
    ("a laptop's counter rising", snapshot(4700000, core=0, package=0), snapshot(4700000, core=3, package=0),
     [4700000], (True, ["core_throttle_count rose by 3"])),
    ("a laptop's counter risen before", snapshot(3400000, core=3, package=0), snapshot(3400000, core=3, package=0),
     [3400000], (False, [])),
    ("a VM that shows none of it", snapshot(), snapshot(), [None], (None, [])),
    ("a measurement without snapshots", None, None, [], (None, [])),
    # Only what the firmware saw since boot, "0x" written or not; a counter read on one side only.
    ("a since-boot bit set before the runs", snapshot(firmware="0x80000"), snapshot(firmware="0x80008", core=1),
     [], (True, ["firmware: soft temperature limit"])),
    ("a capped clock since boot", snapshot(firmware="0"), snapshot(firmware="0x20000"), [],
     (True, ["firmware: arm frequency capped occurred during the run"])),
    ("a firmware value that is no number", snapshot(firmware="0"), snapshot(firmware="zz"), [], (None, [])),
    # The thresholds: a clock just under 95 % of the maximum, shown in whole MHz, and 5 % of
    # the time below it, which is not more than 5 %.
    ("clocks in kHz", snapshot(1800000), snapshot(1900000), [1709999], (True, ["clock fell to 1709 MHz of 1800 MHz"])),
    ("at 95 % of the maximum", snapshot(1800000), snapshot(1800000), [1710000], (False, [])),
    ("5 % of the time below", snapshot(1000000, [[500000, 0], [1000000, 0]]),
     snapshot(1000000, [[500000, 5], [1000000, 95]]), [], (False, [])),
    ("6 % of the time below, a state new after the runs", snapshot(1000000, [[1000000, 0]]),
     snapshot(1000000, [[500000, 6], [1000000, 94]]), [], (True, ["time_in_state: 6% of the run below 1000 MHz"])),
]

# The signals of a board whose cpuinfo is an ARM board's, an x86 VM's (records written before the
# vendor was kept, and since), IBM Z's, and one that writes neither line (POWER, RISC-V).
ARM = {"cpuinfo_implementer": True, "cpuinfo_vendor_id": False}
X86 = {"cpuinfo_implementer": False, "cpuinfo_vendor_id": True}
INTEL = dict(X86, cpuinfo_vendor="GenuineIntel")
IBM_Z = dict(X86, cpuinfo_vendor="IBM/S390")
NEITHER = {"cpuinfo_implementer": False, "cpuinfo_vendor_id": False}
X86_TYPE = "x86,ven0002fam001Amod0002"  # the modalias's type as an x86-64 kernel writes it

EMULATION = [
    # (uname -m, deliverable, -e, signals, what showed it). The fake deliverables of the board
    # tests are no ELF files: their code is their name.
    ("x86_64", "armhf", None, dict(X86, code="armhf"), "foreign architecture"),
    ("x86_64", "armel", None, dict(X86, code="armel"), "foreign architecture"),
    ("x86_64", "i386", None, dict(X86, code="i386"), None),
    ("aarch64", "armhf", None, dict(ARM, code="armhf"), None),
    ("aarch64", "armhf", None, dict(ARM, code="armhf", binfmt_misc="qemu-arm"), "binfmt_misc: qemu-arm"),
    ("aarch64", "aarch64", None, dict(X86, code="aarch64"), "cpuinfo of another architecture"),
    ("x86_64", "x86_64", None, dict(ARM, code="x86_64"), "cpuinfo of another architecture"),
    ("i686", "i386", None, dict(X86, code="i386"), None),
    ("amd64", "x86_64", None, dict(ARM, code="x86_64"), "cpuinfo of another architecture"),
    # POWER and IBM Z kernels run only their own deliverable.
    ("ppc64le", "ppc64el", None, dict(NEITHER, code="ppc64el"), None),
    ("s390x", "ppc64el", None, dict(ARM, code="ppc64el"), "foreign architecture"),
    # A signal counts only on a machine whose own kernel does not write it: IBM Z's vendor_id,
    # in the records that keep it and in those that only tell that there is one; x86 names any.
    ("s390x", "s390x", None, dict(IBM_Z, code="s390x"), None),
    ("s390x", "s390x", None, dict(X86, code="s390x"), None),
    ("s390x", "s390x", None, dict(INTEL, code="s390x"), "cpuinfo of another architecture"),
    ("x86_64", "x86_64", None, dict(INTEL, code="x86_64"), None),
    ("x86_64", "x86_64", None, dict(X86, cpuinfo_vendor="HygonGenuine", code="x86_64"), None),
    ("aarch64", "aarch64", None, dict(IBM_Z, code="aarch64"), "cpuinfo of another architecture"),
    ("riscv64", "riscv64", None, dict(INTEL, code="riscv64"), "cpuinfo of another architecture"),
    ("riscv64", "riscv64", None, dict(NEITHER, code="riscv64"), None),
    # A POWER root under qemu on an ARM host (qemu 7.2 passes the host's cpuinfo through).
    ("ppc64le", "ppc64el", None, dict(ARM, code="ppc64el"), "cpuinfo of another architecture"),
    ("s390x", "s390x", None, dict(ARM, code="s390x"), "cpuinfo of another architecture"),
    # The kernel's own machine, which qemu-user does not hide: Debian 13's qemu-arm in an armhf
    # root on an x86-64 kernel, and on one older than 6.1 (no kernel.arch); an aarch64 root.
    ("armv7l", "armhf", None, dict(ARM, kernel_arch="x86_64", cpu_type=X86_TYPE, code="armhf"),
     "kernel.arch: x86_64"),
    ("armv7l", "armhf", None, dict(ARM, cpu_type=X86_TYPE, code="armhf"), "modalias: x86"),
    ("aarch64", "aarch64", None, dict(ARM, kernel_arch="x86_64", code="aarch64"), "kernel.arch: x86_64"),
    ("armv7l", "armhf", None, dict(X86, kernel_arch="x86_64", cpu_type=X86_TYPE, code="armhf"),
     "kernel.arch: x86_64"),
    # What kernel.arch says is used only when it names a machine.
    ("armv7l", "armhf", None, dict(ARM, kernel_arch="x86_64; rm -rf /", cpu_type=X86_TYPE, code="armhf"),
     "modalias: x86"),
    ("aarch64", "aarch64", None, dict(ARM, kernel_arch="mips64", cpu_type="aarch64", code="x86_64"),
     "modalias: aarch64"),
    # Native: arm64 boards running either ARM deliverable, a 32-bit ARM board, a PC.
    ("aarch64", "armhf", None, dict(ARM, kernel_arch="aarch64", cpu_type="aarch64", code="armhf"), None),
    ("aarch64", "aarch64", None, dict(ARM, cpu_type="aarch64", code="aarch64"), None),
    ("armv7l", "armhf", None, dict(ARM, kernel_arch="armv7l", code="armhf"), None),
    ("x86_64", "i386", None, dict(X86, kernel_arch="x86_64", cpu_type=X86_TYPE, code="i386"), None),
    # The code, not the name: ARM code named x86_64; x86-64 code named armhf runs natively,
    # emulated only by -e; IBM Z code on an x86-64 kernel, and on its own; code no deliverable is.
    ("x86_64", "x86_64", "elf_emulator", dict(X86, kernel_arch="x86_64", code="armhf"), "kernel.arch: x86_64"),
    ("x86_64", "armhf", "elf_emulator", dict(X86, kernel_arch="x86_64", code="x86_64"), "-e"),
    ("x86_64", "s390x", "elf_emulator", dict(X86, kernel_arch="x86_64", code="s390x"), "kernel.arch: x86_64"),
    ("s390x", "s390x", "elf_emulator", dict(ARM, kernel_arch="s390x", code="s390x"), "-e"),
    ("x86_64", "x86_64", None, dict(X86, kernel_arch="x86_64", code=None), None),
]


NO_HYPERVISOR = {"hypervisor_type": None, "cpuinfo_hypervisor_flag": False, "device_tree_hypervisor": False,
                 "device_tree_compatible": None, "sysinfo_control_program": None, "sysinfo_lpar": False,
                 "sysinfo_lpar_name": None, "lparcfg": False, "lparcfg_system_type": None, "dmi_sys_vendor": None,
                 "dmi_product_name": None}


def dmi(vendor, product):
    return dict(NO_HYPERVISOR, dmi_sys_vendor=vendor, dmi_product_name=product)


HYPERVISOR = [
    # (signals, the hypervisor said): the first source that shows one.
    (NO_HYPERVISOR, None),
    (dict(NO_HYPERVISOR, hypervisor_type="xen", cpuinfo_hypervisor_flag=True), "xen"),
    (dict(NO_HYPERVISOR, cpuinfo_hypervisor_flag=True, dmi_sys_vendor="QEMU"), "present (type not shown)"),
    (dict(NO_HYPERVISOR, device_tree_hypervisor=True, device_tree_compatible="xen,xen-4.17"),
     "xen,xen-4.17 (device tree)"),
    (dict(NO_HYPERVISOR, device_tree_hypervisor=True), "node without compatible (device tree)"),
    # A KVM guest on POWER has lparcfg too: the device tree's node names the hypervisor.
    (dict(NO_HYPERVISOR, device_tree_hypervisor=True, device_tree_compatible="linux,kvm", lparcfg=True,
          lparcfg_system_type="IBM pSeries (emulated by qemu)"), "linux,kvm (device tree)"),
    # IBM Z: the control program of the level the kernel runs in, else the partition.
    (dict(NO_HYPERVISOR, sysinfo_control_program="z/VM 7.2.0", sysinfo_lpar=True, sysinfo_lpar_name="L32"),
     "z/VM 7.2.0 (sysinfo)"),
    (dict(NO_HYPERVISOR, sysinfo_lpar=True, sysinfo_lpar_name="LP01"), "LPAR LP01 (sysinfo)"),
    (dict(NO_HYPERVISOR, sysinfo_lpar=True), "LPAR (sysinfo)"),
    (dict(NO_HYPERVISOR, lparcfg=True, lparcfg_system_type="IBM,8247-21L"), "LPAR on IBM,8247-21L (lparcfg)"),
    (dict(NO_HYPERVISOR, lparcfg=True), "LPAR on a system whose type is not shown (lparcfg)"),
    # DMI: the names hypervisors and clouds give their guests, by product, else by vendor.
    (dmi("Amazon EC2", "m6g.large"), "Amazon EC2 m6g.large (DMI)"),
    (dmi("Amazon EC2", "m6g.metal"), None),
    (dmi("Microsoft Corporation", "Virtual Machine"), "Microsoft Corporation Virtual Machine (DMI)"),
    (dmi("Red Hat", "KVM"), "Red Hat KVM (DMI)"),
    (dmi("Xen", "HVM domU"), "Xen HVM domU (DMI)"),
    (dmi("innotek GmbH", "VirtualBox"), "innotek GmbH VirtualBox (DMI)"),
    (dmi("Google", "Google Compute Engine"), "Google Google Compute Engine (DMI)"),
    (dmi("OpenStack Foundation", "OpenStack Nova"), "OpenStack Foundation OpenStack Nova (DMI)"),
    (dmi("Alibaba Cloud", "Alibaba Cloud ECS"), "Alibaba Cloud Alibaba Cloud ECS (DMI)"),
    (dmi("Apple Inc.", "Apple Virtualization Generic Platform"),
     "Apple Inc. Apple Virtualization Generic Platform (DMI)"),
    (dmi("QEMU", "Standard PC (Q35 + ICH9, 2009)"), "QEMU Standard PC (Q35 + ICH9, 2009) (DMI)"),
    (dmi("VMware, Inc.", "VMware7,1"), "VMware, Inc. VMware7,1 (DMI)"),
    (dmi("Parallels International GmbH.", "Parallels ARM Virtual Machine"),
     "Parallels International GmbH. Parallels ARM Virtual Machine (DMI)"),
    (dmi("Bochs", "Bochs"), "Bochs Bochs (DMI)"),
    (dmi(None, "KVM"), " KVM (DMI)"),
    (dmi("Dell Inc.", "PowerEdge R750"), None),
    (dmi("LENOVO", "21CBCTO1WW"), None),
]


def cpu(number, top=None, **core):
    """A CPU's facts as the reader gives them from a record's cpus table."""
    facts = dict.fromkeys(records.CPU_TEXTS + records.CPU_INTEGERS)
    facts.update(core)
    return {"cpu": number, "cpuinfo_max_khz": top, "core": facts}


A55 = {"implementer": "0x41", "part": "0xd05", "variant": "0x2", "revision": "0"}
A76 = {"implementer": "0x41", "part": "0xd0b", "variant": "0x4", "revision": "0"}
MTL = {"model_name": "Intel(R) Core(TM) Ultra 7 155H"}

CORE_TYPES = [
    # (name, CPUs, the types, the signals that told them apart)
    ("one kind", [cpu(c, 1800000, **A55) for c in range(4)], [[0, 1, 2, 3]], []),
    # An RK3588: its A76 pairs binned 4 % apart are one type; every signal that differs is named.
    ("rk3588", [cpu(c, 1800000, capacity=414, **A55) for c in range(4)] +
     [cpu(c, 2352000 if c < 6 else 2256000, capacity=1024, **A76) for c in range(4, 8)],
     [[0, 1, 2, 3], [4, 5, 6, 7]], ["cpu_capacity", "cpufreq", "cpuinfo"]),
    # A CPU whose capacity is not shown silences that signal for all; the others still tell.
    ("a capacity unread", [cpu(0, 1800000, capacity=414, **A55), cpu(1, 1800000, **A55),
                           cpu(2, 2352000, capacity=1024, **A76)], [[0, 1], [2]], ["cpufreq", "cpuinfo"]),
    # The step: 10 % above the next lower value is one type, more than that another.
    ("10 % apart", [cpu(0, 2000000), cpu(1, 2200000)], [[0, 1]], []),
    ("just over 10 % apart", [cpu(0, 2000000), cpu(1, 2200001)], [[0], [1]], ["cpufreq"]),
    # Chained: each value within 10 % of the one below it, the first and last 21 % apart.
    ("a chain of close values", [cpu(0, 2000000), cpu(1, 2200000), cpu(2, 2420000)], [[0, 1, 2]], []),
    # A Meteor Lake: cpu_atom lists E- and LP E-cores together; the clock and the L3 part them.
    ("meteor lake", [cpu(c, 4800000, hybrid="core", l3_size="24576K", **MTL) for c in range(2)] +
     [cpu(c, 3800000, hybrid="atom", l3_size="24576K", **MTL) for c in range(2, 4)] +
     [cpu(c, 2500000, hybrid="atom", l3_size="none", **MTL) for c in range(4, 6)],
     [[0, 1], [2, 3], [4, 5]], ["intel-hybrid", "cpufreq", "l3"]),
    # AMD's preferred cores: rankings a little apart are one kind; its two kinds' perf are not.
    ("strix point", [cpu(c, 5156000, amd_highest_perf=196, amd_prefcore_ranking=231 - c, **MTL) for c in range(2)] +
     [cpu(c, 3300000, amd_highest_perf=127, amd_prefcore_ranking=150, **MTL) for c in range(2, 4)],
     [[0, 1], [2, 3]], ["cpufreq", "amd-pstate"]),
    # No clock, no capacity: cpuinfo alone; a CPU it says nothing of silences it.
    ("a bare board", [cpu(0, **A55), cpu(1, **A76)], [[0], [1]], ["cpuinfo"]),
    ("cpuinfo silent about one", [cpu(0, **A55), cpu(1)], [[0, 1]], []),
    # Types in the order of their first CPU, whatever the values.
    ("types interleaved", [cpu(0, 3000000), cpu(1, 1000000), cpu(2, 3000000)], [[0, 2], [1]], ["cpufreq"]),
]


def measurement(times, before=None, after=None, clocks=(), load=0.1):
    """A benchmark-record/3 measurement as bench/record writes one, with the facts given."""
    read = [clock for clock in clocks if clock is not None]

    def full(facts):
        return None if facts is None else dict(facts, load_average=[load, 0.1, 0.1], cur_khz=None, total_trans=None,
                                               max_temp_c=None, steal=0)
    return {"cpu": 0, "core": dict(dict.fromkeys(records.CPU_TEXTS + records.CPU_INTEGERS), cpus="0-3", implementer="0x41",
                                   part="0xd08"),
            "clock": {"driver": None, "governor": None, "min_mhz": None, "max_mhz": 1500, "cur_mhz": None},
            "mean": sum(times) / len(times), "median": sorted(times)[len(times) // 2], "min": min(times),
            "max": max(times), "times": times, "wall_times": list(times), "before": full(before), "after": full(after),
            "sampled": {"samples": len(clocks), "min_mhz": min(read) // 1000 if read else None,
                        "max_mhz": max(read) // 1000 if read else None, "max_temp_c": None, "clocks_khz": list(clocks)},
            "span_seconds": 1.0, "steal_ticks": 0}


def record(*entries, machine="aarch64", emulator=None, emulation=None):
    return {"schema": "benchmark-record/3", "recorded_at": "2026-12-16T10:00:00Z", "label": "pi", "host": "pi",
            "kernel": "Linux 6.1", "machine": machine,
            "system": {"board": None, "logical_cpus": 4, "allowed_cpus": "0-3", "core_types": 1, "core_types_by": "none",
                       "boost": None, "hypervisor": None, "user_hz": 100},
            "deliverable": {"name": "benchmark-aarch64", "sha256": "a" * 64, "path": "/b"}, "emulator": emulator,
            "emulation": dict({"kernel_arch": None, "cpu_type": None, "code": "aarch64", "binfmt_misc": None},
                              **(emulation or ARM)),
            "n": 100, "count": 25, "runs": len(entries[0]["times"]), "measurements": list(entries)}


def variant(document, path, value):
    """document with the field at path ("a.0.b") set to value."""
    changed = copy.deepcopy(document)
    *parents, last = [int(part) if part.isdigit() else part for part in path.split(".")]
    target = changed
    for part in parents:
        target = target[part]
    target[last] = value
    return changed


def fourth(document, table, virtualisation=NO_HYPERVISOR, chosen=None):
    """A /3 document as bench/record writes it in /4: the facts of every CPU in the cpus table
    (each set of facts once, with its CPUs), the signals of virtualisation, no core types, no
    measurement's core, no statistics."""
    changed = copy.deepcopy(document)
    changed["schema"] = "benchmark-record/4"
    for name in ("core_types", "core_types_by", "hypervisor"):
        del changed["system"][name]
    changed["system"].update(chosen_cpus=chosen, virtualisation=virtualisation)
    changed["cpus"] = table
    for entry in changed["measurements"]:
        for name in ("core", "mean", "median", "min", "max"):
            del entry[name]
        if entry["sampled"]:
            for name in ("min_mhz", "max_mhz", "max_temp_c"):
                del entry["sampled"][name]
            entry["sampled"]["temps_c"] = [None] * len(entry["sampled"]["clocks_khz"])
    return changed


# The Cortex-A72s of measurement(), all four one set of facts.
A72 = {"cpus": "0-3", "cpuinfo_max_khz": 1500000,
       "core": dict(dict.fromkeys(records.CPU_TEXTS + records.CPU_INTEGERS), implementer="0x41", part="0xd08")}


STEADY = [0.5, 0.5, 0.5, 0.5, 0.5, 0.5]
THROTTLED = record(measurement(STEADY, THROTTLE[2][1], THROTTLE[2][2], THROTTLE[2][3]),
                   measurement(STEADY, PI4, PI4, [1500000]))


class Verdicts(unittest.TestCase):
    def test_throttled_and_why(self):
        for name, before, after, clocks, expected in THROTTLE:
            with self.subTest(name):
                self.assertEqual(verdicts.throttle(before, after, clocks), expected)

    def test_emulated_and_what_showed_it(self):
        for machine, deliverable, emulator, signals, shown_by in EMULATION:
            with self.subTest(machine=machine, deliverable=deliverable, emulator=emulator, signals=signals):
                self.assertEqual(verdicts.emulation(machine, deliverable, emulator, signals), shown_by)

    def test_the_hypervisor_from_the_signals_of_virtualisation(self):
        for signals, shown in HYPERVISOR:
            with self.subTest(signals={key: value for key, value in signals.items() if value}):
                self.assertEqual(verdicts.hypervisor(signals), shown)

    def test_core_types_grouped_again_from_every_cpus_facts(self):
        for name, cpus, types, by in CORE_TYPES:
            with self.subTest(name):
                self.assertEqual(cores.core_types(cpus, limits.CORE_TYPE_STEP_PERCENT), (types, by))

    def test_busy_by_the_load_before_and_the_spread(self):
        for load, cpus, times, shown in [
                (None, 4, STEADY, []), ([1.0, 0.1, 0.1], 4, STEADY, []),
                ([1.01, 0.1, 0.1], 4, STEADY, ["load 1.01 before"]),
                ([1.001, 0.1, 0.1], 4, STEADY, ["load 1.001 before"]),  # never shown as the threshold
                ([0.3, 0.1, 0.1], None, [1.0, 1.0, 1.051], ["load 0.30 before", "spread 5.1%"]),
                ([0.1, 0.1, 0.1], 1, [1.0, 1.05, 1.05], [])]:
            with self.subTest(load=load, cpus=cpus, times=times):
                self.assertEqual(verdicts.busy(load, cpus, times), shown)


class Read(unittest.TestCase):
    """Records through the one reader: /3 judged here, /2 read as the board judged it."""

    def test_a_third_version_record_is_judged_from_its_facts(self):
        rows = judge.validate(THROTTLED, None)
        self.assertEqual([(row["throttled"], row["throttle_reasons"], row["emulated"], row["emulated_by"])
                          for row in rows], [(True, THROTTLE[2][4][1], False, None), (False, [], False, None)])
        self.assertEqual((rows[0]["median"], rows[0]["interval"], rows[0]["busy"]), (0.5, (0.5, 0.5), []))
        emulated = judge.validate(record(measurement(STEADY), emulator="qemu-aarch64"), None)
        self.assertEqual([(row["emulated"], row["emulated_by"], row["throttled"]) for row in emulated],
                         [(True, "-e", None)])
        foreign = judge.validate(record(measurement(STEADY), machine="x86_64", emulation=X86), None)
        self.assertEqual(foreign[0]["emulated_by"], "foreign architecture")

    def test_a_fourth_version_record_gives_the_rows_of_a_third_of_the_same_facts(self):
        for name, third in [("throttled", THROTTLED), ("emulated", record(measurement(STEADY), emulator="qemu-aarch64")),
                            ("with throughput rounds", two_types())]:
            with self.subTest(name):
                table = [A72]
                if name == "with throughput rounds":  # its two types, 0-1 and 2-3
                    table = [dict(A72, cpus="0-1"), dict(A72, cpus="2-3", core=dict(A72["core"], part="0xd05"))]
                self.assertEqual(judge.validate(fourth(third, table), None), judge.validate(third, None))

    def test_a_fourth_version_record_is_grouped_and_named_from_its_facts(self):
        # CPU 2 chosen with -c on a board of two types: the type is its, the record says chosen.
        little = dict(A72, cpus="2-3", core=dict(A72["core"], part="0xd05"))
        document = fourth(record(dict(measurement(STEADY), cpu=2)), [dict(A72, cpus="0-1"), little], chosen="2",
                          virtualisation=dmi("Amazon EC2", "m6g.large"))
        read = records.as_third_version(document)
        self.assertEqual((read["system"]["core_types"], read["system"]["core_types_by"],
                          verdicts.hypervisor(read["system"]["virtualisation"])),
                         (2, "chosen", "Amazon EC2 m6g.large (DMI)"))
        self.assertEqual(read["measurements"][0]["core"], dict(little["core"], cpus="2-3"))
        [row] = judge.validate(document, None)
        self.assertEqual((row["core"], row["hypervisor"]), ("Cortex-A55", "Amazon EC2 m6g.large (DMI)"))
        # Not pinned: the allowed CPUs' core where they are one type, else only their CPUs.
        unpinned = fourth(record(dict(measurement(STEADY), cpu=None)), [A72])
        self.assertEqual(records.as_third_version(unpinned)["measurements"][0]["core"], dict(A72["core"], cpus="0-3"))
        apart = fourth(record(dict(measurement(STEADY), cpu=None)), [dict(A72, cpus="0-1"), dict(little, cpus="2-3")])
        self.assertEqual(records.as_third_version(apart)["measurements"][0]["core"], {"cpus": "0-3"})
        # The sampled clocks' and temperatures' extremes, from the samples.
        sampled = variant(variant(fourth(THROTTLED, [A72]), "measurements.0.sampled.temps_c", [41.5, None]),
                          "measurements.0.sampled.clocks_khz", [1500000, 1000000])
        [first, _] = judge.validate(sampled, None)
        self.assertEqual((first["seen_mhz"], first["temperatures"][1]), ([1000, 1500], 41.5))

    def test_a_fourth_version_record_as_written_reads_as_the_third_of_the_same_run(self):
        """tests/fixtures/records: a /4 record of the RK3588 run whose /3 record is rk3588.json
        (its measurements' runs, snapshots and samples copied, its cpus table and signals as
        bench/record wrote them there) gives the same rows."""
        rows = []
        for name in ("schema-4-rk3588.json", "rk3588.json"):
            with open(os.path.join(FIXTURES, name), encoding="utf-8") as text:
                rows.append(judge.validate(json.load(text), None))
        self.assertEqual(rows[0], rows[1])
        self.assertEqual([row["core"] for row in rows[0]], ["Cortex-A55", "Cortex-A76"])

    def test_fourth_version_facts_that_are_not_what_the_board_writes_are_refused(self):
        document = fourth(THROTTLED, [A72])
        for path, value, reason in [
                ("cpus", {}, "cpus is missing or not a list"),
                ("cpus", [], "cpus holds 0 entries"),
                ("cpus.0.cpus", "3-0", "cpus[0].cpus holds the range 3-0"),
                ("cpus.0.cpuinfo_max_khz", "1500000", "cpus[0].cpuinfo_max_khz is not an integer"),
                ("cpus.0.core.part", 0xd08, "cpus[0].core.part is not a text"),
                ("cpus.0.core.capacity", -1, "cpus[0].core.capacity is not an integer"),
                ("cpus.0.core.hybrid", "big", "cpus[0].core.hybrid is not"),
                ("cpus", [A72, dict(A72, cpus="3-4")], "cpus[1].cpus names CPU 3, which an entry before it names too"),
                ("measurements.0.cpu", 4, "measurements[0].cpu is CPU 4, which the record's cpus table does not hold"),
                ("system.chosen_cpus", "0,x", "system.chosen_cpus is not a CPU list"),
                ("system.virtualisation", None, "system.virtualisation is missing or not an object"),
                ("system.virtualisation.lparcfg", "yes", "system.virtualisation.lparcfg is not true, false or null"),
                ("system.virtualisation.dmi_sys_vendor", 7, "system.virtualisation.dmi_sys_vendor is not a text"),
                ("measurements.0.sampled.temps_c", None, "measurements[0].sampled.temps_c is not a list"),
                ("measurements.0.sampled.temps_c", [2000.0], "temps_c[0] is not a temperature")]:
            with self.subTest(path=path, value=value):
                with self.assertRaises(records.Invalid) as caught:
                    judge.validate(variant(document, path, value), None)
                self.assertIn(reason, str(caught.exception))

    def test_clock_readings_and_energy_are_checked_and_kept_as_recorded(self):
        """A /4 record's clock probe readings and energy readings (bench/record -E) reach the rows
        as the record holds them, and a record whose readings no runner writes is refused."""
        probe = {"taken": "before", "pinned_cpu": 0, "at": "2027-01-02T14:01:40Z", "clock_mhz": 1295,
                 "figure": "clock", "isa": "aarch64", "cpu": 0, "adds": 33554432, "runs": 9,
                 "timer": "process-cpu-time", "assumed": "one-cycle-add", "assumption": "confirmed",
                 "source": "arm-software-optimization-guides", "emulated": "no", "problem": None}
        zone = {"kind": "powercap", "path": "class/powercap/intel-rapl:0/energy_uj", "name": "package-0",
                "scope": "package", "max_energy_range_uj": 262143328850, "unit": "uJ"}
        document = fourth(THROTTLED, [A72])
        runs = document["runs"]
        document["clock_probe"] = {"path": "/kit/clock_probe-aarch64", "sha256": "a" * 64, "absent": None}
        document["energy"] = {"sources": [zone], "unreadable": [], "none": None, "idle_seconds": 10,
                              "idle": [[0.0, 262143000000], [10.0, 262143000000]], "power_samples": []}
        for entry in document["measurements"]:
            entry["clock_readings"] = [probe, dict(probe, taken="after")]
            entry["energy_readings"] = [[10.0 + i, 1500000 if i else 262143000000] for i in range(2 * runs)]
        rows = judge.validate(document, None)
        self.assertEqual([(row["clock_readings"], row["energy_readings"]) for row in rows],
                         [(entry["clock_readings"], entry["energy_readings"]) for entry in document["measurements"]])
        self.assertEqual((rows[0]["clock_probe"], rows[0]["energy"]), (document["clock_probe"], document["energy"]))
        # Records written before them read as they did.
        self.assertEqual([row["clock_readings"] for row in judge.validate(fourth(THROTTLED, [A72]), None)], [[], []])
        for path, value, reason in [
                ("clock_probe", {"path": None, "sha256": None, "absent": None}, "clock_probe holds neither a path"),
                ("clock_probe.sha256", "x", "clock_probe.sha256 is not a sha256 digest"),
                ("measurements.0.clock_readings", [probe] * 3, "measurements[0].clock_readings is not a list of at most 2"),
                ("measurements.0.clock_readings.0.taken", "round", "clock_readings[0].taken is not"),
                ("measurements.0.clock_readings.0.clock_mhz", -5, "clock_readings[0].clock_mhz is not an integer"),
                ("measurements.0.clock_readings.0.figure", "a b", "clock_readings[0].figure is not null or 1 to 64"),
                ("measurements.0.clock_readings.0.at", "yesterday", "clock_readings[0].at is not a UTC time"),
                ("measurements.0.energy_readings", [[1.0, 5]], "energy_readings is not a list of %d readings" % (2 * runs)),
                ("measurements.0.energy_readings.1", [1.0, -1], "energy_readings[1][1] is not an integer"),
                ("measurements.0.energy_readings.1", [1.0], "energy_readings[1] is not [seconds, and a value of each"),
                ("energy.sources.0.kind", "rapl", "energy.sources[0].kind is not"),
                ("energy.sources.0.unit", "uW", 'energy.sources[0].unit is not "uJ"'),
                ("energy.sources.0.max_energy_range_uj", 0, "max_energy_range_uj is not an integer"),
                ("energy.sources", [zone] * (records.ENERGY_SOURCES_MAX + 1), "energy.sources holds more than"),
                ("energy.none", "no zone", "energy.none says why no energy can be told"),
                ("energy.idle", [[0.0, 1]], "energy.idle is not a list of 2 readings"),
                ("energy.power_samples", [[1.0]], "energy.power_samples is not a list of 0 readings"),
                ("energy.idle_seconds", 0, "energy.idle_seconds is not an integer"),
                ("energy", None, "energy_readings holds readings, but the record has no energy sources")]:
            with self.subTest(path=path):
                with self.assertRaises(records.Invalid) as caught:
                    records.validate(variant(document, path, value), None)
                self.assertIn(reason, str(caught.exception))

    def test_a_second_version_record_keeps_the_boards_verdicts(self):
        entry = measurement(STEADY)
        entry.update(emulated=True, emulated_by="binfmt_misc: qemu-aarch64", throttled=True,
                     throttle_reasons=["firmware: throttled"])
        document = dict(record(entry), schema="benchmark-record/2")
        del document["emulation"]
        [row] = judge.validate(document, None)
        self.assertEqual((row["emulated"], row["emulated_by"], row["throttled"], row["throttle_reasons"]),
                         (True, "binfmt_misc: qemu-aarch64", True, ["firmware: throttled"]))

    def test_facts_that_are_not_what_the_board_writes_are_refused(self):
        for path, value, reason in [
                ("measurements.0.before.max_khz", "1500000", "measurements[0].before.max_khz is not an integer"),
                ("measurements.0.before.max_khz", -1, "measurements[0].before.max_khz is not an integer"),
                ("measurements.0.after.time_in_state", [[1, 2, 3]], "time_in_state is not a list of [kHz, ticks]"),
                ("measurements.0.after.time_in_state", [[1.5, 2]], "time_in_state[0][0] is not an integer"),
                ("measurements.0.after.core_throttle_count", True, "core_throttle_count is not an integer"),
                ("measurements.0.after.firmware_throttled", 5, "firmware_throttled is not a text"),
                ("measurements.0.after", [], "measurements[0].after is not an object"),
                ("measurements.0.sampled.clocks_khz", "1500000", "clocks_khz is not a list"),
                ("measurements.0.sampled.clocks_khz", [1.5], "clocks_khz[0] is not an integer"),
                ("measurements.0.sampled", 3, "measurements[0].sampled is missing or not an object"),
                ("emulation", "x86", "emulation is missing or not an object"),
                ("emulation.kernel_arch", 64, "emulation.kernel_arch is not a text"),
                ("emulation.cpuinfo_vendor_id", "yes", "emulation.cpuinfo_vendor_id is not true, false or null"),
                ("emulation.cpuinfo_vendor", ["IBM/S390"], "emulation.cpuinfo_vendor is not a text"),
                ("deliverable.name", None, "deliverable.name is not a text"),
                ("measurements.1", "none", "measurements[1] is not an object")]:
            with self.subTest(path=path, value=value):
                with self.assertRaises(records.Invalid) as caught:
                    judge.validate(variant(THROTTLED, path, value), None)
                self.assertIn(reason, str(caught.exception))

    def test_the_reader_gives_facts_and_the_judge_the_verdicts(self):
        # The reader neither imports nor does the judging: its facts hold no verdict or figure,
        # and judging them (again) gives the rows, leaving the facts as they were read.
        imported = subprocess.run([sys.executable, "-c", "import sys, benchtools.read.records; "
                                   "print(sorted(m for m in sys.modules if m.startswith('benchtools.analyse')))"],
                                  capture_output=True, text=True, check=True)
        self.assertEqual(imported.stdout, "[]\n")
        for name, document in [("/3", THROTTLED), ("/4", fourth(THROTTLED, [A72])), ("throughput", two_types())]:
            with self.subTest(name):
                facts = records.validate(document, None)
                for entry in facts["measurements"]:
                    self.assertFalse({"median", "interval", "busy", "steal", "ratio", "ns_per_test"} & set(entry))
                    self.assertEqual((entry["throttled"], entry["emulated"], entry["emulated_by"]), (None, None, None))
                self.assertIsNone(facts["shared"]["hypervisor"])
                read = copy.deepcopy(facts)
                self.assertEqual(judge.rows(facts), judge.validate(document, None))
                self.assertEqual(judge.rows(facts), judge.rows(read))
                self.assertEqual(facts, read)

    def test_facts_left_out_judge_nothing(self):
        plain = variant(variant(variant(THROTTLED, "measurements.0.before", None), "measurements.0.after", None),
                        "measurements.0.sampled", None)
        self.assertEqual([row["throttled"] for row in judge.validate(plain, None)], [None, False])
        bare = copy.deepcopy(THROTTLED)
        del bare["emulation"]  # no signals at all: only -e and uname -m can tell
        self.assertEqual([row["emulated"] for row in judge.validate(bare, None)], [False, False])


# A board with two core types, cpus 0-1 (0.5 s a run alone) and 2-3 (1 s), two threads a core as
# if SMT paired 0,1 and 2,3: k = 6 rounds on every CPU (1 s each, from 0, 2, ... 10 s), on
# each type alone (0.5 s and 1 s) and on one CPU a core (1 s), n = 100 (T = 1133 tests a run).
TESTS = 1133


def rounds(group, cpus, wall, first, steal=0):
    return [{"group": group, "cpus": cpus, "start_s": first + 2 * i, "end_s": first + 2 * i + wall,
             "steal_ticks": steal if i == 0 else 0,
             "copies": [[cpu, 0.5, first + 2 * i, first + 2 * i + wall] for cpu in
                        {"0-3": [0, 1, 2, 3], "0-1": [0, 1], "2-3": [2, 3], "0,2": [0, 2]}[cpus]]} for i in range(6)]


def timeline():
    """Every half second from 0 to 12 s: type 2-3's clock falls during the first all-core round,
    type 0-1's between rounds; the core counter rises during the third round."""
    seconds = [i / 2 for i in range(25)]
    big = [1000000 if t == 1.5 else 2000000 for t in seconds]
    little = [500000 if t == 0.5 else 1000000 for t in seconds]
    return {"seconds": seconds, "max_temp_c": [50.0] * 25, "core_throttle_count": [0 if t < 4.5 else 2 for t in seconds],
            "package_throttle_count": [None] * 25, "firmware_throttled": [None] * 25,
            "core_types": [{"cpus": "0-1", "scaling_max_khz": 2000000, "lowest_khz": big, "highest_khz": big},
                           {"cpus": "2-3", "scaling_max_khz": 1000000, "lowest_khz": little, "highest_khz": little}]}


def two_types():
    big, little = measurement([0.5] * 6), measurement([1.0] * 6)
    big["core"] = dict(big["core"], cpus="0-1")
    little.update(cpu=2, core=dict(little["core"], cpus="2-3", part="0xd05"))
    return dict(record(big, little), throughput={
        "rounds": rounds("all", "0-3", 1.0, 0) + rounds("type", "0-1", 0.5, 20) + rounds("type", "2-3", 1.0, 40, 10)
        + rounds("cores", "0,2", 1.0, 60), "timeline": timeline()})


def reading(taken, mhz, figure="clock", problem=None, emulated="no"):
    """A clock probe reading as the reader keeps it."""
    return {"taken": taken, "pinned_cpu": 0, "at": "2027-01-02T14:01:40Z", "clock_mhz": mhz, "figure": figure,
            "isa": "aarch64", "cpu": 0, "adds": 33554432, "runs": 9, "timer": "process-cpu-time",
            "assumed": "one-cycle-add", "assumption": "confirmed" if figure == "clock" else "unconfirmed",
            "source": "arm-software-optimization-guides", "emulated": emulated, "problem": problem}


def source(kind, top=None):
    return {"kind": kind, "path": "class/x", "name": "x", "scope": "package" if kind == "powercap" else None,
            "max_energy_range_uj": top, "unit": "uW" if kind == "hwmon-power" else "uJ"}


def energy_facts(sources, idle=(), samples=()):
    return {"sources": sources, "unreadable": [], "none": None, "idle_seconds": 10, "idle": list(idle),
            "power_samples": list(samples)}


RAPL_TOP = 262143328850  # an i7-1260P package zone's max_energy_range_uj

# (name, the record's energy facts, a run's readings before and after, (µJ, why))
SPENT = [
    ("a counter that advanced", energy_facts([source("powercap", RAPL_TOP)]), [0.0, 1000], [1.0, 5001000],
     (5000000, None)),
    # 328850 µJ up to the range, then 1500000 past 0
    ("a counter that wrapped once", energy_facts([source("powercap", RAPL_TOP)]), [0.0, 262143000000],
     [1.0, 1500000], (1828850, None)),
    ("two package zones, added", energy_facts([source("powercap", RAPL_TOP), source("powercap", RAPL_TOP)]),
     [0.0, 0, 10], [1.0, 7, 20], (17, None)),
    ("an hwmon counter", energy_facts([source("hwmon-energy")]), [0.0, 100], [2.0, 350], (250, None)),
    ("an hwmon counter that went down: no range to unwrap it by", energy_facts([source("hwmon-energy")]),
     [0.0, 350], [2.0, 100], (None, "an hwmon counter went down")),
    ("a counter unread", energy_facts([source("powercap", RAPL_TOP)]), [0.0, None], [1.0, 5],
     (None, energy.NO_NUMBER)),
    # 2 W to 4 W over a second, trapezoid: 3 J
    ("a power sensor, no sample between", energy_facts([source("hwmon-power")]), [0.0, 2000000], [1.0, 4000000],
     (3000000, None)),
    # (2 + 6) / 2 x 1 s + (6 + 4) / 2 x 1 s = 9 J; samples outside the run are no part of it
    ("a power sensor with the sampler's readings", energy_facts([source("hwmon-power")], samples=[
        [0.5, 9000000], [11.0, 6000000], [13.0, 9000000]]), [10.0, 2000000], [12.0, 4000000], (9000000, None)),
    ("a power sensor and a counter", energy_facts([source("hwmon-power"), source("powercap", RAPL_TOP)]),
     [0.0, 1000000, 0], [2.0, 1000000, 5], (2000005, None)),
    ("a power sensor without a wall clock", energy_facts([source("hwmon-power")]), [None, 1], [None, 1],
     (None, energy.NO_TIME)),
]


class ClockAndEnergy(unittest.TestCase):
    def test_the_energy_of_a_span_unwrapped_and_integrated(self):
        for name, facts, before, after, expected in SPENT:
            with self.subTest(name):
                self.assertEqual(energy.spent(facts, before, after), expected)

    def test_joules_per_run_gross_and_above_idle_or_why_none(self):
        wrap = energy_facts([source("powercap", RAPL_TOP)], idle=[[0.0, 0], [10.0, 20000000]])  # 2 W idle
        cases = [
            # two runs of 1 s: 5 J and 7 J (the second wrapping), 3 J and 5 J above 2 W idle
            ("runs", wrap, [[10.0, 20000000], [11.0, 25000000], [12.0, RAPL_TOP - 2000000], [13.0, 5000000]], 12,
             {"joules": [5.0, 7.0], "joules_above_idle": [3.0, 5.0], "median_joules": 6.0,
              "median_joules_above_idle": 4.0, "tests_per_joule": 2.0, "tests_per_joule_above_idle": 3.0,
              "idle_watts": 2.0, "why": None, "why_above_idle": None}),
            ("not asked", None, None, 12, {"median_joules": None, "why": energy.NOT_ASKED}),
            ("no source", dict(energy_facts([]), none="not readable: permission"), [], 12,
             {"median_joules": None, "why": "not readable: permission"}),
            ("no idle window's time: gross alone", energy_facts([source("powercap", RAPL_TOP)], idle=[
                [None, 0], [None, 10]]), [[None, 0], [None, 5000000]], 10,
             {"joules": [5.0], "median_joules": 5.0, "median_joules_above_idle": None, "tests_per_joule": 2.0,
              "why": None, "why_above_idle": energy.NO_TIME}),
        ]
        for name, facts, readings, tests, expected in cases:
            with self.subTest(name):
                made = energy.of_runs(facts, readings, tests)
                self.assertEqual({key: made[key] for key in expected}, expected)
        # a throughput row's rounds: each round's two readings, its tests every copy's; a round
        # without readings (none could be read then) is left out
        rounds = energy.of_rounds(wrap, [[[20.0, 0], [22.0, 10000000]], [], [[30.0, 0], [32.0, 14000000]]], 4 * 12)
        self.assertEqual((rounds["joules"], rounds["joules_above_idle"], rounds["tests_per_joule"]),
                         ([10.0, 14.0], [6.0, 10.0], 4.0))

    def test_the_measured_clock_and_its_cycles_per_test(self):
        """The mean of the good readings before and after; an estimate marked; none under an
        emulator, said why; cycles per test = time x clock / T(n), its interval from the times'."""
        cases = [
            # (name, readings, emulated row, (MHz, estimate, why), drift %)
            ("both read", [reading("before", 3000), reading("after", 3200)], False, (3100, False, None), 200 / 31),
            ("after failed", [reading("before", 3000), reading("after", None, problem="exited 3: no")], False,
             (3000, False, None), None),
            ("an estimate", [reading("before", 2000, "estimate"), reading("after", 2000, "estimate")], False,
             (2000, True, None), 0.0),
            ("the probe under qemu", [reading("before", 4462, "emulated", emulated="yes")], False,
             (None, False, clock.EMULATED), None),
            ("an emulated row", [reading("before", 3000)], True, (None, False, clock.EMULATED), None),
            ("no probe", [], False, (None, False, clock.NO_PROBE), None),
            ("the probe failed", [reading("before", None, problem="printed nothing")], False,
             (None, False, "the clock probe: printed nothing"), None),
            ("a round's reading is no measurement's", [reading("round", 3000)], False,
             (None, False, clock.NO_PROBE), None),
        ]
        for name, readings, emulated, expected, drift in cases:
            with self.subTest(name):
                made = clock.measured(readings, emulated)
                self.assertEqual((made["mhz"], made["estimate"], made["why"]), expected)
                self.assertAlmostEqual(made["drift_percent"], drift) if drift is not None else \
                    self.assertIsNone(made["drift_percent"])
        # 2 s of 10^9 tests at 3000 MHz: 6 cycles a test, (1.5 to 2.5 s) 4.5 to 7.5
        figures = clock.figures({"clock_readings": [reading("before", 3000), reading("after", 3000)],
                                 "emulated": False, "median": 2.0, "interval": (1.5, 2.5), "top_mhz": None}, 10 ** 9)
        self.assertEqual((figures["cycles_per_test"], figures["cycles_interval"]), (6.0, (4.5, 7.5)))
        self.assertEqual(clock.cycles(clock.measured([], False), 2.0, None, 10 ** 9), (None, None))
        self.assertEqual(clock.cycles(clock.measured([reading("before", 3000)], False), 2.0, None, 0), (None, None))

    def test_the_clock_flags_beyond_the_noise_floor_and_well_below_cpufreq(self):
        floor, below = limits.CLOCK_DRIFT_PERCENT, limits.CLOCK_BELOW_PERCENT
        cases = [
            # (name, before, after MHz, cpufreq's top MHz, flags)
            ("steady at cpufreq's", 1500, 1500, 1500, []),
            ("within the floor", 1000, 1000 + floor * 10 - 1, None, []),
            ("moved beyond it", 1000, 1000 + floor * 20, None, ["%s %.0f %%" % (clock.DRIFTED, 100 * floor * 20 / (
                1000 + floor * 10))]),
            ("a little under cpufreq's", 1500 * (100 - below) // 100, 1500 * (100 - below) // 100, 1500, []),
            ("well below cpufreq's", 1295, 1295, 1500, ["%s (1295 of 1500 MHz)" % clock.BELOW]),
            ("no cpufreq", 1295, 1295, None, []),
        ]
        for name, before, after, top, expected in cases:
            with self.subTest(name):
                self.assertEqual(clock.flags(clock.measured([reading("before", before), reading("after", after)],
                                                            False), top), expected)

    def test_the_fixtures_rows(self):
        """The committed records of tests/record/machines/'s folders (tests/fixtures/records/clock-energy):
        - powercap-wrap: the package counter reads 262143000000 µJ before its one run and 1500000
          after, of a range of 262143328850: it wrapped once, 328850 µJ to the range and 1500000
          past 0, 1828850 µJ = 1.82885 J; over the 1 s idle window it stood still: 0 W idle, so
          all of it is above idle; 1133 tests (T(100)) / 1.82885 J = 619.5 tests per J.
        - ina226: 2.9 W read at 1.018873 s, 6.1 W at 1.036171 s, no sample between: (2.9 + 6.1) / 2
          x 0.017298 s = 0.077841 J; idle 2.9 W throughout, 2.9 x 0.017298 = 0.0501642 J of it,
          0.0276768 J above idle.
        - probe-below-cpufreq: 1295 MHz before and after, cpufreq's 1500: flagged well below, and
          cycles per test 0.04 s x 1295 MHz / 1133.
        - powercap-unreadable: no energy, and the record's reason."""
        def row(name):
            with open(os.path.join(FIXTURES, "clock-energy", name), encoding="utf-8") as text:
                return judge.validate(json.load(text), None)[0]
        wrap = row("powercap-wrap.json")["energy_figures"]
        self.assertAlmostEqual(wrap["joules"][0], 1.82885)
        self.assertEqual(wrap["idle_watts"], 0.0)
        self.assertAlmostEqual(wrap["joules_above_idle"][0], 1.82885)
        self.assertAlmostEqual(wrap["tests_per_joule"], 1133 / 1.82885)
        board = row("ina226.json")["energy_figures"]
        self.assertAlmostEqual(board["median_joules"], 4.5 * 0.017298)
        self.assertAlmostEqual(board["idle_watts"], 2.9)
        self.assertAlmostEqual(board["median_joules_above_idle"], 1.6 * 0.017298)
        below = row("probe-below-cpufreq.json")
        self.assertEqual(below["clock_flags"], ["%s (1295 of 1500 MHz)" % clock.BELOW])
        self.assertAlmostEqual(below["cycles_per_test"], 0.04 * 1295e6 / 1133)
        self.assertEqual(row("powercap-unreadable.json")["energy_figures"]["why"],
                         "not readable: reading it gave no number")


class Throughput(unittest.TestCase):
    """Throughput rounds read from a /3 record, judged here: rates, scaling, SMT gain, flags."""

    def test_rates_scaling_smt_gain_and_flags(self):
        rows = judge.validate(two_types(), None)[0]["throughput"]
        shown = [(row["group"], row["cpus"], row["copies"], row["rounds"], row["median"] / TESTS,
                  round(row["scaling_percent"], 2), row["smt_gain_percent"], row["flags"]) for row in rows]
        self.assertEqual(shown, [
            # every CPU: 4 copies a second against 2/0.5 + 2/1 alone; twice one CPU a core
            ("all", "0-3", 4, 6, 4.0, 66.67, 100.0, ["throttled in 2 of 6 rounds"]),
            ("type", "0-1", 2, 6, 4.0, 100.0, None, []),
            ("type", "2-3", 2, 6, 2.0, 100.0, None, ["steal 5.0%"]),  # 10 ticks of 1/100 s in 2 CPU-seconds
            ("cores", "0,2", 2, 6, 2.0, 66.67, None, [])])
        self.assertEqual(rows[0]["throttle_reasons"], ["cpus 2-3: clock fell to 500 MHz of 1000 MHz",
                                                       "core_throttle_count rose by 2"])
        self.assertEqual(rows[0]["round_throttled"], [True, False, True, False, False, False])
        self.assertEqual(rows[0]["interval"], (4 * TESTS, 4 * TESTS))
        # Copies of 0.5 processor seconds in rounds of 1 s: the CPUs were shared half the time.
        self.assertEqual([row["ratio"] for row in rows], [2.0, 1.0, 2.0, 2.0])
        self.assertEqual([row["core"] for row in rows][::3], ["every CPU", "one CPU a core"])

    def test_rounds_judged_without_a_timeline_or_a_single_core_rate(self):
        document = two_types()
        document["throughput"]["timeline"] = None
        document["measurements"][1]["core"]["cpus"] = "2"  # no rate for CPU 3
        rows = judge.validate(document, None)[0]["throughput"]
        self.assertEqual([(row["round_throttled"][0], row["scaling_percent"] is None) for row in rows],
                         [(None, True), (None, False), (None, True), (None, False)])
        self.assertEqual(verdicts.round_throttle(None, 0, 1, {0}), (None, []))

    def test_rounds_that_are_not_what_the_board_writes_are_refused(self):
        for path, value, reason in [
                ("throughput.rounds.0.copies", [[0, 0.5, 0, 1]], "copies ran on CPUs 0, not one on each of 0-3"),
                ("throughput.rounds.0.group", "half", 'group is not "all", "type", "cores"'),
                ("throughput.rounds.0.cpus", "3-0", "the range 3-0, which runs backwards"),
                ("throughput.rounds.0.cpus", "0-8192", "the range 0-8192, which runs backwards or past CPU 8191"),
                ("throughput.rounds.0.copies", [[8192, 0.5, 0, 1]], "copies[0][0] is not an integer from 0 to 8191"),
                ("throughput.rounds.0.end_s", -1, "end_s is not a non-negative number"),
                ("throughput.rounds.0.start_s", 5, "throughput.rounds[0] ends before it starts"),
                ("throughput.rounds.5.group", "type", "throughput holds 5 rounds of all (cpus 0-3), runs says 6"),
                ("throughput.timeline.core_types.0.lowest_khz", [1], "lowest_khz is not a list of 25 values"),
                ("throughput.timeline.max_temp_c", [None] * 24 + ["hot"], "max_temp_c[24] is not a temperature"),
                ("throughput", [], "throughput is not an object")]:
            with self.subTest(path=path, value=value):
                with self.assertRaises(records.Invalid) as caught:
                    judge.validate(variant(two_types(), path, value), None)
                self.assertIn(reason, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
