#!/usr/bin/python3
"""Planted SVs side by side for two callers, and the stage that loses each
deletion or duplication the peer finds and we do not.

    misses.py --truth SV.vcf.gz --ours OURS.vcf.gz --peer PEER.bcf --data DATA.vcf.gz
              [--raised RAISED.vcf.gz] [--bam TUMOR.bam] [--ref REF.fa] [--mates MATE.vcf.gz]
              [--slack 50] [--support R] [--out TSV] [--write-raised DATA.vcf]

SV.vcf.gz is the kit's truth; the planted events are its somatic non-CNV
records (ids "sv..."), the copy-number junctions ("cn...") are counted
apart. OURS and PEER are scored on their PASS records, each end within SLACK
bases of the planted one (sv_score.py's matching). DATA and MATE are the
evidence files our run called from; R the run's final minimum read support
("min_read_support = R" of its debug lines, 3 on this set). RAISED holds our
calls from the same evidence with the read count of every clip point near a
miss raised to R + 1 (misses.sh makes it): whether the read-count rule alone
loses the event. --write-raised writes that evidence (uncompressed) from DATA.

For each miss, the first rule that explains it:
  filtered   one of our records joins the two ends, FILTER not PASS
  evidence   an end has no clip point of its side within SLACK bases: a
             side needs more than init_min_read_support (1) soft-clipped
             reads clipped there, and hard-clipped (supplementary)
             alignments of the junction reads are no clip events (with
             --bam: the soft- and hard-clipped tumor reads at that end)
  mapq       an end's best point has a mean mapping quality not above 6
             (dropped when loaded)
  reads      an end's best point has no more than R reads: the second stage
             neither seeds nor pairs it ("raised: called" when RAISED calls
             it). The third stage indexes points of 2 reads or more and pairs
             them when a read pair reaches both; the line gives the tumor
             pairs that do (from MATE), where each point's clipped text
             differs from the partner's anchored text and, with --ref,
             where its anchored text differs from the reference (distances
             from the junction): a consensus holds one read's texts, and a
             read error inside the overlap of the two texts fails the pair
             tests, which compare them base by base
  seed       an end's point is too short to seed (anchored or clipped below
             10 bases, both below 40)
  pairing    both ends seeded above R reads and no call
Prints the per-type table, then one line per miss; writes them to TSV too.
"""
import argparse
import gzip
import os
import subprocess
import sys
import tempfile

import pysam

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "variant", "test",
                                "support"))
import sv_score  # noqa: E402

TYPES = ["DEL", "DUP", "INV", "INS", "TRA"]


def pass_only(path, work):
    out = os.path.join(work, os.path.basename(path) + ".pass.vcf")
    subprocess.run(["bcftools", "view", "-f", "PASS,.", "-o", out, path], check=True)
    return out


def planted(events):
    return [e for e in events if e.klass != "germline" and not e.id.startswith("cn")]


def found(events, calls):
    """Ids of the truth events some call junction joins."""
    hit = set()
    for _, js, _ in calls:
        for cj in js:
            for e in events:
                if any(tj.matches(cj, tj.slack) for tj in e.junctions):
                    hit.add(e.id)
    return hit


def false_calls(events, calls):
    junctions = [j for e in events for j in e.junctions]
    return sum(1 for _, js, _ in calls if not any(tj.matches(cj, tj.slack) for cj in js for tj in junctions))


def load_points(path):
    """Clip points: (contig, POS, side, reads, mean mapq, anchored, clipped)."""
    points = {}
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            kv = dict(item.split("=", 1) for item in c[7].split(";") if "=" in item)
            reads = int(kv.get("rct", 0))
            mapq = int(kv.get("tmapq", 0)) / reads if reads else 0.0
            points.setdefault(c[0], []).append((c[0], int(c[1]), kv.get("type", "?"), reads, mapq,
                                                kv.get("ref", ""), kv.get("alt", "")))
    return points


def nearest_points(points, end, slack):
    contig, pos, side = end
    return [p for p in points.get(contig, []) if p[2] == side and abs(p[1] - pos) <= slack]


def seeded(p):
    anchored, clipped = len(p[5]), len(p[6])
    return anchored >= 10 and clipped >= 10 and anchored + clipped >= 40


