#!/usr/bin/python3
"""Where VariantPhaser loses the links that one fragment could make, on a
phasing set of the simulation kit (ref.fa, sim.bam, long.bam,
truth_ps.vcf.gz).

account.py --driver D --set DIR --work W [--threads N] [--reach B] [--reuse] [--tsv OUT]

Runs (into W, kept with --reuse):
  1. VariantPhaser on sim.bam at -t 1 with dbgloc='#2': the phased VCF and
     the region, collection, join and "Trace" lines on standard error (at
     -t 1 every line of a shard and a region comes in order);
  2. VariantPhaser on long.bam at -t N;
  3. samtools phase on both BAMs.
The phaser's VCF input is the truth with "a/b" genotypes and no PS.

Prints, per BAM and phaser: truth het SNPs, the share that one fragment can
link (a het SNP with another within B bases, default 550: fragments of
400 +- 80 with 2x150 reads), the phased share (in a phase set of two or
more), its ratio to the linkable share, switch error rate, N50 and blocks.

Then the account of sim.bam: every pair of consecutive truth het SNPs at
most B bases apart that does not end in one phase set gets the first stage
that loses it and the rule that does it (counts per stage and rule; with
--tsv one line per lost pair: contig, positions, stage, rule, the reads that
cover both sites and the fragments whose mates cover one each; and one per
switch, with its stage and rule):
  region boundary     the pending events are cut apart: no single read
                      covers both (links < min_region_link), or they lie in
                      different shards, and the SNP left alone in its region
                      cannot be phased
  cluster             the SNP's group of sites is rejected (over three
                      centroids, or a tenth of its reads or more with over
                      one mismatch against theirs), keeps one centroid, or
                      the two centroids the DP takes agree at the SNP
  feature thread      the two SNPs lie in different groups and no read
                      thread carries known centroids in both
  DP                  the diploid DP fails (no state scoring above 0, or the
                      threads agreeing with one path only are unbalanced:
                      z >= 3), or both haplotypes pass the SNP's group
                      through one vertex
  high-confidence     after update the SNP has fewer than two phased reads
                      (0x80), a POOR call (over a tenth of a haplotype's
                      weight on another letter), or equal alleles
  extension or join   both phased, in different phase sets: the blocks of
                      two shards were not joined (no read of the first
                      reaches the second, or |t - u| x 10 < call_conf)
  other               none of these (listed with --tsv)
"""
import argparse
import bisect
import collections
import os
import re
import subprocess
import sys

import pysam

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "variant", "test", "algo",
                                "phaser"))
import phase_score  # noqa: E402

REGION = re.compile(r"^Region (\S+):(\d+)-(\d+) ")
CHECK = re.compile(r"^Check variant (\d+) Add variant \d+/(-?\d+)-(-?\d+)/(\d+)")
GROUP = re.compile(r"^Trace group (\d+)-(\d+) flags (\d+) clusters (\d+) reads (\d+) poor (\d+) haps (-?\d+)/(-?\d+) "
                   r"onward (\d+)")
DP = re.compile(r"^Trace dp (\d) score (-?\d+) only (\d+)/(\d+)")
EVT = re.compile(r"^Trace evt (\d+) tags (\d+) haps (-?\d+)/(-?\d+) dp (-?\d+)/(-?\d+)")
BLOCK = re.compile(r"^PhaseBlock \S+:(\d+)-(\d+)\(")
HC = re.compile(r"^Trace hc (\d+)-(\d+)")
MERGE = re.compile(r"^Merge shard (\S+):(\d+)-(\d+),")
# Unmapped, secondary, QC failure, duplicate: the reads the engine fetches.
FLAG_MASK = 0x4 | 0x100 | 0x200 | 0x400


def run(cmd, cwd, err=None, env=None):
    with open(err or os.devnull, "w") as e:
        subprocess.run(cmd, cwd=cwd, stderr=e, stdout=subprocess.DEVNULL, check=True, env=env)


