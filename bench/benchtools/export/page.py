"""report.html: the report as one page a reader can pass on, self-contained and safe to open.

The table, the evidence of each row and the chart are plain HTML and SVG written here, so the
page reads with scripts off: up to DRAWN_ROWS rows, and past them the first DRAWN_ROWS, the rest
in an inert <template> (parsed, never laid out) with a word on where they are. Its one inline
script (page.js beside this file) shows the rows a page at a time, sorts, filters and searches
all of them, and rebases them on a row the reader chooses; the figures it needs come as JSON in a
non-executed <script type="application/json">, each row's median and its interval at
stats.RATIO_COVERAGE, so that the ratio of two rows is stats.ratio()'s, divided in the page.
A Content-Security-Policy allows the page's own style and script (by their sha256) and nothing
else: no fetch, no image, no frame, no form. Every text from a record is escaped here and set
as text by the script; each sits in its own <bdi> (in the SVG chart, where none can go, between
FSI and PDI), with every isolate it opens closed and none closed that it did not open, so that
neither a right-to-left script nor the direction controls in it reorder anything around it. A
chart label is cut at LABEL_COLUMNS, and a long text wraps in its cell: no text widens the page."""

import base64
import collections
import hashlib
import html
import json
import math
import os
import re
import unicodedata

from ..analyse import change, flags, stats
from ..analyse.clock import EMULATED
from . import formats, markdown
from .formats import axis, ghz, millions, percent, ratio, seconds, steps

HERE = os.path.dirname(os.path.abspath(__file__))
# The rows the page draws in its table and its chart; the rest wait in an inert template for
# the script, which shows a page of rows at a time: a browser lays out a table of ten thousand
# rows for many seconds, and a template's rows not at all.
DRAWN_ROWS = 1000
CHAR_WIDTH = 7.3  # px of a character of the chart's 12 px monospace labels (0.6 em, with a margin)
LABEL_COLUMNS = 100  # of a chart label, past which it is cut (its whole text is in its dot's title)
# The isolates of Unicode's bidirectional algorithm: LRI, RLI and FSI open one, PDI closes it.
OPENS, PDI, FSI = "\u2066\u2067\u2068", "\u2069", "\u2068"
ISOLATE_CONTROLS = re.compile("[\u2066-\u2069]")
PLOT_WIDTH = 420
BAR_HEIGHT = 20

STYLE = """
body { font: 14px/1.4 sans-serif; margin: 1em; color: #111; background: #fff; }
table { border-collapse: collapse; margin: 0.5em 0 1em; }
th, td { border: 1px solid #bbb; padding: 2px 6px; vertical-align: top; unicode-bidi: isolate; }
th { background: #eee; }
td.num { text-align: right; white-space: nowrap; }
td.no-clock { text-align: center; color: #444; }  /* one cell across the clock and cycles columns */
td.versus { white-space: normal; min-width: 8em; }  /* the figures, then the verdict, wrapped */
bdi { unicode-bidi: isolate; }
td { max-width: 30em; overflow-wrap: anywhere; }  /* a long text wraps in its cell */
.mark { display: inline-block; border: 1px solid #888; border-radius: 3px; padding: 0 3px; margin: 1px;
        font-size: 12px; background: #ffd; cursor: help; overflow-wrap: normal; }  /* broken between words only */
.mark.emulated { background: #def; } .mark.throttled, .mark.busy, .mark.unknown-build { background: #fdd; }
.mark.work-proven { background: #dfd; }
tbody.row.baseline > tr:first-child { background: #eef6ff; }
.evidence dl { display: grid; grid-template-columns: max-content auto; gap: 0 1em; margin: 0.3em 0; }
.evidence dt { font-weight: bold; } .evidence dd { margin: 0; }
#controls { display: flex; flex-wrap: wrap; gap: 0.4em 1em; margin: 0.5em 0; }
#controls select { max-width: 20em; }
th button { font: inherit; font-weight: bold; border: 0; background: none; cursor: pointer; padding: 0; }
.chart { overflow-x: auto; }
.pager { margin: 0.3em 0; }
.versus.faster { color: #060; } .versus.slower { color: #900; }
#headline { display: flex; flex-wrap: wrap; gap: 0.5em 1em; margin: 0.5em 0 1em; }
#headline .machine { border: 1px solid #bbb; border-radius: 4px; padding: 0.3em 0.8em; max-width: 60em;
                     overflow-wrap: anywhere; }
#headline h2 { margin: 0.2em 0; font-size: 1.2em; } #headline ul { margin: 0.2em 0; padding-left: 1.2em; }
#headline .figure { font-weight: bold; white-space: nowrap; }
.verdict.slower { color: #900; } .verdict.faster { color: #060; }
""".strip()


