#!/usr/bin/python3
"""DNAModelTrain end to end: labels, matrix files and failures.

    check_train.py DRIVER

A seeded script writes a small reference, two training VCFs with their
truth VCFs (samples TRUTH and QUERY, FORMAT GT:BD) and a haploid VCF with
INFO LABEL, recording the label every record must get. Then

    driver -t 8 -r ref.fa --algo DNAModelTrain -v c1 -t t1 -v c2 -t t2 -w 1 -w 2.5
        -h hp.json -m stencil.model --holdout chr3 --out_mat 1 out.model

runs with a stencil whose INDEL list holds RPA_0 and with the default
lists: the twelve matrix files must hold the recorded labels in genomic
order, each row in the split its position and contig name, with 1 +
list-length columns, and the weight files 1 or 2.5 per row; no out.model is
written. The haploid VCF in calls mode the same. The matrices are
byte-identical at -t 1 and with small shards. Then the failure table: exit
status, first line of standard error, and no model or matrix file left
(nor anything in the temporary directory), also for a part file that a
limit of open descriptors keeps from being created (not in an AddressSanitizer
build, where UBSan needs descriptors of its own). Exit 77 without pysam.
"""
import os
import random
import resource
import subprocess
import sys
import tempfile

try:
    import pysam
except ImportError:
    pysam = None

SEED = 128
CONTIGS = [("chr1", 3000), ("chr2", 3000), ("chr3", 3000)]
SPLITS = (".train", ".valid", ".test")
TYPES = (".SNP", ".INDEL")
STENCIL_SNP = ["QUAL", "DP", "AC"]
STENCIL_INDEL = ["QUAL", "DP", "RU", "RPA_0"]
DEFAULT_SNP_COLUMNS, DEFAULT_INDEL_COLUMNS = 71, 74
BASES = "ACGT"


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


