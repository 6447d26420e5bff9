#!/usr/bin/env python3
"""bench/capture as a user runs it on a board, under dash and busybox sh: on a machine's /proc
and /sys (the runner's seams, with the stand-ins of tests/record/ for uname and taskset) it makes
a dump in the layout of tests/record/machines/<name>/ that holds what bench/record reads and
nothing that names the machine, such that bench/record on the dump writes the record it writes on
the machine itself; and it refuses what it must, replacing nothing, leaving nothing when stopped.

    capture_test.py
"""

import json
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest

from benchtools import kit
from folders import snapshot  # beside this file

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
CAPTURE = os.path.join(TOP, "bench", "capture")
BUSYBOX = shutil.which("busybox")
CPU = "sys/devices/system/cpu"

# What no dump may hold, wherever a machine has it: its serial numbers, UUIDs, asset tags, MAC
# address, host and user names.
PRIVATE = {
    "sys/class/dmi/id/product_serial": "PF3ABCDE\n", "sys/class/dmi/id/product_uuid": "4c4c4544-0042-3510-8058-b4c04f4d3232\n",
    "sys/class/dmi/id/board_serial": "/7DVK3J2/CN1296345E0123/\n", "sys/class/dmi/id/chassis_serial": "7DVK3J2\n",
    "sys/class/dmi/id/board_asset_tag": "LAB-0042\n", "sys/class/net/eth0/address": "dc:a6:32:01:02:03\n",
    "proc/device-tree/serial-number": "10000000abcdef01\0", "proc/device-tree/system-id": "0042\0",
    "proc/sys/kernel/hostname": "alices-board\n", "proc/self/status": "Name:\tsh\nUid:\t1000\t1000\t1000\t1000\n"
                                                                    "Cpus_allowed_list:\t0-7\n",
    "proc/self/environ": "USER=alice\0HOME=/home/alice\0",
}


def arm_board(affinity):
    """A big.LITTLE board as its kernel shows it: cpufreq policies that its CPUs' cpufreq links
    name, capacities, caches, thermal zones that are links too, a firmware's throttle bits, an
    emulator registered in binfmt_misc; a Raspberry Pi's board serial in cpuinfo."""
    entry = "processor\t: %d\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\nCPU architecture: 8\nCPU variant\t: %s\n" \
            "CPU part\t: %s\nCPU revision\t: 0\n\n"
    cpuinfo = "".join(entry % (cpu, "0x2" if cpu < 4 else "0x4", "0xd05" if cpu < 4 else "0xd0b") for cpu in range(8))
    files = {"proc/cpuinfo": cpuinfo + "Hardware\t: BCM2835\nRevision\t: d04170\nSerial\t\t: 10000000abcdef01\n"
                                       "Model\t\t: Raspberry Pi 5 Model B Rev 1.0\n",
             "proc/device-tree/model": "Raspberry Pi 5 Model B Rev 1.0\0",
             "proc/loadavg": "0.10 0.20 0.30 1/100 12345\n",
             "proc/stat": "cpu  10 0 10 1000 0 0 0 0 0 0\n" + "".join(
                 "cpu%d 1 0 1 100 0 0 0 %d 0 0\n" % (cpu, cpu) for cpu in range(8)) + "btime 1700000000\n",
             "proc/sys/fs/binfmt_misc/status": "enabled\n",
             "proc/sys/fs/binfmt_misc/qemu-x86_64": "enabled\ninterpreter /usr/libexec/qemu-binfmt/x86_64-binfmt-P\n"
                                                    "flags: POCF\noffset 0\nmagic 7f454c4602010100000000000000000002003e00\n"
                                                    "mask fffffffffffefe00fffffffffffffffffeffffff\n",
             CPU + "/online": "0-7\n", CPU + "/possible": "0-7\n",
             "sys/devices/platform/soc/soc:firmware/get_throttled": "0x0\n",
             "sys/devices/virtual/thermal/thermal_zone0/temp": "41600\n",
             "sys/devices/virtual/thermal/thermal_zone0/type": "cpu-thermal\n"}
    links = {"sys/class/thermal/thermal_zone0": "../../devices/virtual/thermal/thermal_zone0"}
    for first, cpus, top in ((0, range(4), 2400000), (4, range(4, 8), 2900000)):
        policy = CPU + "/cpufreq/policy%d/" % first
        for name, value in (("related_cpus", " ".join(map(str, cpus))), ("affected_cpus", " ".join(map(str, cpus))),
                            ("cpuinfo_min_freq", 1000000), ("cpuinfo_max_freq", top), ("scaling_min_freq", 1000000),
                            ("scaling_max_freq", top), ("scaling_cur_freq", top), ("scaling_driver", "cpufreq-dt"),
                            ("scaling_governor", "ondemand"), ("stats/total_trans", 120)):
            files[policy + name] = "%s\n" % value
        files[policy + "stats/time_in_state"] = "1000000 10\n%d 900\n" % top
        for cpu in cpus:
            links[CPU + "/cpu%d/cpufreq" % cpu] = "../cpufreq/policy%d" % first
            files[CPU + "/cpu%d/cpu_capacity" % cpu] = "%d\n" % (414 if cpu < 4 else 1024)
            files[CPU + "/cpu%d/topology/thread_siblings_list" % cpu] = "%d\n" % cpu
            for index, (level, size, shared) in enumerate(((1, "64K", str(cpu)), (2, "512K", str(cpu)),
                                                           (3, "2048K", "0-7"))):
                for name, value in (("level", level), ("size", size), ("shared_cpu_list", shared)):
                    files[CPU + "/cpu%d/cache/index%d/%s" % (cpu, index, name)] = "%s\n" % value
    return files, links, "aarch64", affinity, {"proc/cpuinfo": cpuinfo + "Hardware\t: BCM2835\nRevision\t: d04170\n"
                                                                         "Model\t\t: Raspberry Pi 5 Model B Rev 1.0\n"}