def balanced(value):
    """value with every isolate it opens closed, and no PDI that closes one it did not open: set
    between isolates of its own (<bdi>, FSI ... PDI), a text then cannot reach past them. (A PDI
    of its own would close the isolate around it, and an override after it turn the rest of the
    line around; one left open would take in what follows.) Embeddings and overrides it leaves
    open end with the isolate around it."""
    if not ISOLATE_CONTROLS.search(value):
        return value
    kept, depth = [], 0
    for character in value:
        if character == PDI:
            if not depth:
                continue
            depth -= 1
        elif character in OPENS:
            depth += 1
        kept.append(character)
    return "".join(kept) + PDI * depth


def text(value):
    """A record's text for HTML: escaped, isolated from its neighbours' direction."""
    return "<bdi>%s</bdi>" % html.escape(balanced(str(value)), quote=True)


def attribute(value):
    return html.escape(str(value), quote=True)


def embedded(data):
    """JSON that can stand inside <script type="application/json">: no "<", ">" or "&" (so no
    "</script>" or "<!--" ends or changes it), no line separators a parser might take for ends."""
    encoded = json.dumps(data, ensure_ascii=True, allow_nan=False, separators=(",", ":"))
    for character, escape in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026")):
        encoded = encoded.replace(character, escape)
    return encoded


def digest(content):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(content.encode("utf-8")).digest()).decode("ascii")


def core_cell(row):
    return "%s, %s" % (text(row["core"]), "cpu%d" % row["cpu"] if row["cpu"] is not None else "not pinned")


def mark_html(term, shown):
    css = {"work proven at n = N": "work-proven", "unknown build": "unknown-build", "wall/CPU": "shared",
           flags.SPOILED: "shared"}.get(
        term, term.split(" ")[0])
    return '<span class="mark %s" title="%s">%s</span>' % (css, attribute(flags.MEANING[term]), text(shown))


# -- the table ------------------------------------------------------------------------------------

WORDS = flags.WORDS
COLUMNS = (  # (heading, key the script sorts by, numeric)
    ("#", "index", True), (WORDS["machine"], "machine", False), (WORDS["core"], "core", False),
    (WORDS["deliverable"], "deliverable", False), ("n", "n", True), (WORDS["rank"], "rank", True),
    (WORDS["median"], "median", True), (WORDS["interval"], "low", True), (WORDS["ns"], "ns", True),
    (WORDS["clock"], "clock", True), (WORDS["cycles"], "cycles", True), (WORDS["top"], "top", True), (WORDS["flags"], "flags", False), ("Time against the baseline", "versus", True))


def clock_evidence(row):
    """The measured clock's readings, before and after, and how the figure is taken from them."""
    clock = row["clock"]
    if clock["mhz"] is None:
        return text(clock["why"])
    return text("%s: before %s, after %s MHz, their mean where both read%s" % (
        formats.measured_clock(row), "-" if clock["before"] is None else clock["before"],
        "-" if clock["after"] is None else clock["after"],
        "; moved %.1f %%" % clock["drift_percent"] if clock["drift_percent"] is not None else ""))


def energy_evidence(figures):
    """A row's energy per run: each run's joules, gross and above idle, the idle power, or why none."""
    if figures["median_joules"] is None:
        return text(figures["why"] or "-")
    return text("%s J per run (median; runs: %s), %s J above idle at %s W idle, %s M tests per J%s" % (
        formats.joules(figures["median_joules"]),
        " ".join(formats.joules(value) for value in figures["joules"]),
        formats.joules(figures["median_joules_above_idle"]), formats.joules(figures["idle_watts"]),
        millions(figures["tests_per_joule"]) if figures["tests_per_joule"] else "-",
        "; above idle: " + figures["why_above_idle"] if figures["why_above_idle"] else ""))


