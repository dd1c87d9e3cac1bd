#!/usr/bin/python3
"""Writes N records of caller output as a VCF on standard output.

    tile_calls.py CALLS.vcf.gz RECORDS

The records of CALLS (one sample) are copied in order onto contigs t0001,
t0002, ... as long as the calls' largest contig, until RECORDS records are
written, so every record is a real caller record with its neighbours. The
INFO keys the features read but the caller does not write get header lines,
so bcftools query can name them.
"""
import gzip
import sys

EXTRA_INFO = [("NBQ", "1", "Float"), ("GC", "1", "Float"), ("UDP", "1", "Integer"),
              ("ReadPosEndDist", "1", "Float"), ("Entropy", "1", "Float"), ("RU", "1", "String"),
              ("RPA", ".", "Integer"), ("DB", "0", "Flag")]


def main():
    path, wanted = sys.argv[1], int(sys.argv[2])
    meta, body, length = [], [], 0
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("##contig="):
                length = max(length, int(line.split("length=")[1].split(",")[0].split(">")[0]))
            elif line.startswith("##"):
                meta.append(line)
            elif line.startswith("#"):
                columns = line
            else:
                body.append(line.split("\t", 1)[1])
    if not body:
        sys.exit("no records in " + path)
    have = {m.split("ID=")[1].split(",")[0] for m in meta if m.startswith("##INFO=")}
    copies = (wanted + len(body) - 1) // len(body)
    out = sys.stdout
    out.writelines(meta)
    for key, number, kind in EXTRA_INFO:
        if key not in have:
            out.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, number, kind, key))
    for c in range(copies):
        out.write("##contig=<ID=t%04d,length=%d>\n" % (c + 1, length))
    out.write(columns)
    written = 0
    for c in range(copies):
        name = "t%04d\t" % (c + 1)
        for rest in body:
            if written == wanted:
                return
            out.write(name + rest)
            written += 1


if __name__ == "__main__":
    main()
