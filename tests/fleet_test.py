#!/usr/bin/env python3
"""Runs the fleet playbook against hosts on this machine: the machine itself under a hostile
name, a 32-bit ARM Debian root reached through Ansible's chroot connection (binfmt_misc runs its
programs under qemu, so uname -m inside says armv7l), and an unreachable host. Checks that each
host got its own deliverable, label and CPU choice, the records arrive and validate, the summary
names every host on one line each and counts from data, nothing is left on the hosts; that locks
name their holder, stale ones are found and cleared on request, an interruption and a time limit
leave no lock; and that a bad request or one that matches no host reaches no host.

Every lock the test makes lies in its own scratch folder: a real fleet run or a second test on
this machine is not disturbed. The ARM root is made once with mmdebstrap and kept in
${XDG_CACHE_HOME:-~/.cache}/benchmark/fleet-root/ (else build/fleet-root/), where a fresh clone
finds it too; two suites that want it at once make it once, under a lock. Where this machine
cannot run a foreign root (not root, no binfmt_misc, no qemu-arm entry), the Fleet tests say why
and exit 77, which CTest counts as skipped. qemu-arm is registered in binfmt_misc under a name of
this run's own, through a mount of its own, and that entry and mount alone are removed again,
whatever the outcome: another suite's, or the system's, stay. The Locks and Controller tests
need no root and run beside them, as a test of their own.

    fleet_test.py SOURCE_FOLDER X86_64_EXECUTABLE [TEST_NAME...]   e.g. Locks Controller
"""

import base64
import copy
import fcntl
import glob
import hashlib
import json
import os
import re
import secrets
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

from benchtools import limits
from benchtools import kit as board_kit
from benchtools.export.publish import LIST
from benchtools.analyse import judge
import terminal  # beside this file
from folders import snapshot

TOP = os.path.abspath(sys.argv.pop(1))
NATIVE = os.path.abspath(sys.argv.pop(1))

# How the ARM root is made; its cached tarball is named by a digest of this, so that a changed
# recipe makes a new one rather than reusing one made otherwise.
ROOT_RECIPE = ["--arch=armhf", "--variant=extract", "--include=busybox,python3,base-files",
               "--hook-dir=/usr/share/mmdebstrap/hooks/busybox", "bookworm"]
ROOT_NAME = "bookworm-armhf-%s.tar" % hashlib.sha256("\0".join(ROOT_RECIPE).encode()).hexdigest()[:12]
SKIPPED = 77
BINFMT = "/proc/sys/fs/binfmt_misc"
QEMU_ARM_ENTRY = "/usr/lib/binfmt.d/qemu-arm.conf"
# One local host's name carries every hostile part at once: each host costs Ansible a dozen
# tasks, and each part shows its own fault. Shell syntax that must never run; words that a
# summary counted by text rather than from data would take for a failure; a newline followed by
# what would pass for another host's line.
HOSTILE = "NO RECORD here'$(touch PWNED)\nforged: record 999-forged.json (benchmark-x86_64)"
HOSTILE_RECORD = "000-NO_RECORD_here___touch_PWNED__forged__record_999-forged.json__benchmark-x86_64_.json"
THIS_MACHINE = os.uname().nodename
REFUSED = "n must be an integer from %d to %d and k an integer from %d to %d" % (
    limits.N_MIN, limits.N_MAX, limits.K_MIN, limits.K_MAX)
# A time as the progress line shows it.
TIME = r"(?:\d+:\d\d:\d\d|\d+:\d\d)"
# A host name with all but what starts a template: it is run, and is the record's label.
NEAR_MISS = "pipe q'uote\"d { {7*7} }} %} #} ${x}"
# n that takes seconds on any machine: long enough to interrupt or to pass a 1 s limit.
SLOW_N = "500000"


PROGRESS_LINE = re.compile(r"^fleet: (?P<done>\d+) of (?P<hosts>\d+) hosts done(?:, (?P<unreachable>\d+) unreachable)?"
                           r"(?:, (?P<failed>\d+) failed)?, (?P<runs>\d+) of (?P<at_least>at least )?(?P<of>\d+) runs, "
                           r"%s elapsed, (?P<left>about|at most) (?P<left_time>%s) left$" % (TIME, TIME))


def progress_line(line):
    """A progress line's figures, the numbers as integers; AssertionError where it is not one."""
    match = PROGRESS_LINE.match(line)
    assert match, line
    shown = match.groupdict()
    return dict({name: int(shown[name] or 0) for name in ("done", "hosts", "unreachable", "failed", "runs", "of")},
                at_least=bool(shown["at_least"]), left=shown["left"], left_time=shown["left_time"])


def run(*command, **settings):
    return subprocess.run(command, capture_output=True, text=True, **settings)


def qemu_arm_registration(name):
    """The line that registers qemu-arm as qemu's package describes it (QEMU_ARM_ENTRY), under the
    entry name given and with the F flag, which a chroot needs (the kernel opens the interpreter
    as it is registered, outside the root); None where no description is installed."""
    try:
        with open(QEMU_ARM_ENTRY) as conf:
            lines = [line.strip() for line in conf if line.strip() and line.strip()[0] not in "#;"]
    except FileNotFoundError:
        return None
    # :name:type:offset:magic:mask:interpreter:flags, the first character being the separator.
    fields = lines[0][1:].split(lines[0][0]) if lines else []
    if len(fields) != 7:
        raise AssertionError("%s is not one binfmt_misc registration: %r" % (QEMU_ARM_ENTRY, lines))
    fields[0] = name
    if "F" not in fields[6]:
        fields[6] += "F"
    return lines[0][0] + lines[0][0].join(fields)


def binfmt_misc(undo):
    """The folder of a binfmt_misc mount to register through, or why there is none: one of this
    run's own, made in a scratch folder and unmounted at the end, else (where this user may not
    mount it) the system's. With the file system's last mount the kernel forgets every entry:
    a mount of its own keeps this run's entry whoever unmounts the system's meanwhile, and none is
    ever made at the system's place, where another suite that found it would lose it."""
    folder = tempfile.mkdtemp(prefix="fleet-test-binfmt_misc-")
    if run("mount", "-t", "binfmt_misc", "binfmt_misc", folder).returncode != 0:
        os.rmdir(folder)
        if os.path.exists(os.path.join(BINFMT, "status")):
            return BINFMT, None
        return None, "binfmt_misc cannot be mounted here"

    def unmount():
        if run("umount", folder).returncode == 0:
            os.rmdir(folder)
    undo.append(unmount)
    return folder, None


def prepare_foreign_root(undo):
    """Why this machine cannot run an armhf root, or None when it can. Registers qemu-arm from the
    entry qemu's package installs, as systemd-binfmt would at boot, under a name of this run's own
    (through a binfmt_misc mount of its own); appends to undo what reverses
    each step it took, to be run last first. Of two entries that match a program the kernel takes
    the one registered last: this run's, which it removes again, and only it, so that two suites
    at once (two clones, or two chroots on one kernel) each keep theirs, and the system's entries
    are left as they were. Where qemu's package is not installed, the system's qemu-arm entry
    serves, if it has the F flag."""
    if os.geteuid() != 0:
        return "the chroot connection needs root"
    folder, reason = binfmt_misc(undo)
    if reason:
        return reason
    name = "benchmark-test-qemu-arm-%d-%s" % (os.getpid(), secrets.token_hex(4))
    registration = qemu_arm_registration(name)
    if registration is None:
        name = "qemu-arm"
    else:
        try:
            write(os.path.join(folder, "register"), registration)
        except OSError as error:
            return "qemu-arm cannot be registered in binfmt_misc: %s" % error.strerror
        undo.append(lambda: write(os.path.join(folder, name), "-1"))
    try:
        with open(os.path.join(folder, name)) as registered:
            entry = registered.read()
    except OSError:
        return "no qemu-arm entry in binfmt_misc (qemu-user-static installs %s)" % QEMU_ARM_ENTRY
    if not re.search(r"(?m)^flags: \S*F", entry):
        return "the qemu-arm entry in binfmt_misc lacks the F flag that a chroot needs"
    if not entry.startswith("enabled\n"):
        return "the qemu-arm entry in binfmt_misc is disabled"
    return None


def root_cache():
    """The folder that keeps the ARM root: the user's cache folder, where every clone on this
    machine finds it (it depends on nothing in the clone), else build/ in this one."""
    home = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    for folder in (os.path.join(home, "benchmark", "fleet-root"), os.path.join(TOP, "build", "fleet-root")):
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError:
            continue
        if os.access(folder, os.W_OK) or os.path.exists(os.path.join(folder, ROOT_NAME)):
            return folder
    raise AssertionError("no folder can keep the armhf root")