def evidence(row):
    """The facts behind a row, as a definition list."""
    identity = ", ".join("%s %s" % (name, value) for name, value in sorted(row["identity"].items())
                         if name != "model_name" and value is not None)
    before, hottest, after = row["temperatures"]
    temperatures = ", ".join("%s %.1f \u00b0C" % (name, value) for name, value in
                             (("before", before), ("hottest during", hottest), ("after", after)) if value is not None)
    wall = row["wall_times"]
    facts = [
        ("Record", text(row["file"]) + (", recorded at " + text(row["recorded_at"]) if row["recorded_at"] else "")),
        ("Host", text(row["host"] or "-") + (" (label " + text(row["label"]) + ")" if row["label"] else "")),
        ("CPU", text(row["identity"].get("model_name") or "-")),
        ("Core identity", text(identity or "-")),
        ("Core", core_cell(row)),
        ("Top clock", ghz(row["top_mhz"])),
        (WORDS["clock"], clock_evidence(row)),
        (WORDS["energy"], energy_evidence(row["energy_figures"])),
        ("Clocks seen", "%s to %s" % (ghz(row["seen_mhz"][0]), ghz(row["seen_mhz"][1])) if row["seen_mhz"] else "-"),
        ("Temperatures", temperatures or "-"),
        (WORDS["steal"], "%.1f %% of the wall time" % (row["steal"] * 100) if row["steal"] is not None else "-"),
        (WORDS["ratio"], "%.3f%s" % (row["ratio"], " (%s)" % WORDS["shared"] if row["shared"] else "")
         if row["ratio"] is not None else "-"),
        ("Throttled", ("yes: " + text("; ".join(row["throttle_reasons"]) or "no reason recorded"))
         if row["throttled"] else "no" if row["throttled"] is False else "-"),
        ("Busy", text(", ".join(row["busy"])) if row["busy"] else "no"),
        ("Emulated", ("yes, shown by " + text(row["emulated_by"] or "the record")) if row["emulated"] else "no"),
        ("Kernel", text(row["kernel"] or "-")),
        ("Hypervisor", text(row.get("hypervisor") or "-")),
        ("Platform", text(", ".join(filter(None, (row.get(name) for name in (
            "cpuinfo_platform", "cpuinfo_model", "cpuinfo_machine")))) or "-")),
        ("Deliverable", text(row["deliverable"])),
        ("sha256", "<code>%s</code>" % text(row["sha256"])),
        ("Build", text(row["build"]) + ("; work proven at n = %s" % text(row["proven"]) if row["proven"] else "")),
        ("Runs (s)", " ".join(repr(time) for time in row["times"])),
        ("Wall (s)", " ".join(repr(time) for time in wall) if wall is not None else "-"),
    ]
    return "<dl>%s</dl>" % "".join("<dt>%s</dt><dd>%s</dd>" % fact for fact in facts)


def clock_cells(row):
    """The cells of the measured clock and the cycles per test: under an emulator, one across
    both that says once why there are none, as report.md's two cells say it."""
    if row["clock"]["why"] == EMULATED:
        return [("no-clock", text(EMULATED), 2)]
    return [("num", text(formats.measured_clock(row)), 1), ("num", text(formats.cycles(row)), 1)]


def row_html(index, row):
    interval = row["interval"]
    cells = [
        ("num", str(index)), ("", text(row["machine"])), ("", core_cell(row)), ("", text(row["deliverable"])),
        ("num", str(row["n"])), ("num", text(row["rank_shown"])), ("num", seconds(row["median"])),
        ("num", "%s to %s" % (seconds(interval[0]), seconds(interval[1])) if interval else "none"),
        ("num", "%.3f" % row["ns_per_test"] if row["ns_per_test"] is not None else "n/a"),
        *clock_cells(row),
        ("num", ghz(row["top_mhz"])),
        ("", " ".join(mark_html(term, shown) for term, shown in row["marks"])),
        ("versus", "choose a baseline (with scripts on)"),
    ]
    return ('<tbody class="row" data-row="%d"><tr>%s</tr><tr class="evidence"><td colspan="%d"><details>'
            '<summary>Evidence of row %d</summary>%s</details></td></tr></tbody>' % (
                index, "".join("<td%s%s>%s</td>" % (' class="%s"' % cell[0] if cell[0] else "",
                                                     ' colspan="%d"' % cell[2] if cell[2:] and cell[2] > 1 else "",
                                                     cell[1]) for cell in cells),
                len(COLUMNS), index, evidence(row)))


def row_data(row):
    """What the script needs of a row: its sort keys, filter values and the figures a ratio takes."""
    return {
        "index": row["index"], "machine": row["machine"], "core": row["core"], "deliverable": row["deliverable"],
        "n": row["n"], "rank": row["rank"], "median": row["median"],
        "low": row["interval"][0] if row["interval"] else None, "ns": row["ns_per_test"], "top": row["top_mhz"],
        "clock": row["clock"]["mhz"], "cycles": row["cycles_per_test"],
        "flags": [term for term, _ in row["marks"]], "shown": [shown for _, shown in row["marks"]],
        "emulated": row["emulated"], "host": row["host"], "file": row["file"],
        "cpu_model": row["identity"].get("model_name"),
        # the median's interval at the coverage stats.ratio() takes for each of two rows
        "ratio_interval": row["ratio_interval"],
    }


