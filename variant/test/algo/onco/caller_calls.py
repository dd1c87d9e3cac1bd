#!/usr/bin/python3
"""Calls in the form of the tumor-normal caller, at the truth positions of a
simulated set, with annotation values drawn per class, for the TNfilter
tests and bench.

Writes OUTDIR/calls.vcf.gz (+ .tbi), calls.vcf.gz.stats ("callable" line)
and labels.tsv: one line per record, "contig<TAB>pos<TAB>class<TAB>filters",
the filters being those the record's values should trip (comma-separated,
"-" for none). Also writes the side tables from the set's truth:
truth_cont.tsv (the tumor's contamination fraction of contamination.tsv)
and truth_seg.tsv (cnv.bed's expected minor-allele fractions, within
[0.1, 0.5] as the contamination model fits them), in the formats TNfilter
reads.

Somatic calls get a depth of at least 6 / VAF (a caller calls no fewer alt
reads), germline calls a heterozygous normal, contaminant calls the
population frequency of their allele (population sites only), and the neighbours of some failing
calls share their phase set at 100 bases (phase_neighbour) or 150 bases
(phase_far).

Usage: caller_calls.py SETDIR OUTDIR [--copies N] [--seed S]
  --copies N  repeat every record N times with shifted positions (benches)
Exit 77 when pysam or a tool is missing.
"""

import argparse
import math
import os
import random
import shutil
import subprocess
import sys

try:
    import pysam
except ImportError:
    sys.exit(77)

TUMOR, NORMAL = "tumor", "normal"
ERROR = 0.001
HEADER_LINES = [
    '##INFO=<ID=TLOD,Number=A,Type=Float,Description="Log 10 likelihood ratio score of variant existing versus not existing">',
    '##INFO=<ID=NLOD,Number=A,Type=Float,Description="Normal log 10 likelihood ratio of diploid het or hom alt genotypes">',
    '##INFO=<ID=NALOD,Number=A,Type=Float,Description="Negative log 10 odds of artifact in normal with same allele fraction as tumor">',
    '##INFO=<ID=POPAF,Number=A,Type=Float,Description="negative log 10 population allele frequencies of alt alleles">',
    '##INFO=<ID=MPOS,Number=A,Type=Integer,Description="median distance from end of read">',
    '##INFO=<ID=MBQ,Number=R,Type=Integer,Description="median base quality">',
    '##INFO=<ID=MFRL,Number=R,Type=Integer,Description="median fragment length">',
    '##INFO=<ID=MMQ,Number=R,Type=Integer,Description="median mapping quality">',
    '##INFO=<ID=ECNT,Number=1,Type=Integer,Description="Number of events in this haplotype">',
    '##INFO=<ID=PON,Number=0,Type=Flag,Description="site found in panel of normals">',
    '##INFO=<ID=AS_SB_TABLE,Number=1,Type=String,Description="Allele-specific forward/reverse read counts for strand bias tests">',
    '##INFO=<ID=RPA,Number=R,Type=Integer,Description="Number of times tandem repeat unit is repeated, for each allele (including reference)">',
    '##INFO=<ID=RU,Number=1,Type=String,Description="Tandem repeat unit (bases)">',
    '##INFO=<ID=AS_UNIQ_ALT_READ_COUNT,Number=A,Type=Integer,Description="Number of reads with unique start and mate end positions for each alt">',
    '##INFO=<ID=NCount,Number=1,Type=Integer,Description="Count of N bases in the pileup">',
    '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
    '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths for the ref and alt alleles in the order listed">',
    '##FORMAT=<ID=AF,Number=A,Type=Float,Description="Allele fractions of alternate alleles in the tumor">',
    '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Approximate read depth">',
    '##FORMAT=<ID=F1R2,Number=R,Type=Integer,Description="Count of reads in F1R2 pair orientation supporting each allele">',
    '##FORMAT=<ID=F2R1,Number=R,Type=Integer,Description="Count of reads in F2R1 pair orientation supporting each allele">',
    '##FORMAT=<ID=PGT,Number=1,Type=String,Description="Physical phasing haplotype information">',
    '##FORMAT=<ID=PID,Number=1,Type=String,Description="Physical phasing ID information">',
]