def armhf_root_tarball():
    """A minimal Debian 12 armhf root with busybox and Python 3, made once and kept. Its
    packages are only unpacked, not configured: busybox's applets and Python run without it,
    and configuring under qemu would take most of a minute."""
    folder = root_cache()
    tarball = os.path.join(folder, ROOT_NAME)
    if os.path.exists(tarball):
        return tarball
    # Two suites at once that share the cache (two clones, two chroots with one home) make it
    # once: the second waits for the first's lock and then finds it. It is made in a folder of
    # this making's own and moved in place whole: a stopped making never leaves a half tarball
    # under the name that is looked for.
    with open(os.path.join(folder, ROOT_NAME + ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(tarball):
            making = tempfile.mkdtemp(prefix="making-", dir=folder)
            try:
                partial = os.path.join(making, ROOT_NAME)  # mmdebstrap packs by the ending
                made = run("mmdebstrap", *ROOT_RECIPE, partial, stdin=subprocess.DEVNULL)
                if made.returncode != 0:
                    raise AssertionError("mmdebstrap could not make the armhf root:\n" + made.stderr[-3000:])
                os.replace(partial, tarball)
            finally:
                shutil.rmtree(making)
    return tarball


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


def write(path, text):
    with open(path, "w") as out:
        out.write(text)


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("benchmark-fleet"))


def summary_lines(run_folder):
    """The summary's host lines; the comparison page, named after a blank line where there are
    records, is checked to be the run's."""
    with open(os.path.join(run_folder, "summary.txt")) as summary:
        hosts, _, page = summary.read().partition("\n\n")
    if page:
        assert page == "comparison page: %s\n" % os.path.join(os.path.abspath(run_folder), "report.html"), page
    return hosts.splitlines()


def local_host(tmp):
    """A host reached without ssh whose lock lies in its own folder tmp."""
    os.makedirs(tmp, exist_ok=True)
    # The interpreter itself, not a link to it: Ansible starts a module by a #! line, which cannot
    # name a path holding a blank, such as a link in a clone whose path holds one.
    return {"ansible_connection": "local", "ansible_python_interpreter": os.path.realpath(sys.executable),
            "fleet_remote_tmp": tmp}


def lock_script():
    """fleet_lock_script from fleet/lock.yml: the block of lines indented under its key."""
    with open(os.path.join(TOP, "fleet", "lock.yml")) as variables:
        text = variables.read()
    block = re.search(r"(?m)^fleet_lock_script: \|\n((?:  .*\n|\n)+)", text).group(1)
    return re.sub(r"(?m)^  ", "", block)


def shells(scratch):
    """The shells a host may have, as (name, command, environment): dash, and busybox sh with
    busybox's own tools, as on a bare board."""
    found = [("dash", ["dash"], dict(os.environ))]
    busybox = shutil.which("busybox")
    if busybox:
        applets = os.path.join(scratch, "busybox")
        os.makedirs(applets, exist_ok=True)
        for applet in run(busybox, "--list").stdout.split():
            if not os.path.lexists(os.path.join(applets, applet)):
                os.symlink(busybox, os.path.join(applets, applet))
        found.append(("busybox", [busybox, "sh"], dict(os.environ, PATH=applets)))
    return found


def a_gone_process():
    """The process number of a process that is gone and stays gone: pid_max, which the kernel
    hands out to none (it numbers them from 1 to pid_max - 1). A child that has ended would not
    do: its number comes round again once as many processes have started as pid_max allows
    (32768 here, where one suite starts as many in 40 s, and two suites at once in 20), and a
    lock whose controller's number belongs to a live process is not stale."""
    with open("/proc/sys/kernel/pid_max") as limit:
        return int(limit.read())


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as listed:
        return [int(child) for child in listed.read().split()]


def parent(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def started(pid):
    """When process pid started, in clock ticks since boot; None where there is no such process."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[19])
    except FileNotFoundError:
        return None


def running(pid, since=None):
    """Whether process pid runs (a zombie, ended but not yet reaped, does not); with since (its
    start, started()'s), whether that process does: the kernel hands its number out again once
    it has ended, soon where pid_max is 32768 and a suite starts processes by the thousand."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:
        return False
    return fields[0] != "Z" and (since is None or int(fields[19]) == since)


class Playbook(unittest.TestCase):
    """Runs fleet/benchmark.yml from a scratch folder of the class's own."""

    @classmethod
    def make_scratch(cls):
        cls.scratch = tempfile.mkdtemp(prefix="fleet-test-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        cls.kit = os.path.join(cls.scratch, "kit")
        os.mkdir(cls.kit)
        shutil.copy(NATIVE, os.path.join(cls.kit, "benchmark-x86_64"))
        # Glob characters in the output folder's name must not hide the records from the report.
        cls.out = os.path.join(cls.scratch, "out[1]")

    @classmethod
    def write_inventory(cls, name, hosts):
        path = os.path.join(cls.scratch, name)
        with open(path, "w") as inventory:
            json.dump({"all": {"hosts": hosts}}, inventory)
        return path

    @classmethod
    def command(cls, *arguments):
        inventory = [] if "-i" in arguments else ["-i", cls.inventory]
        # Paths as JSON: Ansible splits -e key=value at blanks, and a scratch folder's path may hold one.
        return ["ansible-playbook", *inventory, os.path.join(TOP, "fleet", "benchmark.yml"),
                "-e", json.dumps({"fleet_deliverables": cls.kit, "fleet_out": cls.out}), "-f", "2", *arguments]

    @classmethod
    def environment(cls):
        # The ARM root's programs run at the armhf baseline processor, not qemu's most capable one.
        environment = dict(os.environ, QEMU_CPU="cortex-a8", ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0")
        # The root's Python caches what it compiles (in the scratch copy): under qemu, compiling
        # the standard library anew for every module doubles the time.
        environment.pop("PYTHONDONTWRITEBYTECODE", None)
        return environment

    @classmethod
    def play(cls, *arguments):
        return run(*cls.command(*arguments), cwd=cls.scratch, env=cls.environment(), timeout=600)

    @classmethod
    def start(cls, *arguments):
        return subprocess.Popen(cls.command(*arguments), cwd=cls.scratch, env=cls.environment(), text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @staticmethod
    def finish(play):
        output = play.communicate(timeout=600)
        return subprocess.CompletedProcess(play.args, play.returncode, *output)

    @classmethod
    def plays_at_once(cls, *argument_lists):
        """Plays started together, two at a time (as many as this machine has cores: more at
        once only cost the forking more): most of a play that reaches no host is ansible-playbook
        starting."""
        done = []
        for first in range(0, len(argument_lists), 2):
            started = [cls.start(*arguments) for arguments in argument_lists[first:first + 2]]
            done += [cls.finish(play) for play in started]
        return done

    @classmethod
    def run_folders(cls):
        return set(glob.glob(os.path.join(glob.escape(cls.out), "*")))

    def records(self, run_folder):
        found = {}
        for path in sorted(glob.glob(os.path.join(glob.escape(run_folder), "records", "*.json"))):
            with open(path) as record:
                found[os.path.basename(path)] = json.load(record)
        return found

class Fleet(Playbook):
    """The hosts of a fleet: this machine under a hostile name, an emulated ARM root and an
    unreachable host, in one run."""

    @classmethod
    def setUpClass(cls):
        cls.make_scratch()
        build_armhf(cls.kit)
        cls.root = os.path.join(cls.scratch, "armhf-root")
        os.mkdir(cls.root)
        subprocess.run(["tar", "-C", cls.root, "-xf", armhf_root_tarball()], check=True)
        # The chroot connection resolves /bin/sh on this side: a relative link stays inside.
        os.remove(os.path.join(cls.root, "bin", "sh"))
        os.symlink("busybox", os.path.join(cls.root, "bin", "sh"))
        # The chroot connection hands this side's environment to the root's programs: the runner
        # there makes its scratch folder in $TMPDIR, which the root must hold too.
        if os.environ.get("TMPDIR"):
            os.makedirs(os.path.join(cls.root, os.path.abspath(os.environ["TMPDIR"]).lstrip("/")), exist_ok=True)
        # /proc and /sys as a board has them. qemu-user answers neither kernel.arch nor sysfs, so
        # the record finds this machine's kernel there and calls its runs emulated, whichever
        # qemu-arm is registered (Debian 12's passes this machine's cpuinfo through, Debian 13's
        # answers with an ARM one).
        for kind, name in (("proc", "proc"), ("sysfs", "sys")):
            folder = os.path.join(cls.root, name)
            subprocess.run(["mount", "-t", kind, kind, folder], check=True)
            cls.addClassCleanup(subprocess.run, ["umount", folder])
        cls.host_tmp = {HOSTILE: os.path.join(cls.scratch, "host-tmp")}
        cls.inventory = cls.write_inventory("inventory.json", dict(
            {name: local_host(tmp) for name, tmp in cls.host_tmp.items()},
            **{"arm-root": {"ansible_connection": "community.general.chroot", "ansible_host": cls.root,
                            "ansible_python_interpreter": "/usr/bin/python3", "ansible_pipelining": True},
               "nowhere": {"ansible_connection": "ssh", "ansible_host": "127.0.0.1", "ansible_port": 1,
                           "ansible_ssh_common_args": "-o ConnectTimeout=5 -o BatchMode=yes"}}))
        cls.first = cls.play("-e", "n=2000", "-e", "k=1", "-e", "fleet_cpus=0")
        cls.runs = glob.glob(os.path.join(glob.escape(cls.out), "*"))

    def test_progress_counts_runs_and_never_counts_an_unreachable_host_as_done(self):
        """The plain lines of the first run (piped): one as each host's play ends; the unreachable
        host apart, never done; the runs those of the hosts that ran (fleet_cpus=0, k=1: one a
        host); the time left estimated from their times once one ran."""
        progress = [progress_line(line) for line in re.findall(r"(?m)^fleet: .*$", self.first.stdout)]
        # A line as each host's play ends (and, between, as a host says a run more).
        ended = [shown["done"] + shown["unreachable"] + shown["failed"] for shown in progress]
        self.assertEqual(sorted(set(ended) - {0}), [1, 2, 3], self.first.stdout)
        self.assertEqual(ended, sorted(ended), self.first.stdout)
        self.assertEqual(progress[-1], {"hosts": 3, "done": 2, "unreachable": 1, "failed": 0, "runs": 2,
                                        "at_least": False, "of": 2, "left": "about", "left_time": "0:00"})
        for shown in progress:
            self.assertLessEqual(shown["runs"], shown["of"])
            if shown["done"]:
                self.assertEqual(shown["left"], "about", shown)

    def test_each_host_gets_its_deliverable_label_and_cpus(self):
        self.assertEqual(self.first.returncode, 2, self.first.stdout[-3000:])
        self.assertEqual(len(self.runs), 1)
        records = self.records(self.runs[0])
        expected = {  # record: (label, deliverable, machine, emulated)
            HOSTILE_RECORD: (HOSTILE, "benchmark-x86_64", "x86_64", False),
            "001-arm-root.json": ("arm-root", "benchmark-armhf", "armv7l", True),
        }
        self.assertEqual(sorted(records), sorted(expected))
        for name, (label, deliverable, machine, emulated) in expected.items():
            with self.subTest(record=name):
                record = records[name]
                self.assertEqual((record["label"], record["deliverable"]["name"], record["machine"]),
                                 (label, deliverable, machine))
                self.assertEqual((record["n"], record["count"]), (2000, 303))
                # fleet_cpus=0: one measurement, on the CPU chosen.
                self.assertEqual(record["system"]["chosen_cpus"], "0")
                # The verdicts are the controller's, from the facts the board gathered.
                rows = judge.validate(record, None)
                # k=1, not the runner's default: k reached it.
                self.assertEqual([(row["cpu"], row["emulated"], len(row["times"])) for row in rows], [(0, emulated, 1)])
                # The kernel's view decides, not what the registered qemu answers for cpuinfo.
                if emulated:
                    self.assertRegex(rows[0]["emulated_by"], r"^(kernel\.arch|modalias): ")
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "PWNED")))

    def test_the_summary_has_one_line_per_host_counted_from_data(self):
        lines = summary_lines(self.runs[0])
        self.assertEqual(len(lines), 3, lines)
        self.assertIn("comparison page: " + os.path.join(os.path.abspath(self.runs[0]), "report.html"), self.first.stdout)
        # The newline is written as \n: no line of the summary starts with what followed it.
        self.assertTrue(lines[0].startswith(HOSTILE.replace("\n", "\\n") + ": record " + HOSTILE_RECORD
                                            + " (benchmark-x86_64), measured: cpu0 "), lines[0])
        self.assertFalse([line for line in lines if line.startswith("forged")])
        self.assertRegex(lines[1], r"^arm-root: record 001-arm-root.json \(benchmark-armhf\), measured: cpu0 \S")
        self.assertRegex(lines[2], r"^nowhere: NO RECORD: .*unreachable: .*port 1")
        # Counted from data: the host named "NO RECORD ..." gave one.
        self.assertIn("1 of 3 hosts gave no record", self.first.stdout)

    def test_the_report_is_written_though_the_folder_name_holds_glob_characters(self):
        with open(os.path.join(self.runs[0], "report.md")) as report:
            text = report.read()
        native, emulated = text.split("Under an emulator", 1)
        self.assertTrue(os.path.isfile(os.path.join(self.runs[0], "report.html")))
        self.assertIn("benchmark-x86\\_64", native)
        self.assertIn("benchmark-armhf", emulated)
        self.assertTrue(os.path.exists(os.path.join(self.runs[0], "report.csv")))

    def test_nothing_is_left_on_the_hosts(self):
        for folder in [os.path.join(self.root, "tmp")] + list(self.host_tmp.values()):
            with self.subTest(folder=folder):
                self.assertEqual(leftovers(folder), [])

class Locks(Playbook):
    """Requests refused before any host, locks, an interruption and a time limit: hosts on this
    machine only, so that this runs beside the fleet's run on the ARM root. Each play costs
    ansible-playbook's start, and each host that runs a dozen tasks, so the lock scenarios share
    three plays, each host its own scenario: one that clears nothing, in which a host also passes
    its time limit, and two at once that clear stale locks, racing for one; beside the first, a
    fourth whose runners are stopped two seconds in."""

    @classmethod
    def setUpClass(cls):
        cls.make_scratch()
        cls.inventory = cls.write_inventory("inventory.json", {
            "here": local_host(os.path.join(cls.scratch, "here-tmp")),
            "nowhere": {"ansible_connection": "ssh", "ansible_host": "127.0.0.1", "ansible_port": 1,
                        "ansible_ssh_common_args": "-o ConnectTimeout=5 -o BatchMode=yes"}})
        now = int(time.time())
        live = {"controller": THIS_MACHINE, "controller_pid": os.getpid(), "run": "/somewhere/run",
                "started": "2030-01-02T03:04:05Z", "started_epoch": now, "time_limit": 3600}
        # What makes a lock stale is told apart by controller.py (its test below has each kind);
        # the plays show a held lock and a folder of the user's, left as they were also where stale
        # locks are cleared, a stale lock reported where they are not, and one cleared on request.
        # host: (holder file, None for a folder of the user's; what its summary line says, LOCK
        # standing for the lock's path)
        cls.refused = {
            "busy": (json.dumps(live),
                     r"busy: LOCK is held by %s process %d for run /somewhere/run since 2030-01-02T03:04:05Z$"
                     % (re.escape(THIS_MACHINE), os.getpid())),
            "too-old": (json.dumps(dict(live, controller="elsewhere", started_epoch=now - 100000, time_limit=60)),
                        r"stale lock: .*\(it is %s old, past its limit of 11:00\)" % TIME),
            # A folder of the user's at the lock's path, old enough to pass for a stale lock.
            "not-ours": (None, r"LOCK is not a lock the fleet made \(no well-formed holder file "
                               r"in it\): it is left alone; remove it, or name another folder with -e fleet_lock=PATH$"),
        }
        # The stale lock that two runs clear at once lies on the host with the near miss of a name.
        holders = dict({host: holder for host, (holder, _) in cls.refused.items()},
                       **{NEAR_MISS: json.dumps(dict(live, controller_pid=a_gone_process()))})
        cls.hosts = {host: local_host(os.path.join(cls.scratch, "locks", "%d" % number))
                     for number, host in enumerate(["missing", "slow", *holders])}
        cls.hosts["missing"]["fleet_remote_tmp"] += "/not-there"
        for host, holder in holders.items():
            lock = os.path.join(cls.hosts[host]["fleet_remote_tmp"], "benchmark-fleet.lock")
            os.mkdir(lock)
            if holder is None:
                os.mkdir(os.path.join(lock, "photos"))
                write(os.path.join(lock, "photos", "a.txt"), "a")
                for path in (os.path.join(lock, "photos", "a.txt"), os.path.join(lock, "photos"), lock):
                    os.utime(path, (now - 3 * 86400, now - 3 * 86400))
            else:
                write(os.path.join(lock, "holder"), holder + "\n")
        # Runners stopped long before their time limit, in a play beside the first: two seconds in,
        # by a SIGKILL or a SIGTERM to the runner, or a SIGKILL to the shell that waits for it; and
        # one by a SIGTERM once the controller was shown its first run, while its second runs.
        cls.stopping = {"killed": ("runner", signal.SIGKILL, None), "terminated": ("runner", signal.SIGTERM, None),
                        "watcher-ended": ("watcher", signal.SIGKILL, None),
                        "counted": ("runner", signal.SIGTERM, "run 1/2: ")}  # host: (what, which signal, after what)
        for number, host in enumerate(cls.stopping):
            cls.hosts[host] = local_host(os.path.join(cls.scratch, "locks", "stopped-%d" % number))
        before = cls.run_folders()
        stopped = cls.start("-i", cls.write_inventory("stopped.json", {host: cls.hosts[host] for host in cls.stopping}),
                            "-e", "n=" + SLOW_N, "-e", "k=2", "-e", "fleet_cpus=0", "-f", "4")
        cls.runners = {}  # host: the process numbers of its runner
        stoppers = [threading.Thread(target=cls.stop_runner, args=(stopped, host)) for host in cls.stopping]
        for stopper in stoppers:
            stopper.start()
        [cls.kept] = cls.plays_over(["-e", "n=" + SLOW_N, "-e", "k=1", "-e", "fleet_time_limit=1"],
                                    ["missing", "too-old", "slow"])
        cls.stopped = cls.finish(stopped)
        for stopper in stoppers:
            stopper.join()
        cls.stopped_lines = {}  # its summary's lines by host, from its run folder, told apart by the hosts
        for folder in cls.run_folders() - before:
            if os.path.exists(os.path.join(folder, "summary.txt")):
                lines = dict(line.split(": ", 1) for line in summary_lines(folder))
                if set(lines) == set(cls.stopping):
                    cls.stopped_lines = lines
        # What an earlier run wrote, which no later one touches.
        cls.earlier = {path: read(path) for path in glob.glob(os.path.join(glob.escape(cls.out), "*", "*"))
                       if os.path.isfile(path)}
        # The run over that host alone shows the progress on a terminal; the other, piped.
        cls.cleared, cls.racing = cls.plays_over(
            ["-e", "n=20000", "-e", "k=1", "-e", "fleet_cpus=0", "-e", "fleet_clear_stale=true"],
            [NEAR_MISS, "busy", "not-ours"], [NEAR_MISS], last_on_terminal=True)

    @classmethod
    def stop_runner(cls, play, host):
        """Sends the host's runner, or the shell that waits for it, its signal (self.stopping) two
        seconds after it started, or once the controller's follow was shown what the runner said
        up to the given text; notes the runner's process numbers."""
        part, sent, shown = cls.stopping[host]
        lock = os.path.join(cls.hosts[host]["fleet_remote_tmp"], "benchmark-fleet.lock")
        written, deadline = b"", time.time() + 300
        while not written.endswith(b"\n") and play.poll() is None and time.time() < deadline:
            time.sleep(0.1)
            written = read(os.path.join(lock, "runner.pid")) if os.path.exists(os.path.join(lock, "runner.pid")) else b""
        if not written.endswith(b"\n"):
            return
        timeout = int(written)  # timeout, which runs bench/record
        if shown is None:
            time.sleep(2)
        else:
            # The follow notes how much of the runner's standard error it has shown.
            def shown_so_far():
                said = read(os.path.join(lock, "runner.err")) if os.path.exists(os.path.join(lock, "runner.err")) else b""
                at = said.find(shown.encode())
                noted = os.path.join(lock, "runner.err.shown")
                return at >= 0 and os.path.exists(noted) and int(read(noted) or b"0") > at
            while not shown_so_far() and play.poll() is None and time.time() < deadline:
                time.sleep(0.1)
        # Read once timeout has surely started the runner (its process id is written as timeout starts).
        runner = children(timeout)
        cls.runners[host] = [(pid, started(pid)) for pid in [timeout, *runner]]
        os.kill(runner[0] if part == "runner" else parent(timeout), sent)

    @classmethod
    def plays_over(cls, arguments, *host_lists, last_on_terminal=False):
        """Plays at once, one over each list of hosts, with the arguments they share: for each, the
        finished process, its run folder and its summary's lines by host. With last_on_terminal,
        the last play's output goes to a terminal, and its stdout is what the terminal showed."""
        before = cls.run_folders()
        inventories = [cls.write_inventory("locks-%d.json" % len(os.listdir(cls.scratch)),
                                           {host: cls.hosts[host] for host in hosts}) for hosts in host_lists]
        argument_lists = [["-i", inventory, *arguments] for inventory in inventories]
        if last_on_terminal:
            piped = cls.start(*argument_lists[0])
            status, _, shown = terminal.on_terminal(cls.command(*argument_lists[1]), cwd=cls.scratch,
                                                    env=cls.environment(), stdin=None, stdout_too=True)
            played = [cls.finish(piped), subprocess.CompletedProcess(argument_lists[1], status, shown, "")]
        else:
            played = cls.plays_at_once(*argument_lists)
        runs = {}  # told apart by the hosts their summaries name
        for folder in cls.run_folders() - before:
            if os.path.exists(os.path.join(folder, "summary.txt")):
                lines = dict(line.split(": ", 1) for line in summary_lines(folder))
                runs[frozenset(lines)] = (folder, lines)
        return [(play, *runs.get(frozenset(hosts), (None, {}))) for play, hosts in zip(played, host_lists)]

    def test_a_bad_request_reaches_no_host(self):
        # controller.py refuses each bad value (its test below has them all); here the playbook
        # hands it n and k as given, one of them from JSON, each whole as one argument, stops where
        # the controller is left out and where no host matches, all before a host or the output
        # folder is touched.
        # Inventory names are untrusted: one that holds a template is refused, never evaluated.
        touched = os.path.join(self.scratch, "TEMPLATED")
        templated = self.write_inventory("templated.json", {
            "here": local_host(os.path.join(self.scratch, "here-tmp")),
            "lab-{{ lookup('pipe', 'touch %s; echo x') }}" % touched: local_host(os.path.join(self.scratch, "lab-tmp")),
            "q'uote\"d {{ 7*7 }}": local_host(os.path.join(self.scratch, "quoted-tmp"))})
        # A name longer than a record's label may be: refused here, not by the runner on the host.
        long_name = self.write_inventory("long-name.json", {
            "here": local_host(os.path.join(self.scratch, "here-tmp")),
            "h" * (limits.LABEL_BYTES_MAX + 1): local_host(os.path.join(self.scratch, "long-tmp"))})
        cases = [  # (arguments, what the refusal says)
            (["-e", "n=1;reboot", "-e", '{"k": "2 -o /etc/passwd"}'], REFUSED + " (n=1;reboot, k=2 -o /etc/passwd)"),
            # Without n, bench/limits' n_default, as the controller's plan reads it.
            (["-e", "k=0"], REFUSED + " (n=%d, k=0)" % limits.N_DEFAULT),
            (["-e", "n=1000", "-e", "k=1", "-i", templated], "holds {{, which Ansible would run as a template"),
            (["-e", "n=1000", "-e", "k=1", "-i", long_name],
             "is %d bytes long, longer than the %d bytes a record's label may be: rename it"
             % (limits.LABEL_BYTES_MAX + 1, limits.LABEL_BYTES_MAX)),
            (["--limit", "nowhere"], "--limit left out localhost"),
            (["-e", "n=1000", "-e", "k=1", "-i", os.path.join(self.scratch, "no-such.yml")],
             "no host matched the pattern all in "),
            (["-e", "n=1000", "-e", "k=1", "-e", "fleet_hosts=no-such-host*"],
             "no host matched the pattern no-such-host* in "),
        ]
        before = self.run_folders()
        for (arguments, refusal), refused in zip(cases, self.plays_at_once(*(case[0] for case in cases))):
            with self.subTest(arguments=arguments):
                self.assertEqual(refused.returncode, 2, refused.stdout[-2000:])
                self.assertIn(refusal, refused.stdout)
        self.assertEqual(self.run_folders(), before)
        self.assertFalse(os.path.exists(touched))
        self.assertEqual([leftovers(os.path.join(self.scratch, tmp))
                          for tmp in ("here-tmp", "lab-tmp", "quoted-tmp", "long-tmp")], [[], [], [], []])

    def test_locks_name_their_holder_and_stale_ones_are_cleared_on_request(self):
        (kept, _, kept_lines), (cleared, _, cleared_lines) = self.kept, self.cleared
        self.assertEqual((kept.returncode, cleared.returncode), (2, 2), kept.stdout[-2000:] + cleared.stdout[-2000:])
        self.assertEqual(sorted(kept_lines), ["missing", "slow", "too-old"])
        self.assertEqual(sorted(cleared_lines), sorted([NEAR_MISS, "busy", "not-ours"]))
        self.assertRegex(kept_lines["missing"], r"^NO RECORD: .*could not make .*/not-there/benchmark-fleet.lock")
        for host, (holder, held) in self.refused.items():
            with self.subTest(host=host):
                # The stale lock where nothing is cleared; the others where stale locks are.
                line = (kept_lines if "stale" in held else cleared_lines)[host]
                lock = os.path.join(self.hosts[host]["fleet_remote_tmp"], "benchmark-fleet.lock")
                self.assertRegex(line, "^NO RECORD: .*" + held.replace("LOCK", re.escape(lock)))
                if "stale" in held:
                    self.assertIn("rerun with -e fleet_clear_stale=true to clear it", line)
                # A lock this run did not take is left as it was.
                self.assertEqual(read(os.path.join(lock, "photos/a.txt" if holder is None else "holder")).decode(),
                                 "a" if holder is None else holder + "\n")
                self.assertEqual(leftovers(self.hosts[host]["fleet_remote_tmp"]), ["benchmark-fleet.lock"])
        self.assertTrue(self.earlier)
        for path, content in self.earlier.items():
            self.assertEqual(read(path), content, path)

    def test_of_two_runs_clearing_one_stale_lock_one_takes_the_host(self):
        (_, cleared_run, cleared_lines), (racing, racing_run, racing_lines) = self.cleared, self.racing
        lines = sorted([cleared_lines[NEAR_MISS], racing_lines[NEAR_MISS]])
        won = racing_lines[NEAR_MISS].startswith("record ")
        # The other met the winner clearing the lock, or came after it and found the lock its.
        lock = os.path.join(self.hosts[NEAR_MISS]["fleet_remote_tmp"], "benchmark-fleet.lock")
        self.assertRegex(lines[0], r"^NO RECORD: .*busy: (another (controller|run) |%s is held by .* for run %s since )"
                         % (re.escape(lock), re.escape(racing_run if won else cleared_run)))
        self.assertNotIn("fleet_clear_stale", lines[0])
        record = "000-%s.json" % re.sub(r"[^A-Za-z0-9._-]", "_", NEAR_MISS)
        self.assertTrue(lines[1].startswith("record %s (benchmark-x86_64), measured: cpu" % record), lines[1])
        # The run over that host alone gave every record, or not.
        self.assertEqual(racing.returncode, 0 if won else 2, racing.stdout[-2000:])
        # One record, fetched into one run folder, its label the host's name as the summary gives it.
        records = dict(self.records(cleared_run), **self.records(racing_run))
        self.assertEqual([(name, record["label"]) for name, record in records.items()], [(record, NEAR_MISS)])
        self.assertEqual(os.listdir(self.hosts[NEAR_MISS]["fleet_remote_tmp"]), [])

    def test_a_host_past_its_time_limit_is_named_and_unlocked(self):
        self.assertEqual(self.kept[2]["slow"],
                         "NO RECORD: took longer than 0:01 (the time limit; -e fleet_time_limit=SECONDS sets it)")
        self.assertEqual(os.listdir(self.hosts["slow"]["fleet_remote_tmp"]), [])

    def test_a_runner_stopped_before_its_time_limit_is_named_so(self):
        # Not "took longer than the time limit": the run's duration against the limit tells.
        expected = {
            "killed": r"the runner was stopped by SIGKILL after %s, within its time limit of %s \(status 137\)",
            "terminated": r"the runner was stopped by SIGTERM after %s, within its time limit of %s \(status 143\)",
            "counted": r"the runner was stopped by SIGTERM after %s, within its time limit of %s \(status 143\)",
            "watcher-ended": r"the shell waiting for the runner was stopped after %s, within its time limit of %s, "
                             r"and left no status"}
        expected = {runner: said % (TIME, TIME) for runner, said in expected.items()}
        self.assertEqual(self.stopped.returncode, 2, self.stopped.stdout[-3000:])
        self.assertEqual(sorted(self.runners), sorted(expected))
        self.assertEqual(sorted(self.stopped_lines), sorted(expected))
        for host, reason in expected.items():
            with self.subTest(host=host):
                self.assertRegex(self.stopped_lines[host], "^NO RECORD: Run the benchmark: %s(; it said: .*)?$" % reason)
                # Nothing left on the host, and no runner running on: one whose module was killed
                # is stopped before its lock is removed.
                self.assertEqual(os.listdir(self.hosts[host]["fleet_remote_tmp"]), [])
                for pid, since in self.runners[host]:
                    self.assertFalse(running(pid, since), "%s's runner %d still runs" % (host, pid))

    def test_progress_is_a_status_line_on_a_terminal(self):
        """The run over the host with the stale lock alone, on a terminal."""
        racing, racing_run, _ = self.racing
        shown_status = re.findall(r"\r\x1b\[K(fleet: [^\r\n\x1b]*)", racing.stdout)
        # Before a run is done the time left is the time limit's bound, then estimated from the
        # runs: from one where the run took the host, else bound still, the host failed (its lock
        # was taken by the other play) and not done.
        self.assertRegex(shown_status[0], r"^fleet: 0 of 1 hosts done, 0 of 1 runs, %s elapsed, at most %s left$" % (TIME, TIME))
        runs = len(self.records(racing_run))
        self.assertRegex(shown_status[-1], r"^fleet: %s, %d of %d runs, %s elapsed, %s 0:00 left$"
                         % ("1 of 1 hosts done" if runs else "0 of 1 hosts done, 1 failed", runs, runs, TIME,
                            "about" if runs else "at most"))
        # Taken away before each of Ansible's lines and at the end: no line starts with it.
        self.assertFalse([line for line in racing.stdout.split("\n") if line.startswith("fleet:")])
        self.assertTrue(racing.stdout.rstrip("\r\n").endswith("\r\x1b[K"), repr(racing.stdout[-300:]))

    def test_progress_is_a_plain_line_a_host_elsewhere(self):
        """The run that clears stale locks on three hosts, piped: a plain line each time a host's
        play ends; a host whose lock another run held failed, and is not done."""
        played, run_folder, lines = self.cleared
        self.assertNotIn("\x1b", played.stdout + played.stderr)
        hosts, runs = len(lines), len(self.records(run_folder))
        progress = [progress_line(line) for line in re.findall(r"(?m)^fleet: .*$", played.stdout)]
        ended = [shown["done"] + shown["failed"] for shown in progress]
        self.assertEqual((sorted(set(ended) - {0}), ended), (list(range(1, hosts + 1)), sorted(ended)), progress)
        # fleet_cpus=0: each host's runs are known before it runs. Once a run is done the time
        # left is estimated from the runs, else the time limit bounds it: this run or the one on
        # the terminal took the host, so each way is shown.
        self.assertEqual(progress[-1], {"hosts": hosts, "done": runs, "unreachable": 0, "failed": hosts - runs,
                                        "runs": runs, "at_least": False, "of": runs,
                                        "left": "about" if runs else "at most", "left_time": "0:00"})

    def test_progress_counts_each_hosts_runs_from_what_it_reported(self):
        """Without fleet_cpus a host's core types are its own: before it reports, its runs are "at
        least" k; after, what it ran. A host stopped by its time limit failed."""
        kept, _, lines = self.kept
        progress = [progress_line(line) for line in re.findall(r"(?m)^fleet: .*$", kept.stdout)]
        # No host of these says a run: a line as each one's play ends.
        self.assertEqual([shown["done"] + shown["failed"] for shown in progress], list(range(1, len(lines) + 1)),
                         progress)
        self.assertEqual([shown["at_least"] for shown in progress], [True] * (len(lines) - 1) + [False])
        self.assertEqual((progress[-1]["done"], progress[-1]["failed"]), (0, len(lines)))

    def test_progress_counts_a_hosts_runs_as_they_happen(self):
        """Piped, a line each time a host says a run more: the run that "counted" said is counted
        while that host still runs (its runner was stopped only once the follow had shown it)."""
        progress = [progress_line(line) for line in re.findall(r"(?m)^fleet: .*$", self.stopped.stdout)]
        hosts = len(self.stopping)
        counted_live = [shown for shown in progress
                        if shown["runs"] >= 1 and shown["done"] + shown["failed"] + shown["unreachable"] < hosts]
        self.assertTrue(counted_live, self.stopped.stdout[-3000:])
        for shown in progress:
            self.assertLessEqual(shown["runs"], shown["of"], shown)
            self.assertFalse(shown["at_least"], shown)  # fleet_cpus: each host's runs are known
        self.assertEqual(progress[-1]["failed"], hosts)

    def test_an_interrupted_run_leaves_no_lock_and_stops_its_runner(self):
        """Ctrl-C (Ansible's own status for it, 99) and SIGTERM (the controller then ends by that
        signal) alike: the locks removed and the runner stopped before the controller exits."""
        for sent, status in ((signal.SIGINT, 99), (signal.SIGTERM, -signal.SIGTERM)):
            with self.subTest(signal=sent.name):
                lock = os.path.join(self.scratch, "interrupted-%s.lock" % sent.name)
                inventory = self.write_inventory("interrupted.json", {"here": local_host(os.path.join(self.scratch, "int"))})
                before = self.run_folders()
                playbook = subprocess.Popen(self.command("-i", inventory, "-e", "n=" + SLOW_N, "-e", "k=1",
                                                         "-e", json.dumps({"fleet_lock": lock})),
                                            cwd=self.scratch, env=self.environment(), text=True,
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                runner_file = os.path.join(lock, "runner.pid")
                deadline = time.time() + 120
                written = b""
                # The runner's process id is written just after the file is made: whole once it ends a line.
                while not written.endswith(b"\n") and playbook.poll() is None and time.time() < deadline:
                    time.sleep(0.1)
                    written = read(runner_file) if os.path.exists(runner_file) else b""
                runner = int(written)
                since = started(runner)
                playbook.send_signal(sent)
                output = playbook.communicate(timeout=300)[0]
                runs = sorted(self.run_folders() - before)
                # The interrupted run's folder says so: a lock that names it counts as stale.
                self.assertEqual([os.path.exists(os.path.join(folder, "interrupted")) for folder in runs], [True])
                self.assertEqual(playbook.returncode, status, output[-3000:])
                self.assertIn("Removed the locks this run held", output)
                self.assertFalse(os.path.exists(lock))
                self.assertFalse(running(runner, since), "the runner still runs")


class Controller(unittest.TestCase):
    """fleet/controller.py on its own, with what no inventory here can carry."""

    def controller(self, *arguments, stdin=""):
        return run(sys.executable, os.path.join(TOP, "fleet", "controller.py"), *arguments, input=stdin)

    def test_runs_by_hand(self):
        # As its usage says it may be run: by its own name, not only through python3.
        ran = run(os.path.join(TOP, "fleet", "controller.py"), "-h")
        self.assertEqual((ran.returncode, ran.stderr), (0, ""))
        self.assertTrue(ran.stdout.startswith("usage: controller.py "), ran.stdout)

    def test_no_name_or_reason_starts_a_line(self):
        run_folder = tempfile.mkdtemp(prefix="fleet-summary-")
        self.addCleanup(shutil.rmtree, run_folder)
        names = ["cr\rlf\n", "nel\x85x", "line sep\u2028x", "esc\x1b[31m", "back\\slash", "zero\x00width\u200b"]
        outcomes = [{"reason": "stderr said:\nforged: record x"}, None, {"reason": "\u2029"},
                    {"reason": "ok", "left_behind": "/tmp/a\nb"}, {"record": "/nonexistent/000-x.json"}, "junk"]
        written = self.controller("summary", "--run", run_folder,
                                  stdin=json.dumps({"hosts": names, "outcomes": outcomes}))
        self.assertEqual((written.returncode, written.stderr), (0, ""))
        result = json.loads(written.stdout)
        self.assertEqual((result["records"], result["without_record"]), ([], 6))
        with open(os.path.join(run_folder, "summary.txt"), encoding="utf-8") as summary:
            text = summary.read()
        self.assertEqual(text.splitlines(), result["lines"])
        self.assertEqual(len(text.splitlines()), len(names))
        self.assertEqual(result["lines"][4], "back\\\\slash: NO RECORD: the record 000-x.json: "
                                             "cannot be read: No such file or directory")
        self.assertEqual(sorted(os.listdir(run_folder)), [LIST, "summary.txt"])

    def test_a_failed_run_is_judged_against_its_time_limit(self):
        """The facts the playbook notes of a run that gave no record (the follow's first line,
        what the runner said, a failed module's msg and stderr, the time limit, the seconds the
        controller saw), as the summary judges them: a signal is the time limit's only where the
        run lasted that long."""
        run_folder = tempfile.mkdtemp(prefix="fleet-summary-")
        self.addCleanup(shutil.rmtree, run_folder)
        # Times as the progress lines write them, m:ss.
        took_longer = "took longer than 19:16 (the time limit; -e fleet_time_limit=SECONDS sets it)"
        within = "within its time limit of 19:16"
        progress_lines = "plan: 2 runs, 0 throughput rounds\ncpu 0, run 1/2: 9.120 s\n"
        cases = [  # (the run's facts besides time_limit 1156 and seconds 4.2, what the summary says)
            # GNU timeout's own status; busybox's leaves the runner's for the TERM it sent.
            ({"state": "ended 124", "seconds": 1157.5}, took_longer),
            ({"state": "ended 143", "seconds": 1156.2}, took_longer),
            ({"state": "ended 137", "seconds": 1158.0}, took_longer),
            # Stopped four seconds in: by SIGKILL, by SIGTERM; the runner's own words, its progress aside.
            ({"state": "ended 137", "said": progress_lines + "record: stopped\n"},
             "Run the benchmark: the runner was stopped by SIGKILL after 0:04, %s (status 137); it said: record: stopped"
             % within),
            ({"state": "ended 143", "said": progress_lines},
             "Run the benchmark: the runner was stopped by SIGTERM after 0:04, %s (status 143)" % within),
            # The shell that waits for the runner killed: no status to judge.
            ({"state": "lost"}, "Run the benchmark: the shell waiting for the runner was stopped after 0:04, %s, "
                                "and left no status" % within),
            # A status of 124 or a signal within the limit is not the limit's, whichever clock says so.
            ({"state": "ended 124"}, "Run the benchmark: the runner exited with status 124 after 0:04"),
            # A run that failed, as the runner says.
            ({"state": "ended 1", "said": "cpu 0, run 1/2: 9.120 s\nrecord: run 2 failed: oops\n"},
             "Run the benchmark: the runner exited with status 1 after 0:04; it said: record: run 2 failed: oops"),
            # A module run that failed: its message and what it wrote.
            ({"msg": "MODULE FAILURE\nSee stdout/stderr for the exact error", "module_stderr": "Killed\n"},
             "Run the benchmark: MODULE FAILURE See stdout/stderr for the exact error; it said: Killed"),
            # What a host sent is untrusted: no traceback, and no time limit taken for granted.
            ({"state": "ended 1375", "msg": ["x"], "said": 7}, "Run the benchmark: ['x']"),
            ({"state": True, "seconds": "9:99:99", "msg": None}, "Run the benchmark: failed"),
            ({"state": "ended 999"}, "Run the benchmark: the runner exited with status 999 after 0:04"),
        ]
        outcomes = [{"reason": "the reason the play gave", "run": dict({"time_limit": 1156, "seconds": 4.2}, **facts)}
                    for facts, _ in cases]
        written = self.controller("summary", "--run", run_folder,
                                  stdin=json.dumps({"hosts": ["h%d" % i for i in range(len(cases))], "outcomes": outcomes}))
        self.assertEqual((written.returncode, written.stderr), (0, ""))
        self.assertEqual(summary_lines(run_folder), ["h%d: NO RECORD: %s" % (i, said) for i, (_, said) in enumerate(cases)])

    def test_an_unreadable_record_is_one_line_and_the_others_are_summarised(self):
        run_folder = tempfile.mkdtemp(prefix="fleet-summary-")
        self.addCleanup(shutil.rmtree, run_folder)
        good = {"schema": "benchmark-record/2", "label": "good",
                "deliverable": {"name": "benchmark-aarch64", "sha256": "a" * 64},
                "n": 100, "count": 25, "runs": 1, "measurements": [{
                    "cpu": 4, "core": {"implementer": "0x41", "part": "0xd0b"}, "emulated": False,
                    "times": [0.5], "median": 0.5, "min": 0.5, "max": 0.5}]}
        loose = dict(good, count=24)  # bench/report skips it, so no core is named for it
        # record -a on a board whose cpufreq reads 0 kHz throughout: a record the report must draw
        zero = dict(good, label="zero-khz", schema="benchmark-record/3", throughput={
            "rounds": [{"group": "all", "cpus": "4", "start_s": 0.0, "end_s": 0.5, "steal_ticks": 0,
                        "copies": [[4, 0.5, 0.0, 0.5]]}],
            "timeline": {"seconds": [0.0, 0.5], "max_temp_c": [40.0, 41.0], "core_throttle_count": [None, None],
                         "package_throttle_count": [None, None], "firmware_throttled": [None, None],
                         "core_types": [{"cpus": "4", "scaling_max_khz": 0, "lowest_khz": [0, 0],
                                         "highest_khz": [0, 0]}]}})
        mistyped = copy.deepcopy(zero)
        mistyped["throughput"]["rounds"][0]["group"] = []
        mistyped["label"] = "mistyped"
        cases = {  # host: (the record's content, None for a FIFO, "/" for a folder, and its summary line after the
            #           host's name)
            "deep": ("[" * 100000 + "]" * 100000, "NO RECORD: the record 000-deep.json: not readable as JSON: "
                                                  "nested too deeply"),
            "huge": (" " * limits.RECORD_BYTES_MAX + "{}", "NO RECORD: the record 001-huge.json: larger than %d bytes"
                     % limits.RECORD_BYTES_MAX),
            "fifo": (None, "NO RECORD: the record 002-fifo.json: not a regular file"),
            "folder": ("/", "NO RECORD: the record 003-folder.json: not a regular file"),
            "nan": ('{"measurements": NaN}', "NO RECORD: the record 004-nan.json: not readable as JSON: "
                                             "NaN is not a JSON number"),
            "loose": (json.dumps(loose), "NO RECORD: the record 005-loose.json: count is 24, but there are 25 "
                                         "primes up to 100"),
            # a record that says it is another host's would show, and be compared, as that host
            "posing": (json.dumps(dict(good, label="good")), "NO RECORD: the record 006-posing.json: its label is "
                                                           "\"good\", not this host's inventory name"),
            "unlabelled": (json.dumps(dict(good, label=None)), "NO RECORD: the record 007-unlabelled.json: its label "
                                                               "is missing, not this host's inventory name"),
            "mistyped": (json.dumps(mistyped), 'NO RECORD: the record 008-mistyped.json: throughput.rounds[0].group '
                                               'is not "all", "type", "cores"'),
            "zero-khz": (json.dumps(zero), "record 009-zero-khz.json (benchmark-aarch64), measured: cpu4 Cortex-A76"),
            "good": (json.dumps(good), "record 010-good.json (benchmark-aarch64), measured: cpu4 Cortex-A76"),
        }
        outcomes = []
        for number, (host, (content, _)) in enumerate(cases.items()):
            path = os.path.join(run_folder, "%03d-%s.json" % (number, host))
            if content is None:
                os.mkfifo(path)  # never opened for reading: it would block
            elif content == "/":
                os.mkdir(path)
            else:
                write(path, content)
            outcomes.append({"record": path, "deliverable": "benchmark-aarch64"})
        written = self.controller("summary", "--run", run_folder,
                                  stdin=json.dumps({"hosts": list(cases), "outcomes": outcomes}))
        self.assertEqual((written.returncode, written.stderr), (0, ""))
        result = json.loads(written.stdout)
        self.assertEqual(summary_lines(run_folder), ["%s: %s" % (host, line) for host, (_, line) in cases.items()])
        self.assertEqual(result["page"], os.path.join(run_folder, "report.html"))
        self.assertEqual((result["records"], result["without_record"]),
                         ([outcome["record"] for outcome in outcomes[-2:]], len(cases) - 2))
        # The playbook's next step, "Report the records": the page the summary names is written.
        reported = run(sys.executable, os.path.join(TOP, "bench", "report"), "--out", run_folder, *result["records"])
        self.assertEqual(reported.returncode, 0, reported.stderr)
        self.assertNotIn("Traceback", reported.stderr)
        self.assertTrue(os.path.isfile(result["page"]))

    def test_the_host_takes_clears_and_removes_a_lock_in_one_step(self):
        """fleet_lock_script as the playbook runs it on a host, under each shell a host may have."""
        scratch = tempfile.mkdtemp(prefix="fleet-lock-script-")
        self.addCleanup(shutil.rmtree, scratch)
        stale, fresh, mine = '{"run": "/stale"}', '{"run": "/fresh"}', '{"run": "/mine"}'
        machine = os.uname().machine + "\n"
        # The kit as a host has it: runner.tar and the files it held, which the lock's removal takes
        # from it (bench/kit's names), the deliverable among them.
        kit_tar = os.path.join(scratch, "runner.tar")
        write(os.path.join(scratch, "benchmark-x86_64"), "")
        board_kit.write(kit_tar, [os.path.join(scratch, "benchmark-x86_64")])
        with tarfile.open(kit_tar) as packed:
            kit_files = {"lock/" + name: "" for name in packed.getnames()}
        self.assertEqual(set(kit_files), {"lock/" + name for name in [*board_kit.FILES, "benchmark-x86_64"]})
        own_files = {"lock/holder": stale + "\n", "lock/record.json": "{}", "lock/record.json.partial.12": "{",
                     "lock/runner.pid": "12", "lock/runner.tar": read(kit_tar), **kit_files}
        # A tar that names what no kit holds: nothing outside the lock goes, nor a hidden file.
        odd_tar = os.path.join(scratch, "odd.tar")
        with tarfile.open(odd_tar, "w", format=tarfile.USTAR_FORMAT) as packed:
            for name in ("../victim", "/victim", "lock/record", ".hidden", "record"):
                packed.addfile(tarfile.TarInfo(name))
        cases = [  # (case, what lies in the lock's folder, arguments after the lock, exit status, stdout,
            #          stderr, what lies there after: path from the lock's parent: content, "/" for a folder)
            # Taken: the machine, from which the controller chooses the deliverable.
            ("free", {}, ["take", mine], 0, machine, "", {"lock/holder": mine + "\n"}),
            # Where a folder is there, its holder file, for the controller to judge.
            ("held", {"lock/holder": fresh}, ["take", mine], 4, fresh, "", {"lock/holder": fresh}),
            ("a folder of the user's", {"lock/photos/a.txt": "a"}, ["take", mine], 4, "", "",
             {"lock/photos/a.txt": "a"}),
            ("stale, cleared", own_files, ["take", mine, stale], 0, machine, "", {"lock/holder": mine + "\n"}),
            ("stale, holding a file of another's", dict(own_files, **{"lock/photos/a.txt": "a"}),
             ["take", mine, stale], 0, machine + "LOCK.stale.ASIDE\n", "",
             {"lock/holder": mine + "\n", "lock.stale.ASIDE/lock/photos/a.txt": "a"}),
            ("taken meanwhile", {"lock/holder": fresh}, ["take", mine, stale], 3, "",
             "busy: another controller cleared the stale lock LOCK and took it just now\n", {"lock/holder": fresh}),
            ("being cleared", {"lock/holder": stale, "lock/clearing": "/"}, ["take", mine, stale], 3, "",
             "busy: another controller is clearing the stale lock LOCK just now\n",
             {"lock/holder": stale, "lock/clearing": "/"}),
            ("cleared meanwhile", {}, ["take", mine, stale], 3, "",
             "busy: another controller cleared the stale lock LOCK just now\n", {}),
            ("removed", dict(own_files, **{"lock/clearing": "/"}), ["remove"], 0, "", "", {}),
            ("removed, a tar of other names", {"lock/holder": stale, "lock/runner.tar": read(odd_tar), "lock/record": "",
                                               "victim": "v", "lock/lock/record": "", "lock/.hidden": ""},
             ["remove"], 1, "", None, {"victim": "v", "lock/lock/record": "", "lock/.hidden": ""}),
            # No process id to stop (the runner has ended), or none that is one: removed all the same.
            ("stopped", {"lock/holder": stale}, ["stop"], 0, "", "", {}),
            ("stopped, no process id", dict(own_files, **{"lock/runner.pid": "1 2"}), ["stop"], 0, "", "", {}),
        ]
        for shell, command, environment in shells(scratch):
            for case, before, arguments, status, stdout, stderr, after in cases:
                with self.subTest(shell=shell, case=case):
                    parent = tempfile.mkdtemp(dir=scratch)
                    lock = os.path.join(parent, "lock")
                    for path, content in before.items():
                        os.makedirs(os.path.dirname(os.path.join(parent, path)), exist_ok=True)
                        if content == "/":
                            os.mkdir(os.path.join(parent, path))
                        elif isinstance(content, bytes):
                            with open(os.path.join(parent, path), "wb") as out:
                                out.write(content)
                        else:
                            write(os.path.join(parent, path), content)
                    took = run(*command, "-c", lock_script(), "fleet-lock", arguments[0], lock, *arguments[1:],
                               env=environment)
                    shown = [re.sub(r"\.stale\.\w{6}", ".stale.ASIDE", text.replace(lock, "LOCK"))
                             for text in (took.stdout, took.stderr)]
                    self.assertEqual((took.returncode, shown[0]), (status, stdout))
                    if stderr is None:  # rmdir's own words, which differ from shell to shell
                        self.assertIn("LOCK", shown[1])
                    else:
                        self.assertEqual(shown[1], stderr)
                    found = {}
                    for folder, folders, files in os.walk(parent):
                        for name in files + [name for name in folders if not os.listdir(os.path.join(folder, name))]:
                            path = os.path.join(folder, name)
                            found[re.sub(r"\.stale\.\w{6}", ".stale.ASIDE", os.path.relpath(path, parent))] = (
                                "/" if os.path.isdir(path) else read(path).decode())
                    self.assertEqual(found, after)
        # Another controller's lock, met between its mkdir and its holder file: the holder is printed
        # all the same, and the lock is not taken for a folder of the user's.
        # The other controller writes it as the host, having found none, waits a second for it:
        # a stand-in for sleep, first on the PATH, writes it, then sleeps. (Written after a fixed
        # time, it would come before the host looks, or after it looks again, on a slow machine.)
        for shell, command, environment in shells(scratch):
            with self.subTest(shell=shell, case="holder written just after"):
                parent = tempfile.mkdtemp(dir=scratch)
                lock = os.path.join(parent, "lock")
                os.mkdir(lock)
                stand_in = os.path.join(parent, "sleep")
                with open(stand_in, "w") as script:
                    script.write("#!/bin/sh\nprintf '%%s\\n' %s > %s\nexec %s \"$@\"\n" % tuple(map(shlex.quote, (
                        fresh, os.path.join(lock, "holder"), shutil.which("sleep", path=environment["PATH"])))))
                os.chmod(stand_in, 0o755)
                taker = subprocess.Popen([*command, "-c", lock_script(), "fleet-lock", "take", lock, mine],
                                         env=dict(environment, PATH=parent + os.pathsep + environment["PATH"]),
                                         text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual((*taker.communicate(timeout=30), taker.returncode), (fresh + "\n", "", 4))
                self.assertEqual(sorted(os.listdir(lock)), ["holder"])
        # A file of another's in a lock is left, and so is the folder, with a message.
        lock = os.path.join(scratch, "kept")
        os.makedirs(os.path.join(lock, "photos"))
        write(os.path.join(lock, "holder"), mine)
        removed = run("sh", "-c", lock_script(), "fleet-lock", "remove", lock)
        self.assertEqual((removed.returncode, removed.stdout, os.listdir(lock)), (1, "", ["photos"]))
        self.assertIn("not empty", removed.stderr)

    def test_the_host_starts_follows_and_stops_a_runner(self):
        """fleet_lock_script's start, follow and stop under each shell a host may have: the start
        returns while the runner runs; each follow gives the state and all the runner said; a
        watcher gone without a status is "lost"; the stop leaves no runner, watcher or file."""
        scratch = tempfile.mkdtemp(prefix="fleet-runner-script-")
        self.addCleanup(shutil.rmtree, scratch)
        said = "plan: 2 runs, 0 throughput rounds\ncpu 0, run 1/2: 1.000 s\n"
        cases = [  # (case, what the runner does after saying the lines above, what is done to it, follows)
            ("ended", "exit 3", None, ["ended 3"]),
            ("running, then stopped", "exec sleep 60", None, ["running"]),
            ("its watcher killed", "exec sleep 60", "watcher", ["lost"]),
        ]
        for shell, command, environment in shells(scratch):
            for case, then, done_to, follows in cases:
                with self.subTest(shell=shell, case=case):
                    lock = os.path.join(tempfile.mkdtemp(dir=scratch), "lock")
                    os.mkdir(lock)
                    runner = os.path.join(scratch, "runner")
                    write(runner, "printf '%%s' %s >&2\n%s\n" % (shlex.quote(said), then))
                    with tarfile.open(os.path.join(lock, "runner.tar"), "w", format=tarfile.USTAR_FORMAT) as packed:
                        packed.add(runner, "runner")
                    script = [*command, "-c", lock_script(), "fleet-lock"]
                    began = time.monotonic()
                    started_it = run(*script, "start", lock, "timeout", "120", "sh", os.path.join(lock, "runner"),
                                     env=environment, timeout=60)
                    self.assertEqual((started_it.returncode, started_it.stdout, started_it.stderr), (0, "", ""))
                    # The process ids of one that runs on (one that ends may be gone, and its files with it).
                    runner_pid, watcher = ((int(read(os.path.join(lock, name)) or 0) for name in ("runner.pid", "watcher.pid"))
                                           if then != "exit 3" else (None, None))
                    if done_to == "watcher":
                        os.kill(watcher, signal.SIGKILL)
                    for state in follows:
                        followed = run(*script, "follow", lock, env=environment, timeout=120)
                        self.assertEqual((followed.returncode, followed.stdout, followed.stderr),
                                         (0, state + "\n" + said, ""))
                    self.assertLess(time.monotonic() - began, 30)
                    stopped = run(*script, "stop", lock, env=environment, timeout=60)
                    self.assertEqual((stopped.returncode, stopped.stdout, stopped.stderr), (0, "", ""))
                    self.assertFalse(os.path.exists(lock))
                    for pid in (runner_pid, watcher):
                        if pid:
                            self.assertFalse(running(pid), "%s still runs" % pid)

    def test_the_host_script_passes_shellcheck(self):
        # It lies in lock.yml, where the linters that find scripts by their first line do not look.
        if not shutil.which("shellcheck"):
            self.skipTest("no shellcheck")
        checked = run("shellcheck", "--shell=sh", "-", input=lock_script())
        self.assertEqual((checked.returncode, checked.stdout, checked.stderr), (0, "", ""))

    def test_of_controllers_clearing_one_stale_lock_at_once_one_takes_it(self):
        scratch = tempfile.mkdtemp(prefix="fleet-lock-race-")
        self.addCleanup(shutil.rmtree, scratch)
        stale = '{"run": "/stale"}'
        for shell, command, environment in shells(scratch):
            with self.subTest(shell=shell):
                parent = tempfile.mkdtemp(dir=scratch)
                lock = os.path.join(parent, "lock")
                os.mkdir(lock)
                write(os.path.join(lock, "holder"), stale + "\n")
                write(os.path.join(lock, "record.json"), "{}")
                takers = [subprocess.Popen([*command, "-c", lock_script(), "fleet-lock", "take", lock,
                                            '{"run": "/run-%d"}' % taker, stale], env=environment, text=True,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE) for taker in range(8)]
                outcomes = [(taker.wait(), taker.stdout.read(), taker.stderr.read()) for taker in takers]
                for taker in takers:
                    taker.stdout.close()
                    taker.stderr.close()
                winners = [number for number, (status, _, _) in enumerate(outcomes) if status == 0]
                self.assertEqual(len(winners), 1, outcomes)
                self.assertEqual(read(os.path.join(lock, "holder")).decode(), '{"run": "/run-%d"}\n' % winners[0])
                self.assertEqual(os.listdir(lock), ["holder"])
                self.assertEqual(os.listdir(parent), ["lock"])
                for status, stdout, stderr in outcomes:
                    if status != 0:
                        self.assertEqual((status, stdout), (3, ""))
                        self.assertRegex(stderr, r"^busy: another (controller|run) .* just now\n$")

    def test_each_kind_of_lock_is_told_apart(self):
        now = int(time.time())
        ended_run = tempfile.mkdtemp(prefix="fleet-ended-run-")
        self.addCleanup(shutil.rmtree, ended_run)
        write(os.path.join(ended_run, "summary.txt"), "")
        live = {"controller": THIS_MACHINE, "controller_pid": os.getpid(), "run": "/somewhere/run",
                "started": "2030-01-02T03:04:05Z", "started_epoch": now, "time_limit": 3600}
        not_ours = "not a lock the fleet made (no well-formed holder file in it)"
        cases = [  # (holder file, the fleet's lock, held, why stale or None)
            (json.dumps(live), True, "held by %s process %d for run /somewhere/run since 2030-01-02T03:04:05Z"
             % (THIS_MACHINE, os.getpid()), None),
            # Only a holder file the fleet wrote makes a lock; anything else is never stale.
            ("", False, not_ours, None),
            ("not a holder\n", False, not_ours, None),
            (json.dumps({"run": "/somewhere/run"}), False, not_ours, None),
            (json.dumps(dict(live, started_epoch="1")), False, not_ours, None),
            (json.dumps(dict(live, time_limit=True)), False, not_ours, None),
            (json.dumps([live]), False, not_ours, None),
            (json.dumps(dict(live, controller_pid=a_gone_process())), True, "held by",
             "its controller process \\d+ on this machine is gone"),
            (json.dumps(dict(live, run=ended_run)), True, "held by", "its run %s has ended" % re.escape(ended_run)),
            (json.dumps(dict(live, controller="elsewhere", started_epoch=now - 100000, time_limit=60)), True,
             "held by elsewhere", "it is %s old, past its limit of 11:00" % TIME),
        ]
        for holder, fleet_lock, held, stale in cases:
            with self.subTest(holder=holder):
                answer = self.controller("lock", stdin=base64.b64encode((holder + "\n").encode()).decode())
                self.assertEqual((answer.returncode, answer.stderr), (0, ""))
                state = json.loads(answer.stdout)
                self.assertIn(held, state["held"])
                self.assertEqual((state["fleet_lock"], state["stale"]), (fleet_lock, stale is not None))
                # What the host compares before it clears the lock: the holder file without its newline.
                self.assertEqual(state["holder"], holder if fleet_lock else None)
                if stale:
                    self.assertRegex(state["why_stale"], "^" + stale + "$")

    def deliverables_folder(self):
        """A scratch folder, removed after the test, and in it kit/ with the native deliverable."""
        scratch = tempfile.mkdtemp(prefix="fleet-kit-")
        self.addCleanup(shutil.rmtree, scratch)
        kit = os.path.join(scratch, "kit")
        os.mkdir(kit)
        shutil.copy(NATIVE, os.path.join(kit, "benchmark-x86_64"))
        return scratch, kit

    def test_the_kit_a_host_gets_is_the_runner_and_its_deliverable_in_one_tar_file(self):
        scratch, kit = self.deliverables_folder()
        # Two hosts of one machine: the second gets the file packed for the first.
        answers = [self.controller("kit", "--kit", kit, "--run", scratch, "--", machine) for machine in ("x86_64", "x86_64")]
        self.assertEqual([(answer.returncode, answer.stderr) for answer in answers], [(0, "")] * 2)
        path = os.path.join(scratch, "runner-x86_64.tar")
        self.assertEqual([json.loads(answer.stdout) for answer in answers], [{"deliverable": "benchmark-x86_64", "tar": path}] * 2)
        self.assertEqual(sorted(os.listdir(scratch)), [LIST, "kit", "runner-x86_64.tar"], "no partial file left")
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o666 & ~umask, "as the run folder's other files")
        self.assertEqual(read(path)[257:265], b"ustar\x0000", "POSIX ustar, which busybox's tar unpacks")
        with tarfile.open(path) as packed:
            members = {member.name: (member.mode, member.uid, member.gid) for member in packed.getmembers()}
            self.assertEqual(packed.extractfile("benchmark-x86_64").read(), read(NATIVE))
        self.assertEqual(members, {**{name: (0o755 if name in board_kit.RUNNABLE else 0o644, 0, 0) for name in board_kit.FILES},
                                   "benchmark-x86_64": (0o755, 0, 0)})

    def test_a_file_of_the_users_in_the_run_folder_is_neither_replaced_nor_sent(self):
        scratch, kit = self.deliverables_folder()
        outcomes = json.dumps({"hosts": ["a"], "outcomes": [None]})
        cases = [  # (the file of the user's in the run folder, the command, its stdin)
            ("summary.txt", ["summary"], outcomes),
            ("runner-x86_64.tar", ["kit", "--kit", kit, "x86_64"], ""),
        ]
        for name, command, stdin in cases:
            with self.subTest(name):
                folder = os.path.join(scratch, name + "-run")
                os.mkdir(folder)
                write(os.path.join(folder, name), "the user's\n")
                before = snapshot(folder)
                answer = self.controller(*command[:1], "--run", folder, *command[1:], stdin=stdin)
                self.assertEqual((answer.returncode, answer.stdout), (1, ""), answer.stderr)
                self.assertEqual(answer.stderr, "controller.py: %s: not written by benchmark's tools (or changed since "
                                 "they wrote it); left as it is and nothing written: move it away or choose another "
                                 "folder\n" % os.path.join(folder, name))
                self.assertEqual(snapshot(folder), before)

    def test_bad_input_is_refused_with_a_message(self):
        cases = [  # (arguments, stdin, exit status, what stderr says)
            (["summary", "--run", "/nonexistent"], "not json", 2, "the outcomes must be JSON"),
            (["summary", "--run", "/nonexistent"], '{"hosts": ["a"], "outcomes": []}', 2, "one length"),
            (["summary", "--run", "/nonexistent/folder"], '{"hosts": [], "outcomes": []}', 1, "No such file"),
            (["plan", "-n", "1;reboot", "-k", "5", "-c", "", "-t", ""], "", 2, REFUSED),
            (["plan", "-n", str(limits.N_MAX + 1), "-k", "5", "-c", "", "-t", ""], "", 2, REFUSED),
            (["plan", "-n", "100", "-k", str(limits.K_MAX + 1), "-c", "", "-t", ""], "", 2, REFUSED),
            (["plan", "-n", "100", "-k", "2 -o /etc/passwd", "-c", "", "-t", ""], "", 2, REFUSED),
            (["plan", "-n", "100", "-k", "1", "-c", "0-"], "", 2, "fleet_cpus must be a CPU list"),
            (["plan", "-n", "100", "-k", "1", "-c", "0;reboot"], "", 2, "fleet_cpus must be a CPU list"),
            (["plan", "-n", "100", "-k", "1", "-c", "4-2"], "", 2, "fleet_cpus: the range 4-2 runs backwards"),
            (["plan", "-n", "100", "-k", "1", "-c", "0-99999"], "", 2,
             "fleet_cpus: CPU 99999 is past the last CPU a Linux machine can have (8191)"),
            (["plan", "-n", "100", "-k", "1", "-c", "0-3,2"], "", 2, "fleet_cpus names CPU 2 twice"),
            (["plan", "-n", "100", "-k", "1", "-c", "01"], "", 2, "fleet_cpus must be a CPU list"),
            (["plan", "-n", str(limits.N_MAX), "-k", "1", "-c", ""], "", 2,
             "could take a slow board 862931 s, past the 604800 s (7 days) a host may take"),
            (["plan", "-n", str(limits.N_DEFAULT), "-k", "5", "-c", "0-1023"], "", 2, "past the 604800 s (7 days)"),
            # Throughput rounds take a host longer: what fits without them may not fit with them.
            (["plan", "-n", str(5 * limits.N_DEFAULT), "-k", "9", "-a", "true"], "", 2,
             "on 4 core types with throughput rounds could take a slow board 720120 s, past the 604800 s"),
            (["plan", "-n", "100", "-k", "1", "-a", "yes"], "", 2,
             "fleet_throughput must be true or false (fleet_throughput=yes)"),
            (["plan", "-n", "100", "-k", "1", "-c", "", "-t", "604801"], "", 2,
             "fleet_time_limit must be a number of seconds from 1 to 604800"),
            (["plan", "-n", "100", "-k", "1", "--hosts"], json.dumps(["ok", "q'uote\"d {{ 7*7 }}"]), 2,
             "the inventory host \"q'uote\"d {{ 7*7 }}\" holds {{, which Ansible would run as a template"),
            (["plan", "-n", "100", "-k", "1", "--hosts"], json.dumps(["{% if 1 %}x{% endif %}"]), 2, "holds {%,"),
            (["plan", "-n", "100", "-k", "1", "--hosts"], json.dumps(["a{#b"]), 2, "holds {#,"),
            (["plan", "-n", "100", "-k", "1", "--hosts"], json.dumps({"a": 1}), 2, "--hosts takes a JSON list"),
            # Longer than a record's label may be, in bytes: refused before the host's lock and kit.
            (["plan", "-n", "100", "-k", "1", "--hosts"], json.dumps(["ok", "h" * (limits.LABEL_BYTES_MAX + 1)]), 2,
             "the inventory host \"%s…\" is %d bytes long, longer than the %d bytes a record's label may be"
             % ("h" * 60, limits.LABEL_BYTES_MAX + 1, limits.LABEL_BYTES_MAX)),
            (["plan", "-n", "100", "-k", "1", "--hosts"], json.dumps(["\u00e9" * (limits.LABEL_BYTES_MAX // 2 + 1)]), 2,
             "is %d bytes long" % (limits.LABEL_BYTES_MAX + 2)),
            (["plan", "-n", "100", "-k", "1", "--hosts"], json.dumps(["h" * limits.LABEL_BYTES_MAX]), 0, ""),
            (["plan", "-n", "100", "-k", "1", "--hosts"], "[" * 100000, 2, "--hosts takes a JSON list"),
            (["plan", "-n", "100", "-k", "1", "-c", "", "-t", "0"], "", 2,
             "fleet_time_limit must be a number of seconds"),
            (["plan", "-n", "100", "-k", "1", "--kit", "/nonexistent", "--out", "/nonexistent/out"], "", 2,
             "no deliverables folder /nonexistent"),
            (["plan", "-n", "100", "-k", "1", "--kit", "/"], "", 2, "--kit and --out together"),
            (["plan", "-n", "100", "-k", "1", "--kit", "/", "--out", "/dev/null"], "", 2,
             "the output folder /dev/null is not a folder"),
            # The machine a host printed is untrusted too.
            (["kit", "--kit", "/nonexistent", "--run", "/nonexistent", "--", "-x\nforged: record"], "", 2,
             "no deliverable takes this machine (uname -m: -x\\nforged: record)"),
            (["kit", "--kit", "/nonexistent", "--run", "/nonexistent", "x86_64"], "", 2,
             "no benchmark-x86_64 in the deliverables folder /nonexistent (./setup builds it)"),
            (["lock"], "[" * 100000, 0, ""),  # not a holder: an unknown run, not a traceback
            (["-h"], "", 0, ""),
        ]
        for arguments, stdin, status, said in cases:
            with self.subTest(arguments=arguments, stdin=stdin[:20]):
                answer = self.controller(*arguments, stdin=stdin)
                self.assertEqual(answer.returncode, status, answer.stderr)
                self.assertIn(said, answer.stderr)
                self.assertNotIn("Traceback", answer.stderr)


def main():
    names = sys.argv[1:]
    undo = []
    try:
        if not names or any(name.split(".")[0] == "Fleet" for name in names):
            reason = prepare_foreign_root(undo)
            if reason:
                print("SKIPPED: this machine cannot run a foreign-architecture root: " + reason)
                return SKIPPED
        tests = unittest.main(argv=[sys.argv[0], "-v", *names], exit=False)
        return 0 if tests.result.wasSuccessful() else 1
    finally:
        for step in reversed(undo):
            step()


if __name__ == "__main__":
    sys.exit(main())
