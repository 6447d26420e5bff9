"""The statistics every tool reports runs with: the median, a distribution-free interval of it,
ranks that do not rank noise, the ratio of two rows with its interval, the spread, the change
from one set of runs to another with its interval, and the one noise rule that both the ranks
and the verdicts on a change read (beyond_floor())."""

import bisect
import collections
import fractions
import math
import statistics

from ..limits import NOISE_FLOOR_PERCENT

COVERAGE = fractions.Fraction(19, 20)  # of an interval of the median
# The ratio of two medians takes each median's interval at this coverage: both hold together
# with a probability of at least 1 - 2 * 1/40 = 95 % (Bonferroni).
RATIO_COVERAGE = fractions.Fraction(39, 40)
SHORTEST = 6  # the fewest runs with a 95 % interval of the median
# The noise floor: a time within this factor of another, either way, is not told from it
# (bench/limits' noise_floor_percent), in a rank as in a verdict on a change.
FLOOR = 1 + NOISE_FLOOR_PERCENT / 100
# What a table ranked by ranked() says of its interval and rank columns.
LEGEND = ("Interval: a distribution-free 95 %% interval of the median from the runs' order statistics. Rank: 1 + "
          "the rows told apart from this row and faster: those whose interval's upper end, raised by the %d %% "
          "noise floor, lies below this row's interval (a smaller difference is a tie, as a change from a "
          "baseline within the floor is *no change*); \"=\" where another row has the same rank."
          % NOISE_FLOOR_PERCENT)


def beyond_floor(slower, faster):
    """The noise rule: whether a time slower lies beyond the noise floor above a time faster,
    slower > FLOOR x faster. A rank counts a row as faster only where its interval's upper end
    and this row's lower end are so far apart (apart()); a change whose interval lies wholly
    above 1 by it is "slower", wholly below 1 by it "faster", and one within it "no change"
    (analyse.change.verdict())."""
    return slower > FLOOR * faster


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
    """Whether faster's interval lies below slower's by more than the noise floor (beyond_floor();
    rows hold "interval")."""
    return (faster["interval"] is not None and slower["interval"] is not None
            and beyond_floor(slower["interval"][0], faster["interval"][1]))


def ranked(rows, rankable=lambda row: row["median"] > 0):
    """The rows fastest first, each a copy given its "rank", "position" and "rank_shown" (the rows
    given are left as they are). A row's rank is 1 + the ranked rows told apart from it, whose
    interval lies below its own by more than the noise floor (apart()), shown "=N" where another
    row has the same rank; a row with no interval cannot
    be told apart from any row. Rows that are not rankable (by default a median of 0: too short
    to time) come last by median, ranked "-". Rows are dicts holding "median" and "interval". In
    O(rows log rows): a row's rank counts the intervals' upper ends that, raised by the floor,
    lie below its lower end, found by bisection."""
    timed = sorted((row for row in rows if rankable(row)), key=lambda row: row["median"])
    others = sorted((row for row in rows if not rankable(row)), key=lambda row: row["median"])
    highs = sorted(FLOOR * row["interval"][1] for row in timed if row["interval"] is not None)
    ranks = [1 + (bisect.bisect_left(highs, row["interval"][0]) if row["interval"] is not None else 0)
             for row in timed]
    counted = collections.Counter(ranks)
    return [dict(row, position=position, rank=rank,
                 rank_shown="-" if rank is None else ("=%d" if counted[rank] > 1 else "%d") % rank)
            for position, (row, rank) in enumerate(zip(timed + others, ranks + [None] * len(others)), 1)]


UNTOLD = "their 95 %% intervals overlap or lie within the %d %% noise floor of each other" % NOISE_FLOOR_PERCENT


def untold(rows):
    """What a ranked table cannot say in a cell, as Markdown list lines: which of its ranked rows
    (those with a rank) cannot be told apart (apart(): their intervals overlap, or lie within the
    noise floor of each other). rows in ranked()'s order, each interval holding its median (as
    interval() gives it): then a row is not told from an earlier one exactly where that one's
    interval, raised by the floor, reaches its lower end, and from a later one where that one's
    starts at or below its upper end raised by the floor. A row is named with those it is not
    told from where none of them comes before it, found in
    O(rows log rows) and the rows named: walking back from the last row, each row's later rows
    are at hand sorted by their intervals' lower ends."""
    timed = [row for row in rows if row.get("rank") is not None]
    lines = []
    alone = [row for row in timed if row["interval"] is None]
    if alone:
        lines.append("- k = %s too small for a 95 %% interval (%d runs at least): row%s %s cannot be told apart "
                     "from any other." % (", ".join(map(str, sorted({len(row["times"]) for row in alone}))),
                                          SHORTEST, "s" if len(alone) > 1 else "",
                                          ", ".join(str(row["position"]) for row in alone)))
    spanned = sorted((row for row in timed if row["interval"] is not None), key=lambda row: row["position"])
    first = set()  # the rows that every earlier row is told apart from
    reach = -math.inf  # the highest upper end of the rows before, raised by the floor
    for row in spanned:
        if reach < row["interval"][0]:
            first.add(row["position"])
        reach = max(reach, FLOOR * row["interval"][1])
    named, later = [], []  # later: (lower end, position) of the rows after, sorted
    for row in reversed(spanned):
        if row["position"] in first:
            alike = sorted(position for _, position in later[:bisect.bisect_right(later, (FLOOR * row["interval"][1],
                                                                                           math.inf))])
            if alike:
                named.append("- Row %d cannot be told apart from row%s %s: %s." % (
                    row["position"], "s" if len(alike) > 1 else "", ", ".join(map(str, alike)), UNTOLD))
        bisect.insort(later, (row["interval"][0], row["position"]))
    return lines + named[::-1]


