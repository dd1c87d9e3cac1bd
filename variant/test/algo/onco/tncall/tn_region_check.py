#!/usr/bin/python3
"""Checks the region pieces of one DEzarizuzazo run with dbgloc=*#1.

usage: tn_region_check.py [--report-germline] SET STDERR [INTERVAL ...]

SET holds the simulated set (ref.fa.fai, somatic.vcf.gz, germline.vcf.gz,
lowmap.bed), STDERR the run's standard error, INTERVAL the run's --interval
stretches (contig:start-end, 1-based) when it had some. Every "@" head line
names a piece and its widened region: the piece must hold at most 300 bases,
lie inside one of the intervals, and be widened by 100 on each side within
its contig. At least 98 % of the somatic SNVs and indels of expected tumor
fraction 0.1 or more outside lowmap.bed must lie in a piece (the misses are
listed with the distance to the nearest piece), at most 2 % of the normal's
heterozygous sites with no somatic event within 300 bases (with
--report-germline that share is only reported: the locus test's fixed
quality-30 terms make two ALT reads of any depth a candidate, and such noise
next to a het site puts it in a piece). One "FAIL: " line per broken
expectation, exit 1 when there is one.
"""
import bisect
import re
import subprocess
import sys

HEAD = re.compile(r"^@(\S+):(\d+)-(\d+) (\S+):(\d+)-(\d+)$")
MAX_PIECE, WIDEN, MIN_TAF = 300, 100, 0.1
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def query(path, fields):
    out = subprocess.run(["bcftools", "query", "-f", fields, path], check=True, capture_output=True, text=True)
    return [line.split("\t") for line in out.stdout.splitlines()]


def region(text):
    contig, span = text.rsplit(":", 1)
    start, end = span.split("-")
    return contig, int(start) - 1, int(end)


def main(argv):
    report_germline = "--report-germline" in argv
    argv = [a for a in argv if a != "--report-germline"]
    if len(argv) < 3:
        print(__doc__)
        return 2
    folder, stderr = argv[1], argv[2]
    intervals = [region(t) for t in argv[3:]]
    lengths = {}
    with open(folder + "/ref.fa.fai") as fai:
        for line in fai:
            f = line.split("\t")
            lengths[f[0]] = int(f[1])
    pieces = {}
    with open(stderr) as err:
        for line in err:
            m = HEAD.match(line.rstrip("\n"))
            if not m:
                continue
            c, s, e = m.group(1), int(m.group(2)) - 1, int(m.group(3))
            ws, we = int(m.group(5)) - 1, int(m.group(6))
            if e - s > MAX_PIECE or e <= s:
                fail("piece %s:%d-%d holds %d bases" % (c, s + 1, e, e - s))
            if m.group(4) != c or ws != max(s - WIDEN, 0) or we != min(e + WIDEN, lengths[c]):
                fail("piece %s:%d-%d widened to %s" % (c, s + 1, e, line.split()[1]))
            if intervals and not any(ic == c and a <= s and e <= b for ic, a, b in intervals):
                fail("piece %s:%d-%d outside the intervals" % (c, s + 1, e))
            pieces.setdefault(c, set()).add((s, e))
    pieces = {c: sorted(v) for c, v in pieces.items()}
    count = sum(len(v) for v in pieces.values())
    print("%d pieces" % count)
    if count == 0:
        fail("no piece in " + stderr)

    def distance(c, p):
        """0 inside a piece, else the distance to the nearest one."""
        row = pieces.get(c, [])
        k = bisect.bisect_right(row, (p, 1 << 62))
        best = 1 << 62
        for s, e in row[max(k - 2, 0):k + 1]:
            best = min(best, 0 if s <= p < e else (s - p if p < s else p - e + 1))
        return best

    lowmap = {}
    with open(folder + "/lowmap.bed") as bed:
        for line in bed:
            f = line.split("\t")
            lowmap.setdefault(f[0], []).append((int(f[1]), int(f[2])))

    def in_lowmap(c, p):
        return any(a <= p < b for a, b in lowmap.get(c, []))

    inside = lambda c, p: not intervals or any(ic == c and a <= p < b for ic, a, b in intervals)
    somatic = [(c, int(p) - 1, float(taf)) for c, p, taf in query(folder + "/somatic.vcf.gz", "%CHROM\t%POS\t%TAF\n")]
    wanted = [(c, p, t) for c, p, t in somatic if t >= MIN_TAF and not in_lowmap(c, p) and inside(c, p)]
    misses = [(c, p, t, distance(c, p)) for c, p, t in wanted if distance(c, p) > 0]
    share = 1 - len(misses) / len(wanted) if wanted else 1.0
    print("somatic events in a piece: %d of %d (%.2f %%)" % (len(wanted) - len(misses), len(wanted), 100 * share))
    for c, p, t, d in misses:
        print("  missed %s:%d TAF=%.3f nearest piece %d bases away" % (c, p + 1, t, d))
    if wanted and share < 0.98:
        fail("only %.2f %% of the somatic events lie in a piece" % (100 * share))

    near = {}
    for c, p, _ in somatic:
        near.setdefault(c, []).append(p)
    for v in near.values():
        v.sort()

    def lonely(c, p):
        row = near.get(c, [])
        k = bisect.bisect_left(row, p - MAX_PIECE)
        return k == len(row) or row[k] > p + MAX_PIECE

    hets = [(c, int(p) - 1) for c, p, gt in query(folder + "/germline.vcf.gz", "%CHROM\t%POS\t[%GT]\n")
            if gt in ("0/1", "0|1", "1|0") and lonely(c, int(p) - 1) and inside(c, int(p) - 1)]
    hit = sum(1 for c, p in hets if distance(c, p) == 0)
    print("lone germline het sites in a piece: %d of %d" % (hit, len(hets)))
    if hets and hit > 0.02 * len(hets):
        text = "%d of %d lone germline het sites lie in a piece" % (hit, len(hets))
        print("NOTE: " + text) if report_germline else fail(text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
