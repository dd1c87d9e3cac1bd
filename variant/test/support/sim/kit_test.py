#!/usr/bin/python3
"""Tests of simulate.py as a command.

failures: one table of bad runs (unknown profile or key, bad values, a
missing tool, a failing stage), each with its exit status and the text that
names the key, tool or stage, and no OUTDIR left behind; the usage and
profile texts. determinism: the small profile at a tenth of its depth made at
1 and at 4 threads gives the same bytes in every file; seeds 1 and 2 give
different references and truth files. phasing: a short phasing set, its
het spacing per contig, PS 1 in truth_ps.vcf.gz, origin names, and its long
reads (lengths, depth, qualities, errors, map-hifi alignments). spans: the
planners' sorted span set answers every overlap question as a scan of all
spans does. translocations: a translocation whose ends an earlier one put
on one chromosome is refused by the model; the large profile's genomes (two
contigs at its seed, and its own five) are built, and each clone's genome
holds both junctions of every translocation of its lineage.

usage: kit_test.py SIMULATE_PY [PART ...]   The named parts (spans,
translocations, failures, determinism, phasing; all without a name). Exit 77
(skipped) when a tool is missing.
"""

import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile

TOOLS = ["art_illumina", "bwa", "samtools", "bcftools", "bgzip", "tabix"]
TENTH = ["--set", "tumor_depth=6", "--set", "normal_depth=3", "--set", "pon_depth=1.5"]
TRUTH = ["ref.fa", "somatic.vcf.gz", "germline.vcf.gz", "sv.vcf.gz", "cnv.bed", "population.vcf.gz"]


def run(kit, args, env=None):
    return subprocess.run(["/usr/bin/python3", kit] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, env=env)


def fake_path(work, failing):
    """A PATH with every kit tool linked, `failing` replaced by a script that fails."""
    bin_dir = os.path.join(work, "bin-" + (failing or "none"))
    os.makedirs(bin_dir)
    for tool in TOOLS:
        if tool == failing:
            with open(os.path.join(bin_dir, tool), "w") as f:
                f.write("#!/bin/sh\nexit 3\n")
            os.chmod(os.path.join(bin_dir, tool), 0o755)
        else:
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
    return bin_dir


def failures(kit, work):
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    cases = [
        # (name, arguments, PATH or None, exit status, text the output must hold)
        ("unknown profile", ["set", "--profile", "huge"], None, 2, "unknown profile: huge"),
        ("unknown key", ["set", "--set", "purity_x=1"], None, 2, "unknown key for profile small: purity_x"),
        ("purity above 1", ["set", "--set", "purity=1.5"], None, 2, "bad plan: purity must lie in [0, 1]"),
        ("not a number", ["set", "--set", "snvs=many"], None, 2, "bad plan: snvs has a bad value"),
        ("subclone above parent", ["set", "--set", "clones=1.0,0.4,0.5"], None, 2,
         "bad plan: clones clone 2 at 0.5 is above its parent's 0.4"),
        ("too many events", ["set", "--set", "cn_loss=40"], None, 2, "bad plan: cn_loss and the other event counts"),
        ("fixture key on a set", ["set", "--profile", "fixture", "--set", "purity=0.5"], None, 2,
         "unknown key for profile fixture: purity"),
        ("one quality shift", ["set", "--profile", "germline", "--set", "qual_shift=-8"], None, 2,
         "bad plan: qual_shift needs two values"),
        ("one panel fraction for four", ["set", "--set", "contam_pon=0.1"], None, 2,
         "bad plan: contam_pon needs one fraction per panel normal (4)"),
        ("missing tool", ["set"], empty, 77, "skipped: missing art_illumina"),
        ("failing stage", ["set"], "bwa", 1, "stage reference failed: bwa: exit status 3"),
        ("one long-read length", ["set", "--profile", "phasing", "--set", "long_length=6000"], None, 2,
         "bad plan: long_length needs two values"),
        ("failing fixture stage", ["set", "--profile", "demo"], "art_illumina", 1,
         "stage reads failed: art_illumina: exit status 3"),
    ]
    ok = True
    for name, args, path, status, text in cases:
        out = os.path.join(work, "out")
        env = dict(os.environ)
        if path == empty:
            env["PATH"] = empty
        elif path:
            env["PATH"] = fake_path(work, path)
        done = run(kit, args + [out], env)
        left = [p for p in (out, out + ".part") if os.path.exists(p)]
        if done.returncode != status or text not in done.stdout or left:
            ok = False
            print("FAIL %s: exit %d (want %d), output %r, left behind %s" % (name, done.returncode, status,
                                                                             done.stdout.strip(), left))
        else:
            print("ok   %s" % name)
    helps = run(kit, ["--help"])
    if helps.returncode != 0 or not helps.stdout.startswith("usage: simulate.py set [--profile NAME]") or \
            "simulate.py profiles [NAME]" not in helps.stdout:
        ok = False
        print("FAIL --help: %r" % helps.stdout)
    sys.path.insert(0, os.path.dirname(kit))
    from simkit import profiles
    text = run(kit, ["profiles", "small"]).stdout
    missing = [k for k in profiles.PROFILES["small"] if "\n  %s " % k not in text]
    if missing:
        ok = False
        print("FAIL profiles small leaves out %s" % missing)
    return ok