def reference_mismatches(ref, p):
    """Distances from the junction (0: the base next to it) of the bases of
    a point's anchored text that differ from the reference."""
    if ref is None:
        return None
    contig, pos, side, anchored = p[0], p[1], p[2], p[5]
    start = pos - 1 - len(anchored) if side == "R" else pos - 1
    text = ref.fetch(contig, max(start, 0), start + len(anchored)).upper()
    off = [i for i, (a, b) in enumerate(zip(anchored, text)) if a != b]
    return sorted(len(anchored) - 1 - i if side == "R" else i for i in off)


def clip_differences(p, q):
    """Where p's clipped text differs from q's anchored text, as distances
    from the junction, at the shift (bases inserted at the junction, or
    shared when negative; -10 to 10) that fits best."""
    clip, anchored = p[6], q[5]
    if p[2] == "L":
        clip, anchored = clip[::-1], anchored[::-1]
    best = None
    for shift in range(-10, 11):
        pairs = [(j, clip[j], anchored[j - shift]) for j in range(len(clip)) if 0 <= j - shift < len(anchored)]
        if len(pairs) < 20:
            continue
        off = [j for j, a, b in pairs if a != b]
        if best is None or len(off) < len(best[1]):
            best = (shift, off)
    return best


def clipped_reads(bam, end):
    """Tumor reads clipped within 5 bases of a breakpoint end: (soft, hard)."""
    if bam is None:
        return None
    contig, pos, side = end
    soft = hard = 0
    for read in bam.fetch(contig, max(pos - 200, 0), pos + 200):
        if read.is_unmapped or not read.cigartuples:
            continue
        op = read.cigartuples[0][0] if side == "L" else read.cigartuples[-1][0]
        at = read.reference_start + 1 if side == "L" else read.reference_end + 1
        if abs(at - pos) > 5 or op not in (4, 5):
            continue
        soft += op == 4
        hard += op == 5
    return soft, hard


def pairs_reaching(mates, a, b):
    """Tumor read pairs of the mate evidence whose leftmost read lies within
    the third stage's reach of one point and its mate within the other's
    (look-back 520 for side L, 620 for side R; group bounds position + 499
    and + 19)."""
    if mates is None:
        return None
    points = [a, b]
    bound = {p: p[1] + (499 if p[2] == "L" else 19) for p in points}
    lo, hi = min(a[1], b[1]) - 2000, max(a[1], b[1]) + 2000
    n = 0
    for r in mates.fetch(a[0], max(lo, 0), hi):
        if r.info.get("aprrname") != r.chrom or r.info.get("AR") != 0 or r.info.get("TN") != 1:
            continue
        x, m = int(r.info["aprpos"]), r.pos - 1
        if x >= m:
            continue
        d = 0 if int(r.qual) & 16 else 1
        near = [p for p in points if p[2] == "LR"[d] and x + 1 <= bound[p] < x + 1 + (520, 620)[d]]
        far = [p for p in points if p[2] == "LR"[1 - d] and m + 1 <= bound[p] < m + 1 + (520, 620)[1 - d]]
        n += bool(near and far and near[0] != far[0])
    return n


def stage(event, points, ours_all, raised, args, handles):
    j = event.junctions[0]
    if event.id in found([event], ours_all):
        return "filtered", "a record joins the ends, FILTER not PASS"
    best = []
    for end in j.ends:
        near = nearest_points(points, end, args.slack)
        if not near:
            clips = clipped_reads(handles["bam"], end)
            seen = "" if clips is None else "; tumor reads clipped there: %d soft, %d hard" % clips
            return "evidence", "no %s-side clip point within %d of %s:%d%s" % (end[2], args.slack, end[0], end[1],
                                                                              seen)
        best.append(max(near, key=lambda p: p[3]))
    for p in best:
        if p[4] <= 6.0:
            return "mapq", "%s:%d mean mapq %.1f" % (p[0], p[1], p[4])
    texts = [reference_mismatches(handles["ref"], p) for p in best]
    clips = [clip_differences(best[0], best[1]), clip_differences(best[1], best[0])]
    detail = "; ".join("%s:%d %s %d reads, anchored %d%s, clipped %d%s" %
                       (p[0], p[1], p[2], p[3], len(p[5]),
                        "" if t is None else " (off the reference at %s)" % t, len(p[6]),
                        "" if c is None else " (off the partner's anchored text at %s, shift %d)" % (c[1], c[0]))
                       for p, t, c in zip(best, texts, clips))
    if min(p[3] for p in best) <= args.support:
        rescued = "" if raised is None else "raised: %s; " % ("called" if event.id in found([event], raised)
                                                             else "not called")
        reach = pairs_reaching(handles["mates"], best[0][:3], best[1][:3])
        pairs = "" if reach is None else "%d tumor pairs reach both points; " % reach
        return "reads", rescued + pairs + detail
    for p in best:
        if not seeded(p):
            return "seed", "%s:%d anchored %d, clipped %d" % (p[0], p[1], len(p[5]), len(p[6]))
    return "pairing", detail