# -- the chart ------------------------------------------------------------------------------------

def scale(values):
    """(position of a value from 0 to 1, the ticks, whether logarithmic) for the values drawn, on
    formats.axis()'s ticks."""
    ticks, logarithmic = axis(values)
    if logarithmic:
        first, last = math.log10(ticks[0]), math.log10(ticks[-1])
        return (lambda value: (math.log10(value) - first) / (last - first)), ticks, True
    return (lambda value: value / ticks[-1]), ticks, False


def tick_text(value):
    return ("%.3g" % value) if value < 1000 else "%d" % value


def isolated(value):
    """A record's text for an SVG text or a title, where no <bdi> can go: set apart from its
    neighbours' direction between FSI and PDI, so that neither a name in a right-to-left script
    nor the direction controls it holds reorder anything around it."""
    return FSI + balanced(str(value)) + PDI


def columns(label):
    """The columns a label takes in a monospace font: two for a wide character (CJK), none for a
    combining mark or a format character (a direction control, a zero-width joiner)."""
    return sum(0 if unicodedata.category(character) in ("Mn", "Me", "Cf")
               else 2 if unicodedata.east_asian_width(character) in "WF" else 1 for character in label)


def cut(label, most=LABEL_COLUMNS):
    """The label in at most most columns, ended by "\u2026" where it is cut, an isolate it cuts
    through closed (so nothing after it is set apart with it)."""
    if columns(label) <= most:
        return label
    kept, width, open_isolates = [], 0, 0
    for character in label:
        wide = columns(character)
        if width + wide > most - 1:
            break
        open_isolates += 1 if character in OPENS else -1 if character == PDI else 0
        kept.append(character)
        width += wide
    return "".join(kept) + PDI * open_isolates + "\u2026"


def chart(rows, held=0):
    """An SVG chart of ns per divisibility test: each row's median as a dot and its 95 % interval
    as a bar (min to max, dashed, where it has none), native and emulated rows in panels of their
    own, all on one axis (scale()), logarithmic where its figures span more than ten times. Labels
    are written whole up to LABEL_COLUMNS columns, and cut past it (a dot's title holds its
    whole label); the chart is as wide as its longest. held: the rows of the page left out of it."""
    several = len({row["n"] for row in rows}) > 1
    panels = []
    for emulated, heading in ((False, "Native"), (True, "Under an emulator (measures the emulator)")):
        chosen = [row for row in rows if row["emulated"] == emulated and row["ns_per_test"] is not None
                  and row["median"] > 0]
        if chosen:
            panels.append((heading, chosen))
    if not panels:
        return ""
    labels = {}
    for heading, chosen in panels:
        for row in chosen:
            marks = [shown for _, shown in row["marks"] if shown != "emulated"]
            labels[id(row)] = "#%d %s%s, %s%s, %s%s" % (
                row["index"], "n = %d, " % row["n"] if several else "", isolated(row["machine"]),
                isolated(row["core"]), ", cpu%d" % row["cpu"] if row["cpu"] is not None else "",
                isolated(row["deliverable"]), " [%s]" % "; ".join(marks) if marks else "")
    label_width = int(max(columns(cut(label)) for label in labels.values()) * CHAR_WIDTH) + 12
    width = label_width + PLOT_WIDTH + 30
    parts, y = [], 8
    # every panel on one axis, so that one x is one figure in each: each row's bar in ns per test
    spans = {id(row): [value * row["ns_per_test"] / row["median"]
                       for value in row["interval"] or (row["min"], row["max"])]
             for _, chosen in panels for row in chosen}
    values = [value for span in spans.values() for value in span if value > 0]
    values += [row["ns_per_test"] for _, chosen in panels for row in chosen]
    position, ticks, logarithmic = scale(values)
    x = lambda value: label_width + PLOT_WIDTH * position(value)  # noqa: E731
    least = min(values)
    for heading, chosen in panels:
        parts.append('<text x="4" y="%d" font-weight="bold">%s: %s%s</text>' % (
            y + 12, html.escape(heading), html.escape(flags.WORDS["ns"]), " (log axis)" if logarithmic else ""))
        y += 22
        top = y
        for row in chosen:
            low, high = spans[id(row)]
            middle = y + BAR_HEIGHT / 2
            low_x, high_x = x(max(low, least)), x(high)  # a log axis has no 0
            parts.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' % (
                label_width - 8, middle + 4, html.escape(cut(labels[id(row)]), quote=True)))
            parts.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" stroke-width="3"%s/>' % (
                low_x, middle, high_x, middle, "#36c" if not row["emulated"] else "#c63",
                ' stroke-dasharray="4 3"' if row["interval"] is None else ""))
            parts.append('<circle cx="%.1f" cy="%.1f" r="4" fill="#000"><title>%s</title></circle>' % (
                x(row["ns_per_test"]), middle, html.escape("%s: median %.4g ns per test" % (
                    labels[id(row)], row["ns_per_test"]), quote=True)))
            y += BAR_HEIGHT
        for tick in ticks:
            parts.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ccc"/>'
                         '<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % (
                             x(tick), top, x(tick), y, x(tick), y + 14, tick_text(tick)))
        y += 30
    # the font as attributes, so that the labels keep the width reckoned here wherever the SVG goes
    return ('<div class="chart"><svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
            'font-family="monospace" font-size="12" role="img" aria-label="ns per divisibility test, per row">%s'
            '</svg></div><p>Dot: the median; bar: its 95 %% '
            'interval (dashed: min to max, where fewer than 6 runs give no interval). Left out: rows too short to '
            'time and n = 2, which takes no divisibility tests%s.</p>' % (
                width, y, width, y, "".join(parts), "; and the %d rows after #%d, past the %d a chart draws" % (
                    held, DRAWN_ROWS, DRAWN_ROWS) if held else ""))


