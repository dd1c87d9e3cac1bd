#!/usr/bin/python3
"""Reads VCF data lines on standard input and writes them as an unphased
VariantPhaser output has them: in the sample column every '|' of GT becomes
'/', and the PS key leaves FORMAT together with its value."""
import sys

for line in sys.stdin:
    cols = line.rstrip("\n").split("\t")
    if len(cols) > 9:
        keys, values = cols[8].split(":"), cols[9].split(":")
        if "GT" in keys and len(keys) == len(values):
            pairs = [(k, v.replace("|", "/") if k == "GT" else v) for k, v in zip(keys, values) if k != "PS"]
            cols[8] = ":".join(k for k, _ in pairs)
            cols[9] = ":".join(v for _, v in pairs)
    print("\t".join(cols))
