#!/usr/bin/python3
"""The stage that loses each truth allele a haplotype caller misses.

misses.py --driver D --caller C --data DIR --truth T --calls K --peer P --out TSV [--threads N] [--reuse]

DIR holds ref.fa and dedup.bam; T, K and P are normalised "POS REF ALT" files
(bench/germline/score.sh's `normalise`) of the truth, the caller's PASS calls
and the peer's. Three more runs of the caller on DIR tell the stages apart:
  1. the same run with dbgloc='*#1' (every region's head line on standard
     error) and the haplotype BAM (--bam_output);
  2. --phmm_param filterPoorlyModeledRead=0 (the pair HMM keeps the reads it
     would drop as poorly modelled: best log10 likelihood below
     min(ceil(0.02 x length), 2) x -4, -8 for 150 bases);
  3. --call_conf 0 --emit_conf 0;
  4. --prune_factor 0 with its haplotype BAM.
Each missed allele gets the first stage that explains it:
  filtered        a record carries the allele with a FILTER other than PASS
  genotype        a record carries the allele, its genotype does not
  poor_reads      called (PASS) when poorly modelled reads are kept (run 2)
  qual            called only below the call threshold (run 3)
  no_region       no active region holds it (run 1's head lines)
  pruned          not in the haplotypes, in those of run 4 (pruning loses it)
  not_assembled   a region holds it, its haplotypes there are the reference's only
  not_in_haps     not in the haplotypes of either run
  genotyping      in the haplotypes, not called even at threshold 0
Writes one line per miss (stage, class, POS REF ALT, the peer's call and its
QUAL) to TSV and prints the counts per stage for SNPs and indels, with how
many of them the peer calls (and at QUAL >= 50)."""
import argparse
import collections
import os
import re
import subprocess
import sys

import pysam

HEAD = re.compile(r"^@(\S+):(\d+)-(\d+) ")


def load(path):
    with open(path) as f:
        return [tuple(line.split()[:3]) for line in f if len(line.split()) >= 3]


def kind(ref, alt):
    return "SNP" if len(ref) == 1 and len(alt) == 1 else "INDEL"


def run_caller(args, name, extra, env_extra=None):
    vcf = os.path.join(args.work, name + ".vcf.gz")
    err = os.path.join(args.work, name + ".err")
    env = dict(os.environ)
    env.update(env_extra or {})
    cmd = [args.driver, "-t", str(args.threads), "--traverse_param", "100000/1000", "-r", "ref.fa", "-i",
           "dedup.bam", "--algo", args.caller] + extra + [vcf]
    if args.reuse and os.path.exists(vcf + ".tbi"):
        return vcf, err
    with open(err, "w") as e:
        subprocess.run(cmd, cwd=args.data, env=env, stderr=e, check=True)
    return vcf, err


