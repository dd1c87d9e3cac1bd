"""Reads of a set's samples: ART pairs from every genome copy at its share of
the sample's DNA, origin names, libraries, PCR duplicates, bwa, the oxoG-like
artefact on bwa's output, sort and index."""

import bisect
import collections
import concurrent.futures
import re
import subprocess

from . import reads as readstage
from .reference import write_multi_fasta
from .rng import unit_hash

CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")
MD = re.compile(r"(\d+)|(\^[A-Z]+)|([A-Z])")


class Copy:
    """One haplotype set of one population of a sample, as ART reads it."""

    def __init__(self, sample, pop, hapset, coverage, seed):
        self.sample, self.pop, self.hapset, self.coverage, self.seed = sample, pop, hapset, coverage, seed
        self.prefix = "%s.%s.%d" % (sample.name, pop.name, hapset)


def copy_records(seqs, copy):
    """The copy's FASTA records (one c<i> per chromosome) and piece maps."""
    records, maps = [], []
    for i, chrom in enumerate(copy.pop.sets[copy.hapset]):
        bases, offsets = seqs[copy.pop.individual].chromosome(chrom)
        records.append(("c%d" % i, bases))
        maps.append((offsets, chrom))
    return records, maps


def origin(maps, record, start, end):
    """(haplotype of origin, contig, reference position) of the middle of the
    fragment [start, end) on record c<i>; contig None inside novel bases."""
    offsets, chrom = maps[int(record[1:])]
    mid = (start + end) // 2
    i = max(bisect.bisect_right(offsets, mid) - 1, 0)
    p = chrom[i]
    if p.contig is None:
        return p.hap, None, 0
    into = mid - offsets[i]
    return p.hap, p.contig, p.start + into if p.strand == "+" else p.end - 1 - into


def fragments(runner, copy, maps, length):
    """(name, fq1 record, fq2 record, contig, position) of a copy's ART pairs,
    named by origin and placed on the reference by their middle (reads of
    `length` bases)."""
    p = runner.path
    with open(p(copy.prefix + "_.sam")) as sam, open(p(copy.prefix + "_1.fq")) as f1, \
            open(p(copy.prefix + "_2.fq")) as f2:
        lines = (line for line in sam if not line.startswith("@"))
        for a in lines:
            b = next(lines)
            fa, fb = a.split("\t", 4), b.split("\t", 4)
            start = min(int(fa[3]), int(fb[3])) - 1
            end = max(int(fa[3]), int(fb[3])) - 1 + length
            hap, contig, pos = origin(maps, fa[2], start, end)
            r1 = [f1.readline() for _ in range(4)]
            r2 = [f2.readline() for _ in range(4)]
            name = "%s:%s:h%d:%d.%s" % (copy.sample.name, copy.pop.name, hap, copy.hapset, fa[0])
            yield name, r1, r2, contig, pos


class Capture:
    """Capture mode: fragments whose middle falls in a padded target are kept at
    the target's efficiency (of the best, 1.7); the rest, at the rate that makes
    them the plan's off-target share."""

    BEST = 1.7

    def __init__(self, plan, padded, efficiency):
        self.seed, self.off = plan.seed, plan.off_target
        self.by = collections.defaultdict(list)
        for (c, s, e), eff in zip(padded, efficiency):
            self.by[c].append((s, e, eff))
        self.starts = {c: [t[0] for t in v] for c, v in self.by.items()}
        self.boost = self.BEST
        self.rate = 1.0

    def efficiency(self, contig, pos):
        """The efficiency of the target holding pos, or None off target."""
        if contig is None:
            return None
        i = bisect.bisect_right(self.starts.get(contig, []), pos) - 1
        if i >= 0 and pos < self.by[contig][i][1]:
            return self.by[contig][i][2]
        return None

    def on(self, name, contig, pos):
        eff = self.efficiency(contig, pos)
        if eff is None:
            return None
        return unit_hash(self.seed, "capture", name) < eff / self.BEST

    def calibrate(self, frags):
        """Sets the off-target rate from (kept on target, off target) counts."""
        kept = off = 0
        for name, contig, pos in frags:
            hit = self.on(name, contig, pos)
            if hit is None:
                off += 1
            else:
                kept += hit
        self.rate = min(1.0, self.off / (1 - self.off) * kept / off) if off and self.off < 1 else 1.0

    def keep(self, name, contig, pos):
        hit = self.on(name, contig, pos)
        return hit if hit is not None else unit_hash(self.seed, "off", name) < self.rate


