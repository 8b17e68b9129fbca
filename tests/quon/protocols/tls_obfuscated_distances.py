#!/usr/bin/python3
"""Mahalanobis distances of burst sums to the three TLS handshake models of
the obfuscated-traffic heuristic, computed here on their own: for each line
"c1 c2 c3 c4" of standard input, one line with the three distances
sqrt((x - m)^T S (x - m)), S being the model's inverse covariance matrix.
The model values are single-precision numbers, so they are rounded to
float32 first; the arithmetic is then done in double precision."""

import math
import struct
import sys

MODELS = [
    ([1850.43042, 4903.07715, 785.252808, 1051.22302],
     [[6.72374381e-06, -2.32109585e-08, 6.67140014e-08, 1.25263222e-08],
      [-2.32109585e-08, 5.64668937e-07, 4.5896364e-08, 6.41254694e-09],
      [6.67140014e-08, 4.5896364e-08, 6.04057789e-07, -9.1507435e-10],
      [1.25263222e-08, 6.41254694e-09, -9.1507435e-10, 1.01184796e-07]]),
    ([640.657349, 4649.30322, 448.408295, 1094.20129],
     [[3.08030321e-05, 1.16179173e-07, 1.05356747e-07, 3.88628827e-08],
      [1.16179173e-07, 6.93179118e-07, 2.77413221e-08, -3.63723207e-09],
      [1.05356747e-07, 2.77413221e-08, 1.02609511e-06, -1.08769811e-08],
      [3.88628827e-08, -3.63723207e-09, -1.08769811e-08, 8.6330779e-08]]),
    ([212.883698, 4514.71191, 107.77076, 307.580231],
     [[0.000292421115, 4.43677607e-07, -5.69966105e-05, -2.18124705e-06],
      [4.43677607e-07, 5.98954955e-07, -3.59798435e-07, 5.71638168e-07],
      [-5.69966105e-05, -3.59798435e-07, 0.000768937869, 2.22278504e-05],
      [-2.18124705e-06, 5.71638168e-07, 2.22278504e-05, 5.72770077e-05]]),
]


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def distance(x, mean, matrix):
    d = [xi - f32(mi) for xi, mi in zip(x, mean)]
    q = sum(d[i] * f32(matrix[i][j]) * d[j] for i in range(4) for j in range(4))
    return math.sqrt(q)


for line in sys.stdin:
    if line.strip():
        x = [int(v) for v in line.split()]
        print(" ".join(repr(distance(x, mean, matrix)) for mean, matrix in MODELS))
