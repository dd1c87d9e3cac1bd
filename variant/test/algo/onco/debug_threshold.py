#!/usr/bin/python3
"""The threshold of a TNfilter run from its --debug_prob lines at one thread.

    debug_threshold.py DEBUG.txt

DEBUG.txt holds the run's standard output: one block per engine and pass,
each headed by its "Contig,Position,..." line; at one thread the blocks are
the three learning passes and the output pass. The combined probability of
each allele in the third block (the last learning pass) is
1 - (1 - Artifact)(1 - NonSomatic)(1 - weak_evidence); the threshold is
tnfilter_oracle.py's f_score rule (beta 1) on them. Prints
"BLOCKS ALLELES THRESHOLD".
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tnfilter_oracle as oracle  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: debug_threshold.py DEBUG.txt")
    blocks, head = [], []
    for line in open(sys.argv[1]):
        f = line.rstrip("\n").split(",")
        if f[0] == "Contig":
            head = f
            blocks.append([])
        elif blocks:
            blocks[-1].append(dict(zip(head, f)))
    if len(blocks) < 3:
        sys.exit("debug_threshold.py: %d blocks, 3 learning passes expected" % len(blocks))
    p = sorted(1 - (1 - float(r["Artifact"])) * (1 - float(r["NonSomatic"])) * (1 - float(r["weak_evidence"]))
               for r in blocks[2])
    print("%d %d %.6f" % (len(blocks), len(p), oracle.f_score_threshold(p, 1.0)))


if __name__ == "__main__":
    main()
