"""What a folder holds, to compare before and after a tool ran: every name under it with what it
is, so that a test sees any file or folder a tool replaced, removed, changed or left behind."""

import os


def snapshot(folder):
    """Every name under folder (as "records/1.json") with what it is: a file's bytes, a link's
    target, None for a folder."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            if os.path.islink(path):
                found[os.path.relpath(path, folder)] = os.readlink(path)
            elif os.path.isdir(path):
                found[os.path.relpath(path, folder)] = None
            else:
                with open(path, "rb") as content:
                    found[os.path.relpath(path, folder)] = content.read()
    return found
