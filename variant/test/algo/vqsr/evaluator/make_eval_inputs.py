#!/usr/bin/python3
"""Inputs of the VariantEvaluator fixture test, made from a call set and the
variant fixture (reference and truth):

  make_eval_inputs.py FIXTURE_DIR CALLS.vcf.gz OUTDIR

OUTDIR/eval.vcf.gz: the calls plus hand-written records (an MNP changing
every base, a <DEL>, an ALT ".", a 60-base insertion, a multi-allelic SNP),
joined by bcftools concat and sort. OUTDIR/comp.vcf.gz: the truth with one
record (one the calls also hold) given FILTER LowQual. OUTDIR/dbsnp.vcf.gz:
a seeded 60 % of the truth records plus 50 SNP sites of its own, without
samples. All bgzipped and indexed. Prints one "conflict POS" line per
position where records of different types meet (within the eval, or eval
against comp), and nothing else.
"""
import gzip
import os
import random
import subprocess
import sys

SEED = 95
DBSNP_SHARE = 0.6
DBSNP_OWN_SITES = 50
INSERTION_LENGTH = 60
CLEAR_DISTANCE = 300  # extras lie this far from every call and truth record
OTHER_BASE = {"A": "C", "C": "A", "G": "T", "T": "G"}


def run(*args):
    subprocess.run(args, check=True)


def read_vcf(path):
    header, records = [], []
    with gzip.open(path, "rt") as f:
        for line in f:
            (header if line.startswith("#") else records).append(line.rstrip("\n"))
    return header, records


def read_reference(path):
    contigs, name = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(">"):
                name = line[1:].split()[0]
                contigs[name] = []
            else:
                contigs[name].append(line.upper())
    return {k: "".join(v) for k, v in contigs.items()}


def kind(ref, alts):
    """Type set of a record as the evaluator reads it."""
    kinds = set()
    for alt in alts.split(","):
        if alt in (".", ref):
            continue
        if alt.startswith("<"):
            kinds.add("other")
        elif len(alt) == len(ref):
            kinds.add("snp" if len(ref) == 1 else "mnp")
        else:
            kinds.add("indel")
    return frozenset(kinds)


def write_bgzipped(path, header, records):
    plain = path[:-3]
    with open(plain, "w") as f:
        f.write("\n".join(header + records) + "\n")
    run("bgzip", "-f", plain)
    run("tabix", "-f", "-p", "vcf", path)


def main():
    fixture, calls, out = sys.argv[1:4]
    rng = random.Random(SEED)
    reference = read_reference(os.path.join(fixture, "ref.fa"))
    call_header, call_records = read_vcf(calls)
    truth_header, truth_records = read_vcf(os.path.join(fixture, "truth.vcf.gz"))
    samples = len(call_header[-1].split("\t")) - 9
    contig = call_records[0].split("\t")[0]
    bases = reference[contig]

    taken = sorted(int(r.split("\t")[1]) for r in call_records + truth_records if r.split("\t")[0] == contig)
    clear = []
    position = 1000
    while len(clear) < 5 and position < len(bases) - 1000:
        window = bases[position - 1:position + 2]
        if all(abs(p - position) > CLEAR_DISTANCE for p in taken) and all(b in OTHER_BASE for b in window):
            clear.append(position)
            position += CLEAR_DISTANCE
        position += 97
    if len(clear) < 5:
        sys.exit("no room for the hand-written records")

    def record(pos, ref, alt, gt, info="."):
        return "\t".join([contig, str(pos), ".", ref, alt, "50", "PASS", info, "GT"] + [gt] * samples)

    base = lambda p, n=1: bases[p - 1:p - 1 + n]
    inserted = "".join(rng.choice("ACGT") for _ in range(INSERTION_LENGTH))
    b = base(clear[4])
    others = [x for x in "ACGT" if x != b]
    extras = [
        record(clear[0], base(clear[0], 3), "".join(OTHER_BASE[x] for x in base(clear[0], 3)), "0/1"),
        record(clear[1], base(clear[1]), "<DEL>", "0/1", "SVTYPE=DEL;END=%d" % (clear[1] + 100)),
        record(clear[2], base(clear[2]), ".", "0/0"),
        record(clear[3], base(clear[3]), base(clear[3]) + inserted, "1/1"),
        record(clear[4], b, ",".join(others[:2]), "1/2"),
    ]
    extra_header = [h for h in call_header[:-1]]
    extra_header += ['##ALT=<ID=DEL,Description="Deletion">',
                     '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type of structural variant">',
                     '##INFO=<ID=END,Number=1,Type=Integer,Description="End position">']
    extra_header.append(call_header[-1])
    write_bgzipped(os.path.join(out, "extras.vcf.gz"), extra_header, extras)
    joined = os.path.join(out, "joined.vcf.gz")
    run("bcftools", "concat", "-a", "-Oz", "-o", joined, calls, os.path.join(out, "extras.vcf.gz"))
    eval_path = os.path.join(out, "eval.vcf.gz")
    run("bcftools", "sort", "-Oz", "-o", eval_path, joined)
    run("tabix", "-f", "-p", "vcf", eval_path)

    call_positions = {int(r.split("\t")[1]) for r in call_records}
    lowqual = next(i for i, r in enumerate(truth_records) if int(r.split("\t")[1]) in call_positions)
    comp_records = list(truth_records)
    fields = comp_records[lowqual].split("\t")
    fields[6] = "LowQual"
    comp_records[lowqual] = "\t".join(fields)
    comp_header = list(truth_header)
    if not any(h.startswith("##FILTER=<ID=LowQual") for h in comp_header):
        comp_header.insert(1, '##FILTER=<ID=LowQual,Description="Low quality">')
    write_bgzipped(os.path.join(out, "comp.vcf.gz"), comp_header, comp_records)

    kept = [r for r in truth_records if rng.random() < DBSNP_SHARE]
    truth_positions = {int(r.split("\t")[1]) for r in truth_records}
    own = set()
    while len(own) < DBSNP_OWN_SITES:
        p = rng.randrange(100, len(bases) - 100)
        if p not in truth_positions and base(p) in OTHER_BASE:
            own.add(p)
    dbsnp_records = ["\t".join(r.split("\t")[:8]) for r in kept]
    dbsnp_records += ["\t".join([contig, str(p), "rs%d" % p, base(p), OTHER_BASE[base(p)], ".", ".", "."])
                      for p in own]
    dbsnp_records.sort(key=lambda r: (r.split("\t")[0], int(r.split("\t")[1])))
    dbsnp_header = ["##fileformat=VCFv4.2"] + [h for h in truth_header if h.startswith("##contig")]
    dbsnp_header.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
    write_bgzipped(os.path.join(out, "dbsnp.vcf.gz"), dbsnp_header, dbsnp_records)

    # Positions where records of different types meet.
    _, eval_records = read_vcf(eval_path)
    types = {}
    for source, records in (("eval", eval_records), ("comp", comp_records)):
        for r in records:
            f = r.split("\t")
            key = (f[0], int(f[1]))
            t = kind(f[3], f[4])
            if not t:
                continue
            if source == "comp" and key not in types:
                continue
            if types.setdefault(key, t) != t:
                print("conflict %s:%d" % key)


if __name__ == "__main__":
    main()
