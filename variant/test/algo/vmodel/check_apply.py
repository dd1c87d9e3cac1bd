#!/usr/bin/python3
"""DNAModelApply end to end, against vmodel_oracle.py and gbdt_oracle.py.

    check_apply.py DRIVER VMODEL_PACK

On the variant fixture (VARIANT_FIXTURE_DIR): Helicaro calls with a model
stencil (model_ID m1, made by vmodel_pack), extended by hand-made records
(two-ALT "1/2" indels whose orientations disagree, two records at one POS,
PL values that make PL_12_diff_r infinite and NaN) and a haploid copy made
with pysam; a model file with hand-written SNP and INDEL trees over QUAL,
DP, PL_12_diff_r, AC (categorical), RU (categorical) and RPA_0, so indels
are mirrored. For every output record `bcftools query` must give the
CHROM, POS, FILTER, ML_PROB and GT that the Python transcriptions of the
features, the trees and the decision table give, and every case of the
table must occur. The output is the same at -t 1, -t 8 and with small
shards; --interval writes only the records inside. Then the failures: exit
status, first line of standard error, and no output or index left behind.
Exit 77 when the fixture, pysam or bcftools is missing.
"""
import gzip
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "gbdt"))
import gbdt_oracle  # noqa: E402
import vmodel_oracle as oracle  # noqa: E402

try:
    import pysam
except ImportError:
    pysam = None

SNP_FEATURES = ["QUAL", "DP", "PL_12_diff_r", "AC"]
INDEL_FEATURES = ["QUAL", "DP", "PL_12_diff_r", "AC", "RU", "RPA_0"]
COLUMNS = dict(oracle.BASE_COLUMNS + oracle.SNP_EXTRA + oracle.INDEL_EXTRA +
               [("GC", "gc"), ("DB_present", "dbPresent"), ("RPA_0", ("rpa", 0)), ("RPA_1_d", "rpa1Diff"),
                ("RPA_2_d", "rpa2Diff")])
# SNP records deeper than this are called class 1, those up to 30 less deep
# class 2 (the hand-made records reach there; the fixture's calls hardly).
DEEP = 150
QUERY = "%CHROM\t%POS\t%FILTER\t%INFO/ML_PROB[\t%GT]\n"


# ---- model texts ------------------------------------------------------------