def prepare(a):
    os.makedirs(a.work, exist_ok=True)
    vcf = os.path.join(a.work, "unphased.vcf.gz")
    if not os.path.exists(vcf + ".tbi"):
        unphase = os.path.join(os.path.dirname(phase_score.__file__), "unphase_records.py")
        text = subprocess.run(["bcftools", "view", "-h", os.path.join(a.set, "truth_ps.vcf.gz")], check=True,
                              capture_output=True, text=True).stdout
        body = subprocess.run(["bcftools", "view", "-H", os.path.join(a.set, "truth_ps.vcf.gz")], check=True,
                              capture_output=True, text=True).stdout
        text += subprocess.run(["/usr/bin/python3", unphase], input=body, check=True, capture_output=True,
                               text=True).stdout
        with open(vcf, "wb") as f:
            f.write(subprocess.run(["bgzip"], input=text.encode(), check=True, capture_output=True).stdout)
        run(["tabix", "-f", "-p", "vcf", vcf], a.work)
    return vcf


def phaser(a, vcf, bam, name, threads, trace):
    out = os.path.join(a.work, name + ".vcf.gz")
    err = os.path.join(a.work, name + ".err")
    if not (a.reuse and os.path.exists(out + ".tbi")):
        env = dict(os.environ)
        if trace:
            env["dbgloc"] = "#2"
        run([a.driver, "-t", str(threads), "-r", os.path.join(a.set, "ref.fa"), "-i", os.path.join(a.set, bam),
             "--algo", "VariantPhaser", "--vcf", vcf, out], a.work, err, env)
    return out, err


def samtools_phase(a, bam, name):
    out = os.path.join(a.work, name + ".stphase")
    if not (a.reuse and os.path.exists(out)):
        with open(out, "w") as f:
            subprocess.run(["samtools", "phase", os.path.join(a.set, bam)], stdout=f, stderr=subprocess.DEVNULL,
                           check=True)
    return out


def snp_lists(truth):
    by_contig = collections.defaultdict(list)
    for chrom, pos in truth:
        by_contig[chrom].append(pos)
    return {c: sorted(p) for c, p in by_contig.items()}


def linkable(snps, reach):
    n = 0
    for pos in snps.values():
        for i, p in enumerate(pos):
            n += (i > 0 and p - pos[i - 1] <= reach) or (i + 1 < len(pos) and pos[i + 1] - p <= reach)
    return n


def figures(name, sets, truth, snps, reach):
    line = phase_score.score(name, sets, truth).split()
    f = dict(zip(line[1::2], line[2::2]))
    link = linkable(snps, reach) / len(truth) if truth else 0.0
    frac = float(f["fraction"])
    return "%-16s snps %6s linkable %.4f phased %.4f of_linkable %.3f switch_error %.4f n50 %7s blocks %5s" % (
        name, f["snps"], link, frac, frac / link if link else 0.0, float(f["switch_error"]), f["n50"], f["blocks"])


class Region:
    def __init__(self, contig, first, end):
        self.contig, self.first, self.end = contig, first, end
        self.dp = None  # (ok, score, only0, only1)
        self.groups = []  # (gs, ge, flags, clusters, reads, poor, h0, h1, onward)
        self.evts = {}  # pos: (tags, a0, a1, dp0, dp1)
        self.hc = []  # event spans of the high-confidence blocks after extend
        self.block = False
        self.variants = set()  # positions of the block's variants

    def group_of(self, pos):
        i = bisect.bisect_right([g[0] for g in self.groups], pos) - 1
        return i if i >= 0 and pos < self.groups[i][1] else None