# -- verdicts on change and history, when given ---------------------------------------------------

def number(value, form="%.4g"):
    return "-" if value is None else form % value


def table_html(words, rows):
    """A table headed by words of flags.WORDS, its rows' cells as given (HTML)."""
    return "<table><thead><tr>%s</tr></thead><tbody>%s</tbody></table>" % (
        "".join("<th>%s</th>" % html.escape(WORDS[word]) for word in words),
        "".join("<tr>%s</tr>" % "".join("<td>%s</td>" % cell for cell in cells) for cells in rows))


def verdict_html(verdict):
    css = {change.SLOWER: "slower", change.MAY_BE_SLOWER: "slower", change.FASTER: "faster",
           change.MAY_BE_FASTER: "faster"}.get(verdict, "")
    return '<span class="verdict %s">%s</span>' % (css, text(verdict)) if css else text(verdict)


def interval_of(low, high, form):
    return "none" if low is None or high is None else "%s to %s" % (form(low), form(high))


def changes_html(changes):
    """The changes from the baseline, in report.md's words and units."""
    return "<h2>%s</h2>%s" % (html.escape(WORDS["changes"]), table_html(
        ("machine", "core", "baseline median", "median", "change", "change interval", "verdict", "why"),
        [(text(entry["machine"]), text(entry["core"]), seconds(entry["baseline_median_ns"] / 1e9),
          seconds(entry["median_ns"] / 1e9), ratio(entry["ratio"]), interval_of(entry["low"], entry["high"], ratio),
          verdict_html(entry["verdict"]), text(entry["why"])) for entry in changes]))


def decimals(ticks):
    """The decimals that tell ticks apart, three at least (the tables' seconds)."""
    step = ticks[1] - ticks[0] if len(ticks) > 1 else 1
    return max(3, -math.floor(math.log10(step) + 1e-9))


HISTORY_HEIGHT, HISTORY_STEP, HISTORY_LEFT = 160, 90, 70


