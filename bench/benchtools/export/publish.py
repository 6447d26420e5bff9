"""Publishing a folder's files together, atomically, replacing or removing only what the tools
wrote there, as the folder's list of it names it."""

import contextlib
import errno
import fcntl
import hashlib
import json
import os
import shutil
import stat
import tempfile

from .. import cli, rules
from .formats import write_json

# Beside what the tools publish in a folder, the list of it: each file with the SHA-256 of its
# content as written, and each folder made. A file or folder there is the tools' own while the list
# names it and its files are still as written; only what is their own is replaced or removed.
LIST = ".published.json"
LIST_SCHEMA = "benchmark-published/1"
MAX_LIST_BYTES = 1 << 24


class NotOurs(OSError):
    """Where a tool would publish, a file or folder that benchmark's tools did not write, or that
    changed since they did: it is left as it is and nothing is published. The message names it."""


def _not_ours(paths):
    one = len(paths) == 1
    named = ", ".join(rules.shown(path) for path in paths[:5]) + (" and %d more" % (len(paths) - 5) if paths[5:] else "")
    return NotOurs("%s: not written by benchmark's tools (or changed since they wrote %s); left as %s and nothing "
                   "written: move %s away or choose another folder" % (
                       named, "it" if one else "them", "it is" if one else "they are", "it" if one else "them"))


def file_sha256(path):
    """The SHA-256 of the file at path, in hex."""
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _read_list(out):
    """(files: {name: digests}, folders: names) from the list in out, names relative to out;
    nothing where there is none. NotOurs where something else has the list's name."""
    path = os.path.join(out, LIST)
    try:
        content = cli.read_regular(path, MAX_LIST_BYTES, follow=False)
    except FileNotFoundError:
        return {}, set()
    except OSError as error:
        if error.errno != errno.ELOOP:
            raise
        raise _not_ours([path]) from None  # a link
    except cli.Refused:
        raise _not_ours([path]) from None
    try:
        document = json.loads(content.decode("utf-8"))
        files, folders = document["files"], document["folders"]
        kept = document["schema"] == LIST_SCHEMA and isinstance(files, dict) and isinstance(folders, list) and all(
            isinstance(digests, list) and all(isinstance(digest, str) for digest in digests)
            for digests in files.values()) and all(isinstance(folder, str) for folder in folders)
    except (UnicodeDecodeError, ValueError, RecursionError, KeyError, TypeError):
        kept = False
    if not kept:
        raise _not_ours([path])
    return {name: set(digests) for name, digests in files.items()}, set(folders)


def _write_list(out, staging, files, folders):
    """Replaces the list in out whole, written first in the staging folder."""
    path = os.path.join(staging, LIST)
    with open(path, "w", encoding="utf-8") as output:
        write_json({"schema": LIST_SCHEMA, "files": {name: sorted(digests) for name, digests in sorted(files.items())},
                    "folders": sorted(folders)}, output)
    os.replace(path, os.path.join(out, LIST))


def _strangers(out, name, listed):
    """What at out/name is not the tools' own (listed: out's list), as names in out: [] where
    all is their own or nothing is there, [name] where it is not theirs, and in a folder of
    theirs each file or folder in it that is not."""
    files, folders = listed
    path = os.path.join(out, name)
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return []
    if stat.S_ISREG(mode):
        return [] if name in files and file_sha256(path) in files[name] else [name]
    if stat.S_ISDIR(mode) and name in folders:
        return [stranger for entry in sorted(os.listdir(path))
                for stranger in _strangers(out, name + "/" + entry, listed)]
    return [name]  # a link, a device, a FIFO, a folder the tools did not make


def _foreign(out, names, listed):
    return [os.path.join(out, stranger) for name in names for stranger in _strangers(out, name, listed)]


def check(out, names):
    """Refuses (NotOurs) an out where one of names is there and is not the tools' own, before a
    tool's long work, as publish would refuse it at the end."""
    if os.path.isdir(out):
        foreign = _foreign(out, names, _read_list(out))
        if foreign:
            raise _not_ours(foreign)


def own(out, name):
    """True where out/name is the tools' own, False where nothing is there; NotOurs where
    something else is."""
    foreign = _foreign(out, [name], _read_list(out))
    if foreign:
        raise _not_ours(foreign)
    return os.path.lexists(os.path.join(out, name))


@contextlib.contextmanager
def _locked(out):
    """out for this process alone while its list is read and files move in, so that two tools
    publishing into one folder at once (two hosts' kits) take turns."""
    descriptor = os.open(out, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX)
        except OSError as error:
            if error.errno not in (errno.ENOLCK, errno.EBADF, errno.EOPNOTSUPP, errno.EINVAL):
                raise  # a file system without locks (some network ones) publishes unlocked
        yield
    finally:
        os.close(descriptor)


