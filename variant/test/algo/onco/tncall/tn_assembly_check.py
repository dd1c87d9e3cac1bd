#!/usr/bin/python3
"""Checks the assembly of the regions of planted indels in one DEzarizuzazo
run with dbgloc=<the indels' positions>#4.

usage: tn_assembly_check.py [--contig C[:START-END]] SET STDERR
       tn_assembly_check.py [--contig C[:START-END]] --dbgloc SET   (prints the dbgloc value to use)

With --contig only the indels of contig C count, or of its 1-based stretch
START-END when the run covered only that stretch.

SET holds the simulated set (ref.fa, somatic.vcf.gz, lowmap.bed), STDERR the run's
standard error. For every somatic indel of expected tumor fraction 0.1 or
more outside lowmap.bed, some region whose extended window holds it must
list, after "haplotype after assembleReads", a haplotype whose events hold
the indel (an event "<contig>:<start>-<end>/<ALT>" that changes the
reference as the indel does, wherever a repeat places it). Prints the misses
with their cause (no region, or no haplotype with the event); "FAIL: " and
exit 1 when fewer than 95 % are found.
"""
import re
import subprocess
import sys

EVENT = re.compile(r"([^\s{,=:]+):(\d+)-(\d+)/([ACGTN]*),")
REGION = re.compile(r"^extened active region (\S+):(\d+)-(\d+)$")
LISTING = re.compile(r"^haplotype after assembleReads:(\d+)$")


def indels(folder, contig):
    lowmap = []
    with open(folder + "/lowmap.bed") as bed:
        for line in bed:
            f = line.split("\t")
            lowmap.append((f[0], int(f[1]), int(f[2])))
    out = subprocess.run(["bcftools", "query", "-f", "%CHROM\t%POS\t%REF\t%ALT\t%TAF\n", folder + "/somatic.vcf.gz"],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        c, p, r, a, taf = line.split("\t")
        p = int(p)
        if contig and (c != contig[0] or not contig[1] <= p <= contig[2]):
            continue
        if len(r) == len(a) or float(taf) < 0.1 or any(lc == c and s < p <= e for lc, s, e in lowmap):
            continue
        rows.append((c, p, r, a))
    return rows


def reference(folder):
    contigs, name = {}, None
    with open(folder + "/ref.fa") as fasta:
        for line in fasta:
            if line.startswith(">"):
                name = line[1:].split()[0]
                contigs[name] = []
            else:
                contigs[name].append(line.strip().upper())
    return {k: "".join(v) for k, v in contigs.items()}


def applied(ref, start, end, alt, lo, hi):
    """ref[lo:hi) with the 1-based span [start, end] replaced by alt."""
    return ref[lo:start - 1] + alt + ref[end:hi]


def main(argv):
    contig = None
    if len(argv) > 2 and argv[1] == "--contig":
        name, _, span = argv[2].partition(":")
        start, _, end = span.partition("-")
        contig, argv = (name, int(start or 1), int(end or 1 << 62)), argv[:1] + argv[3:]
    if len(argv) == 3 and argv[1] == "--dbgloc":
        print(",".join("%s:%d-%d" % (c, p, p) for c, p, _, _ in indels(argv[2], contig)) + "#4")
        return 0
    if len(argv) != 3:
        print(__doc__)
        return 2
    wanted = indels(argv[1], contig)
    genome = reference(argv[1])
    regions, current, left = [], None, 0
    with open(argv[2]) as err:
        for line in err:
            line = line.rstrip("\n")
            m = REGION.match(line)
            if m:
                current = [m.group(1), int(m.group(2)), int(m.group(3)), ""]
                regions.append(current)
                continue
            m = LISTING.match(line)
            if m and current:
                left = int(m.group(1))
                continue
            if left and current:
                current[3] += line
                left -= 1
    misses = []
    for c, p, r, a in wanted:
        lo, hi = max(p - 400, 0), p + 400
        want = applied(genome[c], p, p + len(r) - 1, a, lo, hi)

        def holds(text):
            for m in EVENT.finditer(text):
                s, e = int(m.group(2)), int(m.group(3))
                if m.group(1) == c and lo < s <= e < hi and len(m.group(4)) - (e - s + 1) == len(a) - len(r):
                    if applied(genome[c], s, e, m.group(4), lo, hi) == want:
                        return True
            return False

        around = [x for x in regions if x[0] == c and x[1] <= p <= x[2]]
        if not around:
            misses.append((c, p, r, a, "no region"))
        elif not any(holds(x[3]) for x in around):
            misses.append((c, p, r, a, "no haplotype with the event in %d region(s)" % len(around)))
    found = len(wanted) - len(misses)
    share = found / len(wanted) if wanted else 1.0
    print("planted indels assembled: %d of %d (%.2f %%)" % (found, len(wanted), 100 * share))
    for m in misses:
        print("  missed %s:%d %s>%s: %s" % m)
    if share < 0.95:
        print("FAIL: only %.2f %% of the planted indels assembled" % (100 * share))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
