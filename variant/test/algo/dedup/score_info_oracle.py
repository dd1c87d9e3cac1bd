#!/usr/bin/env python3
"""The score file body the first duplicate-marking pass must write, computed
from `samtools view -h` text on standard input, in file order (mate contig
in header order, POS, then the line's bytes). Shards are whole contigs
(shorter than a shard) cut into windows of --window bases; a read is judged
in the window whose trailing range [ws - readahead, we - readahead) holds its
start, against the reads overlapping [ws - readbehind, we) (to the contig end
plus readahead in the last window), numbered from 1 in that list."""
import argparse
import re
import sys

CIGAR = re.compile(r"(\d+)([MIDNSHP=XB])")


def parse(lines):
    contigs, reads = [], []
    for line in lines:
        if line.startswith("@SQ"):
            fields = dict(f.split(":", 1) for f in line.rstrip("\n").split("\t")[1:])
            contigs.append((fields["SN"], int(fields["LN"])))
            continue
        if line.startswith("@"):
            continue
        f = line.rstrip("\n").split("\t")
        flag, contig, pos, mapq, cigar = int(f[1]), f[2], int(f[3]) - 1, int(f[4]), f[5]
        mate = contig if f[6] == "=" else f[6]
        ops = [(int(n), op) for n, op in CIGAR.findall(cigar)] if cigar != "*" else []
        span = sum(n for n, op in ops if op in "MDN=X")
        end = pos + span if ops else pos + 1
        lead = trail = 0
        for n, op in ops:
            if op == "H":
                continue
            if op != "S":
                break
            lead += n
        for n, op in reversed(ops):
            if op == "H":
                continue
            if op != "S":
                break
            trail += n
        reads.append(dict(name=f[0], flag=flag, contig=contig, pos=pos, end=end, mapq=mapq, mate=mate,
                          mate_pos=int(f[7]) - 1, lead=lead, trail=trail,
                          score=sum(q - 33 for q in map(ord, f[10]) if q - 33 >= 15) if f[10] != "*" else 0))
    return contigs, reads


def flag_word(read, lengths):
    bits = 0
    if read["flag"] & 0x1 and not read["flag"] & 0x8 and read["contig"] != read["mate"]:
        bits |= 0x1
    if read["mapq"] == 255:
        bits |= 0x4
    if read["mapq"] == 0:
        bits |= 0x8
    if read["end"] > lengths[read["contig"]]:
        bits |= 0x2
    return read["flag"] | bits << 16


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reduce", type=int, default=1)
    ap.add_argument("--fixmate", action="store_true")
    ap.add_argument("--clip", type=int, default=1)
    ap.add_argument("--dist", type=int, default=600)
    ap.add_argument("--readahead", type=int, default=600)
    ap.add_argument("--readbehind", type=int, default=0)
    ap.add_argument("--window", type=int, default=1000)
    args = ap.parse_args()
    ra = args.readahead
    rb = args.readbehind if args.readbehind > 0 else 2 * ra
    mask = 0x20900 if args.fixmate else 0x20B04
    reduce = args.reduce != 0 and not args.fixmate and args.clip != 0

    contigs, reads = parse(sys.stdin)
    lengths = dict(contigs)
    order = {name: i for i, (name, _) in enumerate(contigs)}
    lines = []
    for contig, length in contigs:
        on = [r for r in reads if r["contig"] == contig]
        for ws in range(0, length, args.window):
            we = min(ws + args.window, length)
            last = we == length
            lo, hi = max(0, ws - ra), (length if last else max(0, we - ra))
            fetch_from, fetch_to = max(0, ws - rb), (we + ra if last else we)
            window = [r for r in on if r["pos"] < fetch_to and max(r["end"], r["pos"] + 1) > fetch_from]
            entries = []
            for index, r in enumerate(window, 1):
                reverse = r["flag"] & 0x10
                unclipped = r["end"] - 1 + r["trail"] if reverse else r["pos"] - r["lead"]
                orient = (1 if reverse else 0) | (2 if r["flag"] & 0x20 else 0)
                entries.append((unclipped & 0xFFFFFFFF, orient, order.get(r["mate"], -1), index, unclipped, r))
            entries.sort(key=lambda e: e[:4])
            for k, (key_pos, orient, mate, index, unclipped, r) in enumerate(entries):
                word = flag_word(r, lengths)
                if not r["flag"] & 0x1 or word & mask or mate < 0:
                    continue
                if r["contig"] == r["mate"] and abs(r["pos"] - r["mate_pos"]) < args.dist:
                    continue
                if not lo <= r["pos"] < hi:
                    continue
                key = entries[k][:3]
                if reduce and not ((k > 0 and entries[k - 1][:3] == key) or
                                   (k + 1 < len(entries) and entries[k + 1][:3] == key)):
                    continue
                text = "%s\t%d\t*\t*\t*\t*\t*\t%d;%d;%d;%d;%d;%s" % (r["mate"], r["mate_pos"] + 1, unclipped,
                                                                     r["end"], r["score"], word, index, r["name"])
                lines.append((mate, r["mate_pos"] + 1, text.encode()))
    lines.sort()
    for _, _, text in lines:
        sys.stdout.write(text.decode() + "\n")


if __name__ == "__main__":
    main()
