#!/usr/bin/env python3
"""Runs the fleet playbook against hosts on this machine: the machine itself, a 32-bit ARM
Debian root reached through Ansible's chroot connection (binfmt_misc runs its programs under
qemu, so uname -m inside says armv7l), an unreachable host, and a host that is busy. Checks that
each host got its own deliverable, the records arrive and validate, the summary names every
host, nothing is left on the hosts, a re-run adds records, and bad n or k reach no host.

The ARM root is made once with mmdebstrap and kept under build/fleet-root/. Where this machine
cannot run a foreign root (not root, no binfmt_misc, no qemu-arm entry), the test says why and
exits 77, which CTest counts as skipped.

    fleet_test.py SOURCE_FOLDER X86_64_EXECUTABLE
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.abspath(sys.argv.pop(1))
NATIVE = os.path.abspath(sys.argv.pop(1))
CACHE = os.path.join(TOP, "build", "fleet-root")
ROOT_TARBALL = os.path.join(CACHE, "bookworm-armhf.tar")
SKIPPED = 77
QEMU_ARM_ENTRY = "/usr/lib/binfmt.d/qemu-arm.conf"
HOSTILE = "here'$(touch PWNED)"


def run(*command, **settings):
    return subprocess.run(command, capture_output=True, text=True, **settings)


def cannot_run_a_foreign_root():
    """Why this machine cannot run an armhf root, or None when it can. Registers qemu-arm in
    binfmt_misc from the entry qemu's package installs, as systemd-binfmt would at boot, where
    nothing did."""
    if os.geteuid() != 0:
        return "the chroot connection needs root"
    binfmt = "/proc/sys/fs/binfmt_misc"
    if not os.path.exists(os.path.join(binfmt, "status")) and \
            run("mount", "-t", "binfmt_misc", "binfmt_misc", binfmt).returncode != 0:
        return "binfmt_misc cannot be mounted here"
    if not os.path.exists(os.path.join(binfmt, "qemu-arm")) and os.path.exists(QEMU_ARM_ENTRY):
        with open(QEMU_ARM_ENTRY) as entry, open(os.path.join(binfmt, "register"), "w") as register:
            register.write(entry.read().strip())
    try:
        with open(os.path.join(binfmt, "qemu-arm")) as entry:
            flags = entry.read()
    except OSError:
        return "no qemu-arm entry in binfmt_misc (qemu-user-static installs %s)" % QEMU_ARM_ENTRY
    if "flags: " not in flags or "F" not in flags.split("flags: ", 1)[1].split("\n")[0]:
        return "the qemu-arm entry in binfmt_misc lacks the F flag that a chroot needs"
    return None


def armhf_root_tarball():
    """A minimal Debian 12 armhf root with busybox and Python 3, made once and kept. Its
    packages are only unpacked, not configured: busybox's applets and Python run without it,
    and configuring under qemu would take most of a minute."""
    if not os.path.exists(ROOT_TARBALL):
        os.makedirs(CACHE, exist_ok=True)
        partial = ROOT_TARBALL.replace(".tar", ".partial.tar")  # mmdebstrap packs by the name's ending
        made = run("mmdebstrap", "--arch=armhf", "--variant=extract", "--include=busybox,python3,base-files",
                   "--hook-dir=/usr/share/mmdebstrap/hooks/busybox", "bookworm", partial, stdin=subprocess.DEVNULL)
        if made.returncode != 0:
            raise AssertionError("mmdebstrap could not make the armhf root:\n" + made.stderr[-3000:])
        os.replace(partial, ROOT_TARBALL)
    return ROOT_TARBALL


def build_armhf(folder):
    built = run("cmake", "--preset", "armhf", "-B", os.path.join(folder, "build"), "-DBENCHMARK_TESTS=OFF",
                "-DBENCHMARK_DELIVERABLE_DIR=" + folder, cwd=TOP)
    if built.returncode == 0:
        built = run("cmake", "--build", os.path.join(folder, "build"), "--target", "benchmark")
    if built.returncode != 0:
        raise AssertionError("benchmark-armhf did not build:\n" + built.stdout + built.stderr)


def read(path):
    with open(path, "rb") as data:
        return data.read()


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("benchmark-fleet"))


class Fleet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="fleet-test-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        cls.kit = os.path.join(cls.scratch, "kit")
        build_armhf(cls.kit)
        shutil.copy(NATIVE, os.path.join(cls.kit, "benchmark-x86_64"))
        cls.root = os.path.join(cls.scratch, "armhf-root")
        os.mkdir(cls.root)
        subprocess.run(["tar", "-C", cls.root, "-xf", armhf_root_tarball()], check=True)
        # The chroot connection resolves /bin/sh on this side: a relative link stays inside.
        os.remove(os.path.join(cls.root, "bin", "sh"))
        os.symlink("busybox", os.path.join(cls.root, "bin", "sh"))
        # /proc as a board has it; its cpuinfo, this machine's, shows the record is emulated.
        subprocess.run(["mount", "-t", "proc", "proc", os.path.join(cls.root, "proc")], check=True)
        cls.addClassCleanup(subprocess.run, ["umount", os.path.join(cls.root, "proc")])
        cls.out = os.path.join(cls.scratch, "out")
        cls.inventory = os.path.join(cls.scratch, "inventory.json")
        local = {"ansible_connection": "local", "ansible_python_interpreter": sys.executable}
        with open(cls.inventory, "w") as inventory:
            json.dump({"all": {"hosts": {
                HOSTILE: local,
                "arm-root": {"ansible_connection": "community.general.chroot", "ansible_host": cls.root,
                             "ansible_python_interpreter": "/usr/bin/python3", "ansible_pipelining": True},
                "nowhere": {"ansible_connection": "ssh", "ansible_host": "127.0.0.1", "ansible_port": 1,
                            "ansible_ssh_common_args": "-o ConnectTimeout=5 -o BatchMode=yes"},
            }}}, inventory)
        cls.first = cls.play("-e", "n=2000", "-e", "k=2")
        cls.runs = glob.glob(os.path.join(cls.out, "*"))

    @classmethod
    def play(cls, *arguments):
        # The ARM root's programs run at the armhf baseline processor, not qemu's most capable one.
        environment = dict(os.environ, QEMU_CPU="cortex-a8", ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0")
        # The root's Python caches what it compiles (in the scratch copy): under qemu, compiling
        # the standard library anew for every module doubles the time.
        environment.pop("PYTHONDONTWRITEBYTECODE", None)
        inventory = [] if "-i" in arguments else ["-i", cls.inventory]
        return run("ansible-playbook", *inventory, os.path.join(TOP, "fleet", "benchmark.yml"),
                   "-e", "fleet_deliverables=" + cls.kit, "-e", "fleet_out=" + cls.out, "-f", "3", *arguments,
                   cwd=cls.scratch, env=environment, timeout=600)

    def records(self, run_folder):
        found = {}
        for path in sorted(glob.glob(os.path.join(run_folder, "records", "*.json"))):
            with open(path) as record:
                found[os.path.basename(path)] = json.load(record)
        return found

    def test_each_host_gets_its_deliverable_and_failures_are_named(self):
        self.assertEqual(self.first.returncode, 2, self.first.stdout[-3000:])
        self.assertEqual(len(self.runs), 1)
        records = self.records(self.runs[0])
        self.assertEqual(sorted(records), ["000-here___touch_PWNED_.json", "001-arm-root.json"])
        mine, arm = records["000-here___touch_PWNED_.json"], records["001-arm-root.json"]
        self.assertEqual((mine["deliverable"]["name"], mine["machine"], mine["emulated"]),
                         ("benchmark-x86_64", "x86_64", False))
        self.assertEqual((arm["deliverable"]["name"], arm["machine"], arm["emulated"]),
                         ("benchmark-armhf", "armv7l", True))
        for record in records.values():
            self.assertEqual((record["n"], record["count"], len(record["times"])), (2000, 303, 2))
        with open(os.path.join(self.runs[0], "summary.txt")) as summary:
            lines = summary.read().splitlines()
        self.assertEqual(lines[0], HOSTILE + ": record 000-here___touch_PWNED_.json (benchmark-x86_64)")
        self.assertEqual(lines[1], "arm-root: record 001-arm-root.json (benchmark-armhf)")
        self.assertRegex(lines[2], r"^nowhere: NO RECORD: .*unreachable: .*port 1")
        self.assertIn("1 of 3 hosts gave no record", self.first.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "PWNED")))

    def test_the_report_validates_and_names_both(self):
        with open(os.path.join(self.runs[0], "report.md")) as report:
            text = report.read()
        native, emulated = text.split("Under an emulator", 1)
        self.assertIn("benchmark-x86\\_64", native)
        self.assertIn("benchmark-armhf", emulated)
        self.assertTrue(os.path.exists(os.path.join(self.runs[0], "report.csv")))

    def test_nothing_is_left_on_the_hosts(self):
        self.assertEqual(leftovers(os.path.join(self.root, "tmp")), [])
        self.assertEqual(leftovers(tempfile.gettempdir()), [])

    def test_bad_n_or_k_reach_no_host(self):
        for arguments in [["-e", "n=1;reboot"], ["-e", "n=2147483648"], ["-e", '{"k": "2 -o /etc/passwd"}']]:
            with self.subTest(arguments=arguments):
                runs = glob.glob(os.path.join(self.out, "*"))
                refused = self.play(*arguments)
                self.assertNotEqual(refused.returncode, 0)
                self.assertIn("n must be an integer from 2 to 2147483647 and k an integer of at least 1",
                              refused.stdout)
                self.assertEqual(glob.glob(os.path.join(self.out, "*")), runs)

    def test_a_rerun_adds_records_and_a_busy_host_is_named(self):
        before = {path: read(path) for path in glob.glob(os.path.join(self.out, "*", "records", "*"))}
        busy = os.path.join(self.scratch, "busy-tmp")
        os.makedirs(os.path.join(busy, "benchmark-fleet.lock"))  # as another benchmark would hold it
        inventory = os.path.join(self.scratch, "rerun.json")
        local = {"ansible_connection": "local", "ansible_python_interpreter": sys.executable}
        with open(inventory, "w") as hosts:
            json.dump({"all": {"hosts": {"here": local, "busy": dict(local, fleet_remote_tmp=busy),
                                         "missing": dict(local, fleet_remote_tmp=busy + "/missing")}}}, hosts)
        again = self.play("-e", "n=100", "-e", "k=1", "-i", inventory)
        self.assertEqual(again.returncode, 2, again.stdout[-3000:])
        second = sorted(set(glob.glob(os.path.join(self.out, "*"))) - set(self.runs))
        self.assertEqual(len(second), 1)
        self.assertEqual(list(self.records(second[0])), ["000-here.json"])
        with open(os.path.join(second[0], "summary.txt")) as summary:
            text = summary.read()
        self.assertRegex(text, r"busy: NO RECORD: .*another benchmark is running on this host")
        self.assertRegex(text, r"missing: NO RECORD: .*could not make .*/missing/benchmark-fleet.lock: .*No such file")
        # Only the one who took the lock removes it.
        self.assertEqual(os.listdir(busy), ["benchmark-fleet.lock"])
        for path, content in before.items():
            self.assertEqual(read(path), content, path)


if __name__ == "__main__":
    reason = cannot_run_a_foreign_root()
    if reason:
        print("SKIPPED: this machine cannot run a foreign-architecture root: " + reason)
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0], "-v"])