def tree_text(node):
    """A tree in model text form. node: a leaf value, ("num", feature,
    threshold, missing (0 none, 2 NaN), default_left, left, right) or
    ("cat", feature, [categories], left, right)."""
    feature, threshold, decision, left, right, leaves = [], [], [], [], [], []
    bounds, words = [0], []

    def walk(n):
        if not isinstance(n, tuple):
            leaves.append(float(n))
            return ~(len(leaves) - 1)
        i = len(feature)
        feature.append(n[1])
        left.append(None)
        right.append(None)
        if n[0] == "num":
            threshold.append(float(n[2]))
            decision.append((n[3] << 2) | (2 if n[4] else 0))
            kids = n[5:7]
        else:
            w = [0] * (max(n[2]) // 32 + 1)
            for c in n[2]:
                w[c // 32] |= 1 << (c % 32)
            threshold.append(float(len(bounds) - 1))
            words.extend(w)
            bounds.append(len(words))
            decision.append(1 | (2 << 2))
            kids = n[3:5]
        left[i] = walk(kids[0])
        right[i] = walk(kids[1])
        return i

    walk(node)
    lines = ["num_leaves=%d" % len(leaves), "num_cat=%d" % (len(bounds) - 1)]
    if feature:
        lines += ["split_feature=" + " ".join(map(str, feature)),
                  "split_gain=" + " ".join("1" for _ in feature),
                  "threshold=" + " ".join(repr(t) for t in threshold),
                  "decision_type=" + " ".join(map(str, decision)),
                  "left_child=" + " ".join(map(str, left)),
                  "right_child=" + " ".join(map(str, right))]
    lines.append("leaf_value=" + " ".join(repr(v) for v in leaves))
    if len(bounds) > 1:
        lines += ["cat_boundaries=" + " ".join(map(str, bounds)), "cat_threshold=" + " ".join(map(str, words))]
    lines += ["is_linear=0", "shrinkage=1"]
    return "\n".join(lines) + "\n"


def model_text(trees, features, classes=4):
    """A multiclass model: `trees` holds one tree per class for each iteration."""
    head = ["tree", "version=v4", "num_class=%d" % classes, "num_tree_per_iteration=%d" % classes, "label_index=0",
            "max_feature_idx=%d" % (len(features) - 1), "objective=multiclass num_class:%d" % classes,
            "feature_names=" + " ".join(features), "feature_infos=" + " ".join("none" for _ in features)]
    blocks = "".join("Tree=%d\n%s\n\n" % (i, tree_text(t)) for i, t in enumerate(trees))
    return "\n".join(head) + "\n\n" + blocks + "end of trees\n\nparameters:\n[seed: 1]\nend of parameters\n"


def median(values):
    finite = sorted(v for v in values if not math.isnan(v) and not math.isinf(v) and v > -999)
    return finite[len(finite) // 2] if finite else 0.0


def make_models(rows):
    """Trees whose thresholds sit at the medians of the calls' values, so every
    class wins somewhere."""
    snp = [v for kind, v in rows if kind == 0]
    indel = [v for kind, v in rows if kind != 0]
    q_snp, dp_snp = median([v[0] for v in snp]), median([v[1] for v in snp])
    r_snp = median([v[2] for v in snp])
    q_ind, dp_ind = median([v[0] for v in indel]), median([v[1] for v in indel])
    r_ind, rpa = median([v[2] for v in indel]), median([v[5] for v in indel])
    snp_trees = [
        # class 0: low QUAL, or a NaN PL_12_diff_r (default left) with low DP
        ("num", 0, q_snp, 2, True, 1.2, ("num", 2, r_snp, 2, True, ("num", 1, dp_snp, 0, False, 0.8, -1.0), -0.5)),
        # class 1: AC "1,1" or "1"; any record deeper than DEEP
        ("num", 1, DEEP, 0, False, ("cat", 3, [0, 1], 0.9, -0.2), 5.0),
        # class 2: high DP, or PL_12_diff_r beyond the median (infinity too);
        # any record deeper than DEEP - 30 but not than DEEP
        ("num", 1, DEEP - 30, 0, False, ("num", 1, dp_snp, 0, False, ("num", 2, r_snp, 2, False, -0.3, 0.7), 1.1),
         ("num", 1, DEEP, 0, False, 6.0, -1.0)),
        # class 3: AC "1,1" only
        ("cat", 3, [0], 2.5, -1.5),
        # a second iteration
        ("num", 2, r_snp, 2, False, 0.1, -0.1), 0.05, ("num", 0, q_snp * 2, 0, False, -0.2, 0.3), 0.0,
    ]
    indel_trees = [
        ("num", 0, q_ind, 2, True, 1.0, ("num", 5, rpa, 0, False, -0.8, 0.4)),
        ("cat", 4, [1, 2, 3, 4, 5], ("num", 2, r_ind, 2, True, 0.2, 1.0), -0.3),
        ("num", 1, dp_ind, 0, False, ("num", 2, r_ind, 2, False, 1.2, -0.6), 0.8),
        ("cat", 3, [0], ("num", 2, 0.0, 2, True, 1.6, 3.0), -2.0),
    ]
    return (model_text(snp_trees, SNP_FEATURES), model_text(indel_trees, INDEL_FEATURES),
            model_text(indel_trees[:3], INDEL_FEATURES, classes=3))


# ---- inputs -------------------------------------------------------------------

def run(cmd, env=None, check=True):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    if check and r.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr.strip()[-2000:]))
    return r


def extra_records(chrom, calls):
    """Hand-made records placed between the calls: (pos1, line)."""
    taken = {int(l.split("\t")[1]) for l in calls}
    spots, p = [], 5000
    while len(spots) < 7:
        p += 7919
        if not any(abs(p - t) < 30 for t in taken):
            spots.append(p)

    def rec(pos, ref, alt, qual, info, fmt, sample):
        return (pos, "\t".join([chrom, str(pos), ".", ref, alt, qual, "PASS", info, fmt, sample]))

    two_alt = "AC=1,1;DP=30;RU=T;RPA=6,5,7"
    return [
        # "1/2" indels whose orientations see other PL_12_diff_r values
        rec(spots[0], "AT", "A,ATT", "200.5", two_alt, "GT:AD:DP:GQ:PL", "1/2:2,14,12:28:60:400,20,390,300,10,0"),
        rec(spots[1], "AT", "A,ATT", "35.2", two_alt, "GT:AD:DP:GQ:PL", "1/2:2,6,12:20:40:400,300,10,20,390,0"),
        rec(spots[2], "CTT", "C,CT", "60", "AC=1,1;DP=12;RU=T;RPA=4,2,3", "GT:AD:DP:GQ:PL",
            "1/2:1,5,6:12:30:0,30,300,40,310,320"),
        # two records at one POS (a split multi-allelic site)
        rec(spots[3], "A", "G", "90", "AC=1;DP=20", "GT:AD:DP:GQ:PL", "0/1:10,10:20:99:0,5"),
        rec(spots[3], "AGT", "A", "45", "AC=1;DP=20;RU=GT;RPA=3,2", "GT:AD:DP:GQ:PL", "0/1:12,8:20:80:120,0,300"),
        # PL_12_diff_r NaN (PL_0 zero), one ALT called as allele 2
        rec(spots[4], "G", "T", "15", "AC=1;DP=8", "GT:AD:DP:GQ:PL", "0/1:4,4:8:20:0,0,0"),
        rec(spots[5], "C", "A,T", "80", "AC=1,1;DP=130", "GT:AD:DP:GQ:PL", "0/2:9,0,9:18:50:300,310,400,0,320,330"),
        # a "1/2" SNP called class 1 (its haploid copy, "2", becomes "1")
        rec(spots[6], "G", "A,C", "300", "AC=1,1;DP=160", "GT:AD:DP:GQ:PL", "1/2:1,9,9:19:50:300,310,400,0,320,0"),
    ]


def write_input(calls_vcf, path):
    """The calls plus the hand-made records, bgzipped and indexed."""
    head, body = [], []
    with gzip.open(calls_vcf, "rt") as f:
        for line in f:
            (head if line.startswith("#") else body).append(line.rstrip("\n"))
    chrom = body[0].split("\t")[0]
    for key, number, kind in (("RU", "1", "String"), ("RPA", ".", "Integer")):
        if not any(l.startswith("##INFO=<ID=%s," % key) for l in head):
            head.insert(-1, '##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">' % (key, number, kind, key))
    lines = [(int(l.split("\t")[1]), i, l) for i, l in enumerate(body)]
    lines += [(p, len(lines) + i, l) for i, (p, l) in enumerate(extra_records(chrom, body))]
    lines.sort()
    with open(path, "w") as f:
        f.write("\n".join(head + [l for _, _, l in lines]) + "\n")
    return pysam.tabix_index(path, preset="vcf", force=True)


def write_haploid(source, path):
    """A copy of `source` with every first-sample GT haploid (written by pysam)."""
    with pysam.VariantFile(source) as vin, pysam.VariantFile(path, "wz", header=vin.header) as vout:
        for r in vin:
            gt = r.samples[0]["GT"]
            called = [a for a in gt if a]
            r.samples[0]["GT"] = (called[-1] if called else 0,)
            vout.write(r)
    pysam.tabix_index(path, preset="vcf", force=True)
    return path


# ---- expected output ----------------------------------------------------------------

def predictions(model, rows):
    """Decoded (class, reject probability) of each row."""
    if not rows:
        return []
    columns = [[r[c] for r in rows] for c in range(len(rows[0]))]
    out = []
    for scores in model.raw(columns, len(rows)):
        p = gbdt_oracle.softmax(scores)
        best = 0
        for c in range(1, 4):
            if p[c] > p[best]:
                best = c
        out.append((best, p[0]))
    return out


def alleles(gt):
    out = []
    for a in gt.replace("|", "/").split("/"):
        out.append(-1 if a == "." else int(a) if a.isdigit() else -2)
    return out


def verdict(own, mirrored, ploidy, gt, alts):
    """(new GT or None, rejected, ML_PROB) by the decision table."""
    if own is None:
        return None, False, 0.0
    c, p = own
    if mirrored is None:
        new, rejected = None, c == 0
        if ploidy == 1:
            new = str(c) if c >= 1 else None
        elif gt != "1/2" and all(-1 <= a <= 1 for a in alleles(gt)):
            new = {1: "0/1", 2: "1/1"}.get(c)
    elif gt != "1/2":
        return None, False, 0.0
    else:
        a = {3: "1/2", 2: "1/1", 1: "0/1"}.get(c)
        b = {3: "1/2", 2: "2/2", 1: "0/2"}.get(mirrored[0])
        if a is None and b is None:
            new, rejected, p = "1/2", True, 1.0
        elif b is None:
            new, rejected = a, False
        elif a is None:
            new, rejected, p = b, False, mirrored[1]
        else:
            new, rejected = (a, False) if p <= mirrored[1] else (b, False)
            p = min(p, mirrored[1])
    if new is not None and not all(0 <= x <= alts for x in alleles(new)):
        new = None
    return new, rejected, p


def expected_table(path, snp_model, indel_model, window=None):
    """[(chrom, pos1, filter, ml_prob, gt)] and the cases met."""
    contigs, db_present = oracle.read_vcf(path)
    with gzip.open(path, "rt") as f:
        raw = [l.rstrip("\n").split("\t") for l in f if not l.startswith("#")]
    table, cases, at = [], set(), 0
    for _, records in contigs:
        lst = [oracle.extract(r) for r in records]
        for f in lst:
            f["dbPresent"] = db_present
        oracle.neighbours(lst)
        ploidy = lst[0]["ploidy"]
        snp_rows, indel_rows, keys = [], [], []
        for i, f in enumerate(lst):
            oracle.encode(f)
            if f["kind"] == 0:
                snp_rows.append([oracle.column_value(f, COLUMNS[n]) for n in SNP_FEATURES])
                keys.append((0, 2 * i))
                continue
            indel_rows.append([oracle.column_value(f, COLUMNS[n]) for n in INDEL_FEATURES])
            keys.append((1, 2 * i))
            if oracle.mirror(f):
                oracle.encode(f)
                indel_rows.append([oracle.column_value(f, COLUMNS[n]) for n in INDEL_FEATURES])
                keys.append((1, 2 * i + 1))
        decoded = {}
        it = {0: iter(predictions(snp_model, snp_rows)), 1: iter(predictions(indel_model, indel_rows))}
        for model, key in keys:
            decoded[key] = next(it[model])
        by_pos = {}
        for i, (r, f) in enumerate(zip(records, lst)):
            cols = raw[at + i]
            fmt = cols[8].split(":")
            sample = cols[9].split(":")
            gt = sample[fmt.index("GT")] if "GT" in fmt else ""
            new, rejected, p = verdict(decoded.get(2 * i), decoded.get(2 * i + 1), ploidy, gt, len(r.alts))
            filters = set() if cols[6] == "." else set(cols[6].split(";"))
            if rejected:
                filters.add("MLrejected")
            by_pos.setdefault(r.pos, []).append(i)
            if window and not (window[0] <= r.pos < window[1]):
                continue
            table.append((r.chrom, r.pos + 1, ";".join(sorted(filters)) or ".", "%.2f" % p, new or gt))
            cases.add("rejected" if rejected else "kept")
            if new and new != gt:
                cases.add("rewritten")
            if new is None and decoded.get(2 * i) and decoded[2 * i][0] in (1, 2) and gt != "1/2" and ploidy == 2:
                cases.add("genotype kept for a missing or other allele")
            if ploidy == 1 and decoded.get(2 * i) and decoded[2 * i][0] == 2 and len(r.alts) == 1:
                cases.add("haploid class 2 on one ALT kept")
            if 2 * i + 1 in decoded and gt == "1/2":
                own, other = decoded[2 * i], decoded[2 * i + 1]
                if own[0] and other[0]:
                    cases.add("1/2 by own" if own[1] <= other[1] else "1/2 by mirrored")
                elif own[0] or other[0]:
                    cases.add("1/2 by own" if own[0] else "1/2 by mirrored")
        at += len(records)
        if any(len(v) > 1 for v in by_pos.values()):
            cases.add("two at one POS")
    return table, cases


def regions(path, table):
    """tabix lookups of five stretches of `path` (whose records are `table`)."""
    out = []
    for k in range(5):
        a, b = table[k * len(table) // 5][1], table[(k * len(table) // 5 + 7) % len(table)][1]
        out.append(run(["tabix", path, "%s:%d-%d" % (table[0][0], min(a, b), max(a, b))]).stdout)
    return out


def query(path):
    out = run(["bcftools", "query", "-f", QUERY, path]).stdout
    return [tuple(l.split("\t")) for l in out.splitlines()]


def compare(label, got, want):
    problems = []
    if len(got) != len(want):
        problems.append("%s: %d records, the oracle %d" % (label, len(got), len(want)))
    for g, w in zip(got, want):
        same = (len(g) == 5 and g[0] == w[0] and g[1] == str(w[1]) and g[2] == w[2] and g[4] == w[4]
                and g[3] != "." and abs(float(g[3]) - float(w[3])) < 1e-6)
        if not same:
            problems.append("%s: got %s, the oracle %s" % (label, "\t".join(g), "\t".join(map(str, w))))
    return problems[:10]


# ---- runs ---------------------------------------------------------------------------------

class Runner:
    def __init__(self, driver, fixture, tmp):
        self.driver, self.fixture, self.tmp = driver, fixture, tmp
        self.env = dict(os.environ, TMPDIR=tmp)

    def apply(self, model, vcf, out, *driver_opts, threads=8, extra=()):
        cmd = [self.driver, "-t", str(threads), "-r", os.path.join(self.fixture, "ref.fa")] + list(driver_opts)
        cmd += ["--algo", "DNAModelApply", "-m", model, "-v", vcf] + list(extra) + [out]
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env,
                              cwd=self.tmp)


def body_of(path):
    with gzip.open(path, "rt") as f:
        return [l for l in f if not l.startswith("##BrevantoCommandLine.DNAModelApply")]


def check_failures(runner, tmp, model, vcf):
    """(label, status, first line of stderr) for every failure of the table."""
    def envelope(name, text):
        param = os.path.join(tmp, name + ".json")
        with open(param, "w") as f:
            f.write(text)
        path = os.path.join(tmp, name + ".model")
        run([runner.pack, param, path])
        return path

    def raw_model(name, doc):
        return envelope(name, json.dumps(doc))

    def models_of(snp_text, indel_text, model_id="m1"):
        snp_path, indel_path = os.path.join(tmp, "s.txt"), os.path.join(tmp, "i.txt")
        open(snp_path, "w").write(snp_text)
        open(indel_path, "w").write(indel_text)
        return {"model_ID": model_id, "algo_name": "Helicaro", "algo_param": "", "SNP_model": snp_path,
                "INDEL_model": indel_path, "SNP_features": SNP_FEATURES, "INDEL_features": INDEL_FEATURES}

    snp_text, indel_text, three_class = runner.models
    not_model = os.path.join(tmp, "not.model")
    open(not_model, "w").write("#header\nnot base64 !\n")
    no_gt = os.path.join(tmp, "nogt.vcf")
    three = os.path.join(tmp, "three.vcf")
    mixed = os.path.join(tmp, "mixed.vcf")
    with gzip.open(vcf, "rt") as f:
        lines = f.read().splitlines()
    head = [l for l in lines if l.startswith("#")]
    body = [l for l in lines if not l.startswith("#")]

    def with_gt(line, gt):
        cols = line.split("\t")
        fmt = cols[8].split(":")
        sample = cols[9].split(":")
        if gt is None:
            cols[8] = ":".join(k for k in fmt if k != "GT")
            cols[9] = ":".join(v for k, v in zip(fmt, sample) if k != "GT")
        else:
            sample[fmt.index("GT")] = gt
            cols[9] = ":".join(sample)
        return "\t".join(cols)

    for path, first, rest in ((no_gt, with_gt(body[0], None), body[1:]), (three, with_gt(body[0], "0/1/1"), body[1:]),
                              (mixed, body[0], body[1:-1] + [with_gt(body[-1], "1")])):
        with open(path, "w") as f:
            f.write("\n".join(head + [first] + rest) + "\n")
        pysam.tabix_index(path, preset="vcf", force=True)
    other_contigs = os.path.join(tmp, "contigs.vcf")
    with open(other_contigs, "w") as f:
        f.write("\n".join([l.replace("ID=chr1,length=", "ID=chr1,length=1") if l.startswith("##contig") else l
                           for l in head] + body[:3]) + "\n")
    other_contigs = pysam.tabix_index(other_contigs, preset="vcf", force=True)
    last = body[-1].split("\t")
    mixed_at = "%s:%s" % (last[0], last[1])

    ident = {"model_ID": "m1", "algo_name": "Helicaro", "algo_param": ""}
    cases = [
        ("model path missing", 1, "DNAModelApply: Cannot access the model file",
         dict(model=os.path.join(tmp, "none.model"))),
        ("contigs", 1, "DNAModelApply: Contigs in vcf %s.gz are not compatible with reference" % other_contigs[:-3],
         dict(vcf=other_contigs)),
        ("unknown option", 1, "DNAModelApply: unkown option", dict(extra=["--bogus"])),
        ("no output", 1, "DNAModelApply: missing output file", dict(no_output=True)),
        ("extra argument", 1, "DNAModelApply: extra argument after output", dict(extra_after=["more.vcf.gz"])),
        ("no reference", 1, "Error: DNAModelApply: Missing reference", dict(no_reference=True)),
        ("no vcf", 1, "DNAModelApply: no vcf file for analysis", dict(no_vcf=True)),
        ("no model", 1, "DNAModelApply: no model file is provided", dict(no_model=True)),
        ("envelope", 1, "DNAModelApply: Failed to load model file " + not_model, dict(model=not_model)),
        ("json", 1, "DNAModelApply: The model file %s is corrupted, " % os.path.join(tmp, "json.model"),
         dict(model=envelope("json", json.dumps(ident)), bad_json=True)),
        ("missing key", 1, "DNAModelApply: The model file %s is invalid, some required parameters are missing"
         % os.path.join(tmp, "key.model"), dict(model=raw_model("key", ident))),
        ("no model ID", 1, "DNAModelApply: The Helicaro output VCF does not contain a model ID. Please include "
         "the model file when running Helicaro.", dict(vcf=runner.bare_vcf)),
        ("other model ID", 1, "DNAModelApply: The Model ID does not match. Please check your VCF input.",
         dict(model=raw_model("other", models_of(snp_text, indel_text, "m2")))),
        ("no GT", 1, "DNAModelApply: missing GT annotation", dict(vcf=no_gt + ".gz")),
        ("ploidy 3", 1, "DNAModelApply: unsupported ploidy 3", dict(vcf=three + ".gz")),
        ("model text", 1, "DNAModelApply: cannot load the SNP model of %s: tree model:" % os.path.join(tmp, "text.model"),
         dict(model=raw_model("text", models_of("tree\nnum_class=4\n", indel_text)))),
        ("three classes", 1, "DNAModelApply: cannot load the INDEL model of %s: the model has 3 classes, 4 are needed"
         % os.path.join(tmp, "classes.model"),
         dict(model=raw_model("classes", models_of(snp_text, three_class)))),
        ("shard", 1, "Algo DNAModelApply does not support sharded traversal mode",
         dict(driver_opts=["--shard", "1/2"])),
        ("inconsistent ploidy", 255, "DNAModelApply: Inconsistent ploidy at " + mixed_at, dict(vcf=mixed + ".gz")),
    ]
    problems = []
    for label, status, first, opts in cases:
        model_path = opts.get("model", model)
        if opts.get("bad_json"):
            # An envelope whose JSON is cut short.
            text = os.path.join(tmp, "cut.json")
            open(text, "w").write('{"model_ID":')
            run([runner.pack, "--text", text, model_path])
        out = os.path.join(tmp, "fail.vcf.gz")
        cmd = [runner.driver, "-t", "2"]
        if not opts.get("no_reference"):
            cmd += ["-r", os.path.join(runner.fixture, "ref.fa")]
        cmd += opts.get("driver_opts", [])
        cmd += ["--algo", "DNAModelApply"]
        if not opts.get("no_model"):
            cmd += ["-m", model_path]
        if not opts.get("no_vcf"):
            cmd += ["-v", opts.get("vcf", vcf)]
        cmd += opts.get("extra", [])
        if not opts.get("no_output"):
            cmd.append(out)
        cmd += opts.get("extra_after", [])
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=runner.env,
                           cwd=tmp)
        lines = [l for l in r.stderr.splitlines() if not l.startswith("cmdline: ")]
        # The message follows the run header (and getopt's own complaint).
        line = next((l for l in lines if l.startswith(first)), lines[-1] if lines else "")
        if r.returncode != status or not line.startswith(first):
            problems.append("failure %s: status %d, %r (want %d, %r)" % (label, r.returncode, line, status, first))
        left = [n for n in os.listdir(tmp) if n.startswith("fail.vcf.gz") or n.startswith(".fail.vcf.gz")]
        if left:
            problems.append("failure %s left %s" % (label, left))
            for n in left:
                os.unlink(os.path.join(tmp, n))
    return problems


