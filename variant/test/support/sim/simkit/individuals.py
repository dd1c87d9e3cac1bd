"""The germline stage: population sites with their frequencies, the
individuals (normal, contaminant, panel normals) with genotypes drawn from
them plus private SNPs and indels by the fixture's rules, and the normal's
germline structural events."""

import collections

from .germline import Truth
from .spans import Spans

Site = collections.namedtuple("Site", "contig pos ref alts cls af gts")  # gts: individual -> (allele, allele)


class PrivatePlan:
    """The fixture's counts for one individual's private variants on one contig."""

    def __init__(self, plan):
        n = plan.private_indels
        self.snps, self.multi_snps = plan.private_snps, 1 if plan.private_snps >= 10 else 0
        self.indels, self.strs, self.multi_strs = n, plan.private_strs, 1 if plan.private_strs >= 2 else 0
        self.indel_lengths = (n - 2 * (n // 5), n // 5, n // 5)


def names(plan):
    return ["normal", "contaminant"] + ["pon%d" % (i + 1) for i in range(plan.pon)]


def make_sites(rng, plan, contigs):
    """Every germline site of every individual, in reference order."""
    order = {name: i for i, (name, _) in enumerate(contigs)}
    people = names(plan)
    private = PrivatePlan(plan)
    sites, spans = [], collections.defaultdict(Spans)

    def overlaps(contig, start, end):
        return not spans[contig].clear_of(start - 2, end + 2)

    for who in people:
        for name, genome in contigs:
            if genome.length < 5_000:
                continue
            truth = Truth(genome, rng, private)
            truth.make()
            for pos, ref, alts, gt, cls in truth.records:
                if overlaps(name, pos, pos + len(ref)):
                    continue
                spans[name].add(pos, pos + len(ref))
                sites.append(Site(name, pos, ref, alts, cls, None, {who: tuple(int(a) for a in gt.split("|"))}))
    for name, genome in contigs:
        repeats = sorted((s - 2, e + 2) for s, e, _ in genome.repeats)
        r = 0
        for slot in range(300, genome.length - 300 - plan.pop_spacing, plan.pop_spacing):
            pos = slot + rng.randrange(plan.pop_spacing // 2)
            af = rng.uniform(plan.pop_af_min, plan.pop_af_max)
            alt = rng.choice([b for b in "ACGT" if b != genome.seq[pos]])
            gts = {who: (int(rng.random() < af), int(rng.random() < af)) for who in people}
            while r < len(repeats) and repeats[r][1] <= pos:
                r += 1
            if (r < len(repeats) and repeats[r][0] <= pos) or overlaps(name, pos, pos + 1):
                continue
            sites.append(Site(name, pos, genome.seq[pos], [alt], "POP", round(af, 4), gts))
    sites.sort(key=lambda s: (order[s.contig], s.pos))
    return sites


def variant_lists(sites, who):
    """hap -> contig -> sorted [(pos, ref, alt)] of one individual."""
    out = {1: collections.defaultdict(list), 2: collections.defaultdict(list)}
    for s in sites:
        gt = s.gts.get(who)
        if not gt:
            continue
        for h in (1, 2):
            if gt[h - 1]:
                out[h][s.contig].append((s.pos, s.ref, s.alts[gt[h - 1] - 1]))
    return out


def indel_spans(sites):
    out = collections.defaultdict(list)
    for s in sites:
        if len(s.ref) > 1:
            out[s.contig].append((s.pos, s.pos + len(s.ref)))
    return out
