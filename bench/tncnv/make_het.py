#!/usr/bin/python3
"""A tumor het pileup file of seeded sites for the TNcnv bench.

    make_het.py FAI SITES OUT [--seed N] [--depth D]

SITES sites spread evenly over the contigs of the .fai, in runs of 2,000
sites whose minor-allele fraction is drawn from 0.5, 0.4, 0.3, 0.2 and 0;
each site's depth is Poisson(D) and its alternate count binomial, the
minor allele on the alternate side at random.
"""
import argparse
import math
import random


def poisson(rng, mean):
    limit, k, p = math.exp(-mean), 0, rng.random()
    while p > limit:
        k += 1
        p *= rng.random()
    return k


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fai")
    parser.add_argument("sites", type=int)
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--depth", type=float, default=60)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    contigs = [(f.split("\t")[0], int(f.split("\t")[1])) for f in open(args.fai)]
    total = sum(length for _, length in contigs)
    fractions = [0.5, 0.4, 0.3, 0.2, 0.0]
    with open(args.out, "w") as out:
        written = 0
        for name, length in contigs:
            count = args.sites * length // total if name != contigs[-1][0] else args.sites - written
            step = max(1, length // (count + 1))
            fraction = 0.5
            for i in range(count):
                if i % 2000 == 0:
                    fraction = rng.choice(fractions)
                depth = max(1, poisson(rng, args.depth))
                minor = sum(rng.random() < fraction for _ in range(depth))
                alt = minor if rng.random() < 0.5 else depth - minor
                out.write("%s\t%d\t%d\t%d\n" % (name, (i + 1) * step, depth - alt, alt))
            written += count


if __name__ == "__main__":
    main()