def _under(name, tops):
    return any(name == top or name.startswith(top + "/") for top in tops)


def publish(out, writers, chart=None, hidden=".publishing-", charts=(), named=False):
    """Writes every file into a hidden folder in out, then moves them into out together: a run
    that fails or is interrupted leaves the previous files as they were and nothing half
    written. writers: (file name, function writing to an open text file); a name in a folder
    ("records/1.json") replaces that folder whole, an earlier run's files in it going. chart:
    None, or (file name, function drawing into a folder, true when it drew); an earlier run's
    chart that this run does not draw goes, so that it never stands beside other figures. Files
    and folders get the mode the umask gives (a program's, executable). charts: more of these, or any file written only
    where there is something to say. Returns the names written, in order.

    Only the tools' own files and folders are replaced or removed: those that out's list (LIST)
    names, as they were written. Where a name is taken by anything else (a user's file or
    folder, a link, a file changed since), nothing is moved and NotOurs names it. The list is
    brought up to date with every publish, and names both the earlier and the new files while
    they move, so that even a run killed half way leaves only files it knows. named: the file
    was named by the tool's user (tools/presets --output), who asked for it to be replaced: a
    regular file there is, anything else refused (OSError), and no list is kept."""
    charts = ([chart] if chart is not None else []) + list(charts)
    staging = None
    try:
        # Ctrl-C and SIGTERM are held back until the folder is made and named here, so that one
        # that comes just as it is made still finds it to remove.
        with cli.uninterrupted():
            staging = tempfile.mkdtemp(dir=out, prefix=hidden)
        names = []
        for name, writer in writers:
            os.makedirs(os.path.join(staging, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(staging, name), "w", newline="", encoding="utf-8") as output:
                writer(output)
            names.append(name)
        names += [name for name, draw in charts if draw(staging)]
        umask = os.umask(0)  # mkdtemp's folder is private, and so would be what is moved out of it
        os.umask(umask)
        tops = list(dict.fromkeys(name.split("/")[0] for name in names))
        written, made = {}, set()  # each file with its digest, and each folder, by its name in out

        def settle(path):
            executable = os.stat(path).st_mode & 0o100  # a program stays one (bench/compare's builds)
            os.chmod(path, (0o777 if executable else 0o666) & ~umask)
            written[os.path.relpath(path, staging)] = file_sha256(path)
        for top in tops:
            if not os.path.isdir(os.path.join(staging, top)):
                settle(os.path.join(staging, top))
            for folder, _, files in os.walk(os.path.join(staging, top)):
                os.chmod(folder, 0o777 & ~umask)
                made.add(os.path.relpath(folder, staging))
                for name in files:
                    settle(os.path.join(folder, name))
        gone = [name for name, _ in charts if name not in names]
        with _locked(out):
            if named:
                for top in tops:
                    target = os.path.join(out, top)
                    if os.path.lexists(target) and (os.path.islink(target) or not os.path.isfile(target)):
                        raise OSError("%s is not a regular file" % rules.shown(target))
            else:
                files, folders = _read_list(out)
                foreign = _foreign(out, tops + gone, (files, folders))
                if foreign:
                    raise _not_ours(foreign)
            with cli.uninterrupted():
                if not named:  # while files move, the list knows both the earlier ones and the new
                    _write_list(out, staging, {**files, **{name: files.get(name, set()) | {digest}
                                                           for name, digest in written.items()}}, folders | made)
                for top in tops + gone:
                    target = os.path.join(out, top)
                    if os.path.lexists(target) and (top in gone or os.path.isdir(target)
                                                    or os.path.isdir(os.path.join(staging, top))):
                        os.rename(target, os.path.join(staging, ".earlier-" + top))  # goes with the staging folder
                    if top not in gone:
                        os.replace(os.path.join(staging, top), target)
                if not named:  # what went is no longer listed, nor what is gone from out meanwhile
                    files = {name: digests for name, digests in files.items()
                             if not _under(name, tops + gone) and os.path.lexists(os.path.join(out, name))}
                    folders = {folder for folder in folders
                               if not _under(folder, tops + gone) and os.path.isdir(os.path.join(out, folder))}
                    _write_list(out, staging, {**files, **{name: {digest} for name, digest in written.items()}},
                                folders | made)
        return names
    finally:
        if staging is not None:
            with cli.uninterrupted():
                shutil.rmtree(staging, ignore_errors=True)
