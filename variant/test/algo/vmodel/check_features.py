#!/usr/bin/python3
"""vmodel_features against vmodel_oracle.py.

    check_features.py VMODEL_FEATURES DRIVER

On Helicaro's calls of the variant fixture (VARIANT_FIXTURE_DIR) and on a
seeded VCF of edge records (bgzipped and indexed with pysam), the tool's
rows must equal the oracle's: integer columns exactly, the others to 1e-12
relative (NaN and infinities alike); its text form byte for byte; and its
rows with windows of 300 bases those with windows of 1000. Exit 77 when the
fixture or pysam is missing.
"""
import math
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmodel_oracle as oracle  # noqa: E402

try:
    import pysam
except ImportError:
    pysam = None

INFO_LINES = [
    ("AC", "A", "Integer"), ("MLEAF", "A", "Float"), ("DP", "1", "Integer"), ("FS", "1", "Float"),
    ("MQ", "1", "Float"), ("MQRankSum", "1", "Float"), ("SOR", "1", "Float"), ("QD", "1", "Float"),
    ("NBQ", "1", "Float"), ("GC", "1", "Float"), ("UDP", "1", "Integer"), ("ReadPosEndDist", "1", "Float"),
    ("Entropy", "1", "Float"), ("RU", "1", "String"), ("RPA", ".", "Integer"), ("DB", "0", "Flag"),
]
FORMAT_LINES = [("GT", "1", "String"), ("AD", "R", "Integer"), ("DP", "1", "Integer"), ("GQ", "1", "Integer"),
                ("PL", "G", "Integer")]
CONTIGS = [("chr1", 100000), ("chr2", 60000)]


def header(samples=("S1",), db=True):
    lines = ["##fileformat=VCFv4.2"]
    lines += ["##contig=<ID=%s,length=%d>" % c for c in CONTIGS]
    for key, number, kind in INFO_LINES:
        if key != "DB" or db:
            lines.append('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">' % (key, number, kind, key))
    lines += ['##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">' % (k, n, t, k) for k, n, t in FORMAT_LINES]
    lines.append("\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO"] +
                           (["FORMAT"] + list(samples) if samples else [])))
    return lines


def line(chrom, pos, ref, alt, qual, info, fmt="GT:AD:DP:GQ:PL", sample="0/1:10,5:15:30:0,30,300"):
    cols = [chrom, str(pos), ".", ref, alt, qual, "PASS", info]
    if fmt is not None:
        cols += [fmt, sample]
    return "\t".join(cols)


def edge_records():
    """The cases of the issue by hand, in position order on chr1."""
    full = "AC=1;MLEAF=0.5;DP=20;FS=1.5;MQ=60;MQRankSum=-0.5;SOR=0.7;QD=12.5;NBQ=30;GC=0.4;UDP=18;" \
           "ReadPosEndDist=12;Entropy=1.8"
    recs = [
        line("chr1", 10, "A", "C", "50", full),
        line("chr1", 50, "G", "T", "60", full),
        # QUAL 1000 four times within 100 bases: the scaled sums wrap.
        line("chr1", 300, "A", "G", "1000", full),
        line("chr1", 330, "C", "T", "1000", full),
        line("chr1", 360, "T", "A", "1000", full),
        line("chr1", 390, "G", "C", "1000", full),
        # 1000 apart, then 1001 apart.
        line("chr1", 2000, "A", "C", "40", full),
        line("chr1", 3000, "A", "C", "41", full),
        line("chr1", 4001, "A", "C", "42", full),
        line("chr1", 5000, "A", "C", "30", "DP=20;MQ=50", "GT:AD:PL", "0/1:10,5:0,30,300"),
        line("chr1", 5100, "A", "C", "30", "MQ=50;AC=2;MLEAF=1.00"),
        line("chr1", 5200, "A", "C", "30", "MQ=.;FS=.;DP=.;AC=.;MLEAF=.,0.5", "GT:AD:DP:GQ:PL", "0/1:.,5:.:.:0,.,20"),
        line("chr1", 5300, "A", "C", "30", "."),
        line("chr1", 5400, "A", "C", ".", "DP=7;MLEAF=0.25,0.5"),
        line("chr1", 6000, "A", "C,G", "70", "AC=1,1;MLEAF=0.5,0.5;DP=30;RU=A", "GT:AD:PL",
             "1/2:2,10,12:500,300,400,310,0,420"),
        line("chr1", 6100, "AT", "A,ATT", "80", "AC=1,1;MLEAF=0.5,0.5;DP=25;RU=T;RPA=5,4,6", "GT:AD:DP:GQ:PL",
             "1/2:3,10,7:24:40:90,0,50,20,60,200"),
        line("chr1", 6200, "AT", "A,ATT", "80", "AC=1,1;DP=25;RPA=5,4,6", "GT:AD:PL", "1/2:3,10,7:90,0,50,20,60,200"),
        line("chr1", 6300, "AAC", "A", "45", "AC=1;DP=25;RU=AC;RPA=3,2"),
        line("chr1", 6400, "TACGTA", "T,TACGTAACGTA", "45", "AC=1,1;DP=25;RU=ACGTA;RPA=2,1,3", "GT:AD:PL",
             "1/2:1,8,9:300,100,250,120,0,260"),
        line("chr1", 6500, "C" + "ACGTACGTACGTACGTACGT", "C,CAC", "45",
             "AC=1,1;DP=25;RU=ACGTACGTACGTACGTACGT;RPA=2,1,1", "GT:AD:PL", "1/2:1,8,9:300,100,250,120,0,260"),
        line("chr1", 6600, "A", "C", "30", "MLEAF=0.5,0.5;AC=1,1"),
        line("chr1", 6700, "A", "C", "30", "MLEAF=0.5"),
        line("chr1", 6800, "A", "C", "30", "MLEAF=1.00"),
        line("chr1", 6900, "A", "C", "30", "MLEAF=0.25,0.5"),
        line("chr1", 7000, "AT", "A,ATT", "30", "RU=T;DP=10", "GT:AD", "1:3,4,5"),
        line("chr1", 7100, "A", "C", "30", "DP=10", "GT:AD", "./.:3,4"),
        line("chr1", 7200, "A", "C", "30", "DP=10", "AD:GQ", "3,4:20"),
        line("chr1", 7300, "A", "C", "30", "DP=10", "GT:AD", ".:3,4"),
        line("chr1", 7400, "A", "C", "30", "DP=0;UDP=0;DB", "GT:AD:PL", "0/1:0,0:0,0,0"),
    ]
    return recs


