#!/usr/bin/python3
"""The collection and region lines VariantPhaser prints with dbgloc='#2',
worked out from the reads and the VCF on their own: per shard of the
traversal, the stretches that trail the windows by the buffer margin, the
VCF records each takes (REF and every ALT one base, at most two ALTs, FILTER
PASS or ".", GT "a/b" with a != b, inside the shard) with the reads around
them, and the regions cut from the queue of those events.

Usage: phaser_regions.py BAM VCF SHARD_SIZE WINDOW_STEP [MIN_LINK MAX_SIZE MAX_EVENTS]
Prints one "Check variant ..." line per accepted record and one "Region ..."
line per region (without the peak memory), shard by shard."""
import bisect
import collections
import gzip
import sys

import pysam

MARGIN = 10000
# Unmapped, secondary, QC failure, duplicate.
FLAG_MASK = 0x4 | 0x100 | 0x200 | 0x400


def usable(r):
    """The reads the engine fetches: none of the masked flags, a mapping
    quality other than 255, a CIGAR without N and of sane shape."""
    if r.flag & FLAG_MASK or r.mapping_quality == 255 or not r.cigartuples or not r.query_length:
        return False
    ops = [op for op, _ in r.cigartuples]
    if 3 in ops or any(n == 0 for _, n in r.cigartuples) or ops[0] == 2 or ops[-1] == 2:
        return False
    return not any(a in (1, 2) and b in (1, 2) for a, b in zip(ops, ops[1:]))


def load_reads(bam, contig):
    spans = [(r.reference_start, r.reference_end) for r in bam.fetch(contig) if usable(r)]
    return spans


def het_gt(gt):
    """The engine's genotype test: numbers at the start and after each '/'."""
    numbers = []
    for piece in gt.split("/"):
        digits = ""
        for c in piece:
            if not c.isdigit():
                break
            digits += c
        numbers.append(int(digits) if digits else 0)
    return len(numbers) == 2 and numbers[0] != numbers[1]


def load_records(path):
    """{contig: [(pos0, usable)]} in file order."""
    out = collections.defaultdict(list)
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            alts = [] if c[4] == "." else c[4].split(",")
            ok = len(c[3]) == 1 and all(len(a) == 1 for a in alts)
            ok = ok and c[6] in ("PASS", ".") and len(alts) <= 2
            gt = ""
            keys, values = c[8].split(":"), c[9].split(":")
            if "GT" in keys and keys.index("GT") < len(values):
                gt = values[keys.index("GT")]
            out[c[0]].append((int(c[1]) - 1, ok and het_gt(gt)))
    return out


class Shard:
    def __init__(self, contig, length, s, e, reads, starts, longest, records, args, out):
        self.contig, self.s, self.e = contig, s, e
        self.reads, self.starts, self.longest = reads, starts, longest
        self.records = records
        self.min_link, self.max_size, self.max_events = args
        self.out = out
        self.read_start = max(0, s - MARGIN)
        self.read_end = min(length, e + MARGIN)
        self.tstart = self.tend = self.read_start
        self.pending = []  # [pos, rs, re, links]
        self.spans = collections.deque()

    def fetch(self, s, e):
        lo = bisect.bisect_left(self.starts, s - self.longest)
        hi = bisect.bisect_left(self.starts, e)
        return [r for r in self.reads[lo:hi] if r[1] > s]

    def exec_loci(self, s, e):
        if s >= e:
            return
        reads = self.fetch(s, e)
        if self.tstart < e:
            self.tend = max(self.tend, e)
        lo = bisect.bisect_left(self.records, (s, False))
        for x, ok in self.records[lo:]:
            if x >= e:
                break
            if x < self.s or x >= self.e or not ok:
                continue
            linked = bool(self.pending)
            prev = self.pending[-1][0] if linked else 0
            rs, re, links = x, x + 1, 0
            for a, b in reads:
                if a > x:
                    break
                if b >= x:
                    rs, re = min(rs, a), max(re, b)
                    links += linked and a <= prev
            self.out.append("Check variant %d Add variant %d/%d-%d/%d" % (x, x, rs, re, links))
            self.pending.append([x, rs, re, links])
        self.spans.extend(r for r in reads if s <= r[0] < e)

    def next_region(self, final):
        q = self.pending
        if not q:
            return None
        p0 = q[0][0]
        size_end = (p0 + self.max_size) & 0xFFFFFFFF
        limited = self.max_events < 2 or not (p0 + 1 < size_end)
        count, complete = 1, not limited
        if not limited and len(q) >= 2:
            weakest = 1
            i = 1
            while True:
                if q[i][3] < self.min_link:
                    count = i
                    break
                if q[i][3] < q[weakest][3]:
                    weakest = i
                within = i + 1 < self.max_events and q[i][0] + 1 < size_end
                if within and i + 1 < len(q):
                    i += 1
                    continue
                if within:
                    count = len(q)
                else:
                    count, complete = weakest, False
                break
        if complete and not final and q[count - 1][2] > self.tend:
            return None
        region = q[:count]
        del q[:count]
        return region

    def process(self, final):
        while True:
            region = self.next_region(final)
            if region is None:
                return
            self.out.append("Region %s:%d-%d (%d-%d), buffer(%d-%d), VcfEvts %d" % (
                self.contig, region[0][0], region[-1][0] + 1, region[0][1], region[-1][2], self.tstart, self.tend,
                len(region)))

    def advance(self, p):
        if p <= self.tstart:
            return
        if p > self.tend:
            self.spans.clear()
            self.tend = p
        else:
            while self.spans and self.spans[0][1] <= p:
                self.spans.popleft()
        self.tstart = p

    def run(self, step):
        w = self.s
        while w < self.e:
            we = min(w + step, self.e)
            ts, te = max(0, w - MARGIN), max(0, we - MARGIN)
            if w == self.s and self.read_start < ts:
                self.exec_loci(self.read_start, ts)
            self.exec_loci(ts, te)
            if we == self.e and te < self.read_end:
                self.exec_loci(te, self.read_end)
            self.process(False)
            if self.pending:
                keep = self.pending[0][1]
            else:
                keep = next((a for a, b in self.spans if b > te and a < te + 1), te)
            self.advance(keep)
            w = we
        self.process(True)


def main():
    bam_path, vcf_path, shard_size, step = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    args = tuple(int(v) for v in sys.argv[5:8]) if len(sys.argv) > 5 else (1, 100000000, 50000000)
    records = load_records(vcf_path)
    out = []
    with pysam.AlignmentFile(bam_path) as bam:
        for contig, length in zip(bam.references, bam.lengths):
            reads = load_reads(bam, contig)
            starts = [a for a, _ in reads]
            longest = max((b - a for a, b in reads), default=0)
            for s in range(0, length, shard_size):
                Shard(contig, length, s, min(s + shard_size, length), reads, starts, longest, records[contig], args,
                      out).run(step)
    for line in out:
        print(line)


main()