def parse_trace(path):
    """Regions per contig (in order), links per (contig, pos), shards per contig."""
    regions = collections.defaultdict(list)
    links = {}
    shards = collections.defaultdict(list)
    current = None
    block_next = 0
    check_contig, last_check, contigs = None, -1, []
    with open(path) as f:
        for line in f:
            m = CHECK.match(line)
            if m:
                pos = int(m.group(1))
                if pos < last_check or check_contig is None:
                    check_contig = len(contigs)
                    contigs.append(pos)
                last_check = pos
                links[(check_contig, pos)] = int(m.group(4))
                continue
            m = REGION.match(line)
            if m:
                current = Region(m.group(1), int(m.group(2)), int(m.group(3)))
                regions[current.contig].append(current)
                continue
            m = MERGE.match(line)
            if m:
                shards[m.group(1)].append((int(m.group(2)), int(m.group(3))))
                continue
            if current is None:
                continue
            m = DP.match(line)
            if m:
                current.dp = tuple(int(x) for x in m.groups())
                continue
            m = GROUP.match(line)
            if m:
                current.groups.append(tuple(int(x) for x in m.groups()))
                continue
            m = EVT.match(line)
            if m:
                current.evts[int(m.group(1))] = tuple(int(x) for x in m.groups()[1:])
                continue
            m = HC.match(line)
            if m:
                current.hc.append((int(m.group(1)), int(m.group(2))))
                continue
            if line.startswith("PhaseBlock for "):
                current.block = True
                block_next = 2
                continue
            if block_next == 2 and BLOCK.match(line):
                block_next = 1
                continue
            if block_next == 1:
                block_next = 0
                current.variants = {int(v.split("/")[0].rstrip("PB")) for v in line.split()}
                continue
            if line.startswith("Invalid block"):
                current.block = False
    return regions, links, shards


def region_of(regions, pos):
    i = bisect.bisect_right([r.first for r in regions], pos) - 1
    return regions[i] if i >= 0 and pos < regions[i].end else None


def shard_of(shards, pos):
    for k, (s, e) in enumerate(shards):
        if s <= pos < e:
            return k
    return None


def snp_cause(r, pos):
    """The first stage that leaves the SNP at pos of region r unphased."""
    if r is None:
        return "region boundary", "not a pending event"
    if r.dp is None:
        return "DP", "region ended before the DP (no group)"
    g = r.group_of(pos)
    if g is not None:
        gs, ge, flags, clusters, reads, poor, h0, h1, onward = r.groups[g]
        if flags & 1:
            if clusters > 3:
                return "cluster", "group rejected: over three centroids"
            if reads == 0:
                return "cluster", "group rejected: no read"
            return "cluster", "group rejected: >= 10% of reads with over one mismatch"
        if flags & 2:
            return "cluster", "one centroid"
    if not r.dp[0]:
        if r.dp[1] <= 0:
            return "DP", "no final state scores above 0"
        return "DP", "balance test: z >= 3 (threads of one path only)"
    if g is not None and r.groups[g][2] & 4:
        return "DP", "both haplotypes through one vertex"
    e = r.evts.get(pos)
    if e is None:
        return "high-confidence", "no high-confidence range left after the join or update"
    tags, a0, a1, d0, d1 = e
    if d0 == d1 and d0 >= 0:
        return "cluster", "the two centroids the DP takes agree at the site (0 where no read of theirs shows one)"
    if tags & 0x80:
        return "high-confidence", "update: fewer than two phased reads span it (0x80)"
    if tags & 0x08:
        return "high-confidence", "update: POOR call (over a tenth of a haplotype's weight on another letter)"
    if a0 == a1:
        return "high-confidence", "update: both haplotypes call one allele"
    if not r.block:
        return "high-confidence", "no block (range empty after update or clamping)"
    if pos not in r.variants:
        if tags & 0x10:
            return "high-confidence", "BIAS call at the block's edge: left out of its variants"
        return "high-confidence", "outside the block's variants (no usable event between it and the block)"
    return None