def x86_guest(affinity):
    """A hybrid laptop's CPUs in a cloud's guest: Intel's hybrid PMUs, intel_pstate, throttle
    counters, the hypervisor flag and DMI naming a virtual machine (beside its serials)."""
    entry = "processor\t: %d\nvendor_id\t: GenuineIntel\nmodel name\t: 12th Gen Intel(R) Core(TM) i7-1260P\n" \
            "flags\t\t: fpu sse2 hypervisor\n\n"
    files = {"proc/cpuinfo": "".join(entry % cpu for cpu in range(4)),
             "proc/loadavg": "0.00 0.01 0.05 1/90 321\n",
             "sys/devices/cpu_core/cpus": "0-1\n", "sys/devices/cpu_atom/cpus": "2-3\n",
             CPU + "/online": "0-3\n", CPU + "/intel_pstate/no_turbo": "0\n", CPU + "/modalias": "cpu:type:x86,ven0000fam0006mod009A:feature:,0000\n",
             "sys/class/dmi/id/sys_vendor": "Amazon EC2\n", "sys/class/dmi/id/product_name": "m7i.large\n",
             "sys/hypervisor/type": "xen\n", "proc/sys/kernel/arch": "x86_64\n"}
    for cpu in range(4):
        policy = CPU + "/cpufreq/policy%d/" % cpu
        for name, value in (("related_cpus", cpu), ("cpuinfo_min_freq", 400000),
                            ("cpuinfo_max_freq", 4700000 if cpu < 2 else 3400000), ("scaling_driver", "intel_pstate"),
                            ("scaling_governor", "powersave"), ("scaling_cur_freq", 2100000)):
            files[policy + name] = "%s\n" % value
        files[CPU + "/cpu%d/thermal_throttle/core_throttle_count" % cpu] = "3\n"
        files[CPU + "/cpu%d/thermal_throttle/package_throttle_count" % cpu] = "0\n"
    return files, {}, "x86_64", affinity, {}


