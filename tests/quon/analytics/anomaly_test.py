#!/usr/bin/python3
"""Bins, ranking files, the isolation forest and the vector store against
Python's own arithmetic, struct, NumPy, SciPy and scikit-learn.

A driver program runs each job through the library; the oracles compute the
same answers independently (exact integers for the normalisation, the file
layout read back with struct, sklearn's IsolationForest on the same data).
"""
import os
import struct
import sys
import tempfile

import driver

try:
    import numpy as np
    from scipy.stats import spearmanr
    from sklearn.ensemble import IsolationForest
    from sklearn.metrics import roc_auc_score
except ImportError:
    print("SKIP: python3-numpy, python3-scipy and python3-sklearn are needed")
    sys.exit(77)

HELPER = driver.helper("anomaly_helper")
rng = np.random.default_rng(20261217)
failures = driver.Failures()
check = failures.check


def run(jobs):
    return driver.run(HELPER, jobs)


def words(values):
    return " ".join(repr(float(v)) if isinstance(v, (float, np.floating)) else str(int(v))
                    for v in values)


def check_normalisation():
    widths = {0: 8, 1: 16, 2: 32, 3: 64}
    cases = []
    for kind, bits in widths.items():
        for count in (1, 3, 17):
            cases.append((kind, [int(v) for v in rng.integers(0, 2 ** min(bits, 20), count)]))
    # 64-bit counters whose sum passes 2^32, reaches toward 2^64, or whose
    # counter x 100 passes 2^64.
    for _ in range(20):
        count = int(rng.integers(1, 9))
        cases.append((3, [int(v) for v in rng.integers(2 ** 31, 2 ** 33, count)]))
        top = 2 ** 64 // count - 1
        cases.append((3, [int(v) for v in rng.integers(top // 2, top, count, dtype=np.uint64)]))
    cases.append((3, [2 ** 63, 2 ** 62, 2 ** 62 - 1]))
    cases.append((3, [2 ** 63, 2 ** 63, 2 ** 63 + 5]))  # the sum itself passes 2^64
    cases.append((3, [0, 0, 0]))
    answers = run(["normalize %d %d %s" % (kind, len(c), words(c)) for kind, c in cases])
    for (kind, counters), got in zip(cases, answers):
        total = sum(counters)
        theirs = counters if total == 0 else [c * 100 // total for c in counters]
        check([int(v) for v in got] == theirs,
              "normalise kind %d %r: %r, expected %r" % (kind, counters, got, theirs))


def check_distance():
    cases = []
    for count in (1, 2, 10, 100):
        for scale in (100, 2 ** 20):
            cases.append((rng.integers(0, scale, count), rng.integers(0, scale, count)))
    answers = run(["distance %d %s %s" % (len(a), words(a), words(b)) for a, b in cases])
    for (a, b), (got,) in zip(cases, answers):
        theirs = np.linalg.norm(a.astype(np.float64) - b.astype(np.float64))
        check(abs(float(got) - theirs) <= 1e-6 * theirs + 1e-9,
              "distance n=%d: %s vs %r" % (len(a), got, theirs))


def check_ranking_files():
    with tempfile.TemporaryDirectory() as folder:
        cases = []
        for max_items, epochs in ((1, 1), (3, 4), (5, 2), (16, 9)):
            # Every update has new ids, so each one opens an epoch.
            updates = []
            for u in range(int(rng.integers(1, 2 * epochs + 2))):
                count = int(rng.integers(1, max_items + 3))
                ids = [1000 * (u + 1) + i for i in range(count)]
                scores = [int(s) for s in rng.choice(2 ** 40, count, replace=False)]
                updates.append((u + 1, list(zip(ids, scores))))
            path = os.path.join(folder, "ranking_%d_%d" % (max_items, epochs))
            cases.append((path, max_items, epochs, updates))
        jobs = []
        for path, max_items, epochs, updates in cases:
            text = ["ranking", path, str(max_items), str(epochs), str(len(updates))]
            for value, items in updates:
                text += [str(value), str(len(items))]
                text += [str(v) for item in items for v in item]
            jobs.append(" ".join(text))
        run(jobs)
        for path, max_items, epochs, updates in cases:
            name = "ranking max=%d epochs=%d" % (max_items, epochs)
            with open(path, "rb") as f:
                data = f.read()
            version, length, items_per_epoch, epoch_count, next_epoch = struct.unpack(
                "<B3xIHBB", data[:12])
            expected_length = epochs * (16 * max_items + 12)
            check(version == 1 and items_per_epoch == max_items and epoch_count == epochs,
                  name + ": header %r" % (data[:12],))
            check(length == expected_length, "%s: L %d, expected %d" % (name, length,
                                                                        expected_length))
            check(len(data) == 12 + expected_length, "%s: %d bytes" % (name, len(data)))
            check(next_epoch == len(updates) % epochs, name + ": next epoch %d" % next_epoch)
            # Epoch k of the ring holds the last update that landed there,
            # its best items by score, at stride 16 x max items + 4.
            memory = data[12:]
            stride = 16 * max_items + 4
            for k in range(epochs):
                landed = [u for i, u in enumerate(updates) if i % epochs == k]
                value, = struct.unpack_from("<I", memory, k * stride)
                items = [struct.unpack_from("<I4xQ", memory, k * stride + 4 + 16 * s)
                         for s in range(max_items)]
                if not landed:
                    check(value == 0 and all(i == (0, 0) for i in items),
                          "%s: epoch %d not empty" % (name, k))
                    continue
                last_value, last_items = landed[-1]
                best = sorted(last_items, key=lambda item: -item[1])[:max_items]
                best += [(0, 0)] * (max_items - len(best))
                check(value == last_value and items == best,
                      "%s: epoch %d holds %r @ %d" % (name, k, items, value))
            tail = memory[epochs * stride:]
            check(tail == bytes(len(tail)), name + ": the reserved tail is not zero")


def check_forest():
    # Sets of a few hundred points: with many more, most of the bulk reaches
    # the depth cap of 10 and ties there (leaves record only their depth),
    # which leaves the ranks inside the bulk to chance.
    for seed, dims in ((1, 2), (2, 3), (3, 5)):
        data = np.random.default_rng(seed)
        normal = data.normal(0, 1, (150, dims))
        directions = data.normal(0, 1, (10, dims))
        directions /= np.linalg.norm(directions, axis=1)[:, None]
        planted = directions * data.uniform(5, 8, (10, 1))
        points = np.vstack([normal, planted])
        truth = np.r_[np.zeros(len(normal)), np.ones(len(planted))]
        got = run(["forest %d %d %d %s" % (seed, len(points), dims, words(points.ravel()))])[0]
        ours = np.array([float(v) for v in got])
        # Below 256 points sklearn, like ours, builds every tree from all of
        # them.
        model = IsolationForest(n_estimators=100, random_state=seed).fit(points)
        theirs = -model.score_samples(points)
        ours_auc, theirs_auc = roc_auc_score(truth, ours), roc_auc_score(truth, theirs)
        rho = spearmanr(ours, theirs).correlation
        check(ours_auc > 0.95, "forest dims=%d: our AUC %.3f" % (dims, ours_auc))
        check(theirs_auc > 0.95, "forest dims=%d: sklearn's AUC %.3f" % (dims, theirs_auc))
        check(rho > 0.8, "forest dims=%d: Spearman %.3f" % (dims, rho))
        print("forest dims=%d: AUC ours %.3f, sklearn %.3f, Spearman %.3f"
              % (dims, ours_auc, theirs_auc, rho))


def check_store():
    cases = []
    for dims, count in ((1, 3), (2, 2), (4, 10), (8, 50)):
        vectors = rng.uniform(0.01, 10, (count, dims))
        tests = np.vstack([rng.uniform(0.01, 10, (20, dims)), vectors[:2]])
        cases.append((vectors, tests))
    answers = run(["store %d %d %s %d %s" % (v.shape[1], len(v), words(v.ravel()), len(t),
                                             words(t.ravel())) for v, t in cases])
    for (vectors, tests), got in zip(cases, answers):
        normalised = vectors / vectors.sum(axis=1)[:, None]
        products = normalised @ normalised.T
        upper = products[np.triu_indices(len(vectors), 1)]
        theirs = upper.max() if len(upper) else 0.0
        # The store's maximum starts at 0: negative products never count.
        theirs = max(theirs, 0.0)
        ours = float(got[0])
        check(abs(ours - theirs) <= 1e-12 * max(theirs, 1.0),
              "store dims=%d: %r vs %r" % (vectors.shape[1], ours, theirs))
        t = tests / tests.sum(axis=1)[:, None]
        for i, flag in enumerate(got[1:]):
            similarity = (normalised @ t[i]).max()
            if abs(similarity - theirs) < 1e-12:
                continue  # too close to the line to judge the strict ">"
            check(int(flag) == int(similarity > theirs),
                  "store dims=%d test %d: %s, similarity %r vs %r"
                  % (vectors.shape[1], i, flag, similarity, theirs))


def main():
    check_normalisation()
    check_distance()
    check_ranking_files()
    check_forest()
    check_store()
    return failures.report()


if __name__ == "__main__":
    sys.exit(main())