def records(vcf, ref):
    """{(pos, ref, alt): (filter, carries)} of every normalised allele."""
    text = subprocess.run("bcftools norm -m -both -f %s %s 2>/dev/null | bcftools query -f '%%POS %%REF %%ALT "
                          "%%FILTER [%%GT]\\n'" % (ref, vcf), shell=True, check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    out = {}
    for line in text.splitlines():
        pos, r, a, filt, gt = line.split()
        carries = any(x not in ("0", ".") for x in re.split(r"[/|]", gt))
        out[(pos, r, a)] = (filt, carries)
    return out


def regions(err):
    spans = collections.defaultdict(list)
    with open(err) as f:
        for line in f:
            m = HEAD.match(line)
            if m:
                spans[m.group(1)].append((int(m.group(2)), int(m.group(3))))
    return spans


def left_align(seq, pos, ref, alt):
    """The leftmost form of an indel (1-based anchor `pos`)."""
    while len(ref) != len(alt) and pos > 1 and ref[-1] == alt[-1] and min(len(ref), len(alt)) >= 1:
        before = seq[pos - 2]
        ref, alt = before + ref[:-1], before + alt[:-1]
        pos -= 1
    return pos, ref, alt


def hap_events(bam, seq):
    """{(pos, ref, alt)} of every haplotype's events, and the (start, end) of
    the haplotype records that differ from the reference."""
    events, varied = set(), []
    with pysam.AlignmentFile(bam) as f:
        for h in f:
            # The file also holds the reads realigned to their haplotypes.
            if h.query_name != "HAPLOTYPE" or h.is_unmapped or h.cigartuples is None:
                continue
            q, r, own = 0, h.reference_start, []
            hs = h.query_sequence
            for op, n in h.cigartuples:
                if op in (0, 7, 8):
                    for i in range(n):
                        if hs[q + i] != seq[r + i]:
                            own.append((r + i + 1, seq[r + i], hs[q + i]))
                    q, r = q + n, r + n
                elif op == 1:
                    if r > 0:
                        own.append(left_align(seq, r, seq[r - 1], seq[r - 1] + hs[q:q + n]))
                    q += n
                elif op == 2:
                    if r > 0:
                        own.append(left_align(seq, r, seq[r - 1:r + n], seq[r - 1]))
                    r += n
                elif op == 4:
                    q += n
            if own:
                varied.append((h.reference_start, h.reference_end))
            events.update((str(p), a, b) for p, a, b in own)
    return events, varied


def covered(spans, pos, end):
    return any(s <= end and pos <= e for s, e in spans)


def main():
    ap = argparse.ArgumentParser()
    for key in ("driver", "caller", "data", "truth", "calls", "peer", "out"):
        ap.add_argument("--" + key, required=True)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--reuse", action="store_true", help="keep the runs of an earlier account")
    args = ap.parse_args()
    args.work = os.path.join(os.path.dirname(os.path.abspath(args.out)), args.caller + "-misses")
    os.makedirs(args.work, exist_ok=True)
    ref_path = os.path.join(args.data, "ref.fa")
    with pysam.FastaFile(ref_path) as fa:
        contig = fa.references[0]
        seq = fa.fetch(contig).upper()
    called = set(load(args.calls))
    missed = [t for t in load(args.truth) if t not in called]
    peer = set(load(args.peer))
    peer_qual = {}
    peer_vcf = os.path.join(os.path.dirname(os.path.abspath(args.peer)), "bcftools.vcf.gz")
    if os.path.exists(peer_vcf):
        text = subprocess.run("bcftools norm -m -both -f %s %s 2>/dev/null | bcftools query -f '%%POS %%REF %%ALT "
                              "%%QUAL\\n'" % (ref_path, peer_vcf), shell=True, check=True, stdout=subprocess.PIPE,
                              text=True).stdout
        for line in text.splitlines():
            p, r, a, q = line.split()
            peer_qual[(p, r, a)] = float(q) if q != "." else 0.0

    hap_bam = os.path.join(args.work, "haps.bam")
    vcf1, err1 = run_caller(args, "debug", ["--bam_output", hap_bam], {"dbgloc": "*#1"})
    vcf_poor, _ = run_caller(args, "poor", ["--phmm_param", "filterPoorlyModeledRead=0"])
    vcf2, _ = run_caller(args, "low", ["--call_conf", "0", "--emit_conf", "0"])
    hap0_bam = os.path.join(args.work, "haps-prune0.bam")
    run_caller(args, "prune0", ["--prune_factor", "0", "--bam_output", hap0_bam])
    main_recs = records(vcf1, ref_path)
    poor_recs = records(vcf_poor, ref_path)
    low_recs = records(vcf2, ref_path)
    spans = regions(err1)[contig]
    haps, varied = hap_events(hap_bam, seq)
    haps0, _ = hap_events(hap0_bam, seq)

    counts = collections.Counter()
    peer_counts = collections.Counter()
    peer50 = collections.Counter()
    with open(args.out, "w") as out:
        out.write("stage\tclass\tpos\tref\talt\tpeer\tpeer_qual\n")
        for t in missed:
            pos = int(t[0])
            end = pos + max(len(t[1]), 1)
            rec = main_recs.get(t)
            if rec and rec[0] not in ("PASS", ".") and rec[1]:
                stage = "filtered"
            elif rec and not rec[1]:
                stage = "genotype"
            elif t in poor_recs and poor_recs[t][0] in ("PASS", ".") and poor_recs[t][1]:
                stage = "poor_reads"
            elif t in low_recs and low_recs[t][1]:
                stage = "qual"
            elif not covered(spans, pos, end):
                stage = "no_region"
            elif t in haps:
                stage = "genotyping"
            elif t in haps0:
                stage = "pruned"
            elif not covered(varied, pos - 1, end):
                stage = "not_assembled"
            else:
                stage = "not_in_haps"
            cls = kind(t[1], t[2])
            has_peer = t in peer
            q = peer_qual.get(t, 0.0)
            counts[(stage, cls)] += 1
            peer_counts[(stage, cls)] += has_peer
            peer50[(stage, cls)] += has_peer and q >= 50
            out.write("%s\t%s\t%s\t%s\t%s\t%s\t%s\n" % (stage, cls, t[0], t[1], t[2], "yes" if has_peer else "no",
                                                       "%.1f" % q if has_peer else "."))
    stages = ["filtered", "genotype", "poor_reads", "qual", "no_region", "pruned", "not_assembled", "not_in_haps", "genotyping"]
    print("%-14s %8s %8s %10s   %8s %8s %10s" % ("stage", "SNPs", "peer", "peer>=50", "indels", "peer", "peer>=50"))
    for s in stages:
        print("%-14s %8d %8d %10d   %8d %8d %10d" % (s, counts[(s, "SNP")], peer_counts[(s, "SNP")],
                                                     peer50[(s, "SNP")], counts[(s, "INDEL")],
                                                     peer_counts[(s, "INDEL")], peer50[(s, "INDEL")]))
    print("missed %d of %d truth alleles; lines in %s" % (len(missed), len(load(args.truth)), args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
