"""Writing results: Markdown cells, CSV a spreadsheet cannot take for formulas, JSON, and
publishing a folder's files together, atomically."""

import contextlib
import csv
import json
import os
import re
import shutil
import tempfile

import cli  # bench/ is on the path of every tool that imports benchlib


def line(value):
    """The text on one line, for a terminal: no control characters (a record's text could move
    the cursor or end the line)."""
    return re.sub(r"[\x00-\x1f\x7f]+", " ", value)


def cell(value):
    """A Markdown table cell that shows the text as it is: no markup, no HTML, one line."""
    value = line(value)
    value = value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return re.sub(r"([\\`*_{}\[\]()#+!|~])", r"\\\1", value)


def code(value):
    """A Markdown table cell showing the text as code, as it is."""
    return "<code>%s</code>" % cell(value)


def ghz(mhz):
    """A clock in MHz as the tables show it: "2.35 GHz", or "-" when not recorded."""
    return "-" if mhz is None else "%.2f GHz" % (mhz / 1000)


def seconds(value):
    return "%.3f" % value


def csv_text(value):
    """A CSV cell a spreadsheet shows as text, never as a formula."""
    return "'" + value if value[:1] in ("=", "+", "-", "@", "\t", "\r") else value


def write_csv(output, header, rows):
    """A CSV table: every text cell guarded (csv_text), numbers as they are."""
    writer = csv.writer(output)
    writer.writerow(header)
    for row in rows:
        writer.writerow([csv_text(value) if isinstance(value, str) else value for value in row])


def write_json(document, output):
    json.dump(document, output, indent=2)
    output.write("\n")


def publish(out, writers, chart=None, hidden=".publishing-", charts=()):
    """Writes every file into a hidden folder in out, then moves them into out together: a run
    that fails or is interrupted leaves the previous files as they were and nothing half
    written. writers: (file name, function writing to an open text file); a name in a folder
    ("records/1.json") replaces that folder whole, an earlier run's files in it going. chart:
    None, or (file name, function drawing into a folder, true when it drew); an earlier run's
    chart that this run does not draw goes, so that it never stands beside other figures. Files
    and folders get the mode the umask gives. charts: more of these, or any file written only
    where there is something to say. Returns the names written, in order."""
    charts = ([chart] if chart is not None else []) + list(charts)
    staging = tempfile.mkdtemp(dir=out, prefix=hidden)
    try:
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
        for top in tops:
            for folder, _, files in os.walk(os.path.join(staging, top)):
                os.chmod(folder, 0o777 & ~umask)
                for name in files:
                    os.chmod(os.path.join(folder, name), 0o666 & ~umask)
            if not os.path.isdir(os.path.join(staging, top)):
                os.chmod(os.path.join(staging, top), 0o666 & ~umask)
        with cli.uninterrupted():
            for top in tops:
                target = os.path.join(out, top)
                if os.path.isdir(os.path.join(staging, top)) and os.path.isdir(target):
                    os.rename(target, os.path.join(staging, ".earlier-" + top))  # goes with the staging folder
                os.replace(os.path.join(staging, top), target)
            for name, _ in charts:
                if name not in names:
                    with contextlib.suppress(FileNotFoundError):
                        os.unlink(os.path.join(out, name))
        return names
    finally:
        with cli.uninterrupted():
            shutil.rmtree(staging, ignore_errors=True)
