#!/usr/bin/python3
"""Coverage files of one BAM for the structural-variant core's reader:
PREFIX_<contig>.bpu per contig of the BAM header, a little-endian u32 depth
per position (position 1 first), from `samtools depth -aa`.

    make_bpu.py BAM PREFIX
"""
import array
import subprocess
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_bpu.py BAM PREFIX")
    bam, prefix = sys.argv[1], sys.argv[2]
    depth = subprocess.run(["samtools", "depth", "-aa", bam], check=True, capture_output=True, text=True).stdout
    values = {}
    for line in depth.splitlines():
        contig, pos, count = line.split("\t")
        column = values.setdefault(contig, array.array("I"))
        if int(pos) != len(column) + 1:
            sys.exit("make_bpu.py: %s:%s out of order" % (contig, pos))
        column.append(int(count))
    for contig, column in values.items():
        if sys.byteorder != "little":
            column.byteswap()
        with open("%s_%s.bpu" % (prefix, contig), "wb") as out:
            column.tofile(out)


if __name__ == "__main__":
    main()
