#!/usr/bin/python3
"""Scores our segments and cnvkit's calls side by side against the truth.

    score_calls.py TARGETS TRUTH --seg t.seg --cnvkit x.call.cns

The scoring is the test tree's score_segments.py; cnvkit's .call.cns cn
below, at and above 2 are "-", "0" and "+".
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../variant/test/algo/cnv"))
import score_segments  # noqa: E402


def read_cnvkit(path):
    out = []
    header = None
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if header is None:
            header = f
            continue
        row = dict(zip(header, f))
        cn = int(float(row["cn"]))
        out.append((row["chromosome"], int(row["start"]), int(row["end"]), "-" if cn < 2 else "0" if cn == 2 else "+"))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("targets")
    parser.add_argument("truth")
    parser.add_argument("--seg", action="append", default=[])
    parser.add_argument("--cnvkit", action="append", default=[])
    args = parser.parse_args()
    tools = [("ours", score_segments.read_ours(p)) for p in args.seg]
    tools += [("cnvkit", read_cnvkit(p)) for p in args.cnvkit]
    return score_segments.report(score_segments.read_targets(args.targets), score_segments.read_truth(args.truth), tools)


if __name__ == "__main__":
    sys.exit(main())