class Sets:
    """The reference, the VCFs and the labels the records must get."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.rng = random.Random(SEED)
        self.seq = {name: [self.rng.choice(BASES) for _ in range(n)] for name, n in CONTIGS}
        # A T run for the repeat indel at chr1:801.
        for i in range(800, 808):
            self.seq["chr1"][i] = "T"
        self.seq["chr1"][799] = "A"
        self.seq = {k: "".join(v) for k, v in self.seq.items()}
        # expected rows: (vcf index, contig, POS, kind 0/1, label with the RPA_0 list, label without)
        self.rows = []
        self.skipped = [0, 0]
        self.calls = [[], []]
        self.truths = [[], []]

    def base(self, chrom, pos, k=1):
        return self.seq[chrom][pos - 1:pos - 1 + k]

    def other(self, b, n=1):
        return [x for x in BASES if x != b][:n] if n > 1 else [x for x in BASES if x != b][self.rng.randrange(3)]

    def call(self, vcf, chrom, pos, ref, alts, gt, info="."):
        q = self.rng.randint(30, 900)
        dp = self.rng.randint(8, 60)
        self.calls[vcf].append((chrom, pos, ref, ",".join(alts), q, info, gt, dp))

    def truth(self, vcf, chrom, pos, ref, alts, gt, bd):
        self.truths[vcf].append((chrom, pos, ref, ",".join(alts), gt, bd))

    def expect(self, vcf, chrom, pos, kind, with_list, without_list):
        self.rows.append((vcf, chrom, pos, kind, with_list, without_list))

    def build(self):
        # c1 on chr1 and the start of chr3, c2 on chr2 and later on chr3:
        # their records never share a window.
        def snp(vcf, chrom, pos, gt, bd, truth_gt=None, truth_alt=None, n_alts=1):
            ref = self.base(chrom, pos)
            alts = self.other(ref, 2) if n_alts == 2 else [self.other(ref)]
            self.call(vcf, chrom, pos, ref, alts, gt)
            talts = truth_alt(ref, alts) if truth_alt else alts
            self.truth(vcf, chrom, pos, ref, talts, truth_gt or gt, bd)
            return ref, alts

        # TP 0/1, 1/1 (POS 181: 0-based 180, valid) and 1/2 on two SNP ALTs.
        snp(0, "chr1", 101, "0/1", "TP")
        self.expect(0, "chr1", 101, 0, [1], [1])
        snp(0, "chr1", 181, "1/1", "TP")
        self.expect(0, "chr1", 181, 0, [2], [2])
        snp(0, "chr1", 201, "1/2", "TP", n_alts=2)
        self.expect(0, "chr1", 201, 0, [3], [3])
        # FP with truth ./. and 0/0 on the call's ALT.
        snp(0, "chr1", 301, "0/1", "FP", truth_gt="./.")
        self.expect(0, "chr1", 301, 0, [0], [0])
        snp(0, "chr1", 381, "0/1", "FP", truth_gt="0/0")
        self.expect(0, "chr1", 381, 0, [0], [0])
        # An equivalent representation: truth A>AT 1/1, call AC>ATC.
        ref2 = self.base("chr1", 401, 2)
        self.call(0, "chr1", 401, ref2, [ref2[0] + "T" + ref2[1]], "0/1")
        self.truth(0, "chr1", 401, ref2[0], [ref2[0] + "T"], "1/1", "FP")
        self.expect(0, "chr1", 401, 1, [2], [2])
        # A truth allele matching no call allele: no row.
        snp(0, "chr1", 501, "0/1", "FP", truth_alt=lambda ref, alts: [x for x in BASES if x not in (ref, alts[0])][:1])
        # A truth record with a longer REF at the call's POS is not seen: no record.
        ref = self.base("chr1", 601)
        self.call(0, "chr1", 601, ref, [self.other(ref)], "0/1")
        self.truth(0, "chr1", 601, self.base("chr1", 601, 2), [ref], "0/1", "TP")
        # A call without truth: no record.
        ref = self.base("chr1", 701)
        self.call(0, "chr1", 701, ref, [self.other(ref)], "0/1")
        # A two-ALT indel with a repeat unit, truth 0/2: rows 0 and 1 with
        # the RPA_0 list, one row 1 without.
        self.call(0, "chr1", 800, "A", ["AT", "ATT"], "1/2", "RU=T;RPA=8,9,10")
        self.truth(0, "chr1", 800, "A", ["AT", "ATT"], "0/2", "FP")
        self.expect(0, "chr1", 800, 1, [0, 1], [1])
        # A two-ALT SNP with truth 0/2: one row 1 either way.
        snp(0, "chr1", 901, "1/2", "FP", truth_gt="0/2", n_alts=2)
        self.expect(0, "chr1", 901, 0, [1], [1])
        # A genotype allele beyond the ALTs: no row, one warning.
        snp(0, "chr1", 1001, "0/2", "TP")
        self.skipped[0] += 1
        # The holdout contig, then the second pair.
        snp(0, "chr3", 101, "0/1", "TP")
        self.expect(0, "chr3", 101, 0, [1], [1])
        snp(1, "chr2", 181, "0/1", "TP")
        self.expect(1, "chr2", 181, 0, [1], [1])
        ref3 = self.base("chr2", 2201, 3)
        self.call(1, "chr2", 2201, ref3, [ref3[0]], "0/1")
        self.truth(1, "chr2", 2201, ref3, [ref3[0]], "0/1", "TP")
        self.expect(1, "chr2", 2201, 1, [1], [1])
        snp(1, "chr3", 2101, "1/1", "TP")
        self.expect(1, "chr3", 2101, 0, [2], [2])

    def write(self):
        p = os.path.join
        with open(p(self.tmp, "ref.fa"), "w") as f:
            for name, _ in CONTIGS:
                s = self.seq[name]
                f.write(">%s\n" % name + "".join(s[i:i + 60] + "\n" for i in range(0, len(s), 60)))
        pysam.faidx(p(self.tmp, "ref.fa"))
        contig_lines = ["##contig=<ID=%s,length=%d>" % c for c in CONTIGS]
        order = {name: i for i, (name, _) in enumerate(CONTIGS)}
        self.paths = []
        for i in range(2):
            c = self.write_vcf("c%d.vcf" % (i + 1), [
                "##fileformat=VCFv4.2", "##BrevantoModelID=m1",
                '##INFO=<ID=RU,Number=1,Type=String,Description="Repeat unit">',
                '##INFO=<ID=RPA,Number=.,Type=Integer,Description="Repeat counts">',
                '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
                '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">'] + contig_lines +
                ["#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS"],
                ["%s\t%d\t.\t%s\t%s\t%d\tPASS\t%s\tGT:DP\t%s:%d" % r
                 for r in sorted(self.calls[i], key=lambda r: (order[r[0]], r[1]))])
            t = self.write_vcf("t%d.vcf" % (i + 1), [
                "##fileformat=VCFv4.2",
                '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
                '##FORMAT=<ID=BD,Number=1,Type=String,Description="Decision">'] + contig_lines +
                ["#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTRUTH\tQUERY"],
                ["%s\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT:BD\t%s:%s\t.:%s" % (r + (r[5],))
                 for r in sorted(self.truths[i], key=lambda r: (order[r[0]], r[1]))])
            self.paths.append((c, t))
        # The haploid calls: LABEL 1, 0, none, a word and 5.
        self.haploid_rows = []
        lines = []
        for pos, label in ((101, "1"), (281, "0"), (401, None), (501, "x"), (601, "5"), (701, "2")):
            ref = self.base("chr2", pos)
            info = "LABEL=%s" % label if label is not None else "."
            lines.append("chr2\t%d\t.\t%s\t%s\t%d\tPASS\t%s\tGT:DP\t1:%d" % (
                pos, ref, self.other(ref), self.rng.randint(30, 900), info, self.rng.randint(8, 60)))
            if label in ("0", "1", "2"):
                self.haploid_rows.append(("chr2", pos, int(label)))
        self.haploid = self.write_vcf("h.vcf", [
            "##fileformat=VCFv4.2", "##BrevantoModelID=m1",
            '##INFO=<ID=LABEL,Number=1,Type=Integer,Description="Class">',
            '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
            '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">'] + contig_lines +
            ["#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS"], lines)
        self.haploid_skipped = 2

    def write_vcf(self, name, head, body):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write("\n".join(head + body) + "\n")
        return pysam.tabix_index(path, preset="vcf", force=True)


def split_of(chrom, pos):
    if chrom == "chr3":
        return 2
    return 1 if (pos - 1) % 100 >= 80 else 0


def read_matrices(base):
    """{(type, split): (rows as lists of texts, weights as texts)}; None for a missing file."""
    out = {}
    for t in range(2):
        for s in range(3):
            rows = base + TYPES[t] + SPLITS[s]
            if not os.path.exists(rows) or not os.path.exists(rows + ".weight"):
                return None
            with open(rows) as f, open(rows + ".weight") as g:
                out[(t, s)] = ([l.rstrip("\n").split(",") for l in f], g.read().split())
    return out


def matrix_bytes(base):
    data = []
    for t in TYPES:
        for s in SPLITS:
            for suffix in ("", ".weight"):
                with open(base + t + s + suffix, "rb") as f:
                    data.append(f.read())
    return data


def check_labels(name, got, expected, widths):
    """expected: (type, split, label, weight) in file order."""
    problems = []
    if got is None:
        return ["%s: matrix files missing" % name]
    for t in range(2):
        for s in range(3):
            want = [(label, weight) for (et, es, label, weight) in expected if (et, es) == (t, s)]
            rows, weights = got[(t, s)]
            have = [(int(r[0]), None) for r in rows]
            if [h[0] for h in have] != [w[0] for w in want]:
                problems.append("%s %s%s: labels %s, want %s" % (name, TYPES[t], SPLITS[s], [h[0] for h in have],
                                                                  [w[0] for w in want]))
            if [float(w) for w in weights] != [w[1] for w in want]:
                problems.append("%s %s%s: weights %s, want %s" % (name, TYPES[t], SPLITS[s], weights,
                                                                   [w[1] for w in want]))
            bad = [r for r in rows if len(r) != 1 + widths[t]]
            if bad:
                problems.append("%s %s%s: rows of %d columns, want %d" % (name, TYPES[t], SPLITS[s], len(bad[0]),
                                                                          1 + widths[t]))
    return problems


class Driver:
    def __init__(self, driver, tmp):
        self.driver, self.tmp = driver, tmp
        self.env = dict(os.environ, TMPDIR=os.path.join(tmp, "scratch"))
        os.makedirs(self.env["TMPDIR"], exist_ok=True)

    def train(self, args, threads=8, driver_opts=(), reference=True, open_files=None):
        """The run's result; `open_files` limits the descriptors the driver may hold."""
        cmd = [self.driver, "-t", str(threads)]
        if reference:
            cmd += ["-r", os.path.join(self.tmp, "ref.fa")]
        cmd += list(driver_opts) + ["--algo", "DNAModelTrain"] + args
        limit = None
        if open_files is not None:
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))  # noqa: E731
        return run(cmd, env=self.env, cwd=self.tmp, preexec_fn=limit)

    def package(self, name, doc):
        import json
        param = os.path.join(self.tmp, name + ".json")
        with open(param, "w") as f:
            json.dump(doc, f)
        path = os.path.join(self.tmp, name + ".model")
        r = run([self.driver, "--algo", "DNAModelTrain", "-p", param, path], env=self.env, cwd=self.tmp)
        if r.returncode != 0:
            raise SystemExit("packaging %s failed: %s" % (name, r.stderr))
        return path


