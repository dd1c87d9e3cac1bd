"""The join and merge inputs of bench/kelvano/run.sh, from a simulation set.

    inputs.py SET-DIR OUT-DIR RECORDS SV-RECORDS PARTS [SEED]

Writes into OUT-DIR, each bgzipped and indexed by bcftools:
- small.vcf.gz: a two-sample (tumor 0/1, normal 0/0) small-variant VCF of
  RECORDS records at distinct positions drawn over the set's reference
  contigs (REF the reference base; one record in twenty a deletion of 1 to
  4 bases, the rest SNVs; a tenth with a FILTER other than PASS);
- sv.vcf.gz: SV-RECORDS <DEL> records, 50 to 2,000 bases long, at positions
  drawn the same way; a quarter filtered out, a fifth IMPRECISE with
  CIPOS/CIEND;
- part0.vcf.gz ... : small.vcf.gz cut into PARTS consecutive partials (what
  --merge takes: small-variant partials of shards in region order);
- evidence.vcf.gz: a data evidence file (the header and clip evidence lines a
  Kelvano or TNsv run writes) with a line at each small record's position;
- data0.vcf.gz ... : evidence.vcf.gz cut into PARTS consecutive partials;
- mix0.vcf.gz ... : its lines dealt out to PARTS partials in turn (partials
  that overlap, as evidence files of shards can); both sets are what
  --merge_sv_data takes.
The evidence files are bgzipped as they are written (bcftools would print
their QUAL "*" as 0) and indexed by bcftools.
Seeded (default 115): the same inputs on every run.
"""
import random
import subprocess
import sys

import pysam

BASES = "ACGT"


def header(fasta, extra):
    lines = ["##fileformat=VCFv4.2\n"]
    lines += ["##contig=<ID=%s,length=%d>\n" % (name, fasta.get_reference_length(name)) for name in fasta.references]
    lines += extra
    lines.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\tnormal\n")
    return lines


def positions(rng, fasta, count, margin):
    """`count` distinct sorted (contig, 1-based pos) pairs, shared out by length."""
    names = fasta.references
    lengths = [fasta.get_reference_length(name) for name in names]
    total = sum(lengths)
    out = []
    for k, (name, length) in enumerate(zip(names, lengths)):
        share = count - len(out) if k == len(names) - 1 else count * length // total
        out += [(name, pos) for pos in sorted(rng.sample(range(1, length - margin), share))]
    return out


def small_rows(rng, fasta, count):
    seqs = {name: fasta.fetch(name).upper() for name in fasta.references}
    rows = []
    for name, pos in positions(rng, fasta, count, 8):
        seq = seqs[name]
        if rng.random() < 0.05:
            ref = seq[pos - 1 : pos + rng.randint(1, 4)]
            alt = ref[0]
        else:
            ref = seq[pos - 1]
            alt = rng.choice([b for b in BASES if b != ref])
        filt = "PASS" if rng.random() >= 0.1 else "LowQual"
        rows.append("%s\t%d\t.\t%s\t%s\t%d\t%s\tAF=%.3f\tGT\t0/1\t0/0\n"
                    % (name, pos, ref, alt, rng.randint(20, 400), filt, rng.uniform(0.02, 0.6)))
    return rows


def sv_rows(rng, fasta, count):
    rows = []
    for k, (name, pos) in enumerate(positions(rng, fasta, count, 2100)):
        ref = fasta.fetch(name, pos - 1, pos).upper()
        length = rng.randint(50, 2000)
        info = "SVTYPE=DEL;END=%d;SVLEN=-%d" % (pos + length, length)
        if rng.random() < 0.2:
            info = "IMPRECISE;" + info + ";CIPOS=-%d,%d;CIEND=-%d,%d" % ((rng.randint(5, 100),) * 2 + (
                rng.randint(5, 100),) * 2)
        filt = "PASS" if rng.random() >= 0.25 else "q30"
        rows.append("%s\t%d\tsv%d\t%s\t<DEL>\t%d\t%s\t%s\tGT\t0/1\t0/0\n"
                    % (name, pos, k, ref, rng.randint(30, 900), filt, info))
    return rows


