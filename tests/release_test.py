#!/usr/bin/env python3
"""Builds the release bundle twice, from copies of the sources in two different folders, and
checks that every file, the tarball and the Debian packages come out bit-identical, and what
the bundle and the packages hold. Each copy is committed alike, so both name the same commit; a
copy with an uncommitted change is refused. Packages are installed into scratch roots, run and
removed, and checked with lintian.

    release_test.py SOURCE_FOLDER
"""

import glob
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

TOP = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
DELIVERABLES = ["x86_64", "i386", "armel", "armhf", "aarch64", "riscv64"]
DEBIAN_ARCHITECTURES = {"x86_64": "amd64", "i386": "i386", "armel": "armel", "armhf": "armhf",
                        "aarch64": "arm64", "riscv64": "riscv64"}
PACKAGED_FILES = ["usr/bin/benchmark", "usr/share/doc/benchmark/changelog.gz", "usr/share/doc/benchmark/copyright",
                  "usr/share/lintian/overrides/benchmark", "usr/share/man/man1/benchmark.1.gz"]


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def git(folder, *arguments, **settings):
    return subprocess.run(["git", "-C", folder, *arguments], capture_output=True, text=True, check=True,
                          **settings).stdout.strip()


def copy_sources(destination, epoch):
    """The project's files as they are in the work tree, committed in a fresh repository at a
    fixed date by a fixed author, so that every copy is the same commit."""
    listed = subprocess.run(["git", "-C", TOP, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        source = os.path.join(TOP, name)
        if os.path.lexists(source):
            target = os.path.join(destination, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target)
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


def release(source, out):
    return subprocess.run(["sh", os.path.join(source, "tools", "release"), out], capture_output=True, text=True)


def emulator(deliverable):
    """The emulator command the deliverable's toolchain file names."""
    with open(os.path.join(TOP, "cmake", "toolchains", deliverable + ".cmake")) as toolchain:
        return re.search(r"set\(CMAKE_CROSSCOMPILING_EMULATOR ([^)]*)\)", toolchain.read()).group(1).split(";")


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
        cls.commits = []
        for folder in ["first", os.path.join("second", "a", "longer", "path")]:
            source = os.path.join(cls.scratch, folder, "source")
            cls.commits.append(copy_sources(source, cls.epoch))
            out = os.path.join(cls.scratch, folder, "out")
            built = release(source, out)
            if built.returncode != 0:
                raise AssertionError("tools/release failed:\n" + built.stdout + built.stderr)
            # What the bundle holds, as a user unpacks it.
            with tarfile.open(os.path.join(out, cls.tarball)) as tar:
                safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
                tar.extractall(os.path.join(out, "unpacked"), **safe)
            cls.bundles.append(os.path.join(out, "unpacked", cls.name))
            time.sleep(1)  # the second build runs at another time
        cls.sources = os.path.join(cls.scratch, "first", "source")

    def package(self, deliverable, build=0):
        out = os.path.dirname(os.path.dirname(self.bundles[build]))
        return os.path.join(out, "benchmark_%s_%s.deb" % (version(), DEBIAN_ARCHITECTURES[deliverable]))

    def test_both_builds_give_the_same_bytes(self):
        for name in ["benchmark-%s" % d for d in DELIVERABLES] + ["BUILDINFO", "SHA256SUMS"]:
            with self.subTest(name=name):
                self.assertEqual(digest(os.path.join(self.bundles[0], name)), digest(os.path.join(self.bundles[1], name)))
        for deliverable in DELIVERABLES:
            with self.subTest(package=deliverable):
                self.assertEqual(digest(self.package(deliverable, 0)), digest(self.package(deliverable, 1)))
        tarballs = [os.path.join(os.path.dirname(os.path.dirname(bundle)), self.tarball) for bundle in self.bundles]
        self.assertEqual(digest(tarballs[0]), digest(tarballs[1]))

    def test_tarball_is_sorted_owner_normalised_and_dated_by_the_last_commit(self):
        with tarfile.open(os.path.join(os.path.dirname(os.path.dirname(self.bundles[0])), self.tarball)) as tar:
            members = tar.getmembers()
        names = [member.name for member in members]
        self.assertEqual(names, sorted(names))
        self.assertEqual(set(names), {self.name} | {self.name + "/" + n for n in [
            "BUILDINFO", "README.md", "SHA256SUMS", "benchmark.1"] + ["benchmark-" + d for d in DELIVERABLES]})
        for member in members:
            self.assertEqual((member.uid, member.gid, member.uname, member.gname), (0, 0, "", ""), member.name)
            self.assertEqual(member.mtime, int(self.epoch), member.name)
            executable = member.isdir() or os.path.basename(member.name).startswith("benchmark-")
            self.assertEqual(member.mode, 0o755 if executable else 0o644, member.name)

    def test_checksums_and_build_information(self):
        folder = self.bundles[0]
        subprocess.run(["sha256sum", "--check", "--quiet", "--ignore-missing", "SHA256SUMS"], cwd=folder, check=True)
        with open(os.path.join(folder, "SHA256SUMS")) as sums:
            listed = dict(reversed(line.split()) for line in sums)
        with open(os.path.join(folder, "BUILDINFO")) as text:
            buildinfo = text.read()
        self.assertTrue(buildinfo.startswith("source: commit %s\n" % self.commits[0]), buildinfo)
        for deliverable in DELIVERABLES:
            executable = os.path.join(folder, "benchmark-" + deliverable)
            with self.subTest(deliverable=deliverable):
                entry = buildinfo.split("benchmark-%s\n" % deliverable, 1)[1].split("\nbenchmark-", 1)[0]
                self.assertRegex(entry, r"  compiler: \S*g\+\+ .* \d+\.\d+")
                self.assertRegex(entry, r"  C library: libc6-dev\S* \S+")
                self.assertIn("  sha256: %s" % digest(executable), entry)
                package = self.package(deliverable)
                self.assertIn("  package: %s\n  package sha256: %s" % (os.path.basename(package), digest(package)), entry)
                self.assertEqual(listed[os.path.basename(package)], digest(package))
                recorded = subprocess.run(["readelf", "-p", ".benchmark.build", executable], capture_output=True,
                                          text=True, check=True).stdout
                self.assertIn("%s (benchmark-%s" % (self.name.replace("-", " "), deliverable), recorded)
                self.assertIn(recorded.split(") with ", 1)[1].strip(), entry)
                switches = subprocess.run(["readelf", "-p", ".GCC.command.line", executable], capture_output=True,
                                          text=True, check=True).stdout
                self.assertIn("-O3", switches)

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
                self.assertEqual(digest(os.path.join(contents, "usr/bin/benchmark")),
                                 digest(os.path.join(self.bundles[0], "benchmark-" + deliverable)))
                with gzip.open(os.path.join(contents, "usr/share/man/man1/benchmark.1.gz")) as page, \
                        open(os.path.join(TOP, "man", "benchmark.1"), "rb") as source:
                    self.assertEqual(page.read(), source.read())
                size = sum(-(-os.path.getsize(os.path.join(contents, name)) // 1024) for name in files)
                self.assertGreaterEqual(int(re.search(r"Installed-Size: (\d+)", fields).group(1)), size)
        checked = subprocess.run(["lintian", "--fail-on", "error,warning",
                                  *[self.package(d) for d in DELIVERABLES]], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotRegex(checked.stdout, r"(?m)^[EW]: ")

    def test_packages_install_run_and_remove_cleanly(self):
        for deliverable, run in [("x86_64", []), ("armhf", emulator("armhf"))]:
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
                dpkg_in(root, "--purge", "benchmark:" + architecture)
                self.assertEqual(os.listdir(os.path.join(root, "root")), [])

    def test_a_package_that_would_not_match_its_contents_is_refused(self):
        executable = os.path.join(self.bundles[0], "benchmark-armhf")
        changelog = os.path.join(self.sources, "packaging", "debian", "changelog")
        cmake = os.path.join(self.sources, "CMakeLists.txt")
        cases = [("another architecture", [], "armel", r"is not an armel executable \(its flags: .*hard-float ABI\)"),
                 ("another class", [], "arm64", r"is not an arm64 executable \(ELF32, ARM\)"),
                 ("a changelog for another version", [(changelog, "benchmark ({v})", "benchmark (9.9.9)")],
                  "armhf", r"changelog's latest entry is for 9\.9\.9, not VERSION"),
                 ("an executable of another version",
                  [(cmake, "VERSION {v}", "VERSION 9.9.9"), (changelog, "benchmark ({v})", "benchmark (9.9.9)")],
                  "armhf", r"records \"benchmark VERSION \(benchmark-armhf, classic edition\)\", not benchmark 9\.9\.9")]
        for case, edits, architecture, message in cases:
            with self.subTest(case=case):
                out = os.path.join(self.scratch, "mismatch-out")
                try:
                    for path, old, new in edits:
                        with open(path) as text:
                            content = text.read()
                        with open(path, "w") as text:
                            text.write(content.replace(old.format(v=version()), new, 1))
                    refused = subprocess.run([os.path.join(self.sources, "tools", "package-deb"), executable,
                                              architecture, out], capture_output=True, text=True)
                finally:
                    git(self.sources, "checkout", ".")
                self.assertEqual(refused.returncode, 1)
                self.assertRegex(refused.stderr, "^package-deb: .*" + message.replace("VERSION", re.escape(version())))
                self.assertFalse(glob.glob(os.path.join(out, "*")))

    def test_refuses_uncommitted_changes_and_leaves_nothing(self):
        with open(os.path.join(self.sources, "README.md"), "a") as readme:
            readme.write("an uncommitted line\n")
        self.addCleanup(git, self.sources, "checkout", "README.md")
        out = os.path.join(self.scratch, "dirty-out")
        refused = release(self.sources, out)
        self.assertEqual(refused.returncode, 1)
        self.assertRegex(refused.stderr, r"release: the tree has uncommitted changes")
        self.assertFalse(os.path.exists(out) and os.listdir(out))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
