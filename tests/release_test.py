#!/usr/bin/env python3
"""Builds the release bundle twice, from copies of the sources in two different folders, and
checks that every file, the tarball and the Debian packages come out bit-identical, and what
the bundle, the packages and the checksums beside them hold. Each copy is committed alike, so
both name the same commit; the first also holds untracked files, which must neither reach the
build nor stop it, and the second is built with an exported CDPATH from a relative path.
Packages are installed into scratch roots, run and removed, and checked with lintian. Each
deliverable's divisions are proven at a small n (PROOF_N), as a whole run's are at release:
BUILDINFO's work lines say so, and BUILDINFO.json holds the proofs that bench/report checks. What the release refuses before building
(its usage, a bad --proof-n, a tree with uncommitted changes) and an interrupted release are
checked on a third copy, without a whole build; releases of this machine's deliverable alone
show that a kernel doing less work stops the release, and what BUILDINFO says where the
emulator cannot load the counting plugin.

    release_test.py SOURCE_FOLDER [TEST_NAME...]     e.g. Refusals for the quick checks alone
"""

import functools
import glob
import gzip
import hashlib
import json
import os
import platform
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

from benchtools import deliverables
from benchtools.proof import work_count
from benchtools.proof.trial_division import divisibility_tests
from benchtools.read import records

TOP = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))

DELIVERABLES = deliverables.NAMES
# The n every deliverable is proven at here: a whole run (n_default) of eight deliverables costs
# minutes under qemu, twice.
PROOF_N = 3000
# Runs the emulator named after it, refusing -plugin as a qemu built without plugins does.
WITHOUT_PLUGINS = os.path.join(TOP, "tests", "work_count", "qemu-without-plugins")
FORMS = r"(every test a division|the test against 2 as a parity test)"
DEBIAN_ARCHITECTURES = {name: deliverables.fact(name, "debian") for name in DELIVERABLES}
PACKAGED_FILES = ["usr/bin/benchmark", "usr/bin/clock_probe", "usr/share/doc/benchmark/changelog.gz",
                  "usr/share/doc/benchmark/copyright", "usr/share/lintian/overrides/benchmark",
                  "usr/share/man/man1/benchmark.1.gz", "usr/share/man/man1/clock_probe.1.gz"]
# Each deliverable's executables in the bundle: the benchmark and its clock probe.
EXECUTABLES = ["benchmark-" + d for d in DELIVERABLES] + ["clock_probe-" + d for d in DELIVERABLES]


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def git(folder, *arguments, **settings):
    return subprocess.run(["git", "-C", folder, *arguments], capture_output=True, text=True, check=True,
                          **settings).stdout.strip()


