"""Writes CMakePresets.json from deliverables.table: for each deliverable a configure, build, test
and workflow preset (cross-built and run under its qemu, but for the build machine's own, built
natively), a -native preset for building each other one on its own hardware, the two sanitizer
builds and the whole-project checks. --check only compares, for the suite."""

import argparse
import json
import os
import sys

from .. import rules, tree
from ..export import publish

# The machine the suite and the releases are built on; its deliverable is built natively, with
# the machine's gcc and g++, and it alone runs the sanitizers and the project's checks.
BUILD_MACHINE = "x86_64"
NATIVE_COMPILERS = {"CMAKE_C_COMPILER": "gcc", "CMAKE_CXX_COMPILER": "g++"}
# What each is built from beside the build machine's deliverable, with its workflow's purpose.
SANITIZED = [
    ("sanitize", "current", "AddressSanitizer, UndefinedBehaviorSanitizer and the parseInt fuzzer"),
    ("sanitize-classic", "classic", "AddressSanitizer and UndefinedBehaviorSanitizer"),
]
OWN_FOLDER = "${sourceDir}/build/${presetName}"


class TableError(Exception):
    pass


def fact(deliverables, name, key):
    value = deliverables.fact(name, key)
    if not value:
        raise TableError("deliverables.table gives %s no %s" % (name, key))
    return value


def configure_presets(deliverables, native):
    """The configure presets, in the order every list shows them."""
    presets = [{
        "name": "base",
        "hidden": True,
        "binaryDir": OWN_FOLDER,
        "cacheVariables": {"CMAKE_BUILD_TYPE": "Release",
                           "BENCHMARK_DELIVERABLE_DIR": "${sourceDir}/build/deliverables"},
    }]
    for name in deliverables.NAMES:
        about = "%s, %s edition" % (fact(deliverables, name, "summary"), fact(deliverables, name, "edition"))
        variables = {"BENCHMARK_DELIVERABLE": name}
        if name == native:
            variables.update(NATIVE_COMPILERS)
            display = "benchmark-%s with the machine's gcc and g++ (%s)" % (name, about)
        else:
            triplet = fact(deliverables, name, "triplet")
            variables.update({
                "CMAKE_SYSTEM_NAME": "Linux",
                "CMAKE_SYSTEM_PROCESSOR": triplet.split("-")[0],
                "CMAKE_C_COMPILER": triplet + "-gcc",
                "CMAKE_CXX_COMPILER": triplet + "-g++",
                "CMAKE_CROSSCOMPILING_EMULATOR": ";".join(fact(deliverables, name, "qemu").split()),
            })
            display = "benchmark-%s cross-built, tested under qemu-user (%s)" % (name, about)
        presets.append({"name": name, "inherits": "base", "displayName": display, "cacheVariables": variables})
    for name in deliverables.NAMES:
        if name != native:
            presets.append({
                "name": name + "-native",
                "inherits": "base",
                "displayName": "benchmark-%s built on its own hardware with the machine's compiler (%s, %s edition)"
                               % (name, fact(deliverables, name, "summary"), fact(deliverables, name, "edition")),
                "cacheVariables": {"BENCHMARK_DELIVERABLE": name},
            })
    # These keep their executables in their own folders: they run beside the deliverables' builds
    # and must not overwrite build/deliverables/benchmark-<native>.
    for name, edition, what in SANITIZED:
        presets.append({
            "name": name,
            "inherits": "base",
            "displayName": "%s with clang, %s (%s edition, dynamic)"
                           % (fact(deliverables, native, "summary"), what, edition),
            "cacheVariables": {"BENCHMARK_DELIVERABLE": native, "BENCHMARK_EDITION": edition,
                                    "CMAKE_C_COMPILER": "clang", "CMAKE_CXX_COMPILER": "clang++",
                                    "BENCHMARK_STATIC": "OFF", "BENCHMARK_SANITIZE": "ON",
                                    "BENCHMARK_DELIVERABLE_DIR": OWN_FOLDER},
        })
    presets.append({
        "name": "project",
        "inherits": "base",
        "displayName": "Checks of the whole project: analysis, lints, comparison, record, release, fleet",
        "cacheVariables": dict(NATIVE_COMPILERS, BENCHMARK_DELIVERABLE=native, BENCHMARK_PROJECT_CHECKS="ON",
                               BENCHMARK_DELIVERABLE_DIR=OWN_FOLDER),
    })
    return presets


def presets(deliverables):
    native = deliverables.for_machine(BUILD_MACHINE)
    if native is None:
        raise TableError("deliverables.table has no deliverable for %s, the build machine" % BUILD_MACHINE)
    configure = configure_presets(deliverables, native)
    names = [preset["name"] for preset in configure if not preset.get("hidden")]
    return {
        "version": 6,
        "cmakeMinimumRequired": {"major": 3, "minor": 25, "patch": 0},
        "configurePresets": configure,
        "buildPresets": [{"name": name, "configurePreset": name} for name in names],
        # No number of jobs: ctest runs one test at a time unless CTEST_PARALLEL_LEVEL says
        # otherwise, which ./check sets from the CPUs it may use and the workflows it runs at once.
        "testPresets": [{"name": "test-base", "hidden": True, "output": {"outputOnFailure": True},
                         "execution": {"noTestsAction": "error"}}]
                       + [{"name": name, "inherits": "test-base", "configurePreset": name} for name in names],
        "workflowPresets": [{"name": name, "steps": [{"type": step, "name": name}
                                                     for step in ("configure", "build", "test")]}
                            for name in names],
    }


def write(path, text):
    """Replaces path whole or not at all: an interrupted run leaves the old file. Only a regular
    file is replaced (the file --output names, as record -o replaces one): a device, a FIFO, a
    folder or a symbolic link named by mistake is refused, not swapped for a file. It is staged
    in a folder of its own, so two runs cannot mix."""
    folder, name = os.path.split(os.path.abspath(path))
    publish.publish(folder, [(name, lambda out: out.write(text))], hidden="." + name + "-", named=True)


def main():
    parser = argparse.ArgumentParser(prog="presets", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true",
                        help="write nothing; exit 1 if the file differs from what the table gives")
    parser.add_argument("--output", default=tree.path("CMakePresets.json"), metavar="FILE",
                        help="the presets file (default: CMakePresets.json at the top of the tree)")
    args = parser.parse_args()
    try:
        from .. import deliverables
        text = json.dumps(presets(deliverables), indent=2) + "\n"
    except (OSError, UnicodeDecodeError, IndexError, TableError) as error:
        # The table's reader fails with an IndexError on a line that has a name and no key.
        parser.exit(2, "tools/presets: cannot read deliverables.table: %s\n" % (error or "a line without a key"))
    if args.check:
        try:
            with open(args.output, encoding="utf-8") as committed:
                current = committed.read() == text
        except (OSError, UnicodeDecodeError):
            current = False
        if not current:
            parser.exit(1, "tools/presets: %s does not match deliverables.table; run tools/presets to write it\n"
                        % rules.shown(args.output))
        return
    try:
        write(args.output, text)
    except OSError as error:
        parser.exit(1, "tools/presets: cannot write %s: %s\n" % (rules.shown(args.output), error))


def run():
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
