#!/usr/bin/python3
"""Oracles of the TNsv evidence files on a tumor-normal simulation set.

    evidence_oracle.py sorted  EVIDENCE.vcf.gz
    evidence_oracle.py pairs   MATE.vcf.gz TUMOR_SAMPLE BAM...
    evidence_oracle.py clips   DATA.vcf.gz SET_DIR [DELLY.bcf]
    evidence_oracle.py depth   DATA.vcf.gz DEPTH.tsv

Each prints what it finds wrong (at most a few lines per kind) and exits 1
when anything is, 0 otherwise; `clips` also prints the peer report.
"""
import collections
import gzip
import sys

import pysam

MASK = 0x4 | 0x200 | 0x400  # unmapped, QC-fail, duplicate
MIN_MAPQ = 6
MIN_ISIZE, MAX_ISIZE = -500, 1000
MIN_MUT_LEN = 10
ANCHOR_COMPARE = 25
MIN_CLIPPED_READS = 5
CONTEXT = 400  # derived bases kept on each side of a junction


def records(path):
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n")


def info(line):
    return dict(kv.split("=", 1) for kv in line.split("\t")[7].split(";"))


def report(problems, what):
    for p in problems[:8]:
        print("%s: %s" % (what, p))
    if len(problems) > 8:
        print("%s: %d more" % (what, len(problems) - 8))
    return bool(problems)


def check_sorted(path):
    with pysam.VariantFile(path) as f:
        order = {name: i for i, name in enumerate(f.header.contigs)}
    keys = []
    for line in records(path):
        chrom, pos = line.split("\t")[:2]
        if chrom not in order:
            return report(["contig %s not in the header" % chrom], "sorted")
        keys.append((order[chrom], int(pos)))
    return report(["record %d out of order" % i for i in range(1, len(keys)) if keys[i] < keys[i - 1]], "sorted")


def pair_lines(bam, tumor_sample):
    """The pair evidence rule over every mapped read of `bam`, once by its start."""
    out = []
    with pysam.AlignmentFile(bam) as f:
        samples = {rg["ID"]: rg["SM"] for rg in f.header.to_dict().get("RG", [])}
        for r in f.fetch():
            flag = r.flag
            if flag & MASK or (flag & 0x5) != 0x1 or r.mapping_quality < MIN_MAPQ or r.mapping_quality == 255:
                continue
            if r.reference_end is None:
                continue
            reverse = bool(flag & 0x10)
            if flag & 0x8:
                group = 2
            elif reverse != bool(flag & 0x20):
                distance = r.reference_start - r.next_reference_start if reverse else \
                    r.next_reference_start - r.reference_start
                if MIN_ISIZE < distance < MAX_ISIZE:
                    continue
                group = 0
            else:
                group = 1
            if r.next_reference_id < 0:
                continue  # the mate's contig is no header contig: the sorter drops the line
            tumor = 1 if samples.get(r.get_tag("RG")) == tumor_sample else 0
            out.append("%s\t%d\t%s\t*\t*\t%d\t*\tAR=%d;TN=%d;OR=%d;aprrname=%s;aprpos=%d;aprmapq=%d;aprend=%d" % (
                r.next_reference_name, r.next_reference_start + 1, r.query_name, flag, group, tumor,
                0 if reverse else 1, r.reference_name, r.reference_start, r.mapping_quality, r.reference_end))
    return out


def check_pairs(path, tumor_sample, bams):
    want = collections.Counter()
    for bam in bams:
        want.update(pair_lines(bam, tumor_sample))
    have = collections.Counter(records(path))
    missing = sorted((want - have).elements())
    extra = sorted((have - want).elements())
    bad = report(["missing " + x for x in missing], "pairs") | report(["unexpected " + x for x in extra], "pairs")
    if not bad:
        print("pairs: %d lines as the oracle" % sum(want.values()))
    return bad


COMPLEMENT = {"A": "T", "C": "G", "G": "C", "T": "A", "N": "N"}


def revcomp(segment):
    return [(COMPLEMENT[b], where) for b, where in reversed(segment)]