def write_raised(data, keys, support, path):
    """DATA with the read count of the points at `keys` (contig, POS) raised
    to support + 1, their mapping-quality sums keeping their means."""
    with gzip.open(data, "rt") as f, open(path, "w") as out:
        for line in f:
            c = line.rstrip("\n").split("\t")
            if line.startswith("#") or (c[0], int(c[1])) not in keys:
                out.write(line)
                continue
            items = [item.split("=", 1) for item in c[7].split(";")]
            kv = dict(items)
            reads = int(kv["rct"])
            kv["rct"] = str(support + 1)
            kv["tmapq"] = str(int(kv["tmapq"]) * (support + 1) // reads)
            c[7] = ";".join("%s=%s" % (k, kv[k]) for k, _ in items)
            out.write("\t".join(c) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--truth", required=True)
    parser.add_argument("--ours", required=True)
    parser.add_argument("--peer", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--raised")
    parser.add_argument("--bam")
    parser.add_argument("--ref")
    parser.add_argument("--mates")
    parser.add_argument("--slack", type=int, default=50)
    parser.add_argument("--support", type=int, default=3)
    parser.add_argument("--out")
    parser.add_argument("--write-raised", dest="write_raised")
    args = parser.parse_args()
    work = tempfile.mkdtemp()
    truth = sv_score.read_truth(args.truth, args.slack)
    events = planted(truth)
    cn = [e for e in truth if e.id.startswith("cn") and e.klass != "germline"]
    ours = sv_score.read_calls(pass_only(args.ours, work), args.slack)
    ours_all = sv_score.read_calls(args.ours, args.slack)
    peer = sv_score.read_calls(pass_only(args.peer, work), args.slack)
    hits = {"ours": found(events + cn, ours), "peer": found(events + cn, peer)}
    print("%-6s %14s %14s %14s %14s" % ("type", "ours planted", "peer planted", "ours cn", "peer cn"))
    for t in TYPES:
        total = [e.id for e in events if e.type == t]
        cns = [e.id for e in cn if e.type == t]
        if not total and not cns:
            continue
        cols = ["%d / %d" % (sum(1 for i in ids if i in hits[who]), len(ids)) for ids in (total, cns)
                for who in ("ours", "peer")]
        print("%-6s %14s %14s %14s %14s" % (t, cols[0], cols[1], cols[2], cols[3]))
    for who, calls in (("ours", ours), ("peer", peer)):
        fp = false_calls(truth, calls)
        print("%s: %d PASS calls, %d join no planted junction (precision %.3f)" %
              (who, len(calls), fp, (len(calls) - fp) / len(calls) if calls else 0.0))
    points = load_points(args.data)
    raised = sv_score.read_calls(pass_only(args.raised, work), args.slack) if args.raised else None
    handles = {"bam": pysam.AlignmentFile(args.bam) if args.bam else None,
               "ref": pysam.FastaFile(args.ref) if args.ref else None,
               "mates": pysam.VariantFile(args.mates) if args.mates else None}
    rows = []
    low = set()
    for e in events + cn:
        if e.type not in ("DEL", "DUP") or e.id in hits["ours"]:
            continue
        ends = e.junctions[0].ends
        where = "%s %s:%d-%d" % (e.type, ends[0][0], min(ends[0][1], ends[1][1]), max(ends[0][1], ends[1][1]))
        name, detail = stage(e, points, ours_all, raised, args, handles)
        if name == "reads":
            for end in e.junctions[0].ends:
                near = nearest_points(points, end, args.slack)
                best = max(near, key=lambda p: p[3])
                if best[3] <= args.support:
                    low.add((best[0], best[1]))
        rows.append((e.id, e.klass, where, "peer" if e.id in hits["peer"] else "neither", name, detail))
    print("misses (deletions and duplications we do not call):")
    for r in rows:
        print("  %-6s %-9s %-24s found by %-7s %-8s %s" % r)
    if args.write_raised:
        write_raised(args.data, low, args.support, args.write_raised)
    if args.out:
        with open(args.out, "w") as f:
            for r in rows:
                f.write("\t".join(r) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