def write_record(out, name, rec, mate):
    out.write("@%s/%d\n%s+\n%s" % (name, mate, rec[1], rec[3]))


class Artefacts:
    """The artefact sites of a set: contig -> sorted [(pos0, orient, ref, alt)]."""

    def __init__(self, plan, sites):
        self.plan = plan
        self.sites = sites
        self.keys = {c: [s[0] for s in v] for c, v in sites.items()}
        self.counts = {}  # (sample, contig, pos) -> [changed, covering of the site's orientation]
        self.qual = chr(plan.artefact_qual + 33)
        # No alignment of a read reaches further than this past its start
        # (bwa's deletions are short next to the read).
        self.reach = 4 * plan.read_length

    def near(self, line):
        """A quick look: may the SAM record `line` cover a site?"""
        f = line.split("\t", 4)
        keys = self.keys.get(f[2])
        if not keys:
            return False
        pos = int(f[3]) - 1
        i = bisect.bisect_left(keys, pos)
        return i < len(keys) and keys[i] < pos + self.reach

    def apply(self, sample, f, change=True):
        """Counts the reads over each site and, with `change`, changes the record's
        fields `f` in place where the artefact hits it."""
        flag = int(f[1])
        if flag & 4 or f[2] not in self.sites or f[9] == "*":
            return
        pos = int(f[3]) - 1
        ops = [(int(n), op) for n, op in CIGAR.findall(f[5])]
        span = sum(n for n, op in ops if op in "MDN=X")
        keys = self.keys[f[2]]
        lo, hi = bisect.bisect_left(keys, pos), bisect.bisect_left(keys, pos + span)
        if lo == hi:
            return
        reverse, first = bool(flag & 16), bool(flag & 64)
        primary = not flag & 0x900
        name = re.sub(r"\.d\d+$", "", f[0])
        for site in self.sites[f[2]][lo:hi]:
            if site[1] != read_orientation(site[1], first, reverse):
                continue
            q = query_index(ops, pos, site[0])
            if q is None:
                continue
            key = (sample, f[2], site[0])
            count = self.counts.setdefault(key, [0, 0])
            if primary:
                count[1] += 1
            if not change or f[9][q] != site[2] or unit_hash(self.plan.seed, name, f[2], site[0]) >= self.plan.artefact_share:
                continue
            f[9] = f[9][:q] + site[3] + f[9][q + 1:]
            f[10] = f[10][:q] + self.qual + f[10][q + 1:]
            for i in range(11, len(f)):
                if f[i].startswith("NM:i:"):
                    f[i] = "NM:i:%d" % (int(f[i][5:]) + 1)
                elif f[i].startswith("MD:Z:"):
                    f[i] = "MD:Z:" + md_mismatch(f[i][5:], site[0] - pos, site[2])
            if primary:
                count[0] += 1


def read_orientation(form, first, reverse):
    """The orientation of a read as the site's form names it: REV or FWD
    (strand form), else F1R2 or F2R1 (fragment form)."""
    if form == "REV":
        return "REV" if reverse else "FWD"
    return "F1R2" if first != reverse else "F2R1"


def query_index(ops, pos, target):
    """The read offset aligned to reference position `target`, or None."""
    r, q = pos, 0
    for n, op in ops:
        if op in "M=X":
            if r <= target < r + n:
                return q + target - r
            r += n
            q += n
        elif op in "IS":
            q += n
        elif op in "DN":
            if r <= target < r + n:
                return None
            r += n
    return None