def evidence_header(fasta):
    keys = [("alt", "String", "Clipped bases next to the breakpoint"),
            ("end", "Integer", "Position after the breakpoint"),
            ("rct", "Integer", "Reads clipped at the breakpoint"),
            ("rd", "Integer", "Tumor read depth at the breakpoint"),
            ("ref", "String", "Aligned bases next to the breakpoint"),
            ("tmapq", "Integer", "Summed mapping quality of the clipped reads"),
            ("type", "String", "Clip side: L before the breakpoint, R from it")]
    lines = ["##fileformat=VCFv4.2\n", '##FILTER=<ID=*,Description="Evidence line: no filter applies">\n']
    lines += ['##INFO=<ID=%s,Number=1,Type=%s,Description="%s">\n' % key for key in keys]
    lines += ["##contig=<ID=%s,length=%d,assembly=unknown>\n" % (name, fasta.get_reference_length(name))
              for name in fasta.references]
    lines.append("##svEvidenceSamples=tumor=tumor,normal=normal\n")
    lines.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
    return lines


def evidence_rows(rng, fasta, rows):
    """One clip evidence line at the position of each small-variant row."""
    seqs = {name: fasta.fetch(name).upper() for name in fasta.references}
    out = []
    for row in rows:
        name, pos = row.split("\t", 2)[:2]
        pos = int(pos)
        side = rng.choice("LR")
        span = rng.randint(30, 150)
        seq = seqs[name]
        anchor = seq[max(0, pos - span) : pos] if side == "L" else seq[pos : pos + span]
        clip = "".join(rng.choice(BASES) for _ in range(rng.randint(20, 80)))
        reads = rng.randint(2, 30)
        out.append("%s\t%d\t*\t*\t*\t*\t*\tend=%d;rct=%d;type=%s;ref=%s;alt=%s;tmapq=%d;rd=%d\n"
                   % (name, pos, pos + 1, reads, side, anchor or "N", clip, reads * 60, rng.randint(reads, 200)))
    return out


def write(path, head, rows, raw=False):
    plain = path[:-3]
    with open(plain, "w") as w:
        w.writelines(head)
        w.writelines(rows)
    if raw:
        subprocess.run(["bgzip", "-f", plain], check=True)
    else:
        subprocess.run(["bcftools", "view", "--no-version", "-Oz", "-o", path, plain], check=True)
    subprocess.run(["bcftools", "index", "-f", "-t", path], check=True)
    subprocess.run(["rm", "-f", plain], check=True)


def main():
    data, out = sys.argv[1], sys.argv[2]
    records, sv_records, parts = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    rng = random.Random(int(sys.argv[6]) if len(sys.argv) > 6 else 115)
    fasta = pysam.FastaFile(data + "/ref.fa")
    genotype = ['##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n']
    small_head = header(fasta, [
        '##FILTER=<ID=PASS,Description="All filters passed">\n',
        '##FILTER=<ID=LowQual,Description="Low quality">\n',
        '##INFO=<ID=AF,Number=A,Type=Float,Description="Allele frequency">\n'] + genotype)
    rows = small_rows(rng, fasta, records)
    write(out + "/small.vcf.gz", small_head, rows)
    size = (len(rows) + parts - 1) // parts
    for p in range(parts):
        write("%s/part%d.vcf.gz" % (out, p), small_head, rows[p * size : (p + 1) * size])
    write(out + "/sv.vcf.gz", header(fasta, [
        '##ALT=<ID=DEL,Description="Deletion">\n',
        '##FILTER=<ID=q30,Description="Score below 30">\n',
        '##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description="Imprecise structural variation">\n',
        '##INFO=<ID=SVTYPE,Number=1,Type=String,Description="Type of structural variant">\n',
        '##INFO=<ID=END,Number=1,Type=Integer,Description="End position of the variant">\n',
        '##INFO=<ID=SVLEN,Number=1,Type=Integer,Description="Length of the variant">\n',
        '##INFO=<ID=CIPOS,Number=2,Type=Integer,Description="Confidence interval around POS">\n',
        '##INFO=<ID=CIEND,Number=2,Type=Integer,Description="Confidence interval around END">\n'] + genotype),
        sv_rows(rng, fasta, sv_records))
    # A generator of their own: the files above stay as they were.
    evidence = evidence_rows(random.Random(rng.random()), fasta, rows)
    evidence_head = evidence_header(fasta)
    write(out + "/evidence.vcf.gz", evidence_head, evidence, raw=True)
    for p in range(parts):
        write("%s/data%d.vcf.gz" % (out, p), evidence_head, evidence[p * size : (p + 1) * size], raw=True)
        write("%s/mix%d.vcf.gz" % (out, p), evidence_head, evidence[p::parts], raw=True)


if __name__ == "__main__":
    main()
