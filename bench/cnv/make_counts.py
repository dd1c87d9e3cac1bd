#!/usr/bin/env python3
"""A seeded count table for the panel-creation bench: T targets on 22
contigs by S samples, read counts drawn around per-target capture factors,
per-sample depths and a few smooth per-sample coverage trends, with some
targets of very low capture (so the filters have work to do).
Usage: make_counts.py OUT.tsv T S [--seed N]
"""
import argparse

import numpy as np


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("targets", type=int)
    p.add_argument("samples", type=int)
    p.add_argument("--seed", type=int, default=7)
    o = p.parse_args()
    rng = np.random.default_rng(o.seed)
    t, s = o.targets, o.samples
    capture = rng.lognormal(0, 0.5, t)
    capture[rng.random(t) < 0.03] *= 0.01
    depth = rng.uniform(0.6, 1.4, s) * 150
    position = np.linspace(0, 1, t)
    trends = np.stack([np.sin((k + 1) * np.pi * position) for k in range(4)])
    weights = rng.normal(0, 0.08, (4, s))
    mean = capture[:, None] * depth[None, :] * np.exp2(trends.T @ weights)
    counts = rng.poisson(mean)
    per_contig = -(-t // 22)
    with open(o.out, "w") as f:
        f.write("##fileFormat  = tsv\n##title= Read counts per target and sample\n")
        f.write("contig\tstart\tstop\tname\t" + "\t".join("n%d" % j for j in range(s)) + "\n")
        for i in range(t):
            contig = "chr%d" % (i // per_contig + 1)
            start = 1000 + 2000 * (i % per_contig)
            f.write("%s\t%d\t%d\tt%d\t" % (contig, start, start + 300, i))
            f.write("\t".join(str(v) for v in counts[i]) + "\n")


if __name__ == "__main__":
    main()