def md_mismatch(md, offset, ref_base):
    """The MD text with the reference base at `offset` (from the alignment
    start) turned from a match into a mismatch."""
    cells = []
    for number, deletion, mismatch in MD.findall(md):
        if number:
            cells += ["="] * int(number)
        elif deletion:
            cells += ["^" + b for b in deletion[1:]]
        else:
            cells.append(mismatch)
    cells[offset] = ref_base
    out, run, i = [], 0, 0
    while i < len(cells):
        c = cells[i]
        if c == "=":
            run += 1
            i += 1
        elif c.startswith("^"):
            out.append("%d^" % run)
            while i < len(cells) and cells[i].startswith("^"):
                out.append(cells[i][1])
                i += 1
            run = 0
        else:
            out.append("%d%s" % (run, c))
            run = 0
            i += 1
    out.append(str(run))
    return "".join(out)


def sample_reads(runner, plan, sample, seqs, rng, artefacts, threads, pg, capture=None, cache=None):
    """Makes <sample>.bam; returns (copies rows, fragments, duplicates). With a
    SampleCache, a sample the artefact leaves alone is taken from it when
    another set has made it the same way."""
    copies = []
    state = rng.getstate()
    for pop in sample.pops:
        for h in (1, 2):
            seed = rng.randrange(1, 1 << 30)
            if pop.weight > 0:
                copies.append(Copy(sample, pop, h, sample.depth / 2 * pop.weight * (capture.boost if capture else 1),
                                   seed))
    made = [copy_records(seqs, c) for c in copies]
    rows = [(sample.name, c.pop.individual, c.pop.name, c.hapset, c.pop.weight, c.coverage) for c in copies]
    if cache is None or sample.name in plan.artefact_samples.split(","):
        frags, dups = draw_reads(runner, plan, sample, copies, made, rng, artefacts, threads, pg, capture)
        return rows, frags, dups
    with open(runner.path("ref.fa"), "rb") as f:
        parts = [f.read(), sample.name, sample.libraries, plan.read_length, plan.fragment, plan.fragment_sd,
                 plan.dup_rate, readstage.bwa_command("ref.fa", "1.fq", "2.fq", "", 1), repr(state)]
    if capture:
        parts.append(repr((capture.seed, capture.off, capture.boost, sorted(capture.by.items()))))
    for c, (records, maps) in zip(copies, made):
        parts += [c.prefix, c.seed, repr(c.coverage), repr(maps)] + [b for _, b in records]
    key = cache.key(parts)
    with cache.locked(key):
        found = cache.find(key)
        if found:
            runner.stage = "replay"
            replay_sample(runner, sample, found[0], artefacts, threads, pg)
            runner.stage = "reads"
            frags, dups = found[1]
        else:
            frags, dups = draw_reads(runner, plan, sample, copies, made, rng, artefacts, threads, pg, capture)
            cache.keep(key, runner.path(sample.name + ".bam"), [frags, dups])
    return rows, frags, dups