# -- the change between two sets of runs ----------------------------------------------------------
#
# The ratio of one set of run times to another, distribution-free: the Hodges-Lehmann estimate
# (the median of the m * n ratios x_i / y_j, which is the exp of the estimate of the shift of the
# log times) and Moses' interval from the Mann-Whitney U (the ratios of order C + 1 and
# m * n - C, with C the largest U whose lower tail is within half of 1 - coverage). Ties, as a
# clock's resolution makes, leave the interval a little wider than its coverage needs.

EXACT_PAIRS = 2500  # up to this m * n, U's distribution is counted exactly; beyond, its normal approximation


def u_lower_tail(m, n, top):
    """[the number of the C(m + n, m) orders of two samples of m and n whose Mann-Whitney U is u,
    for u from 0 to top]: the coefficients of the Gaussian binomial coefficient [m + n, m] in q,
    the product over i = 1..m of (1 - q^(n + i)) / (1 - q^i), as a series cut at q^top."""
    counts = [1] + [0] * top
    for i in range(1, m + 1):
        for degree in range(top, n + i - 1, -1):  # times (1 - q^(n + i))
            counts[degree] -= counts[degree - n - i]
        for degree in range(i, top + 1):  # over (1 - q^i)
            counts[degree] += counts[degree - i]
    return counts


def u_critical(m, n, coverage=COVERAGE):
    """The largest C with P(U <= C) <= (1 - coverage) / 2 for the Mann-Whitney U of samples of m
    and n (the two-sided critical value of the tables: U <= C rejects), or None when even U = 0
    is more likely (at 95 %: m = n = 3). Exact in integers up to EXACT_PAIRS pairs: with S the
    orders with U <= C and coverage = p/q, 2 q S <= (q - p) C(m + n, m); beyond, by the normal
    approximation with continuity correction (mean m n / 2, variance m n (m + n + 1) / 12)."""
    if m < 1 or n < 1:
        return None
    coverage = fractions.Fraction(coverage)
    if m * n <= EXACT_PAIRS:
        p, q = coverage.numerator, coverage.denominator
        whole, below, critical = (q - p) * math.comb(m + n, m), 0, None
        for u, count in enumerate(u_lower_tail(min(m, n), max(m, n), m * n // 2)):
            below += count
            if 2 * q * below > whole:
                break
            critical = u
        return critical
    z = statistics.NormalDist().inv_cdf(1 - float(1 - coverage) / 2)
    critical = math.floor(m * n / 2 - 0.5 - z * math.sqrt(m * n * (m + n + 1) / 12))
    return critical if critical >= 0 else None


def _ratios_at_most(xs, ys, bound):
    """How many of the ratios x / y (xs, ys sorted, positive) are at most bound."""
    count, first = 0, 0  # first: the first y with x / y <= bound, which moves right as x grows
    for x in xs:
        while first < len(ys) and x / ys[first] > bound:
            first += 1
        count += len(ys) - first
    return count


def _ratio_of_order(xs, ys, order):
    """The order-th smallest (from 1) of the m * n ratios x / y, without forming them: a
    bisection over the floats between the smallest and largest ratio, to two neighbouring
    floats, of which the upper is the ratio (only a ratio moves the count)."""
    low, high = math.nextafter(xs[0] / ys[-1], 0), xs[-1] / ys[0]
    while True:
        middle = low + (high - low) / 2
        if middle <= low or middle >= high:
            return high
        if _ratios_at_most(xs, ys, middle) >= order:
            high = middle
        else:
            low = middle


def change(times, base, coverage=COVERAGE):
    """(estimate, (low, high)): how many times base's run times times' are, distribution-free:
    the Hodges-Lehmann estimate (the median of the ratios x / y of every run x of times and y of
    base; of an even count, the geometric mean of the middle two) and Moses' interval at coverage
    (None when the runs are too few for one: u_critical). Every time must be above 0."""
    xs, ys = sorted(times), sorted(base)
    pairs = len(xs) * len(ys)
    middle = _ratio_of_order(xs, ys, (pairs + 1) // 2)
    if pairs % 2 == 0:
        other = _ratio_of_order(xs, ys, pairs // 2 + 1)
        middle = middle if other == middle else math.sqrt(middle * other)
    critical = u_critical(len(xs), len(ys), coverage)
    if critical is None:
        return middle, None
    return middle, (_ratio_of_order(xs, ys, critical + 1), _ratio_of_order(xs, ys, pairs - critical))
