"""Expected values computed from the genome pieces, and the truth files."""

import bisect
import collections


class Population:
    """Cells of one kind in a sample: `sets` {1, 2: chromosomes} of `individual`,
    `weight` the share of the sample's cells."""

    def __init__(self, name, individual, sets, weight, clone=None):
        self.name, self.individual, self.sets, self.weight, self.clone = name, individual, sets, weight, clone
        self.cover = Cover(sets)


class Cover:
    """The pieces of a genome over each stretch of each contig, for fast lookups."""

    def __init__(self, sets):
        pieces = collections.defaultdict(list)
        for h in (1, 2):
            for chrom in sets[h]:
                for p in chrom:
                    if p.contig is not None:
                        pieces[p.contig].append(p)
        self.bounds, self.segments = {}, {}
        for contig in sorted(pieces):
            bounds = sorted({b for p in pieces[contig] for b in (p.start, p.end)})
            self.bounds[contig] = bounds
            self.segments[contig] = [[p for p in pieces[contig] if p.start <= a and b <= p.end]
                                     for a, b in zip(bounds, bounds[1:])]

    def at(self, contig, pos, span=1):
        bounds = self.bounds.get(contig)
        if not bounds:
            return []
        i = bisect.bisect_right(bounds, pos) - 1
        if i < 0 or i >= len(self.segments[contig]):
            return []
        return [p for p in self.segments[contig][i] if p.start <= pos and pos + span <= p.end]


def fraction(pops, contig, pos, span, is_alt):
    """The expected ALT fraction over `pops`; `is_alt(pop, piece)`."""
    num = den = 0.0
    for pop in pops:
        for p in pop.cover.at(contig, pos, span):
            den += pop.weight
            num += pop.weight * is_alt(pop, p)
    return num / den if den else 0.0


def germline_alt(site):
    def is_alt(pop, piece):
        gt = site.gts.get(pop.individual)
        return bool(gt and gt[piece.hap - 1])
    return is_alt


def somatic_alt(vid):
    return lambda pop, piece: any(v[0] == vid for v in piece.somatic)


def cn_segments(contig, length, tumor_pops, clone_pops, normal_pop, parents, ccfs):
    """cnv.bed rows of one contig: (start, end, total, minor, ccf, depth ratio, minor fraction)."""
    bounds = {0, length}
    for pop in tumor_pops:
        bounds.update(pop.cover.bounds.get(contig, []))
    bounds = sorted(b for b in bounds if 0 <= b <= length)
    rows = []

    def state(pop, mid):
        pieces = pop.cover.at(contig, mid)
        h1 = sum(1 for p in pieces if p.hap == 1)
        return len(pieces), min(h1, len(pieces) - h1), h1

    for a, b in zip(bounds, bounds[1:]):
        mid = (a + b) // 2
        states = [state(pop, mid) for pop in clone_pops]
        base = state(normal_pop, mid)
        total, minor, ccf = base[0], base[1], 0.0
        for i, s in enumerate(states):
            parent = states[parents[i]] if parents[i] >= 0 else base
            if s[:2] != parent[:2] and (ccf == 0.0 or ccfs[i] < ccf):
                total, minor, ccf = s[0], s[1], ccfs[i]
        depth = two = h1 = 0.0
        host = 0.0
        for pop in tumor_pops:
            n, _, hap1 = state(pop, mid)
            depth += pop.weight * n
            two += pop.weight * 2
            if pop.individual == normal_pop.individual:
                h1 += pop.weight * hap1
                host += pop.weight * n
        f1 = h1 / host if host else 0.0
        row = (a, b, total, minor, ccf, depth / two, min(f1, 1 - f1))
        if rows and rows[-1][2:] == row[2:] and rows[-1][1] == a:
            rows[-1] = (rows[-1][0], b) + row[2:]
        else:
            rows.append(row)
    return rows


def vcf_header(order, lengths, info, fmt=(), samples=()):
    lines = ["##fileformat=VCFv4.2"]
    lines += ["##contig=<ID=%s,length=%d>" % (c, lengths[c]) for c in order]
    lines += ["##INFO=<ID=%s,Number=%s,Type=%s,Description=\"%s\">" % i for i in info]
    lines += ["##FORMAT=<ID=%s,Number=%s,Type=%s,Description=\"%s\">" % f for f in fmt]
    cols = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO" + ("\tFORMAT\t" + "\t".join(samples) if samples else "")
    return "\n".join(lines + [cols]) + "\n"


def write_vcf(runner, path, header, rows, order):
    """Writes rows (contig, pos1, rest-of-line) sorted, bgzipped and indexed."""
    rank = {c: i for i, c in enumerate(order)}
    rows = sorted(rows, key=lambda r: (rank[r[0]], r[1], r[2]))
    with open(runner.path(path[:-3]), "w") as f:
        f.write(header)
        for r in rows:
            f.write("%s\t%d\t%s\n" % r)
    runner.run(["bcftools", "view", "--no-version", "-Oz", "-o", path, path[:-3]])
    runner.run(["bcftools", "index", "-t", path])
    runner.remove(path[:-3])


def gt_text(gt):
    return "%d|%d" % gt if gt else "0|0"
