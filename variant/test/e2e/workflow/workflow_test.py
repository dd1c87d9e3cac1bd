"""The Snakemake workflow (workflow/Snakefile) on the kit's small set, with
the local executor, against the one-process driver runs of the same steps.

    workflow_test.py DRIVER REPO SIM_DIR PART

PART: germline (two samples: BAM records, QualCal tables, Dedup metrics,
the VCF, gVCF and joint VCF records), tumor_normal (the filtered VCF, the
somatic calls with their stats, the Kelvano VCF), failure (settings refused
before any job; a damaged BAM region stops the run with the driver's
message and no merged output; the rerun after the mend runs only the
failed shard and what follows it), shards (the shard list against the
.fai). Exit 0 when every check holds.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SNAKEMAKE = "/usr/bin/snakemake"
SHARD_SIZE = 60000  # six shards over the three 100 kb contigs
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def run(args, cwd, what):
    """Runs args in cwd; stops the test with its output when it fails."""
    done = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace")
    if done.returncode != 0:
        print(done.stdout[-4000:], file=sys.stderr)
        sys.exit("%s failed with status %d" % (what, done.returncode))
    return done.stdout


class Set:
    def __init__(self, driver, repo, sim, work):
        self.driver, self.repo, self.sim, self.work = driver, repo, sim, work
        self.ref = os.path.join(sim, "ref.fa")
        self.known = os.path.join(sim, "population.vcf.gz")

    def config(self, samples, germline, pairs, folder, bam=None):
        """Writes folder/config.yaml; bam replaces the normal's BAM."""
        bams = {s: bam if (bam and s == "normal") else os.path.join(self.sim, s + ".bam") for s in samples}
        lines = ["driver: " + self.driver, "reference: " + self.ref, "known_sites: [%s]" % self.known,
                 "outdir: results", "shard_size: %d" % SHARD_SIZE, "threads: 2", "mem_mb: 1000",
                 "samples:"] + ["  %s: %s" % kv for kv in bams.items()]
        lines.append("germline: [%s]" % ", ".join(germline))
        lines.append("tumor_normal: {%s}" % ", ".join("%s: {tumor: tumor, normal: normal}" % p for p in pairs))
        lines.append("germline_vcf: " + self.known)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.yaml"), "w") as handle:
            handle.write("\n".join(lines) + "\n")

    def snakemake(self, folder, target, extra=()):
        return subprocess.run([SNAKEMAKE, "-s", os.path.join(self.repo, "workflow", "Snakefile"), "--configfile",
                               "config.yaml", "--cores", "2", *extra, target], cwd=folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace")

    def workflow(self, samples, germline, pairs, target):
        """Runs target of the workflow in work/flow; returns that folder and
        an empty work/one for the one-process runs."""
        flow, one = os.path.join(self.work, "flow"), os.path.join(self.work, "one")
        self.config(samples, germline, pairs, flow)
        done = self.snakemake(flow, target)
        if done.returncode != 0:
            print(done.stdout[-4000:], file=sys.stderr)
            sys.exit("the %s workflow failed" % target)
        os.makedirs(one)
        return flow, one

    def drive(self, folder, args, what):
        return run([self.driver, "-t", "2", *args], folder, what)

    def front(self, folder, sample):
        """One-process duplicate marking of sample: folder/SAMPLE.dedup.bam."""
        bam = os.path.join(self.sim, sample + ".bam")
        base = ["-r", self.ref, "-i", bam]
        self.drive(folder, base + ["--algo", "LocusCollector", "--fun", "score_info", sample + ".score.txt.gz"],
                   "LocusCollector " + sample)
        self.drive(folder, base + ["--algo", "Dedup", "--score_info", sample + ".score.txt.gz", "--metrics",
                                   sample + ".metrics.txt", sample + ".dedup.bam"], "Dedup " + sample)


def records_of_bam(path):
    return subprocess.run(["samtools", "view", path], stdout=subprocess.PIPE, check=True).stdout


def vcf_body(path):
    """The VCF text without the lines that name command lines."""
    with gzip.open(path, "rt", encoding="latin-1") as handle:
        return [line for line in handle if not re.match(r"^##.*([Cc]ommand[Ll]ine|cmdline)", line)]


def text_body(path):
    with open(path, encoding="latin-1") as handle:
        return [line for line in handle if not line.startswith("#")]


def file_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


def same(kind, ours, theirs, what):
    reader = {"bam": records_of_bam, "vcf": vcf_body, "text": text_body, "bytes": file_bytes}[kind]
    check(os.path.exists(ours) and reader(ours) == reader(theirs), "%s differs: %s and %s" % (what, ours, theirs))


def germline(s):
    flow, one = s.workflow(["normal", "pon1"], ["normal", "pon1"], [], "germline")
    for sample in ("normal", "pon1"):
        s.front(one, sample)
        dedup = sample + ".dedup.bam"
        s.drive(one, ["-r", s.ref, "-i", dedup, "--algo", "QualCal", "-k", s.known, sample + ".table"],
                "QualCal " + sample)
        s.drive(one, ["-r", s.ref, "-i", dedup, "-q", sample + ".table", "--algo", "Helicaro", sample + ".vcf.gz",
                      "--algo", "Helicaro", "--emit_mode", "gvcf", sample + ".g.vcf.gz"], "Helicaro " + sample)
        got = os.path.join(flow, "results", sample)
        same("bam", os.path.join(got, "dedup.bam"), os.path.join(one, dedup), sample + " BAM records")
        same("text", os.path.join(got, "dedup_metrics.txt"), os.path.join(one, sample + ".metrics.txt"),
             sample + " Dedup metrics")
        same("bytes", os.path.join(got, "recal.table"), os.path.join(one, sample + ".table"), sample + " QualCal table")
        for kind in ("vcf.gz", "g.vcf.gz"):
            same("vcf", os.path.join(got, "calls." + kind), os.path.join(one, sample + "." + kind),
                 sample + " Helicaro " + kind)
    s.drive(one, ["-r", s.ref, "--algo", "GVCFtyper", "joint.vcf.gz", "normal.g.vcf.gz", "pon1.g.vcf.gz"],
            "GVCFtyper")
    same("vcf", os.path.join(flow, "results", "joint", "joint.vcf.gz"), os.path.join(one, "joint.vcf.gz"),
         "joint VCF")
    folder = os.path.join(flow, "results", "normal", "parts")
    parts = os.listdir(folder) if os.path.isdir(folder) else []
    check(parts == [], "shard parts left after the merges: %s" % parts)


def tumor_normal(s):
    flow, one = s.workflow(["tumor", "normal"], [], ["pair1"], "tumor_normal")
    for sample in ("tumor", "normal"):
        s.front(one, sample)
    pair = ["-i", "tumor.dedup.bam", "-i", "normal.dedup.bam"]
    samples = ["--tumor_sample", "tumor", "--normal_sample", "normal"]
    s.drive(one, ["-r", s.ref] + pair + ["--algo", "QualCal", "-k", s.known, "pair.table"], "QualCal")
    called = ["-r", s.ref] + pair + ["-q", "pair.table"]
    s.drive(one, called + ["--algo", "RAvozazoziri2"] + samples + ["--germline_vcf", s.known, "somatic.vcf.gz"],
            "RAvozazoziri2")
    s.drive(one, ["-r", s.ref, "-i", "tumor.dedup.bam", "-q", "pair.table", "--algo", "OrientationBias",
                  "--tumor_sample", "tumor", "priors.tsv"], "OrientationBias")
    s.drive(one, called + ["--algo", "ContaminationModel", "-v", s.known] + samples +
            ["--tumor_segments", "segments.tsv", "contamination.tsv"], "ContaminationModel")
    s.drive(one, ["-r", s.ref, "--algo", "TNfilter", "-v", "somatic.vcf.gz"] + samples +
            ["--orientation_priors", "priors.tsv", "--contamination", "contamination.tsv", "--tumor_segments",
             "segments.tsv", "filtered.vcf.gz"], "TNfilter")
    s.drive(one, called + ["--algo", "Kelvano"] + samples + ["kelvano.vcf.gz"], "Kelvano")
    got = os.path.join(flow, "results", "pair1")
    for name in ("filtered.vcf.gz", "somatic.vcf.gz", "kelvano.vcf.gz"):
        same("vcf", os.path.join(got, name), os.path.join(one, name), "tumor-normal " + name)
    same("bytes", os.path.join(got, "somatic.vcf.gz.stats"), os.path.join(one, "somatic.vcf.gz.stats"),
         "the merged RAvozazoziri2 stats")


def job_counts(log):
    """Rule name -> job count, from the Job stats table of a Snakemake run."""
    counts = {}
    table = log[log.find("Job stats:"):]
    for line in table.splitlines()[3:]:
        fields = line.split()
        if len(fields) < 2 or not fields[1].isdigit() or fields[0] == "total":
            break
        counts[fields[0]] = int(fields[1])
    return counts


def damage(bam, contig, position):
    """Flips bytes inside the BGZF block that holds the reads at contig:position."""
    import pysam

    with pysam.AlignmentFile(bam) as handle:
        next(handle.fetch(contig, position, position + 1))
        block = handle.tell() >> 16
    with open(bam, "r+b") as handle:
        handle.seek(block + 40)
        data = handle.read(32)
        handle.seek(block + 40)
        handle.write(bytes(b ^ 0xFF for b in data))


def refused_configs(s):
    """Settings the workflow refuses before any job, each with its message."""
    cases = [  # (what, line replaced or added, message)
        ("an unknown germline sample", "germline: [normal, nobody]",
         "germline sample 'nobody' is not under samples"),
        ("a pair without germline_vcf", "germline_vcf: ''", "the tumor-normal pipeline needs germline_vcf"),
        ("a reference without .fai", "reference: " + os.path.join(s.work, "none.fa"),
         "cannot read the reference index"),
        ("a sample named like a folder of the workflow", "samples: {joint: x.bam}",
         "'joint' names a folder of the workflow's own"),
    ]
    for what, line, message in cases:
        folder = os.path.join(s.work, "config")
        s.config(["tumor", "normal"], ["normal"], ["pair1"], folder)
        path = os.path.join(folder, "config.yaml")
        with open(path) as handle:
            lines = handle.read().splitlines()
        key = line.split(":")[0]
        if key == "samples":
            lines = [x for x in lines if not x.startswith("  ")]
        lines = [line if x.startswith(key + ":") else x for x in lines]
        with open(path, "w") as handle:
            handle.write("\n".join(lines) + "\n")
        done = s.snakemake(folder, "all", ["--dry-run"])
        check(done.returncode != 0 and message in done.stdout, "%s: %s" % (what, done.stdout[-1500:]))


def failure(s):
    refused_configs(s)
    flow = os.path.join(s.work, "flow")
    inputs = os.path.join(s.work, "inputs")
    os.makedirs(inputs)
    bam = os.path.join(inputs, "normal.bam")
    for suffix in ("", ".bai"):
        shutil.copy2(os.path.join(s.sim, "normal.bam" + suffix), bam + suffix)
    damage(bam, "chr2", 30000)  # shard 0002, chr2:1-60000
    s.config(["normal"], ["normal"], [], flow, bam=bam)
    done = s.snakemake(flow, "germline", ["--keep-going"])
    check(done.returncode != 0, "the workflow over a damaged BAM reported success")
    check("Failed to read %s: zlib error" % bam in done.stdout,
          "the driver's message is not in the workflow's output:\n" + done.stdout[-3000:])
    results = os.path.join(flow, "results", "normal")
    left = sorted(f for f in os.listdir(results) if f != "parts")
    check(left == [], "merged outputs after the failed run: %s" % left)
    parts = sorted(os.listdir(os.path.join(results, "parts")))
    expected = ["score.%04d.txt.gz%s" % (i, x) for i in range(6) if i != 2 for x in ("", ".tbi")]
    check(parts == expected, "the parts of the other shards: %s" % parts)
    # The mend restores the file as it was, time included (cp -p): only the
    # failed shard and the jobs after it are due.
    for suffix in ("", ".bai"):
        shutil.copy2(os.path.join(s.sim, "normal.bam" + suffix), bam + suffix)
    plan = s.snakemake(flow, "germline", ["--dry-run"])
    counts = job_counts(plan.stdout)
    check(counts.get("locus_collector") == 1 and counts.get("dedup_shard") == 6,
          "the rerun's plan: %s\n%s" % (counts, plan.stdout[-3000:]))
    check("score.0002.txt.gz" in plan.stdout, "the rerun does not redo shard 0002")
    done = s.snakemake(flow, "germline")
    check(done.returncode == 0, "the rerun failed:\n" + done.stdout[-3000:])
    check(os.path.exists(os.path.join(results, "calls.vcf.gz")), "the rerun left no calls")


def shards(s):
    sys.path.insert(0, os.path.join(s.repo, "workflow"))
    import shards as sharding

    fai = os.path.join(s.work, "ref.fa.fai")
    with open(fai, "w") as handle:
        handle.write("c1\t100\t4\t60\t61\nc2\t50\t200\t60\t61\n")
    check(sharding.shard_list(fai, None, 40) ==
          [["c1:1-40"], ["c1:41-80"], ["c1:81-100"], ["c2:1-40"], ["c2:41-50", "NO_COOR"]], "cut at 40 bases")
    check(sharding.shard_list(fai, None, 1000) == [["c1:1-100"], ["c2:1-50", "NO_COOR"]], "cut at 1000 bases")
    check(sharding.shard_list(fai, ["c1:1-60", "c1:61-100,c2", "NO_COOR"], 0) ==
          [["c1:1-60"], ["c1:61-100", "c2"], ["NO_COOR"]], "a given list that tiles")
    refused = [  # (shards, start of the message)
        (["c1:1-60", "c2"], "shard region c2: the shards must tile the reference in order; expected c1:61"),
        (["c1:1-60", "c1:50-100", "c2"], "shard region c1:50-100: the shards must tile"),
        (["c2", "c1"], "shard region c2: the shards must tile the reference in order; expected c1:1"),
        (["c1", "c2:1-49"], "the shards leave out c2:50-50"),
        (["c1", "c2", "c3"], "shard region c3: contig c3 is not in the reference"),
        (["c1:1-101", "c2"], "shard region c1:1-101: outside contig c1 of 100 bases"),
        (["c1", "c2,NO_COOR", "NO_COOR"], "NO_COOR is in more than one shard"),
        (["c1", ""], "an empty shard"),
    ]
    for given, message in refused:
        try:
            sharding.shard_list(fai, given, 0)
            check(False, "%s accepted" % given)
        except ValueError as error:
            check(str(error).startswith(message), "%s: %s" % (given, error))
    for fai_text, size, message in [(None, 10, "cannot read the reference index"),
                                    ("c1\tx\n", 10, "ref.fa.fai:1: not a .fai line"),
                                    ("c1\t100\n", 0, "shard_size must be a positive number")]:
        if fai_text is None:
            os.remove(fai)
        else:
            with open(fai, "w") as handle:
                handle.write(fai_text)
        try:
            sharding.shard_list(fai, None, size)
            check(False, "fai %r size %d accepted" % (fai_text, size))
        except ValueError as error:
            check(message in str(error), "fai %r: %s" % (fai_text, error))


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: workflow_test.py DRIVER REPO SIM_DIR germline|tumor_normal|failure|shards")
    driver, repo, sim, part = sys.argv[1:]
    if part != "shards" and not os.access(SNAKEMAKE, os.X_OK):
        sys.exit("snakemake is missing (%s): scripts/setup installs it" % SNAKEMAKE)
    work = tempfile.mkdtemp(prefix="workflow_test.")
    {"germline": germline, "tumor_normal": tumor_normal, "failure": failure, "shards": shards}[part](
        Set(os.path.abspath(driver), os.path.abspath(repo), os.path.abspath(sim), work))
    if failures:
        print("work folder kept: " + work, file=sys.stderr)
        sys.exit("%d checks failed" % len(failures))
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
