#!/usr/bin/python3
"""The truth VCF of model training: a germline call VCF compared with a
set's truth.

    truth_compare.py CALLS.vcf.gz TRUTH.vcf.gz OUT.vcf.gz

OUT has two samples, TRUTH and QUERY, and FORMAT GT:BD, one record per call
record that the truth speaks to:
- "TP", with the truth's alleles and genotype, when the call's alleles and
  genotype agree with the truth at its position after trimming (shared
  suffix, then shared prefix, of REF and each ALT);
- "FP", when they do not: the truth records at the call's position with
  their alleles and genotype, each rewritten over the call's REF span where
  the truth's REF is not longer than the call's (so the record sorts before
  the call: same POS, same END), or else with the call's alleles and GT
  "0/0" when the truth has no record there.
Truth-only sites get no record. Genotypes compare unordered ("1|0" is
"0/1"). Needs pysam; the output is bgzipped and tabix-indexed.
"""
import sys

import pysam


def trimmed(pos, ref, alt):
    """(pos, ref, alt) of an allele without the bases REF and ALT share."""
    while len(ref) > 1 and len(alt) > 1 and ref[-1] == alt[-1]:
        ref, alt = ref[:-1], alt[:-1]
    while len(ref) > 1 and len(alt) > 1 and ref[0] == alt[0]:
        ref, alt, pos = ref[1:], alt[1:], pos + 1
    return pos, ref, alt


def genotype_keys(record, sample=0):
    """The genotype as a sorted tuple of trimmed alleles ("REF" for 0,
    None for a missing allele), or None without GT."""
    gt = list(record.samples.values())[sample].get("GT")
    if gt is None:
        return None
    keys = []
    for a in gt:
        if a is None:
            keys.append(("", "", "."))
        elif a == 0:
            keys.append(("", "", "REF"))
        elif a <= len(record.alts or ()):
            keys.append(trimmed(record.pos, record.ref, record.alts[a - 1]))
        else:
            keys.append(("", "", "?%d" % a))
    return tuple(sorted(keys, key=repr))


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


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    calls_path, truth_path, out_path = argv[1:]
    truth_vcf = pysam.VariantFile(truth_path)
    by_site = {}
    for r in truth_vcf:
        by_site.setdefault((r.chrom, r.pos), []).append(r)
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
        truths = by_site.get((call.chrom, call.pos), [])
        call_gt = genotype_keys(call)
        if any(genotype_keys(t) == call_gt for t in truths):
            body.append((call.chrom, call.pos, call.ref, ",".join(call.alts), genotype_text(call), "TP"))
            continue
        written = False
        for t in truths:
            span = over_span(t, call)
            if span is None:
                continue
            body.append((call.chrom, call.pos, span[0], ",".join(span[1]), genotype_text(t), "FP"))
            written = True
        if not written and not truths:
            body.append((call.chrom, call.pos, call.ref, ",".join(call.alts), "0/0", "FP"))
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