def draw_reads(runner, plan, sample, copies, made, rng, artefacts, threads, pg, capture):
    """ART pairs of every copy, libraries and duplicates, then bwa into
    <sample>.bam; returns (fragments, duplicates)."""
    p = runner.path
    maps = []
    for c, (records, m) in zip(copies, made):
        write_multi_fasta(p(c.prefix + ".fa"), records)
        maps.append(m)
    runner.stage = "art"
    with concurrent.futures.ThreadPoolExecutor(max(1, threads)) as pool:
        jobs = [pool.submit(readstage.art, runner, c.prefix + ".fa", c.prefix + "_", c.seed, c.coverage,
                            plan.read_length, plan.fragment, plan.fragment_sd, sam=True) for c in copies]
        for j in jobs:
            j.result()
    runner.stage = "reads"
    libs = list(range(1, sample.libraries + 1))
    outs = [(open(p("%s.lib%d_1.fq" % (sample.name, k)), "w"), open(p("%s.lib%d_2.fq" % (sample.name, k)), "w"))
            for k in libs]
    if capture:
        capture.calibrate((f[0], f[3], f[4]) for c, m in zip(copies, maps) for f in fragments(runner, c, m, plan.read_length))
    frags = dups = 0
    for c, m in zip(copies, maps):
        for name, r1, r2, contig, pos in fragments(runner, c, m, plan.read_length):
            if capture and not capture.keep(name, contig, pos):
                continue
            lib = outs[rng.randrange(len(outs))] if len(outs) > 1 else outs[0]
            frags += 1
            n = 0
            while rng.random() < plan.dup_rate and n < 5:
                n += 1
            for k in range(n + 1):
                tag = name if k == 0 else "%s.d%d" % (name, k)
                write_record(lib[0], tag, r1, 1)
                write_record(lib[1], tag, r2, 2)
            dups += n
        for suffix in (".fa", "_.sam", "_1.fq", "_2.fq"):
            runner.remove(c.prefix + suffix)
    for a, b in outs:
        a.close()
        b.close()
    runner.stage = "bwa"
    align_sample(runner, plan, sample, libs, artefacts, threads, pg)
    runner.stage = "reads"
    return frags, dups


def replay_sample(runner, sample, kept, artefacts, threads, pg):
    """<sample>.bam from a kept BAM of the same sample: its records (the
    artefact sites' reads counted, as bwa's output is) sorted again under
    this set's header line."""
    bam = sample.name + ".bam"
    sort = runner.popen(["samtools", "sort", "--no-PG", "-@", str(threads), "-o", bam, "-"], stdin=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True)
    view = runner.popen(["samtools", "view", "-h", "--no-PG", kept], stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True)
    for line in view.stdout:
        if line[0] == "@":
            if line.startswith("@PG"):
                sort.stdin.write(pg + "\n")
            elif not line.startswith("@HD"):
                sort.stdin.write(line)
            continue
        if artefacts is not None and artefacts.near(line):
            artefacts.apply(sample.name, line.rstrip("\n").split("\t"), False)
        sort.stdin.write(line)
    runner.wait(view, "samtools")
    sort.stdin.close()
    runner.wait(sort, "samtools")
    runner.run(["samtools", "index", bam])


def align_sample(runner, plan, sample, libs, artefacts, threads, pg):
    """bwa per library into one sort; the artefact goes on before sorting."""
    bam = sample.name + ".bam"
    sort = runner.popen(["samtools", "sort", "--no-PG", "-@", str(threads), "-o", bam, "-"], stdin=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True)
    marked = artefacts if sample.name in plan.artefact_samples.split(",") else None
    for k in libs:
        lib = "%s.lib%d" % (sample.name, k)
        rg = "@RG\\tID:%s\\tSM:%s\\tLB:%s\\tPL:ILLUMINA" % (lib, sample.name, lib)
        bwa = runner.popen(readstage.bwa_command("ref.fa", lib + "_1.fq", lib + "_2.fq", rg, threads),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for line in bwa.stdout:
            if line[0] == "@":
                if k == libs[0] and line.startswith("@SQ"):
                    sort.stdin.write(line)
                elif k == libs[0] and line.startswith("@PG"):
                    for j in libs:
                        name = "%s.lib%d" % (sample.name, j)
                        sort.stdin.write("@RG\tID:%s\tSM:%s\tLB:%s\tPL:ILLUMINA\n" % (name, sample.name, name))
                    sort.stdin.write(pg + "\n")
                continue
            if artefacts is not None and artefacts.near(line):
                f = line.rstrip("\n").split("\t")
                artefacts.apply(sample.name, f, marked is not None)
                line = "\t".join(f) + "\n"
            sort.stdin.write(line)
        runner.wait(bwa, "bwa")
        runner.remove(lib + "_1.fq")
        runner.remove(lib + "_2.fq")
    sort.stdin.close()
    runner.wait(sort, "samtools")
    runner.run(["samtools", "index", bam])