def first_line(stderr, want):
    lines = [l for l in stderr.splitlines() if not l.startswith("cmdline: ")]
    return next((l for l in lines if l.startswith(want)), lines[-1] if lines else "")


def check_failures(d, sets, stencil, hp):
    tmp = d.tmp
    (c1, t1), (c2, t2) = sets.paths
    p = os.path.join

    def vcf_from(name, edit, src=c1):
        import gzip
        with gzip.open(src, "rt") as f:
            lines = f.read().splitlines()
        return sets.write_vcf(name, *edit([l for l in lines if l.startswith("#")],
                                          [l for l in lines if not l.startswith("#")]))

    def set_gt(line, gt):
        cols = line.split("\t")
        if gt is None:
            cols[8], cols[9] = "DP", cols[9].split(":")[1]
        else:
            cols[9] = gt + ":" + cols[9].split(":")[1]
        return "\t".join(cols)

    no_gt = vcf_from("nogt.vcf", lambda h, b: (h, [set_gt(b[0], None)] + b[1:]))
    ploidy3 = vcf_from("three.vcf", lambda h, b: (h, [set_gt(b[0], "0/1/1")] + b[1:]))
    no_label = vcf_from("nolabel.vcf", lambda h, b: ([l for l in h if "ID=LABEL" not in l], b), sets.haploid)
    no_id = vcf_from("noid.vcf", lambda h, b: ([l for l in h if "BrevantoModelID" not in l], b))
    other_id = vcf_from("otherid.vcf", lambda h, b: ([l.replace("=m1", "=m2") for l in h], b))
    three_samples = vcf_from("t3.vcf", lambda h, b: (h[:-1] + [h[-1] + "\tX"], [l + "\t.:." for l in b]), t1)
    broken = p(tmp, "broken.json")
    open(broken, "w").write('{"model_ID": ')
    snp_only = p(tmp, "snponly.json")
    open(snp_only, "w").write('{"SNP_features": ["QUAL"]}')
    bam = p(tmp, "empty.bam")
    header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": n, "LN": l} for n, l in CONTIGS],
              "RG": [{"ID": "g1", "SM": "S"}]}
    with pysam.AlignmentFile(bam, "wb", header=header):
        pass
    pysam.index(bam)
    out = "fail.model"
    base = ["-h", hp, "-m", stencil]
    one = ["-v", c1, "-t", t1] + base
    invalid = "DNAModelTrain: Invalid input files"
    cases = [
        ("out_mat 3", 1, "DNAModelTrain: Invalid out_mat value", one + ["--out_mat", "3", out], {}),
        ("out_mat 1x", 1, "DNAModelTrain: Invalid out_mat value", one + ["--out_mat", "1x", out], {}),
        ("weight 0", 1, "DNAModelTrain: Invalid weights input, weight must be positive", one + ["-w", "0", out], {}),
        ("weight -1", 1, "DNAModelTrain: Invalid weights input, weight must be positive", one + ["-w", "-1", out],
         {}),
        ("weight 2abc", 1, "DNAModelTrain: Invalid weights input, only numbers are allowed",
         one + ["-w", "2abc", out], {}),
        ("unknown option", 1, "DNAModelTrain: Unkown option", one + ["--bogus", out], {}),
        ("no output", 1, "DNAModelTrain: Missing output file", one, {}),
        ("extra argument", 1, "DNAModelTrain: Extra argument after output", one + [out, "more.model"], {}),
        ("packaging without parameter file", 1, "DNAModelTrain: Missing parameter file ", [out],
         {"reference": False}),
        ("packaging broken JSON", 1, "DNAModelTrain: The parameter file %s is corrupted: " % broken,
         ["-p", broken, out], {"reference": False}),
        ("no reference", 1, "Error: DNAModelTrain: Missing reference", one + [out],
         {"reference": False, "driver_opts": ["-i", bam]}),
        ("no INDEL_features", 1, "DNAModelTrain: The parameter file does not contain features information.",
         one + ["-p", snp_only, out], {}),
        ("weight count", 1, "DNAModelTrain: Number of weights does not match number of training VCF files.",
         ["-v", c1, "-v", c2, "-w", "1"] + base + [out], {}),
        ("truth count", 1,
         "DNAModelTrain: Number of truth VCF files does not match number of training VCF files.",
         ["-v", c1, "-v", c2, "-t", t1] + base + [out], {}),
        ("no GT", 1, "DNAModelTrain: missing GT annotation in vcf " + no_gt, ["-v", no_gt] + base + [out], {}),
        ("ploidy 3", 1, "DNAModelTrain: unsupported ploidy 3 in vcf " + ploidy3, ["-v", ploidy3] + base + [out], {}),
        ("ploidy 1 after 2", 1, "DNAModelTrain: inconsistent ploidy 1 in vcf " + sets.haploid,
         ["-v", c1, "-v", sets.haploid] + base + [out], {}),
        ("haploid without LABEL", 1,
         "DNAModelTrain: annotation INFO/LABEL is required for vcf %s with ploidy 1" % no_label,
         ["-v", no_label] + base + [out], {}),
        ("haploid with truth", 1, "DNAModelTrain: truth files not supported for ploidy 1",
         ["-v", sets.haploid, "-t", t1] + base + [out], {}),
        ("truth of three samples", 1, "DNAModelTrain: Truth vcf %s has other than 2 samples" % three_samples,
         ["-v", c1, "-t", three_samples] + base + [out], {}),
        ("no model ID", 1, "DNAModelTrain: The Helicaro output VCF %s does not contain a model ID." % no_id,
         ["-v", no_id] + base + [out], {}),
        ("other model ID", 1, "DNAModelTrain: The Model ID does not match. Please check your VCF input. " + other_id,
         ["-v", other_id] + base + [out], {}),
        ("shard", 1, "Algo DNAModelTrain does not support sharded traversal mode", one + [out],
         {"driver_opts": ["--shard", "1/2"]}),
        # Training fails in finish: the haploid VCF gives no INDEL rows.
        ("no INDEL rows", 255, "Model Training: Import training data.", ["-v", sets.haploid] + base + [out], {}),
        # The driver refuses an output it cannot create before init.
        ("matrix file", 1, "DNAModelTrain: cannot open file %s.SNP.train, " % p(tmp, "none", out),
         one + ["--out_mat", "1", p(tmp, "none", out)], {}),
    ]
    problems = []

    def check_left(label):
        left = [n for n in os.listdir(tmp) if n.startswith(out) or n.startswith("." + out)]
        left += os.listdir(d.env["TMPDIR"])
        if left:
            problems.append("failure %s left %s" % (label, left))
            for n in left:
                path = p(tmp, n) if os.path.exists(p(tmp, n)) else p(d.env["TMPDIR"], n)
                if os.path.isfile(path):
                    os.unlink(path)

    for label, status, want, args, opts in cases:
        r = d.train(args, reference=opts.get("reference", True), driver_opts=opts.get("driver_opts", ()))
        line = first_line(r.stderr, want)
        if r.returncode != status or not line.startswith(want):
            problems.append("failure %s: status %d, %r (want %d, %r)" % (label, r.returncode, line, status, want))
        if status == 1 and "vcf" in want and invalid not in r.stderr.splitlines()[-1]:
            problems.append("failure %s: the reports are not followed by %r" % (label, invalid))
        check_left(label)
    # A part file that cannot be created: under a limit of open descriptors
    # that the twelve matrix files of init fit in, the twelve part files of
    # the first shard do not. The limit is raised one descriptor at a time
    # until a run gets past init. Not under AddressSanitizer: UBSan's vptr
    # check reads the object's memory through a pipe of its own, so with
    # every descriptor in use it reports an "invalid vptr" on any sound
    # object (the failure's own exception), and with halt_on_error that
    # stops the run before its clean-up.
    part = "DNAModelTrain: failed to create output file " + d.env["TMPDIR"] + "/job"
    limits = range(8, 128) if os.environ.get("VARIANT_SANITIZER") != "address" else ()
    for limit in limits:
        r = d.train(one + ["--out_mat", "1", out], threads=1, open_files=limit)
        line = first_line(r.stderr, part)
        check_left("at %d descriptors" % limit)
        if r.returncode != 0 and not line.startswith(part):
            continue
        if r.returncode != 255 or not line.endswith(": Too many open files"):
            problems.append("failure part file at %d descriptors: status %d, %r (want 255, %r)" %
                            (limit, r.returncode, line, part + "..."))
        break
    else:
        if limits:
            problems.append("failure part file: no run got past init")
    # Packaging onto its own parameter file is refused, and the file stays.
    param = p(tmp, "param.json")
    open(param, "w").write('{"model_ID": "m1"}\n')
    r = d.train(["-p", param, param], reference=False)
    want = "Error: output %s of DNAModelTrain is the same file as input %s" % (param, param)
    if r.returncode != 1 or not first_line(r.stderr, want).startswith(want) or \
            open(param).read() != '{"model_ID": "m1"}\n':
        problems.append("packaging onto the parameter file: status %d, %r" % (r.returncode, r.stderr[-300:]))
    # TRUE is out_mat 1.
    r = d.train(one + ["--out_mat", "TRUE", "true.model"])
    if r.returncode != 0 or os.path.exists(p(tmp, "true.model")) or read_matrices(p(tmp, "true.model")) is None:
        problems.append("out_mat TRUE: status %d, model written or matrices missing" % r.returncode)
    return problems