def main():
    driver, pack = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    fixture = os.environ.get("VARIANT_FIXTURE_DIR", "")
    if pysam is None or shutil.which("bcftools") is None or not os.path.exists(os.path.join(fixture, "reads.bam")):
        print("skipped: no pysam, bcftools or variant fixture")
        return 77
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        runner = Runner(driver, fixture, tmp)
        runner.pack = pack
        stencil_param = os.path.join(tmp, "stencil.json")
        with open(stencil_param, "w") as f:
            json.dump({"model_ID": "m1", "algo_name": "Helicaro", "algo_param": ""}, f)
        stencil = os.path.join(tmp, "stencil.model")
        run([pack, stencil_param, stencil])
        calls = os.path.join(tmp, "calls.vcf.gz")
        run([driver, "-t", "8", "-r", os.path.join(fixture, "ref.fa"), "-i", os.path.join(fixture, "reads.bam"),
             "--algo", "Helicaro", "--model", stencil, calls], env=runner.env)
        if "##BrevantoModelID=m1" not in run(["bcftools", "view", "-h", calls]).stdout.splitlines():
            problems.append("Helicaro's header lacks BrevantoModelID=m1")
        vcf = write_input(calls, os.path.join(tmp, "input.vcf"))
        haploid = write_haploid(vcf, os.path.join(tmp, "haploid.vcf.gz"))
        bare = os.path.join(tmp, "bare.vcf")
        with gzip.open(vcf, "rt") as f, open(bare, "w") as g:
            g.writelines(l for l in f if not l.startswith("##BrevantoModelID"))
        runner.bare_vcf = pysam.tabix_index(bare, preset="vcf", force=True)

        # The models: the feature rows of the input set their thresholds.
        rows = []
        contigs, db_present = oracle.read_vcf(vcf)
        for _, records in contigs:
            lst = [oracle.extract(r) for r in records]
            oracle.neighbours(lst)
            for f in lst:
                f["dbPresent"] = db_present
                oracle.encode(f)
                names = SNP_FEATURES if f["kind"] == 0 else INDEL_FEATURES
                rows.append((f["kind"], [oracle.column_value(f, COLUMNS[n]) for n in names]))
        snp_text, indel_text, three_class = make_models(rows)
        runner.models = (snp_text, indel_text, three_class)
        for name, text in (("snp.txt", snp_text), ("indel.txt", indel_text)):
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        param = os.path.join(tmp, "pack.json")
        with open(param, "w") as f:
            json.dump({"model_ID": "m1", "algo_name": "Helicaro", "algo_param": "",
                       "SNP_features": SNP_FEATURES, "INDEL_features": INDEL_FEATURES,
                       "SNP_model": os.path.join(tmp, "snp.txt"), "INDEL_model": os.path.join(tmp, "indel.txt")}, f)
        model = os.path.join(tmp, "pack.model")
        run([pack, param, model])
        snp_model, indel_model = gbdt_oracle.Model(snp_text), gbdt_oracle.Model(indel_text)

        outputs = {}
        for label, opts, threads in (("t8", [], 8), ("t1", [], 1), ("small shards", ["--traverse_param", "10000/300"], 8)):
            out = os.path.join(tmp, "out_%s.vcf.gz" % label.replace(" ", "_"))
            r = runner.apply(model, vcf, out, *opts, threads=threads)
            if r.returncode != 0:
                problems.append("DNAModelApply %s failed: %s" % (label, r.stderr[-2000:]))
                continue
            outputs[label] = out
        if "t8" in outputs:
            out = outputs["t8"]
            want, cases = expected_table(vcf, snp_model, indel_model)
            problems += compare("diploid", query(out), want)
            header = run(["bcftools", "view", "-h", out]).stdout
            for line in ('##FILTER=<ID=MLrejected,Description="Rejected by machine learning model">',
                         '##INFO=<ID=ML_PROB,Number=1,Type=Float,Description="Machine learning reject probability">',
                         "##BrevantoCommandLine.DNAModelApply=<ID=DNAModelApply,"):
                if line not in header:
                    problems.append("header lacks " + line)
            for other in ("t1", "small shards"):
                if other in outputs and body_of(outputs[other]) != body_of(out):
                    problems.append("output at %s differs from -t 8" % other)
                if other in outputs and regions(outputs[other], want) != regions(out, want):
                    problems.append("index lookups at %s differ from -t 8" % other)
            if run(["tabix", "-l", out]).stdout.split() != ["chr1"]:
                problems.append("tabix cannot read the index")
            # An interval: only its records are written.
            first, last = want[len(want) // 3][1], want[2 * len(want) // 3][1]
            iout = os.path.join(tmp, "interval.vcf.gz")
            r = runner.apply(model, vcf, iout, "--interval", "chr1:%d-%d" % (first, last))
            if r.returncode != 0:
                problems.append("interval run failed: " + r.stderr[-2000:])
            else:
                iwant, _ = expected_table(vcf, snp_model, indel_model, window=(first - 1, last))
                problems += compare("interval", query(iout), iwant)
                if len(iwant) >= len(want):
                    problems.append("the interval holds every record")
            hout = os.path.join(tmp, "haploid_out.vcf.gz")
            r = runner.apply(model, haploid, hout)
            if r.returncode != 0:
                problems.append("haploid run failed: " + r.stderr[-2000:])
            else:
                hwant, hcases = expected_table(haploid, snp_model, indel_model)
                problems += compare("haploid", query(hout), hwant)
                cases |= {"haploid " + c for c in hcases}
            needed = {"rejected", "kept", "rewritten", "1/2 by own", "1/2 by mirrored", "two at one POS",
                      "genotype kept for a missing or other allele", "haploid rejected", "haploid rewritten",
                      "haploid haploid class 2 on one ALT kept"}
            if needed - cases:
                problems.append("cases not met: %s" % sorted(needed - cases))
            print("%d records, cases: %s" % (len(want), sorted(cases)))
            # A header without records: the extended header and no record.
            empty = os.path.join(tmp, "empty.vcf")
            with gzip.open(vcf, "rt") as f, open(empty, "w") as g:
                g.writelines(l for l in f if l.startswith("#"))
            eout = os.path.join(tmp, "empty_out.vcf.gz")
            r = runner.apply(model, pysam.tabix_index(empty, preset="vcf", force=True), eout)
            if r.returncode != 0:
                problems.append("empty input failed: " + r.stderr[-2000:])
            elif query(eout) or "ID=ML_PROB" not in run(["bcftools", "view", "-h", eout]).stdout:
                problems.append("empty input: records or no ML_PROB line in the output")
        problems += check_failures(runner, tmp, model, vcf)
    for p in problems[:40]:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
