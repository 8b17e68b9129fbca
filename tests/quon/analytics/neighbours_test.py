#!/usr/bin/python3
"""Distances and neighbour trees against SciPy and NumPy.

A driver program runs each job through the library; SciPy's Mahalanobis
distance and cKDTree answer the same questions independently.
"""
import os
import subprocess
import sys

try:
    import numpy as np
    from scipy.spatial import cKDTree
    from scipy.spatial.distance import mahalanobis
except ImportError:
    print("SKIP: python3-numpy and python3-scipy are needed")
    sys.exit(77)

HELPER = os.path.join(os.environ["ZOLT_BUILD_DIR"], "tests", "helpers", "neighbours_helper")
rng = np.random.default_rng(20261217)
failures = []


def run(text):
    out = subprocess.run([HELPER], input=text, capture_output=True, text=True, check=True)
    return out.stdout


def numbers(values):
    return " ".join(repr(float(v)) for v in np.ravel(values))


def check(condition, message):
    if not condition:
        failures.append(message)


def check_mahalanobis():
    for n in (1, 2, 4, 6):
        for _ in range(40):
            x = rng.integers(0, 1500, n)
            mean = rng.uniform(0, 1500, n).astype(np.float32)
            a = rng.normal(size=(n, n))
            inverse = (a @ a.T + n * np.eye(n)).astype(np.float32)  # positive definite
            ours = float(run("maha %d %s %s %s" % (n, " ".join(map(str, x)), numbers(mean),
                                                   numbers(inverse))))
            theirs = mahalanobis(x.astype(np.float64), mean.astype(np.float64),
                                 inverse.astype(np.float64))
            check(abs(ours - theirs) <= 1e-4 * max(theirs, 1.0),
                  "mahalanobis n=%d: ours %r, scipy %r" % (n, ours, theirs))
    # The identity matrix gives the Euclidean distance.
    x, mean = np.array([3, 10, 7, 0]), np.array([0, 6, 7, 2], dtype=np.float32)
    ours = float(run("maha 4 %s %s %s" % (" ".join(map(str, x)), numbers(mean),
                                          numbers(np.eye(4, dtype=np.float32)))))
    check(abs(ours - np.linalg.norm(x - mean)) < 1e-6, "identity: %r" % ours)
    check(float(run("maha 0")) == 0.0, "n = 0 is not 0")


def check_ball_tree():
    for count, dims, k in ((1, 1, 1), (29, 2, 3), (100, 3, 5), (500, 4, 10), (2000, 2, 1),
                           (3000, 5, 30), (700, 8, 700)):
        points = rng.normal(size=(count, dims))
        queries = np.vstack([rng.normal(size=(25, dims)), points[:5]])
        out = run("ball %d %d %d %d %s %s" % (count, dims, k, len(queries), numbers(points),
                                             numbers(queries)))
        tree = cKDTree(points)
        theirs_d, theirs_i = tree.query(queries, k=k, p=1)
        theirs_d = np.reshape(theirs_d, (len(queries), k))
        theirs_i = np.reshape(theirs_i, (len(queries), k))
        rows = out.strip("\n").split("\n")
        check(len(rows) == len(queries), "ball %d/%d/%d: %d rows" % (count, dims, k, len(rows)))
        for q, row in enumerate(rows):
            fields = row.split()
            ours_i = [int(v) for v in fields[0::2]]
            ours_d = [float(v) for v in fields[1::2]]
            if not np.allclose(ours_d, theirs_d[q], rtol=0, atol=1e-12):
                failures.append("ball %d/%d/%d query %d: distances differ" % (count, dims, k, q))
                continue
            # Indices agree except where distances tie.
            for i in range(k):
                if ours_i[i] != theirs_i[q][i]:
                    tie = np.sum(np.isclose(theirs_d[q], ours_d[i], rtol=0, atol=1e-12)) > 1
                    check(tie, "ball %d/%d/%d query %d rank %d: %d vs %d" %
                          (count, dims, k, q, i, ours_i[i], theirs_i[q][i]))


def check_kd_tree():
    for count, dims in ((1, 2), (50, 2), (400, 3), (1500, 4)):
        points = rng.normal(size=(count, dims))
        queries = rng.normal(size=(30, dims))
        radius = 0.6
        jobs = [("near %s" % numbers(q)) for q in queries]
        jobs += [("range %r %s" % (radius, numbers(q))) for q in queries]
        out = run("kd %d %d %s\n%s\n" % (count, dims, numbers(points), "\n".join(jobs)))
        rows = out.split("\n")
        tree = cKDTree(points)
        for q, query in enumerate(queries):
            _, nearest = tree.query(query)
            check(rows[q].split() == [str(nearest)], "kd nearest %d/%d query %d" % (count, dims, q))
            expected = sorted(tree.query_ball_point(query, radius))
            got = [int(v) for v in rows[len(queries) + q].split()]
            check(got == expected, "kd range %d/%d query %d: %s vs %s" % (count, dims, q, got, expected))
    # Integer points on 3-4-5 triangles: a point exactly at the radius is included.
    points = np.array([[0, 0], [3, 4], [-3, 4], [4, -3], [6, 8], [1, 1]], dtype=float)
    out = run("kd 6 2 %s\nrange 5.0 0 0\nrange 5.0 3 4\nrange 4.999 0 0\n" % numbers(points))
    rows = out.split("\n")
    tree = cKDTree(points)
    for row, (radius, q) in zip(rows, ((5.0, (0, 0)), (5.0, (3, 4)), (4.999, (0, 0)))):
        expected = sorted(tree.query_ball_point(q, radius))
        check([int(v) for v in row.split()] == expected, "boundary %r %r: %s vs %s" %
              (radius, q, row, expected))


check_mahalanobis()
check_ball_tree()
check_kd_tree()
for failure in failures:
    print("FAIL", failure)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