class Junction:
    """One breakpoint side: reads aligned on the reference next to `pos`
    ('R': ending there, the clip continuing into the partner; 'L': starting
    there, the clip ending at the partner's end). `derived` holds the
    derived genome around it, the junction at index `k`."""

    def __init__(self, name, contig, pos, side, left, right, hom, germline):
        self.name, self.contig, self.pos, self.side, self.hom, self.germline = name, contig, pos, side, hom, germline
        self.derived, self.k = left[-CONTEXT:] + right[:CONTEXT], min(len(left), CONTEXT)

    def tolerance(self):
        return 2 + self.hom

    def expected_clip(self, q, n):
        """The n clipped bases (with their reference coordinates) a read
        aligned to the reference up to (R) or from (L) position q would hold."""
        i = self.k + (q - self.pos)
        return self.derived[i:i + n] if self.side == "R" else self.derived[max(i - n, 0):i]

    def text(self):
        return bases(self.derived[self.k - MIN_MUT_LEN:self.k + MIN_MUT_LEN])


def bases(segment):
    return "".join(b for b, _ in segment)


class Sites:
    """Positions of the set's known variants: reads may differ from the
    reference there (SNVs), or stop being comparable (indels)."""

    def __init__(self, set_dir):
        self.snv, self.indel = set(), set()
        for name in ("population", "individuals", "germline", "somatic"):
            with pysam.VariantFile("%s/%s.vcf.gz" % (set_dir, name)) as f:
                for v in f:
                    lengths = [len(v.ref)] + [len(a) for a in v.alts or ()]
                    into = self.snv if max(lengths) == 1 else self.indel
                    for i in range(v.start, v.start + len(v.ref)):
                        into.add((v.chrom, i))

    def agree(self, read, segment, leading):
        """0 when the read bases differ from the segment, 2 when they follow
        them exactly, 1 when only with a known site's help (another base at
        an SNV site, or compared up to the first indel site from the
        junction)."""
        if len(read) != len(segment):
            return 0
        pairs = list(zip(read, segment))
        if leading:
            pairs.reverse()
        for b, (want, where) in pairs:
            if where in self.indel:
                return 1
            if b != want:
                if where not in self.snv:
                    return 0
                return 1 if all(x == w or at in self.snv for x, (w, at) in pairs) else 0
        return 2


def junctions(set_dir):
    ref = pysam.FastaFile(set_dir + "/ref.fa")
    out = []

    def seq(c, a, b):
        a, b = max(a, 0), min(b, ref.get_reference_length(c))
        text = ref.fetch(c, a, b).upper() if a < b else ""
        return [(x, (c, a + i)) for i, x in enumerate(text)]

    def novel(text):
        return [(x, None) for x in text]

    def add(name, c1, p1, c2, p2, left, right, hom, germ):
        out.append(Junction(name, c1, p1, "R", left, right, hom, germ))
        out.append(Junction(name, c2, p2, "L", left, right, hom, germ))

    with pysam.VariantFile(set_dir + "/sv.vcf.gz") as f:
        for v in f:
            kind, c = v.info["SVTYPE"], v.chrom
            hom, germ = v.info.get("HOMLEN", 0), "GERMLINE" in v.info
            extra = novel(v.info.get("SVINSSEQ", "") if kind != "INS" else "")
            s = v.pos  # 0-based first base after the record's base
            if kind == "DEL":
                e = v.stop
                add(v.id, c, s, c, e, seq(c, s - CONTEXT, s) + extra, seq(c, e, e + CONTEXT), hom, germ)
            elif kind == "DUP":
                e = v.stop
                add(v.id, c, e, c, s, seq(c, e - CONTEXT, e) + extra, seq(c, s, s + CONTEXT), hom, germ)
            elif kind == "INS":
                ins = novel(v.info["SVINSSEQ"])
                add(v.id, c, s, c, s, seq(c, s - CONTEXT, s) + ins, ins + seq(c, s, s + CONTEXT), 0, germ)
                # Each side's partner: the inserted bases, then the reference beyond.
                out[-2].derived, out[-2].k = seq(c, s - CONTEXT, s) + ins + seq(c, s, s + CONTEXT), CONTEXT
                out[-1].derived = seq(c, s - CONTEXT, s) + ins + seq(c, s, s + CONTEXT)
                out[-1].k = CONTEXT + len(ins)
            elif kind == "INV":
                e = v.stop
                inv = revcomp(seq(c, s, e))
                # Left junction: reference before s, then the inverted stretch.
                out.append(Junction(v.id, c, s, "R", seq(c, s - CONTEXT, s), extra + inv, hom, germ))
                out.append(Junction(v.id, c, e, "R", seq(c, e - CONTEXT, e),
                                    revcomp(seq(c, s - CONTEXT, s) + extra), hom, germ))
                # Right junction: the inverted stretch, then the reference from e.
                out.append(Junction(v.id, c, e, "L", inv, seq(c, e, e + CONTEXT), hom, germ))
                out.append(Junction(v.id, c, s, "L", revcomp(seq(c, e, e + CONTEXT)), seq(c, s, s + CONTEXT), hom,
                                    germ))
            elif kind == "BND":
                alt = str(v.alts[0])
                if alt.endswith("["):  # this contig before pos joined to the mate from its position
                    c2, p2 = alt[alt.index("[") + 1:-1].split(":")
                    p2 = int(p2) - 1
                    mid = novel(alt[1:alt.index("[")])
                    out.append(Junction(v.id, c, s, "R", seq(c, s - CONTEXT, s), mid + seq(c2, p2, p2 + CONTEXT),
                                        hom, germ))
                else:  # the mate before its position joined to this contig from pos - 1
                    c2, p2 = alt[1:alt.index("]", 1)].split(":")
                    p2 = int(p2)
                    mid = novel(alt[alt.index("]", 1) + 1:-1])
                    q = s - 1
                    out.append(Junction(v.id, c, q, "L", seq(c2, p2 - CONTEXT, p2) + mid, seq(c, q, q + CONTEXT),
                                        hom, germ))
    return out