@functools.lru_cache(maxsize=None)
def sources():
    """The project's files as they are in the work tree (what git would commit, with the work
    tree's changes and its untracked files that are not ignored), as (name, bytes, mode), read
    once: the suite's other tests run beside this one, in this tree, and a file one of them
    writes between two copies would make the copies differ."""
    listed = subprocess.run(["git", "-C", TOP, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout
    files = []
    for name in filter(None, listed.decode().split("\0")):
        source = os.path.join(TOP, name)
        if os.path.lexists(source):
            with open(source, "rb") as data:
                files.append((name, data.read(), stat.S_IMODE(os.stat(source).st_mode)))
    return tuple(files)


def copy_sources(destination, epoch):
    """The project's files as sources() read them, committed in a fresh repository at a fixed
    date by a fixed author, so that every copy is the same commit."""
    for name, data, mode in sources():
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as copy:
            copy.write(data)
        os.chmod(target, mode)
    identity = {"GIT_AUTHOR_NAME": "release test", "GIT_AUTHOR_EMAIL": "release@test", "GIT_AUTHOR_DATE": epoch,
                "GIT_COMMITTER_NAME": "release test", "GIT_COMMITTER_EMAIL": "release@test",
                "GIT_COMMITTER_DATE": epoch}
    environment = dict(os.environ, **{k: "@%s +0000" % v if k.endswith("DATE") else v for k, v in identity.items()})
    git(destination, "init", "-q")
    git(destination, "add", "-A")
    git(destination, "-c", "commit.gpgsign=false", "commit", "-q", "-m", "sources", env=environment)
    return git(destination, "rev-parse", "HEAD")


def version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as lines:
        for line in lines:
            if line.startswith("project(benchmark VERSION "):
                return line.split()[2]
    raise AssertionError("no project version")


def work_lines(buildinfo):
    """{deliverable: its BUILDINFO work line's value}."""
    return dict(re.findall(r"(?m)^benchmark-(\S+)\n(?:  .*\n)*?  work: (.*)$", buildinfo))


def release(*arguments, **settings):
    """tools/release run as a user runs it: arguments[0] is the script, the rest its arguments."""
    return subprocess.run(["sh", *arguments], capture_output=True, text=True, **settings)


# Ctrl-C as a terminal sends it, to the whole foreground group, the compilers included; SIGTERM
# as kill sends it, to the release alone, whose builds and counts must go with it: (what, how it
# is sent, the exit status).
STOPS = [("Ctrl-C", lambda pid: os.killpg(pid, signal.SIGINT), 130),
         ("SIGTERM", lambda pid: os.kill(pid, signal.SIGTERM), 143)]


def stop_release(arguments, send, until, ready, **settings):
    """Runs tools/release (arguments[0] the script) until a line of its standard error starts
    with until and then ready() holds (for two minutes at most: a slow machine gets there late,
    never by a fixed wait), and sends it a signal (send(pid)); returns its status, the lines
    seen, its standard output, the rest of its standard error and the seconds it took to end
    after the signal."""
    running = subprocess.Popen(["sh", *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True, **settings)
    try:
        seen = []
        for line in running.stderr:
            seen.append(line)
            if line.startswith(until):
                break
        deadline = time.monotonic() + 120
        while not ready() and running.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if not ready():
            raise AssertionError("the release did not get where it is to be stopped: " + "".join(seen))
        started = time.monotonic()
        send(running.pid)
        stdout, rest = running.communicate(timeout=120)
        return running.returncode, seen, stdout, rest, time.monotonic() - started
    finally:
        if running.poll() is None:
            os.killpg(running.pid, signal.SIGKILL)
            running.wait()


def running(pid):
    """Whether process pid runs: one that has ended but is not yet reaped (a zombie, left to
    init once its parent is gone) does not."""
    try:
        with open("/proc/%d/stat" % pid) as line:
            return line.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def cdpath_decoy(folder, *names):
    """A CDPATH folder that holds the given relative folders: a cd that consults CDPATH goes
    there instead of where it was told, and prints the folder."""
    for name in names:
        os.makedirs(os.path.join(folder, name), exist_ok=True)
    return dict(os.environ, CDPATH=folder)


def sums(path):
    """SHA256SUMS as {name: digest}, in its order."""
    with open(path) as lines:
        return dict(reversed(line.split()) for line in lines)


def dpkg_in(root, *arguments):
    """dpkg on a scratch root with its own database, as an unprivileged user could run it."""
    return subprocess.run(["dpkg", "--instdir=" + os.path.join(root, "root"), "--admindir=" + os.path.join(root, "admin"),
                           "--force-not-root", "--force-script-chrootless", *arguments],
                          capture_output=True, text=True, check=True).stdout


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="benchmark-release-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)  # also when what follows fails
        cls.epoch = git(TOP, "log", "-1", "--format=%ct")
        cls.name = "benchmark-%s" % version()
        cls.tarball = "%s-linux.tar.gz" % cls.name
        cls.bundles = []
        cls.outs = []
        cls.commits = []
        for folder in ["first", os.path.join("second", "a", "longer", "path")]:
            source = os.path.join(cls.scratch, folder, "source")
            cls.commits.append(copy_sources(source, cls.epoch))
            out = os.path.join(cls.scratch, folder, "out")
            if folder == "first":
                # Untracked files as a user has them: the fleet inventory the README has one copy,
                # and a CMakeUserPresets.json that CMake would read (and fail on) in the sources.
                shutil.copy(os.path.join(source, "fleet", "inventory.example.yml"), os.path.join(source, "lab.yml"))
                with open(os.path.join(source, "CMakeUserPresets.json"), "w") as presets:
                    presets.write("{ not a preset\n")
                built = release(os.path.join(source, "tools", "release"), "--proof-n", str(PROOF_N), out)
            else:
                built = release(os.path.join("source", "tools", "release"), "--proof-n=%d" % PROOF_N, "out",
                                cwd=os.path.join(cls.scratch, folder),
                                env=cdpath_decoy(os.path.join(cls.scratch, "decoy"), "source/tools", "out"))
            if built.returncode != 0:
                raise AssertionError("tools/release failed:\n" + built.stdout + built.stderr)
            cls.outs.append(out)
            # What the bundle holds, as a user unpacks it.
            with tarfile.open(os.path.join(out, cls.tarball)) as tar:
                safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
                tar.extractall(os.path.join(out, "unpacked"), **safe)
            cls.bundles.append(os.path.join(out, "unpacked", cls.name))
            time.sleep(1)  # the second build runs at another time
        cls.sources = os.path.join(cls.scratch, "first", "source")

    def package(self, deliverable, build=0):
        return os.path.join(self.outs[build], "benchmark_%s_%s.deb" % (version(), DEBIAN_ARCHITECTURES[deliverable]))

    def test_both_builds_give_the_same_bytes(self):
        for name in EXECUTABLES + ["LICENSE"]:
            with self.subTest(name=name):
                self.assertEqual(digest(os.path.join(self.bundles[0], name)), digest(os.path.join(self.bundles[1], name)))
        for name in ["BUILDINFO", "BUILDINFO.json", "SHA256SUMS"]:
            # Text, compared as such, so that a difference shows where it lies.
            with self.subTest(name=name), open(os.path.join(self.bundles[0], name)) as first, \
                    open(os.path.join(self.bundles[1], name)) as second:
                self.assertEqual(first.read(), second.read())
        for deliverable in DELIVERABLES:
            with self.subTest(package=deliverable):
                self.assertEqual(digest(self.package(deliverable, 0)), digest(self.package(deliverable, 1)))
        self.assertEqual(digest(os.path.join(self.outs[0], self.tarball)), digest(os.path.join(self.outs[1], self.tarball)))
        self.assertEqual(digest(os.path.join(self.outs[0], "SHA256SUMS")), digest(os.path.join(self.outs[1], "SHA256SUMS")))

    def test_tarball_is_sorted_owner_normalised_and_dated_by_the_last_commit(self):
        with tarfile.open(os.path.join(self.outs[0], self.tarball)) as tar:
            members = tar.getmembers()
        names = [member.name for member in members]
        self.assertEqual(names, sorted(names))
        self.assertEqual(set(names), {self.name} | {self.name + "/" + n for n in [
            "BUILDINFO", "BUILDINFO.json", "LICENSE", "README.md", "SHA256SUMS", "benchmark.1", "clock_probe.1"]
            + EXECUTABLES})
        for member in members:
            self.assertEqual((member.uid, member.gid, member.uname, member.gname), (0, 0, "", ""), member.name)
            self.assertEqual(member.mtime, int(self.epoch), member.name)
            executable = member.isdir() or os.path.basename(member.name) in EXECUTABLES
            self.assertEqual(member.mode, 0o755 if executable else 0o644, member.name)

    def test_checksums_and_build_information(self):
        folder = self.bundles[0]
        # Every line checks in the bundle as unpacked: it lists the bundle's own files only.
        checked = subprocess.run(["sha256sum", "--check", "SHA256SUMS"], cwd=folder, capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stderr), (0, ""))
        listed = sums(os.path.join(folder, "SHA256SUMS"))
        # Every file of the bundle but this one, in the C locale's order.
        self.assertEqual(list(listed), sorted(set(os.listdir(folder)) - {"SHA256SUMS"}, key=os.fsencode))
        self.assertEqual(listed["LICENSE"], digest(os.path.join(TOP, "LICENSE")))
        with open(os.path.join(folder, "BUILDINFO")) as text:
            buildinfo = text.read()
        self.assertTrue(buildinfo.startswith("source: commit %s\n" % self.commits[0]), buildinfo)
        for deliverable in DELIVERABLES:
            executable = os.path.join(folder, "benchmark-" + deliverable)
            with self.subTest(deliverable=deliverable):
                entry = buildinfo.split("benchmark-%s\n" % deliverable, 1)[1].split("\nbenchmark-", 1)[0]
                self.assertRegex(entry, r"  compiler: \S*g\+\+ .* \d+\.\d+")
                self.assertRegex(entry, r"  C library: libc6-dev[^\s:]* \S+")  # the package, without its architecture
                self.assertIn("  sha256: %s" % digest(executable), entry)
                self.assertIn("  clock probe sha256: %s" % digest(os.path.join(folder, "clock_probe-" + deliverable)),
                              entry)
                package = self.package(deliverable)
                self.assertIn("  package: %s\n  package sha256: %s" % (os.path.basename(package), digest(package)), entry)
                recorded = subprocess.run(["readelf", "-p", ".benchmark.build", executable], capture_output=True,
                                          text=True, check=True).stdout
                self.assertIn("%s (benchmark-%s" % (self.name.replace("-", " "), deliverable), recorded)
                self.assertIn(recorded.split(") with ", 1)[1].strip(), entry)
                switches = subprocess.run(["readelf", "-p", ".GCC.command.line", executable], capture_output=True,
                                          text=True, check=True).stdout
                self.assertIn("-O3", switches)

    def test_every_deliverable_is_proven_doing_the_specified_work_as_report_reads_it(self):
        with open(os.path.join(self.bundles[0], "BUILDINFO")) as text:
            buildinfo = text.read()
        lines = work_lines(buildinfo)
        self.assertEqual(sorted(lines), sorted(DELIVERABLES))
        total = divisibility_tests(PROOF_N)[0]
        proven_at = {}  # what report reads for each deliverable: the n it was proven at
        for deliverable in DELIVERABLES:
            with self.subTest(deliverable=deliverable):
                # Exactly at PROOF_N where the emulator loads the counting plugin, else at small n
                # (the second fixed, for the same bytes every time), saying why.
                why = work_count.plugins_unavailable(deliverables.words(deliverable, "qemu"))
                proven_at["benchmark-" + deliverable] = "1000 and 2500" if why else str(PROOF_N)
                if why is None:
                    match = re.fullmatch(r"(\d+) divisions at n = %d, the specified work \(%s\)" % (PROOF_N, FORMS),
                                         lines[deliverable])
                    self.assertIsNotNone(match, lines[deliverable])
                    self.assertIn(int(match.group(1)), (total, total - (PROOF_N - 2)))
                else:
                    self.assertRegex(lines[deliverable], r"\A\d+ divisions at n = 1000, \d+ at n = 2500, the specified "
                                     r"work \(%s\); not counted at n = %d: %s\Z" % (FORMS, PROOF_N, re.escape(why)))
        # Where no emulator loads plugins (Debian 13's qemu), every one was proven at small n.
        expected = {("benchmark-" + d, digest(os.path.join(self.bundles[0], "benchmark-" + d))):
                    proven_at["benchmark-" + d] for d in DELIVERABLES}
        self.assertEqual(records.read_buildinfo(os.path.join(self.bundles[0], "BUILDINFO.json")), expected)
        with open(os.path.join(self.bundles[0], "BUILDINFO.json")) as text:
            document = json.load(text)
        self.assertEqual(document["source"], self.commits[0])
        for entry in document["deliverables"]:
            with self.subTest(entry=entry["name"]):
                package = self.package(entry["name"][len("benchmark-"):])
                self.assertEqual((entry["package"], entry["package_sha256"]), (os.path.basename(package), digest(package)))
                probe = "clock_probe-" + entry["name"][len("benchmark-"):]
                self.assertEqual(entry["clock_probe"], {"name": probe, "sha256": digest(os.path.join(self.bundles[0], probe))})
                self.assertEqual(entry["work"]["asked_n"], PROOF_N)

    def test_packages_hold_the_deliverable_as_debian_expects(self):
        for deliverable in DELIVERABLES:
            package = self.package(deliverable)
            with self.subTest(deliverable=deliverable):
                fields = subprocess.run(["dpkg-deb", "--field", package], capture_output=True, text=True,
                                        check=True).stdout
                for field in ["Package: benchmark", "Version: " + version(), "Section: utils", "Priority: optional",
                              "Architecture: " + DEBIAN_ARCHITECTURES[deliverable]]:
                    self.assertIn(field + "\n", fields)
                self.assertRegex(fields, r"Maintainer: [^<\n]+ <[^@\s]+@[^>\s]+>\n")
                self.assertRegex(fields, r"Built-Using: .*\b(glibc|cross-toolchain-base(-ports)?) \(= ")
                self.assertRegex(fields, r"Built-Using: .*\bgcc-\d+(-cross(-ports)?)? \(= ")
                self.assertRegex(fields, r"Description: .+\n( .+\n){4,}")
                contents = os.path.join(self.scratch, "contents-" + deliverable)
                subprocess.run(["dpkg-deb", "--extract", package, contents], check=True)
                files = sorted(os.path.relpath(os.path.join(folder, name), contents)
                               for folder, _, names in os.walk(contents) for name in names)
                self.assertEqual(files, PACKAGED_FILES)
                for program, released in [("benchmark", "benchmark-"), ("clock_probe", "clock_probe-")]:
                    self.assertEqual(digest(os.path.join(contents, "usr/bin", program)),
                                     digest(os.path.join(self.bundles[0], released + deliverable)))
                    with gzip.open(os.path.join(contents, "usr/share/man/man1/%s.1.gz" % program)) as page, \
                            open(os.path.join(TOP, "man", program + ".1"), "rb") as source:
                        self.assertEqual(page.read(), source.read())
                size = sum(-(-os.path.getsize(os.path.join(contents, name)) // 1024) for name in files)
                self.assertGreaterEqual(int(re.search(r"Installed-Size: (\d+)", fields).group(1)), size)
        checked = subprocess.run(["lintian", "--fail-on", "error,warning",
                                  *[self.package(d) for d in DELIVERABLES]], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotRegex(checked.stdout, r"(?m)^[EW]: ")

    def test_packages_install_run_and_remove_cleanly(self):
        # The build machine's own, one under its emulator, and each of the other byte order.
        others = [name for name in DELIVERABLES if deliverables.fact(name, "elf_data") == "big endian"]
        for deliverable, run in [(deliverables.for_machine(platform.machine()), [])] + [
                (name, deliverables.words(name, "qemu")) for name in ["armhf"] + others]:
            architecture = DEBIAN_ARCHITECTURES[deliverable]
            with self.subTest(deliverable=deliverable), tempfile.TemporaryDirectory() as root:
                for folder in ["root", "admin/info", "admin/updates"]:
                    os.makedirs(os.path.join(root, folder))
                open(os.path.join(root, "admin", "status"), "w").close()
                dpkg_in(root, "--add-architecture", architecture)
                dpkg_in(root, "--install", self.package(deliverable))
                self.assertIn("Status: install ok installed\n", dpkg_in(root, "--status", "benchmark:" + architecture))
                program = os.path.join(root, "root", "usr", "bin", "benchmark")
                ran = subprocess.run(run + [program, "100"], capture_output=True, text=True)
                self.assertEqual((ran.returncode, ran.stderr), (0, ""))
                self.assertRegex(ran.stdout, r"\A\S+ +\d+\.\d{3}s\n25 prime numbers were found between 2 and 100\n\Z")
                # The clock probe beside it, whose line says when an emulator ran it.
                probed = subprocess.run(run + [os.path.join(root, "root", "usr", "bin", "clock_probe")],
                                        capture_output=True, text=True)
                self.assertEqual((probed.returncode, probed.stderr), (0, ""))
                self.assertRegex(probed.stdout, r"\Aclock_mhz=[1-9]\d* .* emulated=%s\n\Z" % ("yes" if run else "no"))
                dpkg_in(root, "--purge", "benchmark:" + architecture)
                self.assertEqual(os.listdir(os.path.join(root, "root")), [])

    def test_a_package_that_would_not_match_its_contents_is_refused(self):
        executable = os.path.join(self.bundles[0], "benchmark-armhf")
        probe = os.path.join(self.bundles[0], "clock_probe-armhf")
        # The same executable with the other byte order in its ELF identification.
        swapped = os.path.join(self.scratch, "benchmark-swapped")
        with open(executable, "rb") as data:
            content = bytearray(data.read())
        content[5] = 3 - content[5]  # EI_DATA: 1 little endian, 2 big endian
        with open(swapped, "wb") as data:
            data.write(content)
        changelog = os.path.join(self.sources, "packaging", "debian", "changelog")
        cmake = os.path.join(self.sources, "CMakeLists.txt")
        # (case, the executable, the clock probe, edits to the sources, the architecture, what is said)
        cases = [("another architecture", executable, probe, [], "armel",
                  r"is not an armel executable \(its flags: .*hard-float ABI\)"),
                 ("another class", executable, probe, [], "arm64", r"is not an arm64 executable \(ELF32, little endian, ARM\)"),
                 ("another byte order", swapped, probe, [], "armhf", r"is not an armhf executable \(ELF32, big endian, "),
                 ("an unknown architecture", executable, probe, [], "armv7", r"no deliverable for the Debian architecture \"armv7\""),
                 ("a changelog for another version", executable, probe,
                  [(changelog, "benchmark ({v})", "benchmark (9.9.9)")],
                  "armhf", r"changelog's latest entry is for 9\.9\.9, not VERSION"),
                 ("an executable of another version", executable, probe,
                  [(cmake, "VERSION {v}", "VERSION 9.9.9"), (changelog, "benchmark ({v})", "benchmark (9.9.9)")],
                  "armhf", r"records \"benchmark VERSION \(benchmark-armhf, classic edition\)\", not benchmark 9\.9\.9"),
                 ("a clock probe of another architecture", executable, os.path.join(self.bundles[0], "clock_probe-armel"),
                  [], "armhf", r"clock_probe-armel is not an armhf executable \(its flags: .*soft-float ABI\)"),
                 ("a clock probe of the other byte order", executable, swapped, [], "armhf",
                  r"benchmark-swapped is not an armhf executable \(ELF32, big endian, "),
                 ("no clock probe", executable, os.path.join(self.scratch, "missing"), [], "armhf",
                  r"no clock probe .*missing$")]
        for case, program, probe_given, edits, architecture, message in cases:
            with self.subTest(case=case):
                out = os.path.join(self.scratch, "mismatch-out")
                try:
                    for path, old, new in edits:
                        with open(path) as text:
                            content = text.read()
                        with open(path, "w") as text:
                            text.write(content.replace(old.format(v=version()), new, 1))
                    refused = subprocess.run([os.path.join(self.sources, "tools", "package-deb"), program, probe_given,
                                              architecture, out], capture_output=True, text=True)
                finally:
                    git(self.sources, "checkout", ".")
                self.assertEqual(refused.returncode, 1)
                self.assertRegex(refused.stderr, "^package-deb: .*" + message.replace("VERSION", re.escape(version())))
                self.assertFalse(glob.glob(os.path.join(out, "*")))

    def test_checksums_beside_the_artefacts_check_a_download_and_catch_an_altered_file(self):
        artefacts = sorted([self.tarball] + [os.path.basename(self.package(d)) for d in DELIVERABLES], key=os.fsencode)
        self.assertEqual(list(sums(os.path.join(self.outs[0], "SHA256SUMS"))), artefacts)
        self.assertEqual(set(os.listdir(self.outs[0])) - {"unpacked"}, set(artefacts) | {"SHA256SUMS"})
        armhf = os.path.basename(self.package("armhf"))
        # As a user downloads them: the artefacts and SHA256SUMS in one folder, nothing else.
        cases = [("as released", None, 0, "".join("%s: OK\n" % name for name in artefacts), ""),
                 ("a package altered", armhf, 1, "%s: FAILED\n" % armhf,
                  "sha256sum: WARNING: 1 computed checksum did NOT match\n"),
                 ("the tarball altered", self.tarball, 1, "%s: FAILED\n" % self.tarball,
                  "sha256sum: WARNING: 1 computed checksum did NOT match\n")]
        for case, altered, status, stdout, stderr in cases:
            with self.subTest(case=case), tempfile.TemporaryDirectory() as download:
                for name in artefacts + ["SHA256SUMS"]:
                    shutil.copy(os.path.join(self.outs[0], name), download)
                if altered:
                    with open(os.path.join(download, altered), "ab") as data:
                        data.write(b"\0")
                checked = subprocess.run(["sha256sum", "--check", "SHA256SUMS"], cwd=download, capture_output=True,
                                         text=True)
                self.assertEqual(checked.returncode, status)
                self.assertIn(stdout, checked.stdout)
                self.assertEqual(checked.stderr, stderr)

    def test_untracked_files_neither_reach_nor_stop_the_build(self):
        source = os.path.join(self.scratch, "first", "source")
        self.assertEqual(sorted(git(source, "status", "--porcelain").splitlines()),
                         ["?? CMakeUserPresets.json", "?? lab.yml"])
        with tarfile.open(os.path.join(self.outs[0], self.tarball)) as tar:
            names = {os.path.basename(name) for name in tar.getnames()}
        self.assertFalse(names & {"CMakeUserPresets.json", "lab.yml"})

    def test_the_licence_is_in_the_bundle_and_the_packages_name_it(self):
        with open(os.path.join(TOP, "LICENSE")) as text:
            licence = text.read()
        with open(os.path.join(self.bundles[0], "LICENSE")) as text:
            self.assertEqual(text.read(), licence)
        holder = re.search(r"(?m)^Copyright \(c\) (.+)$", licence).group(1)
        permission = licence[licence.index("Permission is hereby granted"):].strip()
        contents = os.path.join(self.scratch, "licence-contents")
        subprocess.run(["dpkg-deb", "--extract", self.package(DELIVERABLES[0]), contents], check=True)
        with open(os.path.join(contents, "usr/share/doc/benchmark/copyright")) as text:
            paragraphs = text.read().split("\n\n")
        self.assertTrue(paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        # The project's own files: Expat, Debian's name for the MIT licence, by LICENSE's holder.
        self.assertIn("Files: *\nCopyright: %s\nLicense: Expat" % holder, paragraphs)
        expat = [p for p in paragraphs if p.startswith("License: Expat\n")]
        self.assertEqual(len(expat), 1)
        text = "\n".join("" if line == " ." else line[1:] for line in expat[0].splitlines()[1:])
        self.assertEqual(text.strip(), permission)
        # The statically linked libraries keep their own licences.
        comment = paragraphs[0].replace("\n ", " ")
        self.assertRegex(comment, r"The GNU C Library .* License: LGPL-2\.1\+")
        self.assertRegex(comment, r"The GCC runtime libraries .* License: GPL-3\+ with the GCC Runtime Library Exception")


class Refusals(unittest.TestCase):
    """What the release refuses before it builds, and a release interrupted by Ctrl-C: neither
    leaves an output folder or a scratch folder. The release is run from a relative path with an
    exported CDPATH, as a user's shell may have it."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="benchmark-release-refusals-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch)
        cls.source = os.path.join(cls.scratch, "source")
        copy_sources(cls.source, git(TOP, "log", "-1", "--format=%ct"))
        shutil.copy(os.path.join(cls.source, "fleet", "inventory.example.yml"), os.path.join(cls.source, "lab.yml"))
        cls.decoy = os.path.join(cls.scratch, "decoy")
        cls.temporary = os.path.join(cls.scratch, "tmp")
        os.makedirs(cls.temporary)
        cls.environment = dict(cdpath_decoy(cls.decoy, "source/tools", "out"), TMPDIR=cls.temporary)
        cls.output_file = os.path.join(cls.scratch, "a-file")
        with open(cls.output_file, "w") as text:
            text.write("not a folder\n")

    def setUp(self):
        # A case that leaves an output folder fails alone, not every case after it.
        self.addCleanup(shutil.rmtree, os.path.join(self.scratch, "out"), ignore_errors=True)

    def arguments(self, *arguments):
        return [os.path.join("source", "tools", "release"), *arguments]

    def assert_nothing_left(self):
        self.assertFalse(os.path.exists(os.path.join(self.scratch, "out")))
        self.assertEqual(os.listdir(os.path.join(self.decoy, "out")), [])
        self.assertEqual(os.listdir(self.temporary), [])
        with open(self.output_file) as text:
            self.assertEqual(text.read(), "not a folder\n")

    def test_usage_and_what_is_refused_before_building(self):
        readme = os.path.join(self.source, "README.md")

        def modify():
            with open(readme, "a") as text:
                text.write("an uncommitted line\n")

        def stage():
            modify()
            git(self.source, "add", "README.md")

        def stash_as_advised():
            modify()
            git(self.source, "-c", "user.name=release test", "-c", "user.email=release@test", "stash", "-q")

        usage = r"\Ausage: tools/release \[--proof-n N\] \[OUTPUT_FOLDER\]\n(.*\n)*  -h, --help"
        proof_n = r"\Arelease: --proof-n must be an integer from 5 to 1000000, not '%s'\nusage: tools/release "
        uncommitted = (r"\Arelease: the tree has uncommitted changes to tracked files \(git status\): "
                       r"commit them, or set them aside with git stash, first\n\Z")
        # Past the check, an output folder that cannot be made stops the release before it builds.
        past_the_check = r"(?m)^release: cannot make the output folder a-file\n\Z"
        cases = [("--help", ["--help"], None, 0, usage, ""),
                 ("-h", ["-h"], None, 0, usage, ""),
                 ("an unknown long option", ["--output=out"], None, 2, "", usage),
                 ("an unknown short option", ["-o", "out"], None, 2, "", usage),
                 ("two output folders", ["out", "more"], None, 2, "", usage),
                 ("--proof-n without its value", ["--proof-n"], None, 2, "",
                  r"\Arelease: --proof-n needs a value\nusage: "),
                 ("--proof-n not a number", ["--proof-n", "3k", "out"], None, 2, "", proof_n % "3k"),
                 ("--proof-n empty", ["--proof-n=", "out"], None, 2, "", proof_n % ""),
                 ("--proof-n below the limits", ["--proof-n", "1", "out"], None, 2, "", proof_n % "1"),
                 ("--proof-n above the limits", ["--proof-n", "2147483648", "out"], None, 2, "", proof_n % "2147483648"),
                 # Below 5 a kernel testing 2 by parity divides nothing: the count cannot succeed.
                 ("--proof-n too small to see a division", ["--proof-n", "4", "out"], None, 2, "", proof_n % "4"),
                 ("--proof-n of the smallest n", ["--proof-n", "2", "out"], None, 2, "", proof_n % "2"),
                 ("--proof-n too large to count", ["--proof-n", "1000001", "out"], None, 2, "", proof_n % "1000001"),
                 ("--proof-n of the largest n", ["--proof-n", "2147483647", "out"], None, 2, "", proof_n % "2147483647"),
                 ("--proof-n beyond the shell's numbers", ["--proof-n=99999999999999999999", "out"], None, 2, "",
                  proof_n % "99999999999999999999"),
                 ("--proof-n with a leading zero", ["--proof-n", "03000", "out"], None, 2, "", proof_n % "03000"),
                 ("an option after the output folder", ["out", "--proof-n", "3000"], None, 2, "", usage),
                 ("the least --proof-n", ["--proof-n", "5", "a-file"], None, 1, "", past_the_check),
                 ("the largest --proof-n", ["--proof-n", "1000000", "a-file"], None, 1, "", past_the_check),
                 ("an empty output folder name", [""], None, 2, "", usage),
                 ("a modified tracked file", ["out"], modify, 1, "", uncommitted),
                 ("a staged change", ["out"], stage, 1, "", uncommitted),
                 ("a change stashed as advised", ["a-file"], stash_as_advised, 1, "", past_the_check),
                 ("untracked files alone", ["a-file"], None, 1, "", past_the_check)]
        for case, arguments, edit, status, stdout, stderr in cases:
            with self.subTest(case=case):
                try:
                    if edit:
                        edit()
                    ran = release(*self.arguments(*arguments), cwd=self.scratch, env=self.environment)
                finally:
                    git(self.source, "reset", "-q", "--hard")
                    git(self.source, "stash", "clear")
                self.assertEqual(ran.returncode, status, ran.stderr)
                for stream, pattern in [(ran.stdout, stdout), (ran.stderr, stderr)]:
                    if pattern:
                        self.assertRegex(stream, pattern)
                    else:
                        self.assertEqual(stream, "")
                self.assert_nothing_left()

    def test_ctrl_c_and_sigterm_exit_at_once_and_leave_nothing(self):
        # Sent with the compilers under way: the build machine's own g++ is a stand-in that
        # hangs, noting its child's process number, so that the builds do not end by themselves
        # (the real ones end within seconds on a fast machine, within any bound that would show
        # the release not waiting for them).
        hanging = os.path.join(self.scratch, "hanging")
        os.makedirs(hanging, exist_ok=True)
        children = os.path.join(hanging, "children")
        with open(os.path.join(hanging, "g++"), "w") as script:
            script.write("#!/bin/sh\nsleep 300 &\necho $! >> %s\nwait\n" % shlex.quote(children))
        os.chmod(os.path.join(hanging, "g++"), 0o755)
        environment = dict(self.environment, PATH=hanging + os.pathsep + self.environment["PATH"])
        for what, send, status in STOPS:
            with self.subTest(what):
                returncode, seen, stdout, stderr, seconds = stop_release(
                    self.arguments("out"), send, "building ", lambda: os.path.exists(children), cwd=self.scratch,
                    env=environment)
                self.assertLess(seconds, 20, "at once, not once the builds end")
                # Builds run side by side: any of the first may report first.
                self.assertRegex(seen[0], r"\Abuilding benchmark-(%s)\n\Z" % "|".join(map(re.escape, DELIVERABLES)))
                self.assertEqual(returncode, status, stderr)
                self.assertEqual(stdout, "")
                self.assert_nothing_left()
                # The compilers went with it.
                with open(children) as started:
                    pids = [int(pid) for pid in started.read().split()]
                self.assertTrue(pids, "the stand-in compiler never ran")
                self.assertEqual([pid for pid in pids if running(pid)], [])
                os.remove(children)

    def test_a_failed_release_removes_the_folders_it_made_and_only_those(self):
        # It fails once the output folder is made: the temporary folder is missing.
        environment = dict(self.environment, TMPDIR=os.path.join(self.scratch, "no-such-folder"))
        kept = os.path.join(self.scratch, "kept")
        os.makedirs(os.path.join(kept, "had"))
        self.addCleanup(shutil.rmtree, kept)
        for what, output in [
                ("a new folder and its parents", os.path.join("out", "a", "b")),
                ("a trailing slash", os.path.join("out", "a", "b") + "/"),
                ("new folders in a folder that was there", os.path.join("kept", "had", "x", "y"))]:
            with self.subTest(what):
                ran = release(*self.arguments(output), cwd=self.scratch, env=environment)
                self.assertEqual((ran.returncode, ran.stdout), (1, ""))
                self.assertIn("mktemp", ran.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.scratch, "out")))
                self.assertEqual(os.listdir(kept), ["had"])
                self.assertEqual(os.listdir(os.path.join(kept, "had")), [])


class Proofs(unittest.TestCase):
    """Releases of this machine's deliverable alone (the table cut down to it), proven at PROOF_N:
    a kernel that tries odd divisors only, with the right counts, stops the release and leaves
    nothing; an emulator that cannot load the counting plugin (a stand-in for the table's, on the
    PATH) gives a work line at small n that says why; a Ctrl-C while counting leaves nothing."""

    native = deliverables.for_machine(platform.machine())

    def one_deliverable(self, scratch, kernel=None):
        """Sources in scratch whose table holds this machine's deliverable alone, committed, with
        the kernel's divisor step replaced by kernel where given; and a scratch TMPDIR."""
        source = os.path.join(scratch, "source")
        copy_sources(source, git(TOP, "log", "-1", "--format=%ct"))
        with open(os.path.join(source, "deliverables.table")) as text:
            table = [line for line in text if line.startswith("#") or not line.strip()
                     or line.split()[0] == self.native]
        with open(os.path.join(source, "deliverables.table"), "w") as text:
            text.writelines(table)
        if kernel:
            with open(os.path.join(source, "src", "primes.cpp")) as text:
                primes = text.read()
            self.assertEqual(primes.count("++j;"), 1)
            with open(os.path.join(source, "src", "primes.cpp"), "w") as text:
                text.write(primes.replace("++j;", kernel))
        git(source, "-c", "user.name=release test", "-c", "user.email=release@test", "-c",
            "commit.gpgsign=false", "commit", "-q", "-am", "one deliverable")
        temporary = os.path.join(scratch, "tmp")
        os.mkdir(temporary)
        return source, temporary

    def test_a_kernel_doing_other_work_stops_the_release_and_a_count_at_small_n_says_why(self):
        native = self.native
        program = deliverables.words(native, "qemu")[0]
        unknown_option = "%s here cannot load plugins (qemu: unknown option 'plugin')" % program
        cases = [("a kernel doing less work", "j += j == 2 ? 1 : 2;", False, 1),
                 ("an emulator without plugins", None, True, 0)]
        for case, kernel, without_plugins, status in cases:
            with self.subTest(case), tempfile.TemporaryDirectory(prefix="benchmark-release-proof-") as scratch:
                source, temporary = self.one_deliverable(scratch, kernel)
                environment = dict(os.environ, TMPDIR=temporary)
                if without_plugins:
                    stand_in = os.path.join(scratch, "bin")
                    os.mkdir(stand_in)
                    with open(os.path.join(stand_in, program), "w") as script:
                        script.write("#!/bin/sh\nexec %s %s \"$@\"\n"
                                     % (shlex.quote(WITHOUT_PLUGINS), shlex.quote(shutil.which(program))))
                    os.chmod(os.path.join(stand_in, program), 0o755)
                    environment["PATH"] = stand_in + os.pathsep + environment["PATH"]
                out = os.path.join(scratch, "out")
                ran = release(os.path.join(source, "tools", "release"), "--proof-n", str(PROOF_N), out,
                              env=environment)
                self.assertEqual(ran.returncode, status, ran.stderr)
                self.assertEqual(os.listdir(temporary), [], "no scratch folder left")
                if status:
                    self.assertRegex(ran.stderr, r"(?m)^benchmark-%s: n = \d+: \d+ divisions, NOT the specified work" %
                                     native)
                    self.assertTrue(ran.stderr.endswith("release: benchmark-%s was not shown to do the specified work "
                                                        "(bench/work_count.py status 1)\n" % native), ran.stderr)
                    self.assertEqual(ran.stdout, "")
                    self.assertFalse(os.path.exists(out), "nothing released")
                    continue
                self.assertIn("\nbenchmark-%s: %s: counting exactly at n = 1000 and 2500 instead\n" %
                              (native, unknown_option), ran.stderr)
                with tarfile.open(glob.glob(os.path.join(out, "*.tar.gz"))[0]) as tar:
                    buildinfo = tar.extractfile(next(m for m in tar.getmembers() if m.name.endswith("/BUILDINFO")))
                    lines = work_lines(buildinfo.read().decode())
                    data = tar.extractfile(next(m for m in tar.getmembers() if m.name.endswith("/BUILDINFO.json")))
                    [entry] = json.load(data)["deliverables"]
                self.assertEqual(list(lines), [native])
                self.assertEqual((entry["work"]["asked_n"], entry["work"]["fallback"]), (PROOF_N, unknown_option))
                self.assertEqual([count["n"] for count in entry["work"]["counts"]], [1000, 2500])
                self.assertRegex(lines[native], r"\A\d+ divisions at n = 1000, \d+ at n = 2500, the specified work "
                                 r"\(%s\); not counted at n = %d: %s\Z" % (FORMS, PROOF_N, re.escape(unknown_option)))

    def test_ctrl_c_or_sigterm_while_counting_exits_at_once_and_leaves_nothing(self):
        # SIGTERM must not wait for the count to end.
        for what, send, status in STOPS:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="benchmark-release-proof-") as scratch:
                source, temporary = self.one_deliverable(scratch)
                out = os.path.join(scratch, "out")
                # Long enough a count that the signal comes while it runs, once its plugin folder
                # is made (in the temporary folder that the release gives its tools, inside its own).
                def plugin_folder_made():
                    return bool(glob.glob(os.path.join(glob.escape(temporary), "benchmark-release.*", "tmp",
                                                       "work_count.*")))
                returncode, seen, stdout, rest, seconds = stop_release(
                    [os.path.join(source, "tools", "release"), "--proof-n", "1000000", out], send,
                    "counting the divisions of benchmark-", plugin_folder_made, env=dict(os.environ, TMPDIR=temporary))
                self.assertLess(seconds, 20, "at once, not once the count ends")
                self.assertEqual(seen[-1], "counting the divisions of benchmark-%s at n = 1000000\n" % self.native)
                self.assertEqual(returncode, status, "".join(seen) + rest)
                self.assertEqual(stdout, "")
                self.assertNotIn("Traceback", rest)
                self.assertEqual(os.listdir(temporary), [], "no scratch folder of the release or the count left")
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