def main():
    driver = os.path.abspath(sys.argv[1])
    if pysam is None:
        print("skipped: no pysam")
        return 77
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        sets = Sets(tmp)
        sets.build()
        sets.write()
        d = Driver(driver, tmp)
        ident = {"model_ID": "m1", "algo_name": "Helicaro", "algo_param": ""}
        stencil = d.package("stencil", dict(ident, SNP_features=STENCIL_SNP, INDEL_features=STENCIL_INDEL))
        plain = d.package("plain", ident)
        hp = os.path.join(tmp, "hp.json")
        open(hp, "w").write("{}\n")
        (c1, t1), (c2, t2) = sets.paths
        pair_args = ["-v", c1, "-t", t1, "-v", c2, "-t", t2, "-w", "1", "-w", "2.5", "-h", hp]
        weights = (1.0, 2.5)
        for name, model, widths, which in (("RPA_0 list", stencil, (len(STENCIL_SNP), len(STENCIL_INDEL)), 4),
                                           ("default lists", plain, (DEFAULT_SNP_COLUMNS, DEFAULT_INDEL_COLUMNS), 5)):
            out = os.path.join(tmp, "out_%d.model" % which)
            r = d.train(pair_args + ["-m", model, "--holdout", "chr3", "--out_mat", "1", out])
            if r.returncode != 0:
                problems.append("%s: run failed: %s" % (name, r.stderr[-2000:]))
                continue
            if os.path.exists(out):
                problems.append("%s: out_mat 1 wrote the model file" % name)
            expected = []
            for vcf, chrom, pos, kind, with_list, without_list in sets.rows:
                for label in (with_list if which == 4 else without_list):
                    expected.append((kind, split_of(chrom, pos), label, weights[vcf]))
            problems += check_labels(name, read_matrices(out), expected, widths)
            warnings = [l for l in r.stderr.splitlines() if "gave no row" in l]
            if len(warnings) != 1 or not warnings[0].startswith("DNAModelTrain: %d records of %s" %
                                                                (sets.skipped[0], c1)):
                problems.append("%s: warnings %s" % (name, warnings))
            if which == 4:
                reference = matrix_bytes(out)
                for label, threads, opts in (("-t 1", 1, ()), ("small shards", 8, ("--traverse_param", "1000/300"))):
                    other = os.path.join(tmp, "det.model")
                    r = d.train(pair_args + ["-m", model, "--holdout", "chr3", "--out_mat", "1", other],
                                threads=threads, driver_opts=opts)
                    if r.returncode != 0 or matrix_bytes(other) != reference:
                        problems.append("matrices at %s differ from -t 8 (status %d)" % (label, r.returncode))
                # Two training VCFs with records in the same windows: the rows
                # must not follow the window cut.
                shared = ["-v", c1, "-t", t1, "-v", c1, "-t", t1, "-w", "1", "-w", "2.5", "-h", hp, "-m", model,
                          "--out_mat", "1"]
                cuts = []
                for opts in ((), ("--traverse_param", "1000/300")):
                    other = os.path.join(tmp, "shared%d.model" % len(cuts))
                    r = d.train(shared + [other], driver_opts=opts)
                    cuts.append(matrix_bytes(other) if r.returncode == 0 else "status %d" % r.returncode)
                if cuts[0] != cuts[1]:
                    problems.append("matrices of two VCFs sharing windows differ with small shards")
        # Calls mode: the haploid VCF's LABEL values.
        out = os.path.join(tmp, "haploid.model")
        r = d.train(["-v", sets.haploid, "-h", hp, "-m", stencil, "--out_mat", "1", out])
        if r.returncode != 0:
            problems.append("haploid run failed: " + r.stderr[-2000:])
        else:
            expected = [(0, split_of(c, pos), label, 1.0) for c, pos, label in sets.haploid_rows]
            problems += check_labels("haploid", read_matrices(out), expected, (len(STENCIL_SNP), len(STENCIL_INDEL)))
            if not any(l.startswith("DNAModelTrain: %d records of %s" % (sets.haploid_skipped, sets.haploid))
                       for l in r.stderr.splitlines()):
                problems.append("haploid: no warning for the %d bad labels" % sets.haploid_skipped)
        problems += check_failures(d, sets, stencil, hp)
    for p in problems[:40]:
        print(p)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
