"""Test-caller scripts of a cohort with planted genotypes, for bench/gvcftyper.

simulate.py DIR SAMPLES LENGTH [SEED]

Writes DIR/ref.fa (one contig "chr1" of LENGTH random bases), DIR/truth.tsv
(per planted site: position, REF, ALT, then one ALT dosage per sample) and
one script DIR/S<k>.txt per sample for the test caller _ScriptCaller in gvcf
mode: reference blocks between its variant sites and a site wherever its
planted genotype carries the ALT. Sites are SNPs, deletions and insertions
every ~1,000 bases with allele frequencies drawn from 0.05-0.5 under
Hardy-Weinberg. Each sample's likelihoods come from a read count drawn
around its planted genotype (depth 15-40, 1 % error), so a few calls are
wrong by chance, as with real reads."""
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "variant", "test", "support",
                                "sim"))
from simkit.synthetic_genome import write_reference  # noqa: E402


def log10_binom(k, n, p):
    return (math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)) / math.log(10) + \
        k * math.log10(p) + (n - k) * math.log10(1 - p)


def likelihoods(alt_reads, depth):
    """log10 likelihoods of the six diploid genotypes over REF, ALT and
    <NON_REF> in VCF order, best at 0; a <NON_REF> copy explains no read."""
    out = []
    for b in range(3):
        for a in range(b + 1):
            alts = (a == 1) + (b == 1)
            others = (a == 2) + (b == 2)
            q = min(0.99, max(0.01, alts / 2.0 * 0.98 + 0.01))
            out.append(log10_binom(alt_reads, depth, q) - 1.5 * others)
    best = max(out)
    return [round(v - best, 2) for v in out]


def main():
    out, samples, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 46)
    os.makedirs(out, exist_ok=True)
    seq = write_reference(os.path.join(out, "ref.fa"), [("chr1", length)], rng)["chr1"]
    sites = []
    pos = 500
    while pos < length - 500:
        kind = rng.random()
        if kind < 0.8:
            ref, alt = seq[pos - 1], rng.choice([b for b in "ACGT" if b != seq[pos - 1]])
        elif kind < 0.9:
            n = rng.randint(1, 6)
            ref, alt = seq[pos - 1:pos + n], seq[pos - 1]
        else:
            ref, alt = seq[pos - 1], seq[pos - 1] + "".join(rng.choices("ACGT", k=rng.randint(1, 6)))
        f = rng.uniform(0.05, 0.5)
        dosages = [(rng.random() < f) + (rng.random() < f) for _ in range(samples)]
        sites.append((pos, ref, alt, dosages))
        pos += rng.randint(700, 1300) + len(ref)
    with open(os.path.join(out, "truth.tsv"), "w") as t:
        for pos, ref, alt, dosages in sites:
            t.write("%d\t%s\t%s\t%s\n" % (pos, ref, alt, "\t".join(map(str, dosages))))
    block = "0,-9,-30"
    for s in range(samples):
        lines = []
        start = 1
        for pos, ref, alt, dosages in sites:
            if dosages[s] == 0:
                continue
            depth = rng.randint(15, 40)
            # Each read from one of the two haplotypes; the first `dosage` carry the ALT.
            alt_reads = sum(rng.random() < (0.99 if rng.randrange(2) < dosages[s] else 0.01) for _ in range(depth))
            if pos > start:
                lines.append("ref\tchr1\t%d\t%d\t30\t%s" % (start, pos - 1, block))
            gl = ",".join("%g" % v for v in likelihoods(alt_reads, depth))
            lines.append("site\tchr1\t%d\t%s\t%s,<NON_REF>\t%s\tDP=%d;RAW_MQ=%d\tAD=%d,%d,0;DP=%d" %
                         (pos, ref, alt, gl, depth, depth * 3600, depth - alt_reads, alt_reads, depth))
            start = pos + len(ref)
        if start <= length:
            lines.append("ref\tchr1\t%d\t%d\t30\t%s" % (start, length, block))
        with open(os.path.join(out, "S%d.txt" % (s + 1)), "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