def cover_counts(bam, contig, a, b):
    """Reads whose aligned bases cover both a and b; fragments whose mates
    cover one each."""
    single = 0
    mates = collections.defaultdict(set)
    for r in bam.fetch(contig, a, b + 1):
        if r.flag & FLAG_MASK or r.mapping_quality == 255:
            continue
        ref = set()
        for qs, rp in r.get_aligned_pairs(matches_only=True):
            if rp == a or rp == b:
                ref.add(rp)
        if len(ref) == 2:
            single += 1
        for p in ref:
            mates[r.query_name].add((p, r.is_read1))
    frags = 0
    for name, seen in mates.items():
        pos = {p for p, _ in seen}
        ends = {m for _, m in seen}
        frags += len(pos) == 2 and len(ends) == 2 and not any(
            {(a, m), (b, m)} <= seen for m in ends)
    return single, frags


def account(a, vcf_path, trace, truth, snps):
    """Prints the lost links per stage and rule; returns one row per lost pair."""
    regions, links, shards = trace
    contig_order = list(snps.keys())
    sets, _, _ = phase_score.from_vcf(vcf_path, truth, None)
    ps_of = {}
    for (chrom, ps), members in sets.items():
        if len(members) < 2:
            continue
        for pos, _ in members:
            ps_of[(chrom, pos)] = ps
    counts = collections.Counter()
    stages = collections.Counter()
    only_mates = collections.Counter()
    total = kept = 0
    rows = []
    with pysam.AlignmentFile(os.path.join(a.set, "sim.bam")) as bam:
        for ci, (contig, pos) in enumerate(snps.items()):
            regs = regions.get(contig, [])
            shs = sorted(shards.get(contig, []))
            for p, q in zip(pos, pos[1:]):
                if q - p > a.reach:
                    continue
                total += 1
                if (contig, p) in ps_of and ps_of.get((contig, p)) == ps_of.get((contig, q)):
                    kept += 1
                    continue
                rp, rq = region_of(regs, p), region_of(regs, q)
                cause = None
                if rp is not None and rq is not None and rp is not rq:
                    sp, sq = shard_of(shs, p), shard_of(shs, q)
                    both = (contig, p) in ps_of and (contig, q) in ps_of
                    if sp != sq and both:
                        cause = ("extension or join", "blocks of two shards not joined")
                    elif sp != sq:
                        cause = ("region boundary", "shard boundary: each engine takes its shard's records only")
                    elif links.get((contig_order.index(contig), q), 1) < 1:
                        cause = ("region boundary", "links < min_region_link: no single read covers both events")
                    else:
                        cause = ("region boundary", "size or count limit")
                if cause is None and (contig, p) in ps_of and (contig, q) in ps_of:
                    cause = ("extension or join", "a neighbouring shard's block took one; the blocks were not joined")
                if cause is None:
                    for x, r in ((p, rp), (q, rq)):
                        if (contig, x) not in ps_of:
                            cause = snp_cause(r, x)
                            if cause:
                                break
                if cause is None and rp is rq and rp is not None:
                    gp, gq = rp.group_of(p), rp.group_of(q)
                    if gp is not None and gq is not None and gp != gq and rp.groups[gp][8] == 0:
                        cause = ("feature thread", "no read thread with known centroids in both groups")
                if cause is None:
                    cause = ("other", "unexplained")
                single, frags = cover_counts(bam, contig, p, q)
                counts[cause] += 1
                stages[cause[0]] += 1
                if single == 0:
                    only_mates[cause] += 1
                rows.append(("lost", contig, p + 1, q + 1, cause[0], cause[1], single, frags))
    print("sim.bam: %d pairs of consecutive het SNPs within %d bases; %d in one phase set, %d lost" %
          (total, a.reach, kept, total - kept))
    for stage, n in stages.most_common():
        print("  %-18s %6d" % (stage, n))
        for (s, rule), m in counts.most_common():
            if s == stage:
                print("      %6d  %s  (no single read covers both: %d)" % (m, rule, only_mates[(s, rule)]))
    return rows


def load_alleles(path):
    """{(chrom, pos0): (REF, ALT...)} of the truth's SNPs."""
    alleles = {}
    with pysam.VariantFile(path) as vcf:
        for rec in vcf:
            if phase_score.is_snp(rec):
                alleles[(rec.chrom, rec.pos - 1)] = (rec.ref,) + rec.alts
    return alleles