def history_chart(points):
    """An SVG of a machine and core type's medians in date order, in seconds as its table gives
    them: each median a dot with its 95 % interval as a bar, joined by a line, on an axis from a
    tick at or below the lowest figure to one at or past the highest (not from 0: the runs of one
    machine lie within a few % of each other), ticks labelled in seconds; each date below its
    point. "" where fewer than two points have a median."""
    dated = [point for point in points if isinstance(point.get("median_ns"), (int, float))]
    if len(dated) < 2:
        return ""
    values = [value / 1e9 for point in dated for value in (point.get("low_ns"), point["median_ns"],
                                                           point.get("high_ns")) if isinstance(value, (int, float))]
    ticks = steps(min(values), max(values), most=4)
    form = "%%.%df" % decimals(ticks)
    width, bottom, top = HISTORY_LEFT + HISTORY_STEP * len(dated), HISTORY_HEIGHT - 34, 12
    y = lambda value: bottom - (bottom - top) * (value - ticks[0]) / (ticks[-1] - ticks[0])  # noqa: E731
    x = lambda index: HISTORY_LEFT + HISTORY_STEP * (index + 0.5)  # noqa: E731
    parts = []
    for tick in ticks:
        parts.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/><text x="%d" y="%.1f" '
                     'text-anchor="end">%s</text>' % (HISTORY_LEFT - 4, y(tick), width, y(tick), HISTORY_LEFT - 8,
                                                     y(tick) + 4, form % tick))
    parts.append('<text x="4" y="%d">s</text>' % (top - 2))
    days = [str(point.get("date", ""))[:10] for point in dated]
    # each date by its day, or by its day and time where two share a day
    shown = days if len(set(days)) == len(days) else [str(point.get("date", ""))[5:16] for point in dated]
    parts.append('<polyline fill="none" stroke="#36c" stroke-width="1.5" points="%s"/>' % " ".join(
        "%.1f,%.1f" % (x(i), y(point["median_ns"] / 1e9)) for i, point in enumerate(dated)))
    for i, point in enumerate(dated):
        low, high = point.get("low_ns"), point.get("high_ns")
        if isinstance(low, (int, float)) and isinstance(high, (int, float)):
            parts.append('<line class="interval" x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#333" '
                         'stroke-width="1.5"/>' % (x(i), y(low / 1e9), x(i), y(high / 1e9)))
            for end in (low, high):
                parts.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#333"/>' % (
                    x(i) - 5, y(end / 1e9), x(i) + 5, y(end / 1e9)))
        parts.append('<circle class="median" cx="%.1f" cy="%.1f" r="4" fill="#000"><title>%s</title></circle>' % (
            x(i), y(point["median_ns"] / 1e9), html.escape(isolated("%s: %s s%s" % (
                point.get("date", ""), seconds(point["median_ns"] / 1e9),
                " (%s to %s)" % (seconds(low / 1e9), seconds(high / 1e9)) if isinstance(low, (int, float))
                and isinstance(high, (int, float)) else "")), quote=True)))
        parts.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % (
            x(i), HISTORY_HEIGHT - 14, html.escape(isolated(shown[i]))))
    return ('<svg class="history" xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
            'font-size="12" role="img" aria-label="median in seconds per date, with its 95 %% interval">%s</svg>'
            '<p>Dot: the median; bar: its 95 %% interval; seconds per run, as in the table.</p>' % (
                width + 10, HISTORY_HEIGHT, "".join(parts)))


def history_html(history):
    """Each machine and core type's records in date order, in report.md's words and units, with
    its trend."""
    parts = ["<h2>%s</h2>" % html.escape(WORDS["history"])]
    for series in history:
        points = series.get("points") or []
        parts.append("<h3>%s, %s</h3>%s%s" % (text(series["machine"]), text(series["core"]), history_chart(points),
                                              table_html(("date", "median", "interval", "against", "change",
                                                          "change interval", "verdict", "why"), [(
            text(point["date"]), seconds(point["median_ns"] / 1e9),
            interval_of(point.get("low_ns"), point.get("high_ns"), lambda value: seconds(value / 1e9)),
            text(point.get("against") or "-"), ratio(point.get("ratio")),
            interval_of(point.get("low"), point.get("high"), ratio), verdict_html(point["verdict"]),
            text(point.get("why") or "")) for point in points])))
    return "".join(parts)


# -- throughput, when some record has it ------------------------------------------------------------

def timeline_chart(timeline, spans):
    """An SVG of one record's throughput timeline: each core type's lowest clock and the hottest
    temperature, the all-core rounds shaded; "" where it read neither."""
    seconds = timeline.get("seconds") or []
    kinds = [kind for kind in timeline.get("core_types") or [] if any(v is not None for v in kind["lowest_khz"])]
    temperatures = timeline.get("max_temp_c") or []
    if not seconds or not (kinds or any(v is not None for v in temperatures)):
        return ""
    width, height, left, right = 640, 160, 50, 50
    end = max(seconds[-1], 1e-9)
    x = lambda second: left + (width - left - right) * second / end  # noqa: E731

    def line(values, top, colour, dash=""):
        points = ["%.1f,%.1f" % (x(second), height - 20 - (height - 35) * value / top)
                  for second, value in zip(seconds, values) if value is not None]
        return '<polyline fill="none" stroke="%s" stroke-width="1.5"%s points="%s"/>' % (
            colour, ' stroke-dasharray="4 3"' if dash else "", " ".join(points))
    parts = ['<rect x="%.1f" y="10" width="%.1f" height="%d" fill="#ddd"/>' % (x(start), x(stop) - x(start), height - 30)
             for start, stop in spans]
    clocks = [value / 1000 for kind in kinds for value in kind["lowest_khz"] if value is not None]
    if clocks:
        top = max(clocks) * 1.1 or 1  # a cpufreq that reads 0 kHz throughout draws a line at 0
        parts += [line([None if v is None else v / 1000 for v in kind["lowest_khz"]], top,
                       ("#4477aa", "#228833", "#aa3377", "#ccbb44")[i % 4]) for i, kind in enumerate(kinds)]
        parts.append('<text x="2" y="12">%s MHz</text>' % tick_text(top))
    read = [value for value in temperatures if value is not None]
    if read:
        top = max(max(read), 1) * 1.1
        parts.append(line(temperatures, top, "#cc3311", dash=True))
        parts.append('<text x="%d" y="12">%s \u00b0C</text>' % (width - right + 4, tick_text(top)))
    parts.append('<text x="%d" y="%d">0 to %s s; shaded: rounds on every CPU; solid: lowest clock of %s; dashed: '
                 'hottest temperature</text>' % (left, height - 4, tick_text(end),
                                                  html.escape(isolated(", ".join("cpus " + kind["cpus"]
                                                                                 for kind in kinds) or "-"))))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" role="img" '
            'aria-label="clock and temperature over the throughput rounds">%s</svg>' % (width, height, "".join(parts)))


