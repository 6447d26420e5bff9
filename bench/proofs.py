#!/usr/bin/env python3
"""Prints a proof of a kernel's work (bench/work_count.py --json) as its readable summary, once it
is checked.

The command is the package's, benchtools, beside this file: this is
python3 -m benchtools proof (-h says how to use it)."""

from benchtools import commands

commands.run("proof")
