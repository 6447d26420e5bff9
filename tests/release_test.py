#!/usr/bin/env python3
"""Builds the release bundle twice, from copies of the sources in two different folders, and
checks that every executable and the tarball come out bit-identical, and what the bundle holds.

    release_test.py SOURCE_FOLDER
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

TOP = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
DELIVERABLES = ["x86_64", "i386", "armel", "armhf"]


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def copy_sources(destination):
    listed = subprocess.run(["git", "-C", TOP, "ls-files", "-z", "--cached", "--others", "--exclude-standard"], capture_output=True, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(TOP, name), target)


def version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as lines:
        for line in lines:
            if line.startswith("project(benchmark VERSION "):
                return line.split()[2]
    raise AssertionError("no project version")


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="benchmark-release-")
        cls.epoch = subprocess.run(["git", "-C", TOP, "log", "-1", "--format=%ct"], capture_output=True,
                                   text=True, check=True).stdout.strip()
        cls.name = "benchmark-%s" % version()
        cls.bundles = []
        for folder in ["first", os.path.join("second", "a", "longer", "path")]:
            source = os.path.join(cls.scratch, folder, "source")
            copy_sources(source)
            out = os.path.join(cls.scratch, folder, "out")
            environment = dict(os.environ, SOURCE_DATE_EPOCH=cls.epoch)
            subprocess.run(["sh", os.path.join(source, "tools", "release"), out], env=environment,
                           check=True, stdout=subprocess.DEVNULL)
            cls.bundles.append(out)
            time.sleep(1)  # the second build runs at another time

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def staged(self, bundle, name):
        return os.path.join(bundle, "work", self.name, name)

    def test_both_builds_give_the_same_bytes(self):
        for name in ["benchmark-%s" % d for d in DELIVERABLES] + ["BUILDINFO", "SHA256SUMS"]:
            with self.subTest(name=name):
                self.assertEqual(digest(self.staged(self.bundles[0], name)), digest(self.staged(self.bundles[1], name)))
        tarball = "%s-linux.tar.gz" % self.name
        self.assertEqual(digest(os.path.join(self.bundles[0], tarball)), digest(os.path.join(self.bundles[1], tarball)))

    def test_tarball_is_sorted_owner_normalised_and_dated_by_the_last_commit(self):
        with tarfile.open(os.path.join(self.bundles[0], "%s-linux.tar.gz" % self.name)) as tar:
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
        folder = self.staged(self.bundles[0], "")
        subprocess.run(["sha256sum", "--check", "--quiet", "SHA256SUMS"], cwd=folder, check=True)
        with open(os.path.join(folder, "BUILDINFO")) as text:
            buildinfo = text.read()
        for deliverable in DELIVERABLES:
            executable = os.path.join(folder, "benchmark-" + deliverable)
            with self.subTest(deliverable=deliverable):
                entry = buildinfo.split("benchmark-%s\n" % deliverable, 1)[1].split("\nbenchmark-", 1)[0]
                self.assertRegex(entry, r"  compiler: .*g\+\+.* 12\.|  compiler: \S.*")
                self.assertRegex(entry, r"  C library: libc6-dev\S* \S+")
                self.assertIn("  sha256: %s" % digest(executable), entry)
                recorded = subprocess.run(["readelf", "-p", ".benchmark.build", executable], capture_output=True,
                                          text=True, check=True).stdout
                self.assertIn("%s (benchmark-%s" % (self.name.replace("-", " "), deliverable), recorded)
                self.assertIn(recorded.split(") with ", 1)[1].strip(), entry)
                switches = subprocess.run(["readelf", "-p", ".GCC.command.line", executable], capture_output=True,
                                          text=True, check=True).stdout
                self.assertIn("-O3", switches)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
