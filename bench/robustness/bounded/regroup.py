#!/usr/bin/env python3
"""Copies a BAM with its reads spread over GROUPS read groups.

  regroup.py IN.bam OUT.bam GROUPS

Every read group of IN is replaced by GROUPS groups "<id>.<k>" (k from 0)
with the same sample, library and platform; a read goes to group
hash(name) % GROUPS, so both reads of a pair stay together. OUT is indexed.
"""
import sys
import zlib

import pysam


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    src, dst, groups = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with pysam.AlignmentFile(src, "rb") as bam:
        header = bam.header.to_dict()
        old = header.get("RG", [])
        header["RG"] = [dict(rg, ID="%s.%d" % (rg["ID"], k)) for rg in old for k in range(groups)]
        with pysam.AlignmentFile(dst, "wb", header=header) as out:
            for read in bam:
                rg = read.get_tag("RG") if read.has_tag("RG") else old[0]["ID"]
                k = zlib.crc32(read.query_name.encode()) % groups
                read.set_tag("RG", "%s.%d" % (rg, k))
                out.write(read)
    pysam.index(dst)


if __name__ == "__main__":
    main()
