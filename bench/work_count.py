#!/usr/bin/env python3
"""Checks that an executable's findPrimes performs exactly the specified divisibility tests,
counted under qemu-user.

The command is the package's, benchtools, beside this file: this is
python3 -m benchtools work-count (-h says how to use it)."""

from benchtools import commands

commands.run("work-count")
