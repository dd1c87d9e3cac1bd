#!/usr/bin/python3
"""Scores the phased read filter's outputs on the kit's phasing set against
the haplotype of origin in every read name (f1- or f2-), and beside samtools
phase. Prints one line per check and FAIL lines; exit 1 after any failure.

usage: phased_reads_check.py SIM_DIR WORK_DIR
WORK_DIR holds hp0.bam, hp1.bam, hp2.bam (phase_select=0, 1, 2), tag.bam
(tag mode), cut.bam (tag mode on tag.bam with no sites in CUT_REGION), and
sp.0.bam, sp.1.bam, sp.txt from `samtools phase -b sp`.
"""

import bisect
import collections
import os
import sys

import pysam

CUT = ("chr1", 50_000, 100_000)  # 0-based, half-open: the cut VCF has no sites here
MIN_PURITY = 0.98
MIN_AGREEMENT = 0.97

failures = []


def check(ok, text):
    print(("ok   " if ok else "FAIL ") + text)
    if not ok:
        failures.append(text)


def records(path):
    with pysam.AlignmentFile(path) as bam:
        for r in bam.fetch(until_eof=True):
            yield r


def origin(r):
    return int(r.query_name[1])


def purity(path, hap):
    names = [origin(r) for r in records(path)]
    share = sum(1 for h in names if h == hap) / max(len(names), 1)
    return len(names), share


def main(sim, work):
    w = lambda name: os.path.join(work, name)
    total = sum(1 for _ in records(os.path.join(sim, "sim.bam")))
    counts = {}
    for hap in (1, 2):
        n, share = purity(w("hp%d.bam" % hap), hap)
        counts[hap] = n
        check(share >= MIN_PURITY and n > 0, "phase_select=%d: %d reads, %.4f from haplotype %d" % (hap, n, share, hap))
    counts[0] = sum(1 for _ in records(w("hp0.bam")))
    check(counts[0] + counts[1] + counts[2] == total,
          "reads of 0, 1 and 2: %d + %d + %d against %d in sim.bam" % (counts[0], counts[1], counts[2], total))

    ours = {}
    wrong_tags = right = 0
    for r in records(w("tag.bam")):
        if not r.has_tag("HP"):
            wrong_tags += r.has_tag("PS")
            continue
        hp, hp_type = r.get_tag("HP", with_value_type=True)
        ps, ps_type = r.get_tag("PS", with_value_type=True) if r.has_tag("PS") else (None, None)
        if ps != 1 or hp_type != "i" or ps_type != "i" or hp not in (1, 2):
            wrong_tags += 1
        ours[(r.query_name, r.flag)] = (hp, r.reference_name, r.reference_start, r.reference_end or r.reference_start)
        right += hp == origin(r)
    check(wrong_tags == 0, "tag mode: %d tagged reads, %d with PS and HP not both of type i, PS not 1" % (len(ours), wrong_tags))
    share = right / max(len(ours), 1)
    check(share >= MIN_PURITY, "tag mode: %.4f of the HP values match the origin" % share)
    hp1 = {(r.query_name, r.flag) for r in records(w("hp1.bam"))}
    tagged1 = {k for k, v in ours.items() if v[0] == 1}
    check(hp1 == tagged1, "HP:1 reads equal the phase_select=1 reads (%d against %d)" % (len(tagged1), len(hp1)))

    inside = changed = 0
    for r in records(w("cut.bam")):
        key = (r.query_name, r.flag)
        within = r.reference_name == CUT[0] and r.reference_start >= CUT[1] and (r.reference_end or 0) <= CUT[2]
        if within and key in ours:
            inside += 1
            changed += r.has_tag("HP") or r.has_tag("PS")
    check(inside > 0 and changed == 0, "VCF without %s:%d-%d: %d formerly tagged reads inside, %d keep a tag" %
          (CUT[0], CUT[1] + 1, CUT[2], inside, changed))

    # samtools phase: ZP:A:Y marks the reads it phased; its phase sets are
    # the PS lines of its report.
    blocks = collections.defaultdict(list)
    with open(w("sp.txt")) as f:
        for line in f:
            cols = line.split("\t")
            if cols[0] == "PS":
                blocks[cols[1]].append((int(cols[2]) - 1, int(cols[3])))
    starts = {c: [s for s, _ in sorted(b)] for c, b in blocks.items()}
    per_block = collections.defaultdict(lambda: [0, 0, 0, 0, 0])  # agree, disagree, ours right, theirs 0=f1, 0=f2
    for phase in (0, 1):
        for r in records(w("sp.%d.bam" % phase)):
            if not r.has_tag("ZP") or r.get_tag("ZP") != "Y":
                continue
            mine = ours.get((r.query_name, r.flag))
            if not mine:
                continue
            c = r.reference_name
            i = bisect.bisect_right(starts.get(c, []), mine[3]) - 1
            if i < 0:
                continue
            b = per_block[(c, i)]
            b[0 if mine[0] - 1 == phase else 1] += 1
            b[2] += mine[0] == origin(r)
            b[3 if (phase == 0) == (origin(r) == 1) else 4] += 1
    both = sum(b[0] + b[1] for b in per_block.values())
    agree = sum(max(b[0], b[1]) for b in per_block.values()) / max(both, 1)
    ours_right = sum(b[2] for b in per_block.values()) / max(both, 1)
    theirs_right = sum(max(b[3], b[4]) for b in per_block.values()) / max(both, 1)
    check(both > 0 and agree >= MIN_AGREEMENT,
          "beside samtools phase: %d reads both assign, %.4f agree per phase set" % (both, agree))
    check(ours_right >= theirs_right, "origin agreement on them: ours %.4f, samtools phase %.4f" %
          (ours_right, theirs_right))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
