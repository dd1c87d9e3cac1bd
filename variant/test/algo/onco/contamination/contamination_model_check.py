#!/usr/bin/python3
"""Checks of ContaminationModel's tables against a peer tool and the kit's
truth files.

  contamination_model_check.py pileup REF.fa BAM TABLE
      The ref, alt and other-alt counts of a pileup table against the AD of
      bcftools mpileup at the table's sites: prints "rows N same M" and one
      line per differing row; rows only in ours must have no counted read.
  contamination_model_check.py segments SEG.tsv TABLE cnv.bed
      seg.tsv against cnv.bed's copy-number segments whose minor allele
      fraction differs from their neighbours': the distance, in het-like
      sites of the tumor pileup table, from each change to the nearest
      segment boundary (the worst over the changes of at least MIN_CHANGE),
      and the fraction of every segment of 50 or more het-like sites against
      the expected fraction of the cnv.bed segment holding most of them.
  contamination_model_check.py carried SETDIR TABLE
      The share of the tumor's reads (MAPQ 50 or more, the algo's default
      flags) that the kit drew from the contaminant (origin "contam" in the
      read name) at the sites where TABLE (the normal's pileup table) shows
      a hom-alt genotype (alt 90 % or more of 15 or more reads): the
      mixture the reads carry where the estimate counts them. Exit 77
      without pysam.
"""
import subprocess
import sys

# Changes of the expected minor allele fraction below this (a subclonal
# gain: 0.44 against 0.5) are listed but not scored.
MIN_CHANGE = 0.1


def read_table(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or line.startswith("contig\t"):
                continue
            c = line.rstrip("\n").split("\t")
            rows.append((c[0], int(c[1]), int(c[2]), int(c[3]), int(c[4]), float(c[5])))
    return rows


def pileup(ref, bam, table):
    rows = read_table(table)
    sites = table + ".sites.tsv"
    with open(sites, "w") as f:
        for r in rows:
            f.write("%s\t%d\n" % (r[0], r[1]))
    # The site's ALT is the population's: take it from the table's alt
    # base as the alt count must match the AD entry of that base.
    out = subprocess.run(
        ["bcftools", "mpileup", "-A", "-B", "-x", "-Q", "0", "-q", "50", "-d", "100000", "--ff",
         "UNMAP,SECONDARY,QCFAIL,DUP,SUPPLEMENTARY", "-a", "AD", "-T", sites, "-f", ref, bam],
        check=True, capture_output=True, text=True).stdout
    peer = {}
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        c = line.split("\t")
        refBase = c[3]
        if len(refBase) != 1 or "INDEL" in c[7]:
            continue
        alts = c[4].split(",")
        ad = [int(x) for x in c[9].split(":")[c[8].split(":").index("AD")].split(",")]
        counts = {refBase: ad[0]}
        for a, n in zip(alts, ad[1:]):
            counts[a] = n
        peer[(c[0], int(c[1]))] = counts
    return rows, peer


def compare_pileup(ref, bam, table, alts):
    rows, peer = pileup(ref, bam, table)
    same = 0
    diffs = []
    for r in rows:
        key = (r[0], r[1])
        counts = peer.get(key, {})
        alt = alts.get(key)
        refBase = alts.get(key + ("ref",))
        want_ref = counts.get(refBase, 0)
        want_alt = counts.get(alt, 0)
        want_other = sum(n for b, n in counts.items() if b not in (refBase, alt, "<*>", "N"))
        if (r[2], r[3], r[4]) == (want_ref, want_alt, want_other):
            same += 1
        elif not counts and r[2] + r[3] + r[4] == 0:
            same += 1  # only filtered reads: in ours only
        else:
            diffs.append("%s:%d ours %d %d %d peer %d %d %d" % (r[0], r[1], r[2], r[3], r[4], want_ref, want_alt,
                                                                 want_other))
    print("rows %d same %d" % (len(rows), same))
    for d in diffs[:20]:
        print(d)


def population_alleles(vcf):
    out = subprocess.run(["bcftools", "query", "-f", "%CHROM\t%POS\t%REF\t%ALT\n", vcf], check=True,
                         capture_output=True, text=True).stdout
    alts = {}
    for line in out.splitlines():
        c, p, r, a = line.split("\t")
        alts[(c, int(p))] = a[0]
        alts[(c, int(p), "ref")] = r[0]
    return alts


def segments(seg, table, cnv):
    het = {}
    for r in read_table(table):
        d = r[2] + r[3] + r[4]
        if d > 10 and 0.1 < r[3] / d < 0.9:
            het.setdefault(r[0], []).append(r[1])
    changes = []
    expected = {}
    with open(cnv) as f:
        previous = None
        for line in f:
            c = line.split("\t")
            contig, start, end, maf = c[0], int(c[1]), int(c[2]), float(c[7])
            expected.setdefault(contig, []).append((start, end, maf))
            if previous and previous[0] == contig and abs(previous[1] - maf) > 1e-9:
                changes.append((contig, start, abs(previous[1] - maf)))
            previous = (contig, maf)
    bounds = {}
    fractions = []
    with open(seg) as f:
        for line in f:
            if line.startswith("#") or line.startswith("contig\t"):
                continue
            c = line.rstrip("\n").split("\t")
            contig, first, last, fraction = c[0], int(c[1]), int(c[2]), float(c[3])
            bounds.setdefault(contig, []).extend([first - 1, last])
            fractions.append((contig, first, last, fraction))
    worst = 0
    for contig, position, size in changes:
        sites = het.get(contig, [])
        rank = sum(1 for s in sites if s < position)
        best = min((abs(sum(1 for s in sites if s < b) - rank) for b in bounds.get(contig, [])), default=10**9)
        scored = size >= MIN_CHANGE
        if scored:
            worst = max(worst, best)
        print("change %s:%d of %.4f nearest boundary %d het sites away%s" % (contig, position, size, best,
                                                                           "" if scored else " (not scored)"))
    print("worst boundary distance %d" % worst)
    off = 0
    for contig, first, last, fraction in fractions:
        count = sum(1 for s in het.get(contig, []) if first <= s <= last)
        if count < 50:
            continue
        held = [(sum(1 for p in het.get(contig, []) if first <= p <= last and s < p <= e), m)
                for s, e, m in expected.get(contig, [])]
        want = [max(held)[1]] if held else []
        diff = abs(fraction - want[0]) if want else 1
        off = max(off, diff)
        print("segment %s:%d-%d het %d fraction %.4f expected %.4f" % (contig, first, last, count, fraction,
                                                                        want[0] if want else -1))
    print("worst fraction difference %.4f" % off)


def carried(setdir, table):
    try:
        import pysam
    except ImportError:
        sys.exit(77)
    bam = pysam.AlignmentFile(setdir + "/tumor.bam")
    total = foreign = 0
    for contig, pos, ref, alt, other, af in read_table(table):
        if ref + alt + other < 15 or alt < 0.9 * (ref + alt + other):
            continue
        for column in bam.pileup(contig, pos - 1, pos, truncate=True, min_mapping_quality=50, flag_filter=0xF04,
                                 ignore_orphans=False, min_base_quality=0, stepper="nofilter"):
            for read in column.pileups:
                if read.is_del or read.is_refskip:
                    continue
                total += 1
                foreign += read.alignment.query_name.split(":")[1] == "contam"
    print("%.6f" % (foreign / total if total else 0))


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "pileup":
        compare_pileup(sys.argv[2], sys.argv[3], sys.argv[4], population_alleles(sys.argv[5]))
    elif len(sys.argv) == 4 and sys.argv[1] == "carried":
        carried(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "segments":
        segments(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
