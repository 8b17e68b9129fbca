#!/usr/bin/python3
"""Running statistics and forecasters against NumPy, SciPy and statsmodels.

A driver program feeds seeded random series through the library; NumPy,
SciPy and statsmodels compute the same quantities independently. The
library works in single precision where the oracles use double, so
comparisons allow single-precision error.
"""
import sys
import warnings

import driver

try:
    import numpy as np
    from scipy.stats import entropy, norm
    from statsmodels.tsa.holtwinters import Holt, SimpleExpSmoothing
except ImportError:
    print("SKIP: python3-numpy, python3-scipy and python3-statsmodels are needed")
    sys.exit(77)

HELPER = driver.helper("statistics_helper")
rng = np.random.default_rng(20261217)
failures = driver.Failures()
check = failures.check


def run(jobs):
    return [[float(v) for v in answer] for answer in driver.run(HELPER, jobs)]


def words(values):
    return " ".join(repr(v) if isinstance(v, float) else str(int(v)) for v in values)


def close(ours, theirs, relative, absolute=0.0):
    return abs(ours - theirs) <= relative * abs(theirs) + absolute


def random_series():
    """Series of assorted lengths and scales, some with zeros and repeats."""
    cases = []
    for count in (1, 2, 3, 10, 64, 300, 700):
        for scale in (10, 1500, 100000):
            values = rng.integers(0, scale, count)
            if count > 3:
                values[rng.integers(0, count, count // 4)] = 0
            cases.append(values)
    cases.append(np.full(50, 7))
    return cases


def check_series():
    cases = []
    for values in random_series():
        for window in (0, 1, 5, 64, 512, 600):
            cases.append((window, values))
    answers = run(["series %d %d %s" % (w, len(v), words(v)) for w, v in cases])
    for (window, values), got in zip(cases, answers):
        name = "series window=%d n=%d max=%d" % (window, len(values), values.max())
        count, low, high, mean, var, std, jitter, w_mean, w_var, w_entropy = got
        x = values.astype(np.float64)
        check(count == len(x) and low == x.min() and high == x.max(), name + ": count/min/max")
        # Single precision: the variance is a difference of two rounded sums.
        spread = float(np.mean(x * x))
        check(close(mean, x.mean(), 1e-6), "%s: mean %r vs %r" % (name, mean, x.mean()))
        check(close(var, x.var(), 0, 1e-6 * spread + 1e-9),
              "%s: variance %r vs %r" % (name, var, x.var()))
        check(close(std, x.std(), 1e-5, np.sqrt(1e-6 * spread)),
              "%s: deviation %r vs %r" % (name, std, x.std()))
        # The jitter is the mean absolute difference of consecutive samples,
        # whatever the window.
        theirs = float(np.mean(np.abs(np.diff(x)))) if len(x) > 1 else 0.0
        check(close(jitter, theirs, 1e-6), "%s: jitter %r vs %r" % (name, jitter, theirs))
        length = min(window, 512)
        held = x[-length:] if length else np.array([])
        if length == 0:
            check(w_mean == 0 and w_var == 0 and w_entropy == 0, name + ": window without one")
            continue
        # The window sums are kept in single precision, rounded at every step.
        check(close(w_mean, held.mean(), 5e-5), "%s: window mean %r vs %r"
              % (name, w_mean, held.mean()))
        check(close(w_var, held.var(), 1e-4, 1e-6 * held.mean() ** 2 + 1e-9),
              "%s: window variance %r vs %r" % (name, w_var, held.var()))
        theirs = float(entropy(held, base=2)) if held.sum() > 0 else 0.0
        check(close(w_entropy, theirs, 1e-4, 1e-5),
              "%s: window entropy %r vs %r" % (name, w_entropy, theirs))


def check_quantile():
    grid = list(np.linspace(0.0005, 0.9995, 1999)) + [1e-9, 1e-6, 1e-3, 0.5, 1 - 1e-6]
    got = run(["quantile %d %s" % (len(grid), words(grid))])[0]
    for p, ours in zip(grid, got):
        check(abs(ours - norm.ppf(p)) < 4.5e-4, "quantile %r: %r vs %r" % (p, ours, norm.ppf(p)))


def smoothing_series():
    series = []
    for count in (2, 5, 40, 200):
        walk = 500 + np.cumsum(rng.normal(0, 20, count))
        series.append(np.round(walk, 3))
        series.append(np.round(100 + 3.0 * np.arange(count) + rng.normal(0, 5, count), 3))
    return series


def check_single_smoothing():
    cases = [(alpha, y) for y in smoothing_series() for alpha in (0.1, 0.35, 0.8)]
    answers = run(["ses %r %d %s" % (a, len(y), words([float(v) for v in y])) for a, y in cases])
    for (alpha, y), ours in zip(cases, answers):
        model = SimpleExpSmoothing(y, initialization_method="known", initial_level=y[0])
        fitted = model.fit(smoothing_level=alpha, optimized=False).fittedvalues
        # statsmodels' fitted value at t is the level after t - 1: ours
        # shifted by one.
        check(np.allclose(ours[:-1], fitted[1:], rtol=1e-12, atol=1e-9),
              "ses alpha=%r n=%d differs from statsmodels" % (alpha, len(y)))


def check_double_smoothing():
    # The trend convention first, on the hand example: level 10, 15, 23.75.
    hand = np.array([10.0, 20.0, 30.0])
    fit = Holt(hand, initialization_method="known", initial_level=10.0, initial_trend=0.0).fit(
        smoothing_level=0.5, smoothing_trend=0.5, optimized=False)
    check(np.allclose(fit.level, [10, 15, 23.75]) and np.allclose(fit.trend, [0, 2.5, 5.625]),
          "statsmodels' Holt uses another trend convention: %r %r" % (fit.level, fit.trend))
    ours = run(["des 0.5 0.5 3 10 20 30"])[0]
    check(ours == [10, 15, 23.75], "des hand example: %r" % ours)

    cases = [(alpha, beta, y) for y in smoothing_series()
             for alpha, beta in ((0.2, 0.1), (0.5, 0.5), (0.9, 0.3))]
    answers = run(["des %r %r %d %s" % (a, b, len(y), words([float(v) for v in y]))
                   for a, b, y in cases])
    for (alpha, beta, y), ours in zip(cases, answers):
        model = Holt(y, initialization_method="known", initial_level=y[0], initial_trend=0.0)
        level = model.fit(smoothing_level=alpha, smoothing_trend=beta, optimized=False).level
        check(np.allclose(ours, level, rtol=1e-12, atol=1e-9),
              "des alpha=%r beta=%r n=%d differs from statsmodels" % (alpha, beta, len(y)))


def check_outliers():
    cases = []
    for count in (5, 30, 200, 1000):
        values = rng.integers(100, 200, count)
        values[rng.integers(0, count, max(1, count // 50))] = rng.integers(400, 5000)
        cases.append(values)
        cases.append(rng.integers(0, 1000, count))
    answers = run(["outliers %d %s" % (len(v), words(v)) for v in cases])
    for values, got in zip(cases, answers):
        x = values.astype(np.float64)
        z = (x - x.mean()) / x.std()
        flags = got[1:]
        for i, (flag, score) in enumerate(zip(flags, z)):
            if abs(abs(score) - 2.5) < 1e-4:
                continue  # too close to the line for single precision
            check(flag == (1 if abs(score) > 2.5 else 0),
                  "outliers n=%d: value %d (z %.5f) flagged %d" % (len(x), i, score, flag))
        check(got[0] == sum(flags), "outliers n=%d: count %r" % (len(x), got[0]))


def check_linear_forecast():
    cases = []
    for count in (2, 3, 10, 40):
        for ahead in (1, 2, 7):
            slope = rng.uniform(-20, 20)
            y = np.clip(np.round(500 + slope * np.arange(count) + rng.normal(0, 30, count)),
                        0, None).astype(int)
            cases.append((ahead, y))
    answers = run(["linear %d %d %s" % (a, len(y), words(y)) for a, y in cases])
    for (ahead, y), (result, forecast) in zip(cases, answers):
        x = np.arange(1, len(y) + 1, dtype=np.float64)
        slope, intercept = np.polyfit(x, y.astype(np.float64), 1)
        theirs = slope * (len(y) + ahead - 1) + intercept
        # Truncation can fall either side of an integer under single-precision
        # error.
        check(result == 0 and abs(forecast - int(theirs)) <= 1 + 1e-5 * abs(theirs),
              "linear n=%d ahead=%d: %r vs %r" % (len(y), ahead, forecast, theirs))


def check_pearson():
    cases = []
    for count in (2, 5, 100, 1000):
        a = rng.integers(0, 10000, count)
        b = (a * rng.uniform(-1, 1) + rng.integers(0, 5000, count)).clip(0).astype(int)
        cases.append((a, b))
    answers = run(["pearson %d %s %s" % (len(a), words(a), words(b)) for a, b in cases])
    for (a, b), (ours,) in zip(cases, answers):
        theirs = np.corrcoef(a, b)[0, 1]
        check(abs(ours - theirs) < 1e-9, "pearson n=%d: %r vs %r" % (len(a), ours, theirs))


def main():
    warnings.simplefilter("ignore")  # statsmodels' notes on index types
    check_series()
    check_quantile()
    check_single_smoothing()
    check_double_smoothing()
    check_outliers()
    check_linear_forecast()
    check_pearson()
    return failures.report()


if __name__ == "__main__":
    sys.exit(main())