def random_records(rng):
    """Seeded records over both contigs: every key sometimes missing or ".",
    SNPs and indels of every kind, gaps from 0 to 1,500 bases."""
    bases = "ACGT"
    out = []
    for chrom, length, start in (("chr1", 100000, 10000), ("chr2", 60000, 1)):
        pos = start
        while True:
            pos += rng.choice([0, 1, 5, 20, 21, 50, 99, 100, 101, 199, 200, 201, 400, 999, 1000, 1001, 1500])
            if pos >= length - 100:
                break
            kind = rng.random()
            ref = rng.choice(bases)
            if kind < 0.55:
                alts = [rng.choice([b for b in bases if b != ref])]
                if rng.random() < 0.15:
                    alts.append(rng.choice([b for b in bases if b != ref and b != alts[0]]))
            else:
                ref += "".join(rng.choice(bases) for _ in range(rng.choice([0, 1, 2, 4])))
                alts = [ref[0] + "".join(rng.choice(bases) for _ in range(rng.choice([0, 1, 3])))]
                if rng.random() < 0.35:
                    alts.append(ref + rng.choice(bases))
                alts = [a if a != ref else ref + "T" for a in alts]
            info = []

            def maybe(key, value):
                r = rng.random()
                if r < 0.1:
                    return
                info.append("%s=%s" % (key, "." if r < 0.15 else value))

            maybe("AC", ",".join(rng.choice(["1", "2", "0"]) for _ in alts))
            maybe("MLEAF", ",".join(rng.choice(["0.5", "1.00", "0.25", "0"]) for _ in alts))
            maybe("DP", str(rng.choice([0, 1, 15, 30, 250])))
            maybe("FS", "%.3f" % rng.uniform(0, 60))
            maybe("MQ", "%.2f" % rng.choice([0.0, 20.5, 59.99, 60.0, rng.uniform(0, 70)]))
            maybe("MQRankSum", "%.3f" % rng.uniform(-5, 5))
            maybe("SOR", "%.3f" % rng.uniform(0, 5))
            maybe("QD", "%.2f" % rng.uniform(0, 40))
            maybe("NBQ", "%.2f" % rng.uniform(-1, 40))
            maybe("GC", "%.3f" % rng.random())
            maybe("UDP", str(rng.choice([0, 10, 30])))
            maybe("ReadPosEndDist", "%.1f" % rng.uniform(0, 75))
            maybe("Entropy", "%.3f" % rng.uniform(0, 2))
            if len(ref) > 1 or any(len(a) > 1 for a in alts):
                maybe("RU", rng.choice(["A", "AC", "ACG", "ACGTA", "AAGGT" * 4, "TTTTCCCCAAAAGG"]))
                maybe("RPA", ",".join(str(rng.randint(1, 12)) for _ in range(len(alts) + 1)))
            if rng.random() < 0.2:
                info.append("DB")
            rng.shuffle(info)
            qual = rng.choice([".", "%.2f" % rng.uniform(0, 3000), "1000", "2147.48365", "0"])
            n = len(alts)
            gt = rng.choice(["0/1", "1/1", "1|0", "./.", ".", "1"] + (["1/2"] * 6 if n == 2 else []))
            ad = ",".join(rng.choice([str(rng.randint(0, 40)), "."]) for _ in range(n + 1))
            pl = ",".join(str(rng.choice([0, rng.randint(0, 3000)])) for _ in range((n + 1) * (n + 2) // 2))
            values = [("GT", gt), ("AD", ad), ("DP", str(rng.randint(0, 60))), ("GQ", str(rng.randint(0, 99))),
                      ("PL", pl)]
            values = [kv for kv in values if rng.random() > 0.08]
            fmt = ":".join(k for k, _ in values) or "GT"
            sample = ":".join(v for _, v in values) or "0/1"
            out.append(line(chrom, pos, ref, ",".join(alts), qual, ";".join(info) or ".", fmt, sample))
    return out


def write_indexed(path, lines):
    """Writes `lines` to path (.vcf), bgzips and indexes it with pysam; the .vcf.gz path."""
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return pysam.tabix_index(path, preset="vcf", force=True)


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr.strip()))
    return r.stdout