def same_tree(a, b):
    names = sorted(os.listdir(a))
    if names != sorted(os.listdir(b)):
        return ["(file lists differ)"]
    return [n for n in names if not filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False)]


def determinism(kit, work):
    ok = True
    one, four = os.path.join(work, "t1"), os.path.join(work, "t4")
    for out, threads in ((one, "1"), (four, "4")):
        done = run(kit, ["set"] + TENTH + ["--threads", threads, out])
        if done.returncode != 0:
            print(done.stdout)
            return False
        print(done.stdout.strip().splitlines()[0])
    differ = same_tree(one, four)
    print(("FAIL" if differ else "ok  ") + " threads 1 and 4: %s" % (", ".join(differ) or "the same bytes"))
    ok = ok and not differ
    seeded = []
    for seed in ("1", "2"):
        out = os.path.join(work, "seed" + seed)
        done = run(kit, ["set", "--seed", seed, "--set", "tumor_depth=1", "--set", "normal_depth=1", "--set",
                         "pon_depth=1", out])
        if done.returncode != 0:
            print(done.stdout)
            return False
        seeded.append(out)
    same = [n for n in TRUTH if filecmp.cmp(os.path.join(seeded[0], n), os.path.join(seeded[1], n), shallow=False)]
    print(("FAIL" if same else "ok  ") + " seeds 1 and 2: %s" % ("the same " + ", ".join(same) if same else
                                                                  "different reference and truth files"))
    return ok and not same


def phasing(kit, work):
    """The short phasing set against its plan; needs minimap2 and pysam."""
    if not shutil.which("minimap2"):
        print("skip phasing: no minimap2")
        return True
    import pysam
    out = os.path.join(work, "phasing")
    length = 30_000
    done = run(kit, ["set", "--profile", "phasing", "--set", "length=%d" % length, out])
    if done.returncode != 0:
        print(done.stdout)
        return False
    faults = []
    gaps = {"chr1": (30, 120), "chr2": (500, 1_500)}
    last = {}
    with pysam.VariantFile(os.path.join(out, "truth_ps.vcf.gz")) as vcf:
        for rec in vcf:
            s = rec.samples["S"]
            if not s.phased or sorted(s["GT"]) != [0, 1] or s["PS"] != 1:
                faults.append("site %s:%d is not a het with PS 1" % (rec.chrom, rec.pos))
            low, high = gaps[rec.chrom]
            if rec.chrom in last and not low <= rec.pos - last[rec.chrom] <= max(high, len(rec.ref)):
                faults.append("sites %s:%d and %d are %d apart" % (rec.chrom, last[rec.chrom], rec.pos,
                                                                   rec.pos - last[rec.chrom]))
            last[rec.chrom] = rec.pos
    with pysam.AlignmentFile(os.path.join(out, "sim.bam")) as bam:
        names = [r.query_name for r in bam]
    if any(not n.startswith(("f1-", "f2-")) for n in names) or len(names) < 0.9 * 30 * 2 * length / 150:
        faults.append("sim.bam: %d reads or names without origin" % len(names))
    reads = bases = edits = aligned = 0
    origin = {1: 0, 2: 0}
    with pysam.AlignmentFile(os.path.join(out, "long.bam")) as bam:
        for r in bam:
            if r.is_secondary or r.is_supplementary:
                continue
            reads += 1
            origin[int(r.query_name[1])] += 1
            if r.is_unmapped or not 5_900 <= r.query_length <= 12_500 or set(r.query_qualities) != {30}:
                faults.append("long read %s: unmapped, %d bases or qualities %s" % (
                    r.query_name, r.query_length, sorted(set(r.query_qualities or []))))
                continue
            bases += r.query_length
            if r.reference_name == "chr2":  # the sparse contig: nearly all edits are the simulator's
                edits += r.get_tag("NM")
                aligned += r.query_alignment_length
    depth = bases / (2.0 * length)
    rate = edits / max(aligned, 1)
    if not 17 <= depth <= 26 or not 0.002 <= rate <= 0.008 or min(origin.values()) < reads / 3:
        faults.append("long reads: depth %.1f, edit rate %.4f on chr2, origins %s" % (depth, rate, origin))
    for f in faults[:10]:
        print("FAIL phasing: " + f)
    if not faults:
        print("ok   phasing set: het spacing, PS, origin names, long reads (depth %.1f, edit rate %.4f)" %
              (depth, rate))
    return not faults


