"""Germline truth by the fixture's rules: SNPs, 1-50 base indels, repeat
indels, close pairs and multi-allelic sites on one contig; its VCF writer."""

from .reference import random_bases


class Truth:
    """Draws the records of one contig (`genome` a reference.Genome) as `plan`
    counts them; records are (pos0, ref, [alts], gt, class)."""

    def __init__(self, genome, rng, plan):
        self.g, self.rng, self.plan = genome, rng, plan
        self.length = genome.length
        self.records = []  # (pos0, ref, [alts], gt, class)
        self.used = []

    def fits(self, start, end, gap=30):
        return all(end + gap <= s or start >= e + gap for s, e in self.used)

    def add(self, pos, ref, alts, cls, gt=None, gap=30):
        end = pos + len(ref)
        if pos < 500 or end > self.length - 500 or not self.fits(pos, end, gap):
            return False
        if gt is None:
            gt = self.rng.choice(["1|1", "0|1", "0|1", "1|0", "1|0"])
        self.used.append((pos, end))
        self.records.append((pos, ref, alts, gt, cls))
        return True

    def seq(self, a, b):
        return "".join(self.g.seq[a:b])

    def outside_repeats(self, start, end):
        return all(end + 5 <= s or start >= e + 5 for s, e, _ in self.g.repeats)

    def random_spot(self, span):
        while True:
            pos = self.rng.randrange(600, self.length - 600)
            if self.outside_repeats(pos, pos + span) and self.fits(pos, pos + span):
                return pos

    def snp(self, pos, gt=None, gap=30, alts=1):
        ref = self.g.seq[pos]
        choices = [b for b in "ACGT" if b != ref]
        self.rng.shuffle(choices)
        return self.add(pos, ref, choices[:alts], "SNP", gt, gap)

    def indel(self, pos, length, gt=None, gap=30):
        if self.rng.random() < 0.5:
            return self.add(pos, self.seq(pos, pos + 1 + length), [self.g.seq[pos]], "INDEL", gt, gap)
        inserted = random_bases(self.rng, length)
        return self.add(pos, self.g.seq[pos], [self.g.seq[pos] + inserted], "INDEL", gt, gap)

    def str_indel(self, repeat, two_alleles=False):
        start, end, unit = repeat
        copies = (end - start) // len(unit)
        pos = start - 1
        anchor = self.g.seq[pos]
        m = self.rng.randint(1, max(1, min(copies - 2, 30 // len(unit))))
        deletion = (self.seq(pos, pos + 1 + m * len(unit)), [anchor])
        insertion = (anchor, [anchor + unit * m])
        if two_alleles:
            ref = self.seq(pos, pos + 1 + len(unit))
            return self.add(pos, ref, [anchor, ref + unit], "STR", "1|2")
        ref, alts = deletion if self.rng.random() < 0.5 else insertion
        return self.add(pos, ref, alts, "STR")

    def make(self):
        rng, plan = self.rng, self.plan
        repeats = [r for r in self.g.repeats if r != self.g.long_repeat]
        rng.shuffle(repeats)
        str_count = 0
        for r in repeats[:plan.multi_strs]:  # multi-allelic repeat indels
            str_count += self.str_indel(r, two_alleles=True)
        for r in repeats[plan.multi_strs:]:
            if str_count >= plan.strs:
                break
            str_count += self.str_indel(r)
        if self.g.long_repeat:
            self.str_indel(self.g.long_repeat)
            str_count += 1
        short, middle, long_ = plan.indel_lengths
        lengths = [rng.randint(1, 10) for _ in range(short)] + [rng.randint(11, 20) for _ in range(middle)] + \
                  [rng.randint(21, 50) for _ in range(long_)]
        indels = 0
        for length in lengths[:plan.indels - str_count]:
            while not self.indel(self.random_spot(length + 1), length):
                pass
            indels += 1
        snps = 0
        for _ in range(plan.multi_snps):  # multi-allelic SNPs
            while not self.snp(self.random_spot(1), gt="1|2", alts=2):
                pass
            snps += 1
        while snps < plan.snps:
            pos = self.random_spot(12)
            if not self.snp(pos):
                continue
            snps += 1
            if snps < plan.snps and rng.random() < 0.12:  # a close pair: a second SNP 3-10 bases on
                snps += self.snp(pos + rng.randint(3, 10), gap=2)
            elif rng.random() < 0.05:  # or a short indel right after it
                self.indel(pos + rng.randint(4, 10), rng.randint(1, 4), gap=2)
        self.records.sort()


def write_vcf(path, contig, truth):
    with open(path, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        f.write("##contig=<ID=%s,length=%d>\n" % (contig, truth.length))
        f.write('##INFO=<ID=CLASS,Number=1,Type=String,Description="SNP, INDEL or STR (indel in a repeat)">\n')
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
        for i, (pos, ref, alts, gt, cls) in enumerate(truth.records):
            f.write("%s\t%d\tv%d\t%s\t%s\t.\tPASS\tCLASS=%s\tGT\t%s\n" %
                    (contig, pos + 1, i, ref, ",".join(alts), cls, gt))