def same_value(name, ours, theirs):
    a, b = float(ours), float(theirs)
    if name in oracle.INTEGER_COLUMNS:
        return a == b and a == int(a)
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    if math.isinf(a) or math.isinf(b):
        return a == b
    return abs(a - b) <= 1e-12 * max(abs(a), abs(b))


def compare(label, tool, vcf):
    """Problems of the tool's rows of `vcf` against the oracle's."""
    problems = []
    ours = run([tool, vcf]).splitlines()
    expected = oracle.feature_rows(vcf)
    if len(ours) != len(expected):
        problems.append("%s: %d rows, the oracle %d" % (label, len(ours), len(expected)))
    for got, (chrom, pos, kind, values) in zip(ours, expected):
        fields = got.split("\t")
        if fields[:3] != [chrom, str(pos), str(kind)]:
            problems.append("%s: row %s against %s:%d kind %d" % (label, fields[:3], chrom, pos, kind))
            break
        if len(fields) - 3 != len(values):
            problems.append("%s: %s:%d has %d values, the oracle %d" % (label, chrom, pos, len(fields) - 3,
                                                                          len(values)))
            continue
        for text, (name, value) in zip(fields[3:], values):
            if not same_value(name, text, oracle.full_text(value)):
                problems.append("%s: %s:%d %s is %s, the oracle %s" % (label, chrom, pos, name, text,
                                                                        oracle.full_text(value)))
    text = run([tool, "-t", vcf])
    want = "".join("-1" + "".join("," + oracle.short_text(v) for _, v in values) + "\n"
                   for _, _, _, values in expected)
    if text != want:
        diff = next(i for i, (x, y) in enumerate(zip(text.splitlines() + [""], want.splitlines() + [""])) if x != y)
        problems.append("%s: text form differs at row %d:\n  ours   %s\n  oracle %s" % (
            label, diff + 1, (text.splitlines() + [""])[diff], (want.splitlines() + [""])[diff]))
    if run([tool, "-w", "300", vcf]).splitlines() != ours:
        problems.append("%s: windows of 300 bases give other rows than windows of 1000" % label)
    kinds = sorted({e[2] for e in expected})
    print("%s: %d rows, kinds %s" % (label, len(expected), kinds))
    return problems


def main():
    tool, driver = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    fixture = os.environ.get("VARIANT_FIXTURE_DIR", "")
    if pysam is None or not os.path.exists(os.path.join(fixture, "reads.bam")):
        print("skipped: no pysam or no variant fixture")
        return 77
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        rng = random.Random(20261217)
        edge = write_indexed(os.path.join(tmp, "edge.vcf"), header() + edge_records() + random_records(rng))
        bare = write_indexed(os.path.join(tmp, "bare.vcf"),
                             header(samples=(), db=False) + ["\t".join(r.split("\t")[:8]) for r in edge_records()])
        problems += compare("edge", tool, edge)
        problems += compare("no samples", tool, bare)
        env = dict(os.environ, TMPDIR=tmp)
        calls = os.path.join(tmp, "calls.vcf.gz")
        r = subprocess.run([driver, "-t", "8", "-r", os.path.join(fixture, "ref.fa"), "-i",
                            os.path.join(fixture, "reads.bam"), "--algo", "Helicaro", calls],
                           cwd=tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            problems.append("Helicaro failed: " + r.stderr[-2000:])
        else:
            problems += compare("Helicaro calls", tool, calls)
    for p in problems[:40]:
        print(p)
    if len(problems) > 40:
        print("... %d problems in all" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
