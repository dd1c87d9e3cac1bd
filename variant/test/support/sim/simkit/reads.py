"""The read stage: ART pairs from FASTA files, bwa mem, sort and index.

`simulate(runner, fastas, ...)` draws 2xL pairs from each FASTA (the seed of
FASTA i is seed + i) into r1.fq and r2.fq; `align(...)` maps them with a fixed
-K, so the thread count changes no byte. `reads(...)` is both steps, as the
`simulate.py reads` command runs them."""

import os
import shutil
import subprocess

# bwa mem's batch size: fixed, so the insert-size estimate (and every byte)
# is the same at any thread count. It equals bwa's own batch at two threads.
BWA_BATCH = 20_000_000
TOOLS = ["art_illumina", "bwa", "samtools"]


def art(runner, fasta, prefix, seed, depth, read_length, fragment, fragment_sd, sam=False, qual_shift=(0, 0)):
    """One ART run: prefix1.fq, prefix2.fq (and prefix.sam with `sam`);
    `qual_shift` shifts the quality profile of the first and second reads
    (ART draws its errors from the shifted qualities)."""
    cmd = ["art_illumina", "-q", "-na", "-ss", "HS25", "-p", "-l", str(read_length), "-f", fmt_depth(depth),
           "-m", str(fragment), "-s", str(fragment_sd), "-rs", str(seed), "-i", fasta, "-o", prefix]
    if any(qual_shift):
        cmd += ["-qs", str(qual_shift[0]), "-qs2", str(qual_shift[1])]
    if sam:
        cmd.insert(3, "-sam")
    runner.run(cmd, stderr=subprocess.DEVNULL)


def fmt_depth(depth):
    return ("%.6f" % depth).rstrip("0").rstrip(".")


def simulate(runner, fastas, seed, depth=30, read_length=150, fragment=(400, 40), out="r", qual_shift=(0, 0)):
    """ART pairs from each of `fastas` (seed + i for FASTA i), joined into
    <out>1.fq and <out>2.fq in the runner's folder. ART names a pair after its
    contig and number, so FASTAs with the same contig names (two haplotypes)
    would give two fragments one name: with several FASTAs the names of
    FASTA i start "f<i+1>-"."""
    work = runner.cwd
    for i, fasta in enumerate(fastas):
        art(runner, fasta, "s%d_" % i, seed + i, depth, read_length, fragment[0], fragment[1], qual_shift=qual_shift)
    for mate in (1, 2):
        with open(os.path.join(work, "%s%d.fq" % (out, mate)), "w") as f:
            for i in range(len(fastas)):
                part = os.path.join(work, "s%d_%d.fq" % (i, mate))
                with open(part) as p:
                    if len(fastas) == 1:
                        shutil.copyfileobj(p, f)
                    else:
                        prefix = "@f%d-" % (i + 1)
                        for n, line in enumerate(p):
                            f.write(prefix + line[1:] if n % 4 == 0 else line)
                os.remove(part)


def haplotype_reads(runner, vcf, seed, depth, read_length, fragment, qual_shift=(0, 0)):
    """hap1.fa and hap2.fa (bcftools consensus -H 1 and -H 2 of sample S in
    `vcf` on ref.fa), then `simulate` of both at `depth` each."""
    for h in (1, 2):
        with open(runner.path("hap%d.fa" % h), "w") as f:
            runner.run(["bcftools", "consensus", "-s", "S", "-H", str(h), "-f", "ref.fa", vcf], stdout=f)
    simulate(runner, ["hap1.fa", "hap2.fa"], seed, depth, read_length, fragment, qual_shift=qual_shift)


def bwa_command(ref, r1, r2, rg, threads):
    return ["bwa", "mem", "-K", str(BWA_BATCH), "-t", str(threads), "-v", "1", "-R", rg, ref, r1, r2]


def align(runner, ref, bam, rg="@RG\\tID:rg1\\tSM:sample", threads=2, keep=None, pg=None, r="r"):
    """bwa mem of <r>1.fq and <r>2.fq, sorted and indexed into `bam`. `keep`
    filters the records (their SAM fields); bwa's @PG line (its command line
    holds the thread count) is replaced by `pg`, or dropped."""
    bwa = runner.popen(bwa_command(ref, r + "1.fq", r + "2.fq", rg, threads), stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
    sort = runner.popen(["samtools", "sort", "--no-PG", "-@", str(threads), "-o", bam, "-"], stdin=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True)
    for line in bwa.stdout:
        if line.startswith("@"):
            if line.startswith("@PG"):
                if pg:
                    sort.stdin.write(pg + "\n")
                continue
        elif keep and not keep(line.split("\t")):
            continue
        sort.stdin.write(line)
    sort.stdin.close()
    runner.wait(bwa, "bwa")
    runner.wait(sort, "samtools")
    runner.run(["samtools", "index", bam])


def reads(runner, ref, bam, fastas, seed, depth=30, read_length=150, fragment=(400, 40),
          rg="@RG\\tID:rg1\\tSM:sample", threads=2, keep=None):
    """ART pairs from each FASTA, aligned to `ref`, sorted and indexed into `bam`."""
    simulate(runner, fastas, seed, depth, read_length, fragment)
    align(runner, ref, bam, rg, threads, keep, pg="@PG\tID:simkit\tPN:simulate.py reads")
    for mate in (1, 2):
        os.remove(os.path.join(runner.cwd, "r%d.fq" % mate))