# Artefact classes, one per threshold filter and per later filter's cue.
ARTEFACTS = ["base_qual", "map_qual", "position", "fragment", "clustered_events", "low_allele_frac", "strand",
             "orientation", "pon", "slippage", "n_ratio", "duplicate"]
# Records of the allele forms, placed at population sites.
FORMS = ["two_alts_diff", "two_alts_same", "two_alts_multi", "non_ref", "star_del", "alt_dot", "symbolic_only"]


def tlod(k, n):
    if k == 0 or n == 0:
        return 0.0
    f = k / n
    value = k * math.log10(f / ERROR)
    if n > k:
        value += (n - k) * math.log10((1 - f) / (1 - ERROR))
    return value


class Call:
    def __init__(self, rng, contig, pos, ref, alts, fractions, kind, popaf=6.0):
        self.contig, self.pos, self.ref, self.alts, self.kind = contig, pos, ref, alts, kind
        self.trips = []
        n = rng.randint(40, 80)
        if kind == "somatic":
            n = max(n, math.ceil(6 / fractions[0]))
        counts = [max(1, round(f * n)) if f > 0 else 0 for f in fractions]
        self.n = n
        self.ad = [max(0, n - sum(counts))] + counts
        self.normal_ad = [rng.randint(20, 40)] + [0] * len(alts)
        if kind == "germline":
            half = self.normal_ad[0] // 2
            self.normal_ad = [self.normal_ad[0] - half, half]
        self.info = {}
        self.tumor = {}
        self.normal = {}
        a = len(alts)
        self.info["TLOD"] = ["%.2f" % tlod(k, n) for k in counts]
        # The normal's log10 odds of no alt against a het.
        nlod = self.normal_ad[0] * math.log10((1 - ERROR) / 0.5) + sum(self.normal_ad[1:]) * math.log10(ERROR / 0.5)
        self.info["NLOD"] = ["%.2f" % nlod for _ in alts]
        self.info["NALOD"] = ["%.2f" % (1.0 + rng.random() - 0.3 * sum(self.normal_ad[1:])) for _ in alts]
        self.info["POPAF"] = ["%.2f" % popaf for _ in alts]
        self.info["MPOS"] = [str(rng.randint(15, 40)) for _ in alts]
        self.info["MBQ"] = [str(rng.randint(28, 38)) for _ in range(a + 1)]
        frl = rng.randint(330, 420)
        self.info["MFRL"] = [str(frl + rng.randint(-20, 20)) for _ in range(a + 1)]
        self.info["MMQ"] = ["60" for _ in range(a + 1)]
        self.info["ECNT"] = [str(rng.randint(1, 2))]
        # Forward and reverse reads of the REF and of each ALT.
        self.info["AS_SB_TABLE"] = ["|".join("%d,%d" % (x // 2, x - x // 2) for x in self.ad)]
        self.info["AS_UNIQ_ALT_READ_COUNT"] = [str(k) for k in counts]
        self.info["NCount"] = ["0"]
        depth = sum(self.ad)
        self.tumor["GT"] = "0/" + "/".join(str(i + 1) for i in range(a)) if a else "0/0"
        self.tumor["AD"] = ",".join(map(str, self.ad))
        self.tumor["AF"] = ",".join("%.3f" % (k / depth) for k in counts) if a else "."
        self.tumor["DP"] = str(depth)
        f1 = [x // 2 for x in self.ad]
        self.tumor["F1R2"] = ",".join(map(str, f1))
        self.tumor["F2R1"] = ",".join(str(x - y) for x, y in zip(self.ad, f1))
        self.normal["GT"] = "0/0"
        self.normal["AD"] = ",".join(map(str, self.normal_ad))
        self.normal["AF"] = ",".join("%.3f" % (max(1, k) / (sum(self.normal_ad) + 1)) for k in self.normal_ad[1:]) \
            if a else "."
        self.normal["DP"] = str(sum(self.normal_ad))
        self.normal["F1R2"] = ",".join(str(x // 2) for x in self.normal_ad)
        self.normal["F2R1"] = ",".join(str(x - x // 2) for x in self.normal_ad)
        if a == 0:
            # MFRL with the REF value alone reads as a damaged record.
            for key in ("TLOD", "NLOD", "NALOD", "POPAF", "MPOS", "AS_UNIQ_ALT_READ_COUNT", "MFRL"):
                del self.info[key]

    def line(self):
        info = []
        for key in sorted(self.info, key=lambda k: (k != "AS_SB_TABLE", k)):
            values = self.info[key]
            info.append(key if values is None else key + "=" + ",".join(values))
        # AF has no value without an ALT allele: the key is left out.
        keys = ["GT", "AD"] + (["AF"] if self.alts else []) + ["DP", "F1R2", "F2R1"]
        keys += [k for k in ("PGT", "PID") if k in self.tumor]
        samples = [":".join(s.get(k, ".") for k in keys) for s in (self.normal, self.tumor)]
        return "\t".join([self.contig, str(self.pos + 1), ".", self.ref, ",".join(self.alts) or ".", ".", ".",
                          ";".join(info), ":".join(keys)] + samples)


def plant(call, rng, kind):
    """Sets the values of artefact class `kind`; records the threshold
    filters they trip."""
    info = call.info
    if kind == "base_qual":
        info["MBQ"][1] = "12"
        call.trips.append("base_qual")
    elif kind == "map_qual":
        info["MMQ"][1] = "22"
        call.trips.append("map_qual")
    elif kind == "position":
        info["MPOS"][0] = "0"
        call.trips.append("position")
    elif kind == "fragment":
        info["MFRL"][1] = str(int(info["MFRL"][0]) + 12000)
        call.trips.append("fragment")
    elif kind == "clustered_events":
        info["ECNT"] = ["4"]
        call.trips.append("clustered_events")
    elif kind == "strand":
        alt = call.ad[1]
        info["AS_SB_TABLE"] = ["%d,%d|%d,0" % (call.ad[0] // 2, call.ad[0] - call.ad[0] // 2, alt)]
    elif kind == "orientation":
        call.tumor["F1R2"] = "%d,%d" % (call.ad[0] // 2, call.ad[1])
        call.tumor["F2R1"] = "%d,0" % (call.ad[0] - call.ad[0] // 2)
    elif kind == "pon":
        info["PON"] = None
        call.trips.append("panel_of_normals")
    elif kind == "slippage":
        info["RU"] = ["A"]
        info["RPA"] = ["12", "11"]
        call.trips.append("slippage")
    elif kind == "n_ratio":
        info["NCount"] = [str(call.n)]
        call.trips.append("n_ratio")
    elif kind == "duplicate":
        info["AS_UNIQ_ALT_READ_COUNT"] = ["1"]
        call.trips.append("duplicate")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("setdir")
    parser.add_argument("outdir")
    parser.add_argument("--copies", type=int, default=1)
    parser.add_argument("--seed", type=int, default=108)
    args = parser.parse_args()
    for tool in ("bgzip", "tabix"):
        if not shutil.which(tool):
            sys.exit(77)
    rng = random.Random(args.seed)
    fasta = pysam.FastaFile(os.path.join(args.setdir, "ref.fa"))
    contigs = list(zip(fasta.references, fasta.lengths))
    order = {name: i for i, (name, _) in enumerate(contigs)}
    calls = {}

    def add(call):
        key = (call.contig, call.pos)
        if key in calls or (call.contig, call.pos - 1) in calls or (call.contig, call.pos + 1) in calls:
            return None
        calls[key] = call
        return call

    def ref_at(contig, pos, length=1):
        return fasta.fetch(contig, pos, pos + length).upper()

    def snv(contig, pos):
        ref = ref_at(contig, pos)
        return ref, [b for b in "ACGT" if b != ref][rng.randrange(3)]

    with pysam.VariantFile(os.path.join(args.setdir, "somatic.vcf.gz")) as truth:
        for r in truth:
            if len(r.alts) != 1 or r.alts[0].startswith("<"):
                continue
            add(Call(rng, r.chrom, r.pos - 1, r.ref, [r.alts[0]], [float(r.info["TAF"])], "somatic"))
    population = {}
    with pysam.VariantFile(os.path.join(args.setdir, "population.vcf.gz")) as sites:
        for r in sites:
            population[(r.chrom, r.pos - 1, r.alts[0])] = float(r.info["AF"][0] if isinstance(r.info["AF"], tuple)
                                                              else r.info["AF"])

    def popaf(contig, pos, alt, fallback):
        f = population.get((contig, pos, alt))
        return -math.log10(f) if f else fallback

    with pysam.VariantFile(os.path.join(args.setdir, "germline.vcf.gz")) as truth:
        for i, r in enumerate(truth):
            gt = r.samples["normal"]["GT"]
            if i % 8 or sorted(gt) != [0, 1] or len(r.alts) != 1 or r.alts[0].startswith("<"):
                continue
            call = add(Call(rng, r.chrom, r.pos - 1, r.ref, [r.alts[0]], [0.5], "germline",
                            popaf(r.chrom, r.pos - 1, r.alts[0], 1.0)))
            if call:
                call.trips.append("germline")
    with pysam.VariantFile(os.path.join(args.setdir, "artefacts.vcf.gz")) as truth:
        for i, r in enumerate(truth):
            kind = ARTEFACTS[i % len(ARTEFACTS)]
            ref, alts = r.ref, [r.alts[0]]
            if kind == "slippage":
                ref, alts = ref_at(r.chrom, r.pos - 1, 2), [ref_at(r.chrom, r.pos - 1)]
            # One-strand and one-orientation artefacts with the alt reads of a
            # strong call, so that their models can tell them.
            fraction = {"low_allele_frac": 0.02, "strand": 0.3, "orientation": 0.3}.get(kind, 0.12)
            call = add(Call(rng, r.chrom, r.pos - 1, ref, alts, [fraction], "artefact_" + kind))
            if not call:
                continue
            plant(call, rng, kind)
            # A failing call's phase-set neighbour: a clean call 100 bases on
            # (within the haplotype distance) or 150 bases on (beyond it).
            step = {"base_qual": 100, "map_qual": 150}.get(kind)
            if step and call.pos + step < dict(contigs)[call.contig]:
                ref, alt = snv(call.contig, call.pos + step)
                neighbour = add(Call(rng, call.contig, call.pos + step, ref, [alt], [0.12],
                                     "phase_neighbour" if step == 100 else "phase_far"))
                if neighbour:
                    if step == 100:
                        neighbour.trips.append("haplotype")
                    pid = "%d_%s_%s" % (call.pos + 1, call.ref, call.alts[0])
                    for c in (call, neighbour):
                        c.tumor["PGT"], c.tumor["PID"] = "0|1", pid
                        c.normal["PGT"], c.normal["PID"] = "0|1", pid
    forms = 0
    with pysam.VariantFile(os.path.join(args.setdir, "individuals.vcf.gz")) as truth:
        for i, r in enumerate(truth):
            normal, contaminant = r.samples["normal"]["GT"], r.samples["contaminant"]["GT"]
            if len(r.alts) != 1 or len(r.ref) != 1 or len(r.alts[0]) != 1:
                continue
            if sum(normal) == 0 and sum(contaminant) > 0 and i % 3 == 0 and \
                    (r.chrom, r.pos - 1, r.alts[0]) in population:
                call = add(Call(rng, r.chrom, r.pos - 1, r.ref, [r.alts[0]], [0.015 * sum(contaminant)],
                                "contaminant", popaf(r.chrom, r.pos - 1, r.alts[0], 6.0)))
                if call:
                    call.trips.append("contamination")
            elif sum(normal) == 0 and sum(contaminant) == 0 and i % 5 == 0:
                form = FORMS[forms % len(FORMS)]
                ref = r.ref
                other = [b for b in "ACGT" if b not in (ref, r.alts[0])][0]
                alts = {"two_alts_diff": [r.alts[0], other], "two_alts_same": [r.alts[0], other],
                        "two_alts_multi": [r.alts[0], other], "non_ref": [r.alts[0], "<NON_REF>"],
                        "star_del": [r.alts[0], "<*:DEL>"], "alt_dot": [], "symbolic_only": ["<NON_REF>"]}[form]
                fractions = {"two_alts_multi": [0.2, 0.2], "two_alts_diff": [0.2, 0.01],
                             "two_alts_same": [0.2, 0.01]}.get(form, [0.2, 0.0][:len(alts)])
                call = add(Call(rng, r.chrom, r.pos - 1, ref, alts, fractions, form))
                if not call:
                    continue
                forms += 1
                if form == "two_alts_diff":
                    call.info["MBQ"][1] = "10"
                    call.info["MMQ"][2] = "20"
                    call.trips += ["base_qual", "map_qual"]
                elif form == "two_alts_same":
                    call.info["MBQ"][1] = call.info["MBQ"][2] = "10"
                    call.trips.append("base_qual")
                elif form == "two_alts_multi":
                    call.trips.append("multiallelic")
    ordered = sorted(calls.values(), key=lambda c: (order[c.contig], c.pos))
    os.makedirs(args.outdir, exist_ok=True)
    plain = os.path.join(args.outdir, "calls.vcf")
    with open(plain, "w") as out, open(os.path.join(args.outdir, "labels.tsv"), "w") as labels:
        out.write("##fileformat=VCFv4.2\n")
        for line in HEADER_LINES:
            out.write(line + "\n")
        for name, length in contigs:
            out.write("##contig=<ID=%s,length=%d>\n" % (name, length))
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t%s\t%s\n" % (NORMAL, TUMOR))
        if args.copies == 1:
            for call in ordered:
                out.write(call.line() + "\n")
                labels.write("%s\t%d\t%s\t%s\n" % (call.contig, call.pos + 1, call.kind, ",".join(call.trips) or "-"))
    if args.copies > 1:
        write_copies(plain, ordered, contigs, args.copies, order)
    subprocess.run(["bgzip", "-f", plain], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", plain + ".gz"], check=True)
    write_tables(args.setdir, args.outdir)
    callable_sites = sum(length for _, length in contigs) * 9 // 10
    with open(plain + ".gz.stats", "w") as stats:
        stats.write("statistic\tvalue\ncallable\t%d\n" % callable_sites)
    print("%d records" % (len(ordered) * args.copies))


def write_tables(setdir, outdir):
    """truth_cont.tsv and truth_seg.tsv from the set's truth, as the
    contamination model writes them."""
    fraction = 0.0
    with open(os.path.join(setdir, "contamination.tsv")) as table:
        for line in table:
            f = line.rstrip("\n").split("\t")
            if f[0] == TUMOR:
                fraction = float(f[2])
    with open(os.path.join(outdir, "truth_cont.tsv"), "w") as out:
        out.write("sample\tcontamination\terror\n%s\t%.10g\t%.10g\n" % (TUMOR, fraction, 0.0))
    with open(os.path.join(outdir, "truth_seg.tsv"), "w") as out:
        out.write("#<METADATA>SAMPLE=%s\ncontig\tstart\tend\tminor_allele_fraction\n" % TUMOR)
        with open(os.path.join(setdir, "cnv.bed")) as bed:
            for line in bed:
                f = line.rstrip("\n").split("\t")
                maf = min(max(float(f[7]), 0.1), 0.5)
                out.write("%s\t%d\t%d\t%.10g\n" % (f[0], int(f[1]) + 1, int(f[2]), maf))


def write_copies(plain, ordered, contigs, copies, order):
    """Bench input: every record `copies` times, each copy at the next free
    position after the original, sorted."""
    lengths = dict(contigs)
    taken = set()
    rows = []
    for call in ordered:
        for copy in range(copies):
            pos = call.pos + copy
            while (call.contig, pos) in taken and pos < lengths[call.contig] - 2:
                pos += 1
            taken.add((call.contig, pos))
            rows.append((order[call.contig], pos, call))
    rows.sort(key=lambda r: (r[0], r[1]))
    with open(plain, "a") as out:
        for _, pos, call in rows:
            fields = call.line().split("\t")
            fields[1] = str(pos + 1)
            out.write("\t".join(fields) + "\n")


if __name__ == "__main__":
    main()