def mismatches(a, b):
    return sum(1 for x, y in zip(a, b) if x != y) + abs(len(a) - len(b))


def clip_events(read):
    """(position, side, clip, anchor) of the read's leading and trailing soft
    clips as the collector keeps them."""
    ops, seq = read.cigartuples or [], read.query_sequence or ""
    body = [op for op in ops if op[0] != 5]
    if not body:
        return []
    start, length = 0, len(seq)
    # The sequenced fragment of a pair facing each other.
    lo, hi = read.reference_start, read.reference_end
    if read.is_paired and not read.mate_is_unmapped and read.template_length != 0 and \
            read.is_reverse != read.mate_is_reverse:
        if not read.is_reverse and read.next_reference_start + read.template_length >= read.reference_start:
            hi = min(hi, read.reference_start + abs(read.template_length))
        elif read.is_reverse and read.reference_end > read.next_reference_start + 1:
            lo = max(lo, read.next_reference_start)
    out = []
    if body[0][0] == 4 and read.reference_start >= lo:
        n = body[0][1] + (body[1][1] if len(body) > 1 and body[1][0] == 1 else 0)
        out.append((read.reference_start, "L", seq[:n], seq[n:]))
    if len(body) > 1 and body[-1][0] == 4 and read.reference_end <= hi:
        n = body[-1][1] + (body[-2][1] if body[-2][0] == 1 else 0)
        out.append((read.reference_end, "R", seq[length - n:], seq[:length - n]))
    return [e for e in out if e[2] and e[3] and 2 * len(e[2]) < 3 * len(e[3]) and "N" not in e[2] + e[3]]