def ibm_z_guest(affinity):
    """A z/VM guest: sysinfo's serial (sequence code), partition and guest names and UUIDs, and
    the CPU identification that holds the serial, none of which a dump may keep."""
    sysinfo = ("Manufacturer:         IBM\nType:                 8561\n%sModel:                716              T01\n"
               "LPAR Number:          47\n%s%sLPAR Characteristics: Shared\n\nVM00 %sVM00 Control Program: z/VM    7.2.0\n")
    private = ("Sequence Code:        00000000000ABC12\n", "LPAR Name:            L32\n",
               "LPAR UUID:            6e3f1c2a-0000-4000-8000-0123456789ab\n", "Name:                 IBM-Z507\n")
    cpuinfo = ("vendor_id       : IBM/S390\n# processors    : 2\nprocessor 0: version = FF,  identification = %s,  "
               "machine = 8561\nprocessor 1: version = FF,  identification = %s,  machine = 8561\n\ncpu number      : 0\n"
               "cpu MHz dynamic : 5200\ncpu MHz static  : 5200\n\ncpu number      : 1\ncpu MHz dynamic : 5200\n"
               "cpu MHz static  : 5200\n")
    files = {"proc/cpuinfo": cpuinfo % ("0ABC12", "1ABC12"), "proc/sysinfo": sysinfo % private,
             CPU + "/online": "0-1\n"}
    return files, {}, "s390x", affinity, {"proc/cpuinfo": cpuinfo % ("XXXXXX", "XXXXXX"),
                                          "proc/sysinfo": (sysinfo % ("", "", "", "")).replace("VM00 VM00", "VM00")}


def power_lpar(affinity):
    """A POWER8 partition of PowerVM: lparcfg's system type, and its serial number."""
    lparcfg = "lparcfg 1.9\n%ssystem_type=IBM,8247-22L\npartition_id=4\n"
    files = {"proc/cpuinfo": "processor\t: 0\ncpu\t\t: POWER8 (architected), altivec supported\nclock\t\t: 3425.000000MHz\n"
                             "revision\t: 2.1 (pvr 004b 0201)\n\ntimebase\t: 512000000\nplatform\t: pSeries\n"
                             "model\t\t: IBM,8247-22L\nmachine\t\t: CHRP IBM,8247-22L\n",
             "proc/ppc64/lparcfg": lparcfg % "serial_number=IBM,0212345AB\n"}
    return files, {}, "ppc64le", affinity, {"proc/ppc64/lparcfg": lparcfg % ""}


MACHINES = [("arm-board", arm_board, "0-7"), ("x86-guest", x86_guest, "0-3"), ("ibm-z-guest", ibm_z_guest, "0-1"),
            ("power-lpar", power_lpar, "0")]


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(content)


def tree_files(root):
    """Every file under root, by its path from root, with its text: links followed, as the
    runner reads them."""
    found = {}
    for folder, _, files in os.walk(root, followlinks=True):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", newline="") as text:
                found[os.path.relpath(path, root)] = text.read()
    return found


# The record's signals of virtualisation that name the machine (IBM Z's partition name, from
# sysinfo's "LPAR Name"), which a dump leaves out.
NAMING_SIGNALS = ("sysinfo_lpar_name",)