def switch_cause(regions, alleles, truth, chrom, p, q):
    """The stage that puts the switch between the phased SNPs p and q."""
    regs = regions.get(chrom, [])
    rp, rq = region_of(regs, p), region_of(regs, q)
    if rp is not rq:
        return "extension or join", "blocks of two shards joined in the wrong orientation"
    seeds = []
    for x in (p, q):
        e = rp.evts.get(x)
        if e is None or min(e[3], e[4]) < 0 or e[3] == e[4]:
            return "high-confidence", "alleles called by extend or update (no DP allele there)"
        letters = alleles[(chrom, x)]
        seeds.append(phase_score.orientation(truth, (chrom, x), letters[e[3]], letters[e[4]]))
    if seeds[0] == seeds[1]:
        return "high-confidence", "update re-called the DP's alleles the other way round"
    if rp.group_of(p) == rp.group_of(q):
        return "cluster", "the group's two centroids are mosaics of the haplotypes"
    return "DP", "groups threaded in the wrong orientation"


def switches(a, vcf_path, regions, truth):
    """Prints the switches per stage and rule; returns one row per switch."""
    alleles = load_alleles(os.path.join(a.set, "truth_ps.vcf.gz"))
    sets, _, _ = phase_score.from_vcf(vcf_path, truth, None)
    counts = collections.Counter()
    pairs = 0
    rows = []
    for (chrom, _), members in sets.items():
        members.sort()
        for (p, o), (q, u) in zip(members, members[1:]):
            pairs += 1
            if o != u:
                cause = switch_cause(regions, alleles, truth, chrom, p, q)
                counts[cause] += 1
                rows.append(("switch", chrom, p + 1, q + 1, cause[0], cause[1], -1, -1))
    print("sim.bam: %d switches in %d pairs of consecutive phased het SNPs" % (sum(counts.values()), pairs))
    for (stage, rule), n in counts.most_common():
        print("  %-18s %6d  %s" % (stage, n, rule))
    return rows


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--driver", required=True)
    p.add_argument("--set", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--threads", type=int, default=6)
    p.add_argument("--reach", type=int, default=550)
    p.add_argument("--reuse", action="store_true")
    p.add_argument("--tsv")
    a = p.parse_args()
    a.driver, a.set, a.work = (os.path.abspath(x) for x in (a.driver, a.set, a.work))
    vcf = prepare(a)
    truth = phase_score.load_truth(os.path.join(a.set, "truth_ps.vcf.gz"), None)
    snps = snp_lists(truth)
    short_vcf, short_err = phaser(a, vcf, "sim.bam", "short", 1, True)
    long_vcf, _ = phaser(a, vcf, "long.bam", "long", a.threads, False)
    for bam, ours in (("sim.bam", short_vcf), ("long.bam", long_vcf)):
        st = samtools_phase(a, bam, bam.split(".")[0])
        print(bam)
        print("  " + figures("VariantPhaser", phase_score.from_vcf(ours, truth, None)[0], truth, snps, a.reach))
        print("  " + figures("samtools_phase", phase_score.from_samtools(st, truth, None), truth, snps, a.reach))
    trace = parse_trace(short_err)
    if not any(r.dp for rs in trace[0].values() for r in rs):
        sys.exit("no 'Trace' lines in %s: the driver does not print the region trace" % short_err)
    rows = account(a, short_vcf, trace, truth, snps) + switches(a, short_vcf, trace[0], truth)
    if a.tsv:
        with open(a.tsv, "w") as f:
            f.write("kind\tcontig\tpos1\tpos2\tstage\trule\treads_both\tfragments_across\n")
            for row in sorted(rows, key=lambda r: (r[1], r[2])):
                f.write("%s\t%s\t%d\t%d\t%s\t%s\t%d\t%d\n" % row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