def check_clips(data, set_dir, delly):
    tumor = pysam.AlignmentFile(set_dir + "/tumor.bam")
    normal = pysam.AlignmentFile(set_dir + "/normal.bam")
    ref = pysam.FastaFile(set_dir + "/ref.fa")
    sites = Sites(set_dir)
    lines = collections.defaultdict(list)
    for line in records(data):
        f = line.split("\t")
        kv = info(line)
        lines[(f[0], kv["type"])].append((int(f[1]) - 1, kv))
    calls = delly_calls(delly) if delly else None
    problems, germline_problems, peer = [], [], []
    checked = spanned = 0
    for j in junctions(set_dir):
        near = [(q, kv) for q, kv in lines[(j.contig, j.side)] if abs(q - j.pos) <= j.tolerance()]
        if j.germline:
            text = j.text()
            spans = any(text in (r.query_sequence or "") for r in
                        normal.fetch(j.contig, max(j.pos - 1, 0), j.pos + 1) if not r.flag & MASK)
            spanned += spans
            if spans and near:
                germline_problems.append("%s %s:%d %s has %d lines" % (j.name, j.contig, j.pos, j.side, len(near)))
            continue
        # Tumor reads clipped on the planted side near the junction.
        clipped = collections.Counter()
        agreeing = collections.Counter()  # reads whose clip and anchor follow the junction
        exact = collections.Counter()  # of them, the reads without another base at a known site
        window = tumor.fetch(j.contig, max(j.pos - 200, 0), j.pos + 200)
        spanning = 0
        for r in window:
            if r.flag & MASK or r.mapping_quality == 255:
                continue
            events = clip_events(r)
            for q, side, clip, anchor in events:
                if side != j.side or abs(q - j.pos) > j.tolerance():
                    continue
                clipped[q] += 1
                n = min(len(anchor), ANCHOR_COMPARE)
                near_anchor = anchor[:n] if side == "L" else anchor[len(anchor) - n:]
                ref_anchor = [(x, (j.contig, p)) for p, x in zip(range(q, q + n) if side == "L" else range(q - n, q),
                              (ref.fetch(j.contig, q, q + n) if side == "L" else ref.fetch(j.contig, q - n, q)).upper())]
                agreement = min(sites.agree(clip, j.expected_clip(q, len(clip)), side == "L"),
                                sites.agree(near_anchor, ref_anchor, side == "R"))
                exact[q] += agreement == 2
                agreeing[q] += agreement > 0
            if not events and r.reference_start < j.pos < r.reference_end:
                spanning += 1
        if sum(clipped.values()) < MIN_CLIPPED_READS:
            continue
        checked += 1
        ours = False
        for q, kv in near:
            alt = kv["alt"]
            partner = bases(j.expected_clip(q, len(alt)))
            if mismatches(alt, partner) > max(1, len(alt) // 20):
                continue
            ours = True
            low, high = exact[q], agreeing[q] + spanning
            if not low <= int(kv["rct"]) <= high:
                problems.append("%s %s:%d %s: rct %s outside [%d, %d]" % (j.name, j.contig, q + 1, j.side, kv["rct"],
                                                                           low, high))
        if not ours:
            problems.append("%s %s:%d %s: no line (%d reads clipped, lines near: %s)" % (
                j.name, j.contig, j.pos + 1, j.side, sum(clipped.values()),
                ["%d %s" % (q + 1, kv["alt"]) for q, kv in near]))
        if calls is not None:
            called = any(c == j.contig and abs(p - j.pos) <= 50 for c, p in calls)
            peer.append("%-8s %s:%-7d %s delly %-3s ours %s" % (j.name, j.contig, j.pos + 1, j.side,
                                                               "yes" if called else "no", "yes" if ours else "no"))
    for line in peer:
        print("peer: " + line)
    print("clips: %d planted somatic breakpoint sides checked, %d germline sides spanned by normal reads" % (
        checked, spanned))
    return report(problems, "clips") | report(germline_problems, "germline")


def delly_calls(path):
    out = []
    with pysam.VariantFile(path) as f:
        for v in f:
            out.append((v.chrom, v.pos - 1))
            if v.info.get("CHR2", v.chrom) == v.chrom:
                out.append((v.chrom, v.stop))
            if "CHR2" in v.info and "POS2" in v.info:
                out.append((v.info["CHR2"], v.info["POS2"] - 1))
    return out


def check_depth(data, depth_tsv):
    depth = {}
    with open(depth_tsv) as f:
        for line in f:
            c, p, d = line.split("\t")[:3]
            depth[(c, int(p))] = int(d)
    total, wrong = 0, []
    for line in records(data):
        f = line.split("\t")
        total += 1
        want = depth.get((f[0], int(f[1])), 0)
        if int(info(line)["rd"]) != want:
            wrong.append("%s:%s rd %s, samtools %d" % (f[0], f[1], info(line)["rd"], want))
    for w in wrong:
        print("depth: " + w)
    print("depth: %d of %d lines differ" % (len(wrong), total))
    return total == 0 or len(wrong) > 0.01 * total


def main(argv):
    kind = argv[1]
    if kind == "sorted":
        bad = check_sorted(argv[2])
    elif kind == "pairs":
        bad = check_pairs(argv[2], argv[3], argv[4:])
    elif kind == "clips":
        bad = check_clips(argv[2], argv[3], argv[4] if len(argv) > 4 else None)
    elif kind == "depth":
        bad = check_depth(argv[2], argv[3])
    else:
        print(__doc__)
        return 2
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