class Capture(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="benchmark capture ")  # a path with a space
        self.addCleanup(shutil.rmtree, self.scratch)
        self.kit = os.path.join(self.scratch, "kit")  # the runner as a board has it, from the kit
        packed = os.path.join(self.scratch, "kit.tar")
        kit.write(packed, [])
        with tarfile.open(packed) as unpacked:
            unpacked.extractall(self.kit)
        for name in ("aarch64", "x86_64", "s390x", "ppc64el"):
            shutil.copy(os.path.join(HERE, "record", "fake_benchmark"), os.path.join(self.kit, "benchmark-" + name))
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        for name in ("uname", "taskset"):
            shutil.copy(os.path.join(HERE, "record", name), self.bin)
        self.shells = [("dash", ["dash"], os.environ["PATH"])]
        if BUSYBOX:  # busybox's own tools, as on a bare board
            applets = os.path.join(self.scratch, "busybox")
            os.mkdir(applets)
            for applet in subprocess.run([BUSYBOX, "--list"], capture_output=True, text=True, check=True).stdout.split():
                os.symlink(BUSYBOX, os.path.join(applets, applet))
            self.shells.append(("busybox sh", [BUSYBOX, "sh"], applets))

    def machine(self, build, affinity):
        """The machine's /proc and /sys in a folder of its own, with the private files beside:
        (root, what its dump must hold, uname -m, the affinity)."""
        files, links, machine, affinity, filtered = build(affinity)
        root = tempfile.mkdtemp(dir=self.scratch)
        for path, content in {**files, **PRIVATE}.items():
            write(os.path.join(root, path), content)
        for path, target in links.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            os.symlink(target, os.path.join(root, path))
        # Every file as the runner finds it (through the links), but the private ones and the
        # links' targets where the runner never looks, and a file's lines that name the machine.
        dumped = {path: content for path, content in tree_files(root).items()
                  if path not in PRIVATE and not path.startswith("sys/devices/virtual/")}
        return root, {**dumped, **filtered, "machine": machine + "\n", "affinity": affinity + "\n"}, machine, affinity

    def environment(self, root, machine, affinity, path):
        return dict(os.environ, BENCHMARK_RECORD_PROC=os.path.join(root, "proc"),
                    BENCHMARK_RECORD_SYS=os.path.join(root, "sys"), FAKE_MACHINE=machine, FAKE_AFFINITY=affinity,
                    FAKE_HOST="alices-board", TMPDIR=self.scratch, PATH=self.bin + os.pathsep + path)

    def capture(self, shell, environment, *arguments, cwd=None):
        return subprocess.run([*shell, CAPTURE, *arguments], capture_output=True, text=True, env=environment,
                              cwd=cwd or self.scratch, timeout=120)

    def record(self, shell, environment):
        """bench/record's record of the machine environment shows, without what differs from run
        to run (the time it was made, wall times, the sampler's count)."""
        out = os.path.join(self.scratch, "r.json")
        ran = os.path.join(self.scratch, "ran")
        made = subprocess.run([*shell, os.path.join(self.kit, "record"), "-n", "100", "-k", "2", "-l", "lab", "-o", out],
                              capture_output=True, text=True, env=dict(environment, FAKE_RAN=ran), timeout=120)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(out, encoding="utf-8") as text:
            record = json.load(text)
        os.remove(out)
        os.remove(ran)
        del record["recorded_at"]
        for measurement in record["measurements"]:
            for key in ("wall_times", "startup_times", "startup_wall_times", "span_seconds", "sampled"):
                del measurement[key]
        return record

    def test_a_dump_holds_what_the_runner_reads_and_records_alike(self):
        for case, build, affinity in MACHINES:
            for shell_name, shell, path in self.shells:
                with self.subTest(machine=case, shell=shell_name):
                    root, dumped, machine, affinity = self.machine(build, affinity)
                    environment = self.environment(root, machine, affinity, path)
                    dump = os.path.join(self.scratch, "dump of %s under %s" % (case, shell_name))
                    made = self.capture(shell, environment, "-o", dump)
                    self.assertEqual((made.returncode, made.stdout, made.stderr), (0, dump + "\n", ""))
                    # The machine's files, where they lie, but what names the machine; its answers.
                    self.assertEqual(tree_files(dump), dumped)
                    # The runner reads the dump as the machine: the same record (the dump's own
                    # answers for uname -m and taskset, as tests/record_test.py gives them).
                    with open(os.path.join(dump, "machine")) as answer:
                        dumped_machine = answer.read().strip()
                    with open(os.path.join(dump, "affinity")) as answer:
                        dumped_affinity = answer.read().strip()
                    replayed = self.record(shell, self.environment(dump, dumped_machine, dumped_affinity, path))
                    recorded = self.record(shell, environment)
                    # But for the facts that name the machine, which the dump leaves out.
                    for name in NAMING_SIGNALS:
                        recorded["system"]["virtualisation"][name] = None
                    self.assertEqual(replayed, recorded)
                    shutil.rmtree(dump)

    def test_a_tar_file_unpacks_to_the_dump(self):
        root, dumped, machine, affinity = self.machine(power_lpar, "0")
        for shell_name, shell, path in self.shells:
            with self.subTest(shell=shell_name):
                where = tempfile.mkdtemp(dir=self.scratch)
                environment = self.environment(root, machine, affinity, path)
                made = self.capture(shell, environment, cwd=where)  # by default a tar file here
                self.assertEqual((made.returncode, made.stderr), (0, ""))
                name = made.stdout.strip()
                self.assertRegex(name, r"^machine-ppc64le-[0-9]{8}T[0-9]{6}Z\.tar$")
                self.assertEqual(os.listdir(where), [name])
                unpacked = os.path.join(self.scratch, "unpacked")
                with tarfile.open(os.path.join(where, name)) as packed:
                    packed.extractall(unpacked)
                self.assertEqual(os.listdir(unpacked), [name[:-len(".tar")]])
                self.assertEqual(tree_files(os.path.join(unpacked, name[:-len(".tar")])), dumped)
                shutil.rmtree(unpacked)
                # No scratch left in TMPDIR.
                self.assertEqual(sorted(name for name in os.listdir(self.scratch) if name.startswith("capture.")), [])

    def test_bad_input_is_refused_and_nothing_replaced(self):
        root, _, machine, affinity = self.machine(power_lpar, "0")
        folder = os.path.join(self.scratch, "out")
        os.mkdir(folder)
        with open(os.path.join(folder, "mine.tar"), "w") as mine:
            mine.write("the user's\n")
        os.mkdir(os.path.join(folder, "taken"))
        os.symlink("nowhere", os.path.join(folder, "link.tar"))
        cases = [  # (arguments, exit status, stderr's last line)
            (["-o", "mine.tar"], 2, "capture: mine.tar exists: it is left as it is (-o names another)"),
            (["-o", "taken"], 2, "capture: taken exists: it is left as it is (-o names another)"),
            (["-o", "link.tar"], 2, "capture: link.tar exists: it is left as it is (-o names another)"),
            (["-o", "taken/"], 2, "capture: -o taken/: name the dump itself, not a folder to put it in"),
            (["-o", "missing/dump"], 2, "capture: cannot make the folder missing/dump (it exists, or its parent does not)"),
            (["-o", "missing/dump.tar"], 2, "capture: cannot make missing/dump.tar (it exists, or its folder does not)"),
            (["-o", "new\n\x1b[2J.tar", "x"], 2, "capture: no arguments are taken: x"),
            (["-o", "new\n\x1b[2Jx/y"], 2, "capture: cannot make the folder new??[2Jx/y (it exists, or its parent does not)"),
            (["-q"], 2, "  -h       print this usage and stop"),
        ]
        for shell_name, shell, path in self.shells:
            environment = self.environment(root, machine, affinity, path)
            for arguments, status, said in cases:
                with self.subTest(shell=shell_name, arguments=arguments):
                    before = snapshot(self.scratch)
                    refused = self.capture(shell, environment, *arguments, cwd=folder)
                    self.assertEqual((refused.returncode, refused.stdout), (status, ""))
                    self.assertEqual(refused.stderr.splitlines()[-1] if said.startswith(" ") else
                                     refused.stderr.splitlines()[0], said)
                    self.assertEqual(snapshot(self.scratch), before)
            helped = self.capture(shell, environment, "-h")
            self.assertEqual((helped.returncode, helped.stderr), (0, ""))
            self.assertTrue(helped.stdout.startswith("  capture [-o OUT]\n"), helped.stdout)

    def test_a_stopped_capture_leaves_nothing(self):
        """Stopped while it copies (a machine of many CPUs, so that it takes a while), by each
        signal that ends it."""
        root, _, machine, affinity = self.machine(arm_board, "0-7")
        for cpu in range(8, 2048):  # a big machine: each CPU's files to copy
            for name in ("cpu_capacity", "topology/thread_siblings_list", "topology/core_id"):
                write(os.path.join(root, CPU, "cpu%d" % cpu, name), "1\n")
        for shell_name, shell, path in self.shells:
            for number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
                for out in ("dump", "dump.tar"):
                    with self.subTest(shell=shell_name, signal=number.name, out=out):
                        where = tempfile.mkdtemp(dir=self.scratch)
                        tmp = tempfile.mkdtemp(dir=self.scratch)
                        environment = dict(self.environment(root, machine, affinity, path), TMPDIR=tmp)
                        process = subprocess.Popen([*shell, CAPTURE, "-o", out], cwd=where, env=environment,
                                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                        # Once its dump has some CPUs' files in it.
                        started = os.path.join(where if out == "dump" else tmp)
                        deadline = time.monotonic() + 60
                        while time.monotonic() < deadline and process.poll() is None and not any(
                                "cpu10" in folders for _, folders, _ in os.walk(started)):
                            time.sleep(0.01)
                        process.send_signal(number)
                        stdout, _ = process.communicate(timeout=60)
                        self.assertEqual((process.returncode, stdout), (status, ""))
                        self.assertEqual((os.listdir(where), os.listdir(tmp)), ([], []), "nothing left behind")


if __name__ == "__main__":
    unittest.main(verbosity=2)