def throughput_term(flag):
    """The term of flags.MEANINGS a throughput row's flag is ("throttled in 2 of 5 rounds")."""
    return next(term for term in ("throttled", "steal", "too short to time", flags.SPOILED) if flag.startswith(term))


def throughput_html(entries, timelines):
    """The throughput rows, in report.md's words and units, a round's joules where a record was
    made with -E, and each record's timeline: (heading, timeline, spans of the all-core rounds)."""
    lines = ["<h2>Throughput: every CPU at once</h2>", table_html(
        ("machine", "deliverable", "cpus", "copies", "rounds", "rate", "rate interval", "single-core sum", "scaling",
         "cpu scaling", "smt", "steal", "ratio", "flags"),
        [(text(entry["machine"]), text(entry["deliverable"]) + ", n = %d" % entry["n"],
          text("%s (%s)" % (entry["core"], entry["cpus"])), "%d" % entry["copies"], "%d" % entry["rounds"],
          millions(entry["median"]), interval_of(*(entry["interval"] or (None, None)), millions),
          millions(entry["single_core_sum"]) if entry["single_core_sum"] else "-",
          percent(entry["scaling_percent"]), percent(entry["cpu_scaling_percent"]),
          percent(entry["smt_gain_percent"]),
          number(entry["steal_percent"], "%.1f%%"), flags.wall_cpu(entry["ratio"], entry["shared"]),
          " ".join(mark_html(throughput_term(flag), flag) for flag in entry["flags"])) for entry in entries]),
        "<p>%s</p>" % html.escape(flags.THROUGHPUT_LEGEND)]
    spent = markdown.energy_asked(entries)
    if spent:  # a round's joules, as report.md's energy table gives them
        lines.append("<h3>%s</h3>%s<p>%s</p>" % (html.escape(WORDS["energy"]), table_html(
            ("machine", "deliverable", "core") + markdown.ENERGY_COLUMNS,
            [(text(entry["machine"]), text(entry["deliverable"]) + ", n = %d" % entry["n"],
              text(markdown.round_core(entry)), *markdown.energy_cells(entry["energy_figures"], text))
             for entry in spent]), html.escape(markdown.ENERGY_LEGEND)))
    for heading, timeline, spans in timelines:
        drawn = timeline_chart(timeline, spans) if timeline else ""
        if drawn:
            lines.append("<h3>%s</h3>%s" % (text(heading), drawn))
    return "".join(lines)


# -- the headline ----------------------------------------------------------------------------------

