#!/usr/bin/env python3
"""The fleet playbook's work on the controller (fleet/benchmark.yml runs it with Ansible's own
Python): plan, kit, lock and summary, as -h says.

The command is the package's, benchtools, in bench/: this runs python3 bench controller, which is
python3 -m benchtools controller with bench/ on Python's path, in this process's place and with
its interpreter."""

import os
import sys

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench")
os.execv(sys.executable, [sys.executable, BENCH, "controller"] + sys.argv[1:])