def spans():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from simkit.spans import Spans

    rng = random.Random(7)
    for trial in range(200):
        plain, kept = [], Spans()
        for _ in range(rng.randrange(60)):
            s = rng.randrange(1000)
            e = s + rng.choice([0, 1, 5, 40, 400])
            plain.append((s, e))
            kept.add(s, e)
            a = rng.randrange(-50, 1100)
            b = a + rng.choice([0, 1, 3, 60, 500])
            want = all(b <= x or a >= y for x, y in plain)
            if kept.clear_of(a, b) != want:
                print("FAIL spans: trial %d, [%d, %d) against %s" % (trial, a, b, sorted(plain)))
                return False
    return True


def junctions(chroms, e):
    """The junctions of translocation `e` its haplotype set lacks: c1 before x
    joined to c2 from y (through its untemplated bases) and c2 before y to c1 from x."""
    joins = set()
    for chrom in chroms:
        ends = [i for i, p in enumerate(chrom) if p.novel is None]
        for i, j in zip(ends, ends[1:]):
            a, b = chrom[i], chrom[j]
            joins.add((a.contig, a.end, a.strand, "".join(p.novel for p in chrom[i + 1:j]), b.contig, b.start,
                       b.strand))
    (c2, y), c1, x = e.mate, e.contig, e.start
    want = [(c1, x, "+", e.extra, c2, y, "+"), (c2, y, "+", "", c1, x, "+")]
    return ["%s:%d-%s:%d" % (j[0], j[1], j[4], j[5]) for j in want if j not in joins]


def translocations(kit):
    sys.path.insert(0, os.path.dirname(kit))
    from simkit import model, profiles, setmaker, tumor
    ok = True
    # Two contigs, one translocation chr1:100 / chr2:200 on haplotype 1, then a second one.
    for second, refused in ((("chr1", 50, "chr2", 300), True), (("chr1", 50, "chr2", 150), False),
                            (("chr2", 250, "chr1", 120), False)):
        chroms = model.whole([("chr1", "A" * 400), ("chr2", "C" * 500)], 1)
        model.translocate(chroms, "chr1", 100, "chr2", 200, 1)
        try:
            model.translocate(chroms, *second, 1)
            got = False
        except model.SameChromosome:
            got = True
        kept = sum(p.end - p.start for chrom in chroms for p in chrom)
        if got != refused or kept != 900:
            ok = False
            print("FAIL translocation %s after chr1:100/chr2:200: refused %s, %d of 900 bases kept" %
                  (second, got, kept))
    for overrides in ([("contigs", "2")], []):
        plan = profiles.resolve("large", overrides)
        name = "large %s seed %d" % (" ".join("%s=%s" % kv for kv in overrides) or "(as is)", plan.seed)
        try:
            d = setmaker.design(plan)
        except LookupError as e:
            print("FAIL %s: %s" % (name, e))
            ok = False
            continue
        bnds = [e for e in d.events if e.kind == "BND"]
        faults = [] if len(bnds) == plan.sv_bnd else ["%d of %d translocations planted" % (len(bnds), plan.sv_bnd)]
        for clone, sets in enumerate(d.clones):
            line = tumor.lineage(plan, clone)
            for e in bnds:
                if e.clone in line:
                    faults += ["clone %d lacks %s of %s" % (clone, j, e.id) for j in junctions(sets[e.hap], e)]
        for f in faults[:10]:
            print("FAIL %s: %s" % (name, f))
        if not faults:
            print("ok   %s: %d translocations, each clone holds their junctions" % (name, len(bnds)))
        ok = ok and not faults
    return ok


PARTS = {
    "spans": lambda kit, work: spans(),
    "translocations": lambda kit, work: translocations(kit),
    "failures": failures,
    "determinism": determinism,
    "phasing": phasing,
}


def main():
    if len(sys.argv) < 2 or any(p not in PARTS for p in sys.argv[2:]):
        sys.exit("usage: kit_test.py SIMULATE_PY [%s ...]" % "|".join(PARTS))
    kit = os.path.abspath(sys.argv[1])
    if any(not shutil.which(t) for t in TOOLS):
        print("kit_test skipped: a tool is missing")
        return 77
    work = tempfile.mkdtemp(prefix="sim_kit_")
    try:
        ok = True
        for part in sys.argv[2:] or list(PARTS):
            ok = PARTS[part](kit, work) and ok
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
