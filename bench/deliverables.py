#!/usr/bin/env python3
"""Checks a table of deliverables (default: deliverables.table at the top of the tree).

The command is the package's, benchtools, beside this file: this is
python3 -m benchtools deliverables (-h says how to use it)."""

from benchtools import commands

commands.run("deliverables")
