#!/usr/bin/python3
"""Independent model of the contamination segmentation, written from its
description: the 48-bit generator, the persistence pairing, the Nystrom
features (numpy SVD), the float change scores and the backward elimination.

  random SEED BOUND COUNT      COUNT draws of nextInt(BOUND)
  persistence SEED             random float sequences with ties and their pairing
  segment SEED                 seeded records, their change scores and change points
"""
import sys

import numpy as np

MASK = (1 << 48) - 1


class Random:
    def __init__(self, seed):
        self.state = (seed ^ 0x5DEECE66D) & MASK

    def next31(self):
        self.state = (self.state * 0x5DEECE66D + 11) & MASK
        return self.state >> 17

    def next_int(self, bound):
        if bound & -bound == bound:
            return (bound * self.next31()) >> 31
        while True:
            bits = self.next31()
            val = bits % bound
            if bits - val + (bound - 1) < 2**31:
                return val


def persistence(v):
    n = len(v)
    order = sorted(range(n), key=lambda i: (v[i], i))
    cell = [-1] * n
    comps = []  # [left, right, minIndex, minValue, alive]
    pairs = []
    for i in order:
        left = cell[i - 1] if i > 0 else -1
        right = cell[i + 1] if i + 1 < n else -1
        if left < 0 and right < 0:
            cell[i] = len(comps)
            comps.append([i, i, i, v[i], True])
        elif right < 0:
            comps[left][1] = i
            cell[i] = left
        elif left < 0:
            comps[right][0] = i
            cell[i] = right
        else:
            L, R = comps[left], comps[right]
            paired = L[2] if L[3] > R[3] else R[2]
            dead = left if (L[3] > R[3] or (L[3] == R[3] and left > right)) else right
            surv = right if dead == left else left
            D, S = comps[dead], comps[surv]
            D[4] = False
            if D[2] < S[2]:
                S[0] = D[0]
            else:
                S[1] = D[1]
            cell[D[0]] = surv
            cell[D[1]] = surv
            cell[i] = surv
            a, b = (i, paired) if (v[i] < v[paired] or (v[i] == v[paired] and i < paired)) else (paired, i)
            pairs.append((a, b, np.float32(v[b]) - np.float32(v[a])))
    pairs.sort(key=lambda p: (p[2], p[0]))
    return pairs, comps[0][2]


def fold(alt, depth):
    f = alt / depth
    return f if f <= 0.5 else 1 - f


def segment(alt, depth, seed=1216, samples=100, w=50, kmax=10):
    n = len(alt)
    m = min(n, samples)
    rnd = Random(seed)
    subset = [rnd.next_int(n) for _ in range(m)] if m < n else list(range(n))
    f = np.array([fold(a, d) for a, d in zip(alt, depth)])
    kern = lambda x, y: np.exp(-((x[:, None] - y[None, :]) ** 2) / (2 * 0.025))
    W = kern(f[subset], f[subset])
    C = kern(f, f[subset])
    U, s, _ = np.linalg.svd(W)
    phi = C @ (U / np.sqrt(s + 1e-10))
    norms = (phi**2).sum(axis=1)

    def cost(start, end):
        idx = [(start + j) % n for j in range(end - start)]
        if not idx:
            return 0.0
        return norms[idx].sum() - (phi[idx].sum(axis=0) ** 2).sum() / len(idx)

    A = [cost(t, t + w) for t in range(n)]
    B = [cost(t, t + 2 * w) for t in range(n)]
    scores = []
    for t in range(n):
        a, b = (t + 1) % n, (t + 1 - w) % n
        scores.append(np.float32(np.float32(A[a]) + np.float32(A[b])) - np.float32(B[b]))
    pairs, g = persistence(scores)
    cands = [g] if g not in (0, n - 1) else []
    for p in reversed(pairs):
        if len(cands) >= kmax:
            break
        if p[0] in (0, n - 1) or p[0] == g:
            continue
        cands.append(p[0])
    cands.sort()
    segs = []
    start = 0
    for c in cands + [n - 1]:
        segs.append([start, c + 1, cost(start, c + 1)])
        start = c + 1
    K = len(cands)
    costs = [0.0] * (K + 1)
    removed = [0] * K
    present = list(cands)
    for i in range(K - 1, -1, -1):
        best, bj = 1e10, 0
        for j in range(len(segs) - 1):
            mc = cost(segs[j][0], segs[j + 1][1]) - segs[j][2] - segs[j + 1][2]
            if mc < best:
                best, bj = mc, j
        removed[i] = present.pop(bj)
        costs[i] = costs[i + 1] + best
        segs[bj] = [segs[bj][0], segs[bj + 1][1], segs[bj][2] + segs[bj + 1][2] + best]
        del segs[bj + 1]
    pen = [costs[i] + i + i * np.log(n / (i + 1e-10)) for i in range(K + 1)]
    chosen = int(np.argmin(pen))
    return scores, sorted(removed[:chosen])


def main():
    mode, seed = sys.argv[1], int(sys.argv[2])
    if mode == "random":
        rnd = Random(seed)
        print(" ".join(str(rnd.next_int(int(sys.argv[3]))) for _ in range(int(sys.argv[4]))))
    elif mode == "persistence":
        rng = np.random.default_rng(seed)
        for _ in range(20):
            v = [np.float32(x) for x in rng.integers(0, 6, size=int(rng.integers(1, 40)))]
            pairs, g = persistence(v)
            print("seq " + " ".join(repr(float(x)) for x in v))
            print("pairs " + " ".join(f"{a},{b},{float(p)!r}" for a, b, p in pairs))
            print(f"global {g}")
    elif mode == "segment":
        rng = np.random.default_rng(seed)
        n1, n2, n3 = (int(x) for x in rng.integers(120, 200, size=3))
        fractions = [0.5] * n1 + [0.3] * n2 + [0.5] * n3
        depth = [int(x) for x in rng.integers(60, 120, size=len(fractions))]
        alt = [int(rng.binomial(d, f)) for d, f in zip(depth, fractions)]
        scores, cps = segment(alt, depth)
        print("records " + " ".join(f"{a},{d}" for a, d in zip(alt, depth)))
        print("scores " + " ".join(repr(float(s)) for s in scores))
        print("changes " + " ".join(str(c) for c in cps))


main()
