#!/usr/bin/python3
"""DNAModelTrain's gain: a model trained on one simulated set, applied to
another.

    check_train_gain.py DRIVER VMODEL_PACK SETS_DIR [LENGTH] [DEPTH]

Two sets of the simulation kit's germline profile (seeds 1281 and 1282,
LENGTH bases, default 300000, at DEPTH, default 12) are made in SETS_DIR
(kept: the kit's stamp skips a finished set). Helicaro calls both with a
model stencil; truth_compare.py labels set A's calls against A's truth;
DNAModelTrain trains on them (default feature lists, 500 trees, early
stopping after 50); DNAModelApply filters set B's calls. Printed and
checked: the genotype-aware F1 on B (allele and zygosity after `bcftools
norm -m -both`; MLrejected and non-PASS records left out) for SNPs and
indels, after against before: raised, or within 0.001 of it. The twelve
matrix files are byte-identical at -t 1, -t 8 and with small shards, and
the model file's two model texts at -t 1 and -t 8. Exit 77 when pysam,
bcftools or a tool of the kit is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_train import matrix_bytes  # noqa: E402
SUPPORT = os.path.join(HERE, "..", "..", "support")
KIT = os.path.join(SUPPORT, "sim", "simulate.py")
TRUTH_COMPARE = os.path.join(SUPPORT, "truth_compare.py")
SEEDS = (1281, 1282)
TOLERANCE = 0.001


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr[-3000:]))
    return r


def make_set(sets_dir, seed, length, depth):
    out = os.path.join(sets_dir, "germline-%d-%d-%s" % (seed, length, depth))
    r = subprocess.run([sys.executable, KIT, "set", "--profile", "germline", "--seed", str(seed), "--set",
                        "length=%d" % length, "--set", "depth=%s" % depth, "--threads", "2", out],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode == 77:
        return None
    if r.returncode != 0:
        raise RuntimeError("making the set failed: " + r.stderr[-2000:])
    return out


def variants(path, ref, pass_only):
    """{"snp": set, "indel": set} of (chrom, pos, ref, alt, zygosity) after
    splitting and normalising; MLrejected and non-PASS records left out."""
    view = ["bcftools", "view"]
    if pass_only:
        view += ["-f", "PASS,."]
    text = subprocess.run(" ".join(view + [path]) + " | bcftools norm -m -both -f " + ref +
                          " - 2>/dev/null | bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT[\\t%GT]\\n'",
                          shell=True, stdout=subprocess.PIPE, text=True, check=True).stdout
    out = {"snp": set(), "indel": set()}
    for line in text.splitlines():
        chrom, pos, r, alt, gt = line.split("\t")
        alleles = [a for a in gt.replace("|", "/").split("/") if a not in (".", "0")]
        if not alleles or alt in ("*", "."):
            continue
        zygosity = "hom" if gt.replace("|", "/").split("/").count(alleles[0]) >= 2 else "het"
        kind = "snp" if len(r) == 1 and len(alt) == 1 else "indel"
        out[kind].add((chrom, int(pos), r, alt, zygosity))
    return out


def f1(calls, truth):
    tp = len(calls & truth)
    fp, fn = len(calls - truth), len(truth - calls)
    return 2 * tp / (2 * tp + fp + fn) if tp + fp + fn else 1.0


def main():
    driver, pack, sets_dir = (os.path.abspath(a) for a in sys.argv[1:4])
    length = int(sys.argv[4]) if len(sys.argv) > 4 else 300000
    depth = sys.argv[5] if len(sys.argv) > 5 else "12"
    try:
        import pysam  # noqa: F401
    except ImportError:
        print("skipped: no pysam")
        return 77
    if shutil.which("bcftools") is None:
        print("skipped: no bcftools")
        return 77
    os.makedirs(sets_dir, exist_ok=True)
    sets = [make_set(sets_dir, seed, length, depth) for seed in SEEDS]
    if None in sets:
        print("skipped: a tool of the simulation kit is missing")
        return 77
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TMPDIR=tmp)
        p = lambda *names: os.path.join(tmp, *names)  # noqa: E731
        with open(p("stencil.json"), "w") as f:
            json.dump({"model_ID": "gain", "algo_name": "Helicaro", "algo_param": ""}, f)
        run([driver, "--algo", "DNAModelTrain", "-p", p("stencil.json"), p("stencil.model")], env=env)
        calls = []
        for name, d in zip("AB", sets):
            out = p("calls%s.vcf.gz" % name)
            run([driver, "-t", "8", "-r", os.path.join(d, "ref.fa"), "-i", os.path.join(d, "sim.bam"), "--algo",
                 "Helicaro", "--model", p("stencil.model"), out], env=env)
            calls.append(out)
        run([sys.executable, TRUTH_COMPARE, calls[0], os.path.join(sets[0], "truth.vcf.gz"),
             os.path.join(sets[0], "ref.fa"), p("truthA.vcf.gz")])
        with open(p("hp.json"), "w") as f:
            json.dump({"num_trees": 500, "early_stopping_round": 50}, f)
        ref_a = os.path.join(sets[0], "ref.fa")
        train = ["--algo", "DNAModelTrain", "-v", calls[0], "-t", p("truthA.vcf.gz"), "-h", p("hp.json"), "-m",
                 p("stencil.model")]
        texts = {}
        for threads in (8, 1):
            out = p("model%d.model" % threads)
            run([driver, "-t", str(threads), "-r", ref_a] + train + [out], env=env)
            doc = json.loads(run([pack, "--json", out]).stdout)
            texts[threads] = (doc.get("SNP_model"), doc.get("INDEL_model"))
        if not all(t and "Tree=" in t for t in texts[8]):
            problems.append("the model file lacks a trained model text")
        if texts[1] != texts[8]:
            problems.append("model texts differ between -t 1 and -t 8")
        matrices = {}
        for label, threads, opts in (("-t 8", 8, []), ("-t 1", 1, []),
                                     ("small shards", 8, ["--traverse_param", "10000/300"])):
            out = p("mat_%s.model" % label.replace(" ", "_"))
            run([driver, "-t", str(threads), "-r", ref_a] + opts + train + ["--out_mat", "1", out], env=env)
            matrices[label] = matrix_bytes(out)
        rows = sum(m.count(b"\n") for m in matrices["-t 8"][0::2])
        for label in ("-t 1", "small shards"):
            if matrices[label] != matrices["-t 8"]:
                problems.append("matrix files at %s differ from -t 8" % label)
        applied = p("appliedB.vcf.gz")
        run([driver, "-t", "8", "-r", os.path.join(sets[1], "ref.fa"), "--algo", "DNAModelApply", "-m",
             p("model8.model"), "-v", calls[1], applied], env=env)
        ref_b = os.path.join(sets[1], "ref.fa")
        truth = variants(os.path.join(sets[1], "truth.vcf.gz"), ref_b, False)
        before = variants(calls[1], ref_b, True)
        after = variants(applied, ref_b, True)
        print("set A: %d training rows; set B: %d SNPs and %d indels in the truth" %
              (rows, len(truth["snp"]), len(truth["indel"])))
        for kind in ("snp", "indel"):
            b, a = f1(before[kind], truth[kind]), f1(after[kind], truth[kind])
            print("%-5s F1 before %.4f after %.4f (%d -> %d calls)" % (kind, b, a, len(before[kind]),
                                                                         len(after[kind])))
            if a < b - TOLERANCE:
                problems.append("%s F1 fell from %.4f to %.4f" % (kind, b, a))
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
