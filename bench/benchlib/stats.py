"""The statistics every tool reports runs with: the median, a distribution-free interval of it,
ranks that do not rank noise, the ratio of two rows with its interval, and the spread."""

import fractions
import statistics

COVERAGE = fractions.Fraction(19, 20)  # of an interval of the median
# The ratio of two medians takes each median's interval at this coverage: both hold together
# with a probability of at least 1 - 2 * 1/40 = 95 % (Bonferroni).
RATIO_COVERAGE = fractions.Fraction(39, 40)
SHORTEST = 6  # the fewest runs with a 95 % interval of the median
# What a table ranked by ranked() says of its interval and rank columns.
LEGEND = ("Interval: a distribution-free 95 % interval of the median from the runs' order statistics. Rank: 1 + "
          "the rows whose interval lies wholly below this row's; \"=\" where another row has the same rank.")


def median(times):
    return statistics.median(times)


def spread(times):
    """(max - min) / median of the runs, in %, to a millionth (so that the figure shown is the one
    compared, without floating-point noise); 0 where the median is 0."""
    middle = median(times)
    return round((max(times) - min(times)) / middle * 100, 6) if middle > 0 else 0.0


def interval(times, coverage=COVERAGE):
    """(low, high): the distribution-free interval [x(j), x(k+1-j)] of the median with the largest
    j whose coverage, 1 - 2 P(B <= j - 1) for B ~ Binomial(k, 1/2), is at least coverage; None
    when even j = 1 falls short (k < 6 at 95 %). Exact in integers: with S the sum of C(k, i) for
    i < j and coverage = p/q, coverage is reached <=> 2 q S <= (q - p) 2^k (at 95 %: 40 S <= 2^k)."""
    k = len(times)
    coverage = fractions.Fraction(coverage)
    p, q = coverage.numerator, coverage.denominator
    whole, below, term, j = (q - p) << k, 0, 1, 0  # term = C(k, j)
    while j < k // 2 and 2 * q * (below + term) <= whole:
        below += term
        term = term * (k - j) // (j + 1)
        j += 1
    if j == 0:
        return None
    ordered = sorted(times)
    return ordered[j - 1], ordered[k - j]


def ratio(times, base):
    """(median(times) / median(base), (low, high)): the ratio of two rows' medians and a 95 %
    interval of it, from each median's 97.5 % interval (the interval is None where either row
    has too few runs for one, below 7). Neither median may be 0."""
    ours, theirs = interval(times, RATIO_COVERAGE), interval(base, RATIO_COVERAGE)
    shown = median(times) / median(base)
    if ours is None or theirs is None or theirs[0] <= 0:
        return shown, None
    return shown, (ours[0] / theirs[1], ours[1] / theirs[0])


def apart(faster, slower):
    """Whether faster's interval lies wholly below slower's (rows hold "interval")."""
    return (faster["interval"] is not None and slower["interval"] is not None
            and faster["interval"][1] < slower["interval"][0])


def ranked(rows, rankable=lambda row: row["median"] > 0):
    """The rows fastest first, each given its "position" and "rank_shown". A row's rank is 1 + the
    ranked rows whose interval lies wholly below its own, shown "=N" where another row has the
    same rank; a row with no interval cannot be told apart from any row. Rows that are not
    rankable (by default a median of 0: too short to time) come last by median, ranked "-".
    Rows are dicts holding "median" and "interval"."""
    timed = sorted((row for row in rows if rankable(row)), key=lambda row: row["median"])
    others = sorted((row for row in rows if not rankable(row)), key=lambda row: row["median"])
    for row in timed:
        row["rank"] = 1 + sum(1 for other in timed if apart(other, row))
    ranks = [row["rank"] for row in timed]
    for position, row in enumerate(timed + others, 1):
        row["position"] = position
        if position > len(timed):
            row["rank"], row["rank_shown"] = None, "-"
        else:
            row["rank_shown"] = ("=%d" if ranks.count(row["rank"]) > 1 else "%d") % row["rank"]
    return timed + others


def groups(rows):
    """(n, emulated, its rows ranked) for each n in order, native rows then emulated ones: an
    emulator's time is what it measures, so it is never ranked against a native one."""
    for n in sorted({row["n"] for row in rows}):
        for emulated in (False, True):
            chosen = [row for row in rows if row["n"] == n and row["emulated"] == emulated]
            if chosen:
                yield n, emulated, ranked(chosen)


def untold(rows):
    """What a ranked table cannot say in a cell, as Markdown list lines: which of its ranked rows
    (those with a rank) cannot be told apart."""
    timed = [row for row in rows if row.get("rank") is not None]
    lines = []
    alone = [row for row in timed if row["interval"] is None]
    if alone:
        lines.append("- k = %s too small for a 95 %% interval (%d runs at least): row%s %s cannot be told apart "
                     "from any other." % (", ".join(map(str, sorted({len(row["times"]) for row in alone}))),
                                          SHORTEST, "s" if len(alone) > 1 else "",
                                          ", ".join(str(row["position"]) for row in alone)))
    for row in timed:
        if row["interval"] is None:
            continue
        alike = [other["position"] for other in timed if other is not row and other["interval"] is not None
                 and not apart(other, row) and not apart(row, other)]
        if alike and min(alike) > row["position"]:
            lines.append("- Row %d cannot be told apart from row%s %s: their 95 %% intervals overlap." % (
                row["position"], "s" if len(alike) > 1 else "", ", ".join(map(str, alike))))
    return lines