def headline_html(machines, several_n):
    """What a reader needs first of each machine: each core type's median with its interval and
    ns per test, its all-core rate and scaling, and each verdict against the baseline."""
    parts = []
    for machine in machines:
        items = []
        alike = collections.Counter((row["core"], row["n"]) for row in machine.rows)
        for row in machine.rows:
            figure = "%s s (%s)" % (seconds(row["median"]), interval_of(*row["interval"], seconds)
                                    if row["interval"] else "too few runs for an interval")
            items.append("<li>%s%s%s: <span class=\"figure\">%s</span>%s %s</li>" % (
                core_cell(row), ", n = %d" % row["n"] if several_n else "",
                ", recorded at " + text(row["recorded_at"] or "-") if alike[row["core"], row["n"]] > 1 else "", figure,
                (", %.3f %s" % (row["ns_per_test"], html.escape(WORDS["ns"])) if row["ns_per_test"] is not None
                 else "") + (", %s cycles per test at %s" % (text(formats.cycles(row)), text(formats.measured_clock(row)))
                             if row["cycles_per_test"] is not None else ""),
                " ".join(mark_html(term, shown) for term, shown in row["marks"])))
        for entry in machine.throughput:
            items.append("<li>%s%s: <span class=\"figure\">%s M tests/s (%s)</span>%s%s</li>" % (
                text("%s (%s)" % (entry["core"], entry["cpus"])), ", n = %d" % entry["n"] if several_n else "",
                millions(entry["median"]), interval_of(*entry["interval"], millions) if entry["interval"]
                else "too few rounds for an interval",
                "".join(", %s %s" % (html.escape(WORDS[word][0].lower() + WORDS[word][1:]), percent(entry[key]))
                        for word, key in (("scaling", "scaling_percent"), ("cpu scaling", "cpu_scaling_percent"))
                        if entry[key] is not None),
                ", %s %s" % (html.escape(WORDS["ratio"]), flags.wall_cpu(entry["ratio"], entry["shared"]))
                if entry["shared"] else ""))
        for entry in machine.changes:
            items.append("<li>%s against the baseline: <span class=\"figure\">%s (%s)</span>: %s</li>" % (
                text(entry["core"]), ratio(entry["ratio"]), interval_of(entry["low"], entry["high"], ratio),
                verdict_html(entry["verdict"])))
        parts.append('<div class="machine"><h2>%s</h2><ul>%s</ul></div>' % (text(machine.name), "".join(items)))
    return '<section id="headline">%s</section>' % "".join(parts)


# -- the page -------------------------------------------------------------------------------------

def script():
    with open(os.path.join(HERE, "page.js"), encoding="utf-8") as source:
        return source.read()


def render(analysed, title="Benchmark report"):
    """The page of an analyse.results.Analysed: its rows in table order, each numbered by its
    "index"; its changes and history, each shown as a table when not empty (changes, dicts of
    machine, core, baseline_median_ns, median_ns, ratio (new over baseline time) with its 95 %
    interval low to high, verdict and why; history, dicts of machine, core and points, each of
    date, median_ns, low_ns, high_ns, verdict and ratio, low and high against the point of date
    against, None for the first); its throughput rows with the timelines of their rounds."""
    ordered = analysed.rows
    changes, history = analysed.changes, analysed.history
    code = script()
    drawn, held = ordered[:DRAWN_ROWS], ordered[DRAWN_ROWS:]
    policy = ("default-src 'none'; style-src %s; script-src %s; img-src 'none'; base-uri 'none'; form-action 'none'"
              % (digest(STYLE), digest(code)))
    heading = "".join("<th>%s</th>" % html.escape(name) for name, _, _ in COLUMNS)
    legend = "".join("<dt>%s</dt><dd>%s</dd>" % (html.escape(term), html.escape(meaning))
                     for term, meaning in flags.MEANINGS)
    data = {"rows": [row_data(row) for row in ordered],
            "columns": [[name, key, numeric] for name, key, numeric in COLUMNS]}
    return "".join([
        '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
        '<meta http-equiv="Content-Security-Policy" content="%s">' % attribute(policy),
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        '<title>%s</title><style>%s</style></head><body>' % (html.escape(title), STYLE),
        "<h1>%s</h1>" % html.escape(title),
        headline_html(analysed.machines, len({row["n"] for row in ordered}) > 1),
        "<h2>Every row</h2>",
        "<p>%d rows. Times are processor seconds per run; ranks are within each n, native and emulated rows "
        "apart. Open a row's evidence below it.</p>" % len(ordered),
        '<p id="held">Without scripts this page shows rows #1 to #%d of its %d, in the table and the chart; '
        'report.md and report.csv hold every row. With scripts on, the table shows every row, a page of rows '
        'at a time.</p>' % (DRAWN_ROWS, len(ordered)) if held else "",
        '<div id="controls" hidden></div>',
        '<table id="rows"><thead><tr>%s</tr></thead>%s</table>' % (
            heading, "".join(row_html(row["index"], row) for row in drawn)),
        '<template id="more-rows">%s</template>' % "".join(row_html(row["index"], row) for row in held)
        if held else "",
        "<h2>Chart</h2>", chart(drawn, len(held)),
        "<h2>%s</h2><dl id=\"legend\">%s</dl><p>%s</p>" % (html.escape(WORDS["flags"]), legend,
                                                              html.escape(stats.LEGEND)),
        changes_html(changes) if changes else "", history_html(history) if history else "",
        "<p>%s</p>" % html.escape(change.LEGEND) if changes or history else "",
        throughput_html(analysed.throughput, analysed.timelines) if analysed.throughput else "",
        '<script type="application/json" id="data">%s</script>' % embedded(data),
        "<script>%s</script></body></html>\n" % code,
    ])
