#!/usr/bin/python3
"""The truth VCF of model training: a germline call VCF compared with a
set's truth.

    truth_compare.py CALLS.vcf.gz TRUTH.vcf.gz REF.fa OUT.vcf.gz

Alleles compare left-aligned and trimmed against REF.fa (the set's truth
need not be left-aligned; the callers' records are). OUT has two samples,
TRUTH and QUERY, and FORMAT GT:BD, one record per call record that the
truth speaks to:
- "TP", with the call's alleles, when the call's genotype holds the same
  alleles as the genotype of a truth record at its position or of a truth
  record with one of its alleles;
- "FP", when they do not: each truth record at the call's position with
  its alleles and genotype, rewritten over the call's REF span where the
  truth's REF is not longer than the call's (so it sorts before the call:
  same POS, same END); a truth record elsewhere that holds a call allele,
  with the call's alleles and the truth genotype in their indices (none when
  the truth genotype holds an allele the call lacks); else, when the truth
  has no record there, the call's alleles with GT "0/0".
Truth-only sites get no record. Genotypes compare unordered ("1|0" is
"0/1"). Needs pysam; the output is bgzipped and tabix-indexed.
"""
import sys

import pysam


class Normaliser:
    """Left-aligned, trimmed alleles against the reference."""

    def __init__(self, ref_path):
        self.fasta = pysam.FastaFile(ref_path)

    def allele(self, chrom, pos, ref, alt):
        """(chrom, pos, ref, alt) of an ALT over REF at 1-based POS."""
        ref, alt = ref.upper(), alt.upper()
        if alt.startswith("<") or alt in ("*", "."):
            return (chrom, pos, ref, alt)
        changed = True
        while changed:
            changed = False
            if ref and alt and ref[-1] == alt[-1]:
                ref, alt, changed = ref[:-1], alt[:-1], True
            if (not ref or not alt) and pos > 1:
                base = self.fasta.fetch(chrom, pos - 2, pos - 1).upper()
                ref, alt, pos, changed = base + ref, base + alt, pos - 1, True
        while len(ref) > 1 and len(alt) > 1 and ref[0] == alt[0]:
            ref, alt, pos = ref[1:], alt[1:], pos + 1
        return (chrom, pos, ref, alt)

    def keys(self, record):
        return [self.allele(record.chrom, record.pos, record.ref, a) for a in (record.alts or ())]

    def genotype(self, record):
        """The genotype as a sorted tuple of allele keys ("REF" for 0, "."
        for a missing allele, "?" for an index beyond the ALTs); None
        without GT."""
        gt = list(record.samples.values())[0].get("GT")
        if gt is None:
            return None
        keys = self.keys(record)
        out = []
        for a in gt:
            out.append("." if a is None else "REF" if a == 0 else keys[a - 1] if a <= len(keys) else "?")
        return tuple(sorted(out, key=repr))


def over_span(truth, call):
    """The truth record's REF and ALTs rewritten over the call's REF span,
    or None when the truth's REF is longer and does not shorten to it."""
    ref, alts = truth.ref, list(truth.alts or ())
    # A longer truth REF loses the suffix it shares with every ALT.
    while len(ref) > len(call.ref) and all(len(a) > 1 and a[-1] == ref[-1] for a in alts):
        ref, alts = ref[:-1], [a[:-1] for a in alts]
    if len(ref) > len(call.ref) or not call.ref.startswith(ref):
        return None
    tail = call.ref[len(ref):]
    return call.ref, [a + tail for a in alts]


def genotype_text(record):
    gt = list(record.samples.values())[0].get("GT") or (None, None)
    return "/".join("." if a is None else str(a) for a in gt)


def mapped_genotype(norm, truth, call):
    """The truth genotype in the call's allele indices; None when it holds
    an allele the call lacks."""
    call_keys = norm.keys(call)
    truth_keys = norm.keys(truth)
    out = []
    for a in list(truth.samples.values())[0].get("GT") or ():
        if a is None or a == 0:
            out.append("." if a is None else "0")
        elif a <= len(truth_keys) and truth_keys[a - 1] in call_keys:
            out.append(str(call_keys.index(truth_keys[a - 1]) + 1))
        else:
            return None
    return "/".join(out) if out else None


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    calls_path, truth_path, ref_path, out_path = argv[1:]
    norm = Normaliser(ref_path)
    truth_vcf = pysam.VariantFile(truth_path)
    by_site, by_allele = {}, {}
    for r in truth_vcf:
        by_site.setdefault((r.chrom, r.pos), []).append(r)
        for key in norm.keys(r):
            by_allele.setdefault(key, []).append(r)
    calls = pysam.VariantFile(calls_path)
    contigs = [(name, calls.header.contigs[name].length) for name in calls.header.contigs]
    lines = ["##fileformat=VCFv4.2",
             '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
             '##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision of the comparison">']
    lines += ["##contig=<ID=%s,length=%d>" % c for c in contigs]
    lines.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY")
    body = []
    for call in calls:
        if not call.alts:
            continue
        here = by_site.get((call.chrom, call.pos), [])
        elsewhere = []
        for key in norm.keys(call):
            for t in by_allele.get(key, []):
                if t.pos != call.pos and all(t is not e for e in elsewhere):
                    elsewhere.append(t)
        call_gt = norm.genotype(call)
        alts = ",".join(call.alts)
        if any(norm.genotype(t) == call_gt for t in here + elsewhere):
            body.append((call.chrom, call.pos, call.ref, alts, genotype_text(call), "TP"))
            continue
        for t in here:
            span = over_span(t, call)
            if span is not None:
                body.append((call.chrom, call.pos, span[0], ",".join(span[1]), genotype_text(t), "FP"))
        for t in elsewhere:
            gt = mapped_genotype(norm, t, call)
            if gt is not None:
                body.append((call.chrom, call.pos, call.ref, alts, gt, "FP"))
        if not here and not elsewhere:
            body.append((call.chrom, call.pos, call.ref, alts, "0/0", "FP"))
    order = {name: i for i, (name, _) in enumerate(contigs)}
    body.sort(key=lambda b: (order[b[0]], b[1], len(b[2])))
    plain = out_path[:-3] if out_path.endswith(".gz") else out_path
    with open(plain, "w") as f:
        f.write("\n".join(lines) + "\n")
        for chrom, pos, ref, alts, gt, bd in body:
            f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT:BD\t%s:%s\t.:%s\n" % (chrom, pos, ref, alts, gt, bd, bd))
    pysam.tabix_index(plain, preset="vcf", force=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
