#!/usr/bin/python3
"""The stage and the rule that lose each clonal somatic SNV and indel that
DEzarizuzazo misses on a tumor-normal set of the simulation kit.

misses.py --driver D --data DIR --out TSV [--threads N] [--reuse] [--clonal CCF]

DIR is a kit set (ref.fa, tumor.bam, normal.bam, somatic.vcf.gz, lowmap.bed,
individuals.vcf.gz, artefacts.vcf.gz, germline.vcf.gz, contamination.tsv),
e.g. the large profile at 14 Mb with a tumor of four clones at 40x:
  simulate.py set --profile large --set length=14000000 --set snvs=3000
    --set indels_somatic=400 --set tumor_depth=40 --set clones=1.0,0.4,0.15,0.3
    --set clone_parents=-,0,1,0 --set pon=0 --threads 6 DIR
A miss is a truth allele of cellular fraction CCF (1: the trunk), outside
lowmap.bed, with no PASS record of the same normalised CHROM POS REF ALT.
Runs on the pair (kept in dezarizuzazo-misses/ beside TSV; --reuse keeps them):
  1. main:   the calls and the haplotype BAM (--bam_output);
  2. prune0: --prune_factor 0 with its haplotype BAM;
  3. debug:  dbgloc over a window around every miss, level 0x145 (locus
             decisions 0x40, region heads 1, assembly 4, site steps 0x100),
             at one thread so that no two regions' lines interleave;
  4. ravo:   RAvozazoziri2 on the same reads, then TNfilter (the peer: does
             it call it);
  5. contam: --tumor_contamination_frac and --normal_contamination_frac at
             the set's own fractions (contamination.tsv): which misses the
             contamination downsampling, off by default, would bring back;
  6. conservative: --pcr_indel_model conservative (the default hostile
             table caps the gap-open penalty of long repeats at Q10).
Each miss gets the first stage that explains it, and the rule behind it:
  filtered        a record carries the allele with FILTER names (each a rule)
  no_region       no active region covers it; the locus lines tell which test
                  of the candidate-locus step left it out
  pruned          not in the haplotypes, in those of --prune_factor 0
  not_assembled   a region covers it, no haplotype carries it
  not_a_site      in the haplotypes, no site of the call region at its POS
  not_genotyped   a site, no ALT passes the candidate test: the tumor LOD
                  below min_init_tumor_lod or the normal LOD below
                  min_init_normal_lod (values from the site lines)
  other_allele    a record at the position calls another allele
Writes one line per miss (stage, rule, class, CHROM POS REF ALT, TAF, the
values behind the rule, the peer's FILTER) to TSV and prints the counts per
stage and rule for SNVs and indels, with how many of them the peer has a
record for and a PASS record, and how many PASS in runs 5 and 6."""
import argparse
import collections
import importlib.util
import os
import re
import subprocess
import sys

import pysam

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "variant", "test", "algo", "onco"))
import score_somatic  # noqa: E402  (normalised, info_value, load_bed, inside)


def germline_misses():
    spec = importlib.util.spec_from_file_location("germline_misses", os.path.join(ROOT, "bench", "germline",
                                                                                  "misses.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


left_align = germline_misses().left_align

# Bases of the debug window on each side of a miss: the candidate-locus step
# and the region step see the same stretch.
WINDOW = 20
DEBUG_LEVEL = 0x145
# The caller's thresholds the rules name (its defaults).
MIN_INIT_TUMOR_LOD = 4.0
MIN_INIT_NORMAL_LOD = 0.5

FILTER_RULES = {
    "t_lod_fstar": "TLOD below min_tumor_lod (6.3)",
    "str_contraction": "one unit fewer of a repeat unit of 2 or more bases",
    "clustered_events": "more than one record in the region, the last more than 2 bases after the first",
    "alt_allele_in_normal": "normal ALT depth above 1 or fraction above 0.03, with normal ALT quality sum above 20",
    "germline_risk": "NLOD below min_normal_lod (2.2; 5.5 at dbSNP sites)",
    "triallelic_site": "two or more ALTs pass the candidate test",
    "multi_event_alt_allele_in_normal": "several records in the region, a normal ALT read",
    "homologous_mapping_event": "three or more records in the region",
    "panel_of_normals": "a panel-of-normals record at POS",
    "low_t_alt_frac": "tumor AF below filter_t_alt_frac",
    "strand_artifact": "strand-split TLOD below min_strand_bias_lod where powered",
}

# The filters a record gets for the other records of its region.
REGION_FILTERS = {"clustered_events", "homologous_mapping_event", "multi_event_alt_allele_in_normal"}

HEAD = re.compile(r"^@(\S+):(\d+)-(\d+) ")
LOCUS_TUMOR = re.compile(r"^At locus (\S+):(\d+) tumorRefCnt=(\d+) tumorAltCnt=(\d+) tumorf=(\S+) "
                         r"tumorLOD=\S+ - \S+=(\S+)")
LOCUS_NORMAL = re.compile(r"^At locus (\S+):(\d+) normalRefCnt=(\d+) normalAltCnt=(\d+) normalLOD=\S+ - \S+=(\S+)")
LOCUS_ACTIVE = re.compile(r"^Locus (\S+):(\d+) is active")
SITE = re.compile(r"^Events at loc (\d+)")
ALTS = re.compile(r"^\[(\S*)\*(.*)\]$")
ASSEMBLERS = re.compile(r"(\S+):(\d+)-(\d+), (\d+) reads, doFeatureAssemble=(\w) doHCAssemble=(\w)")


def kind(ref, alt):
    return "SNV" if len(ref) == 1 and len(alt) == 1 else "INDEL"


def run_caller(args, name, extra, env_extra=None, algo="DEzarizuzazo", threads=None):
    vcf = os.path.join(args.work, name + ".vcf.gz")
    err = os.path.join(args.work, name + ".err")
    if args.reuse and os.path.exists(vcf + ".tbi"):
        return vcf, err
    env = dict(os.environ)
    env.update(env_extra or {})
    cmd = [args.driver, "-t", str(threads or args.threads), "-r", "ref.fa", "-i", "tumor.bam", "-i", "normal.bam", "--algo",
           algo, "--tumor_sample", "tumor", "--normal_sample", "normal"] + extra + [vcf]
    with open(err, "w") as e:
        subprocess.run(cmd, cwd=args.data, env=env, stderr=e, check=True)
    return vcf, err


def records(vcf, ref):
    """{(chrom, pos, ref, alt): FILTER} of every normalised allele, and
    {(chrom, pos): [alleles]}."""
    alleles, sites = {}, collections.defaultdict(list)
    for c in score_somatic.normalised(vcf, ref)[1]:
        key = (c[0], int(c[1]), c[3], c[4])
        alleles[key] = c[6]
        sites[key[:2]].append("%s>%s:%s" % (c[3], c[4], c[6]))
    return alleles, sites


def hap_events(bam, fasta):
    """{(chrom, pos, ref, alt)} of every haplotype's events (indels left
    aligned, 1-based anchors)."""
    events, seqs = set(), {}
    with pysam.AlignmentFile(bam) as f:
        for h in f:
            if h.query_name != "HAPLOTYPE" or h.is_unmapped or h.cigartuples is None:
                continue
            chrom = h.reference_name
            if chrom not in seqs:
                seqs[chrom] = fasta.fetch(chrom).upper()
            seq, hs = seqs[chrom], h.query_sequence
            q, r = 0, h.reference_start
            for op, n in h.cigartuples:
                if op in (0, 7, 8):
                    events.update((chrom, r + i + 1, seq[r + i], hs[q + i]) for i in range(n) if hs[q + i] != seq[r + i])
                    q, r = q + n, r + n
                elif op == 1:
                    if r > 0:
                        events.add((chrom,) + left_align(seq, r, seq[r - 1], seq[r - 1] + hs[q:q + n]))
                    q += n
                elif op == 2:
                    if r > 0:
                        events.add((chrom,) + left_align(seq, r, seq[r - 1:r + n], seq[r - 1]))
                    r += n
                elif op == 4:
                    q += n
    return events


class Debug:
    """What the debug run's standard error says about the windows."""

    def __init__(self, err):
        self.pieces = collections.defaultdict(list)  # chrom -> [(start, end)] 1-based inclusive
        self.tumor, self.normal, self.active = {}, {}, set()
        self.sites = {}  # (chrom, pos) -> {"alts": [...], "ref": text, "af", "tgl", "ngl", "numPass"}
        self.assemblers = collections.defaultdict(list)  # chrom -> [(start0, end, fg, hc)]
        chrom, site = None, None
        with open(err, errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                # Most lines are read and likelihood dumps: look at a line's
                # head before any pattern.
                head = line[:2]
                if head[:1] == "@":
                    m = HEAD.match(line)
                    if m:
                        chrom = m.group(1)
                        self.pieces[chrom].append((int(m.group(2)), int(m.group(3))))
                    continue
                if head == "At":
                    m = LOCUS_TUMOR.match(line)
                    if m:
                        self.tumor[(m.group(1), int(m.group(2)))] = (int(m.group(3)), int(m.group(4)),
                                                                     float(m.group(5)), float(m.group(6)))
                        continue
                    m = LOCUS_NORMAL.match(line)
                    if m:
                        self.normal[(m.group(1), int(m.group(2)))] = (int(m.group(3)), int(m.group(4)),
                                                                      float(m.group(5)))
                    continue
                if head == "Lo":
                    m = LOCUS_ACTIVE.match(line)
                    if m:
                        self.active.add((m.group(1), int(m.group(2))))
                    continue
                if "doFeatureAssemble" in line:
                    m = ASSEMBLERS.search(line)
                    if m:
                        self.assemblers[m.group(1)].append((int(m.group(2)), int(m.group(3)), m.group(5) == "t",
                                                            m.group(6) == "t"))
                    continue
                if head == "Ev":
                    m = SITE.match(line)
                    if m and chrom:
                        site = {"alts": [], "ref": ""}
                        self.sites[(chrom, int(m.group(1)))] = site
                    continue
                if site is None or head[:1] not in "[Cn":
                    continue
                m = ALTS.match(line) if head[:1] == "[" else None
                if m and not site["alts"]:
                    site["ref"] = m.group(1)
                    site["alts"] = [a.strip() for a in m.group(2).split(",") if a.strip()]
                elif line.startswith("Calculated allelic fraction :"):
                    site["af"] = [float(x) for x in line.split("\t")[1:]]
                elif line.startswith("Calculated tumorGLs :"):
                    site["tgl"] = [float(x) for x in line.split("\t")[1:]]
                elif line.startswith("Calculated normalGLs :"):
                    site["ngl"] = [float(x) for x in line.split("\t")[1:]]
                elif line.startswith("numPass "):
                    site["numPass"] = int(line.split()[1])
                    site = None

    def covered(self, chrom, pos, end):
        return any(s <= end and pos <= e for s, e in self.pieces.get(chrom, ()))

    def loci(self, chrom, pos, end):
        return [(p, self.tumor.get((chrom, p)), self.normal.get((chrom, p)), (chrom, p) in self.active)
                for p in range(pos, end + 1)]

    def assembler(self, chrom, pos):
        for s, e, fg, hc in self.assemblers.get(chrom, ()):
            if s < pos <= e:
                return "FG" if fg and not hc else ("HC" if hc and not fg else ("HC+FG" if hc else "none"))
        return "?"


def site_kinds(data, ref_path):
    """{(chrom, pos): kind} of the set's non-somatic sites a record may stand
    on: an artefact, an allele only the contaminant carries, a germline
    allele; and the somatic truth of every fraction."""
    kinds = {}
    header, rows = score_somatic.normalised(os.path.join(data, "individuals.vcf.gz"), ref_path)
    normal, contaminant = header.index("normal"), header.index("contaminant")
    for c in rows:
        normal_gt, contaminant_gt = c[normal].split(":")[0], c[contaminant].split(":")[0]
        if "1" in contaminant_gt and "1" not in normal_gt:
            kinds[(c[0], int(c[1]))] = "contaminant"
    for name, kind_name in (("germline.vcf.gz", "germline"), ("artefacts.vcf.gz", "artefact")):
        for c in score_somatic.normalised(os.path.join(data, name), ref_path)[1]:
            kinds[(c[0], int(c[1]))] = kind_name
    for c in score_somatic.normalised(os.path.join(data, "somatic.vcf.gz"), ref_path)[1]:
        kinds[(c[0], int(c[1]))] = "somatic CCF " + (score_somatic.info_value(c[7], "CCF") or "?")
    return kinds


DUPLICATE_SUFFIX = re.compile(r"\.d\d+$")


def alt_fragments(bam, chrom, pos, ref, alt):
    """The fragments (read names without the kit's duplicate suffix ".dN")
    and the reads of the tumor that show the SNV `alt` at 1-based `pos`;
    None for an indel."""
    if len(ref) != 1 or len(alt) != 1:
        return None
    names = []
    for col in bam.pileup(chrom, pos - 1, pos, truncate=True, min_base_quality=0, stepper="nofilter"):
        for r in col.pileups:
            if not r.is_del and not r.is_refskip and r.alignment.query_sequence[r.query_position] == alt:
                names.append(r.alignment.query_name)
    return len({DUPLICATE_SUFFIX.sub("", n) for n in names}), len(names)


def region_mates(vcf, chrom, pos, kinds, tumor_bam):
    """What the other records of the miss's region stand on: the records
    within the region size of POS with the same ECNT, MIN_ED and MAX_ED. A
    record on no truth site whose tumor ALT reads all come from one fragment
    (the kit's unmarked PCR duplicates share their errors) is "one duplicate
    family"."""
    rows = subprocess.run(["bcftools", "query", "-r", "%s:%d-%d" % (chrom, max(1, pos - 400), pos + 400), "-f",
                           "%POS\t%REF\t%ALT\t%INFO/ECNT\t%INFO/MIN_ED\t%INFO/MAX_ED\n", vcf], check=True,
                          text=True, stdout=subprocess.PIPE).stdout.split("\n")
    rows = [r.split("\t") for r in rows if r]
    own = [r for r in rows if int(r[0]) == pos]
    if not own:
        return []
    out = []
    for r in rows:
        if r[3:] != own[0][3:] or int(r[0]) == pos:
            continue
        what = kinds.get((chrom, int(r[0])), "none")
        if what == "none":
            frags = alt_fragments(tumor_bam, chrom, int(r[0]), r[1], r[2])
            what = "none, indel" if frags is None else (
                "none, one duplicate family" if frags[0] <= 1 < frags[1] else "none, %s fragments" %
                ("one" if frags[0] <= 1 else "several"))
        out.append(what)
    return sorted(out)


# The gap-open bound of the default (hostile) PCR indel table by repeat
# copies 0 to 20.
HOSTILE_BOUND = [40, 40, 39, 38, 37, 36, 34, 32, 28, 23, 17] + [10] * 10


def repeat_after(seq, pos0):
    """(unit, copies) of the tandem repeat (unit of 1 to 6 bases) with the most
    copies that starts at 0-based `pos0` or covers it."""
    best = ("", 0)
    for u in range(1, 7):
        for start in range(max(0, pos0 - u + 1), pos0 + 1):
            unit = seq[start:start + u]
            if len(unit) < u:
                continue
            a = start
            while a - u >= 0 and seq[a - u:a] == unit:
                a -= u
            b = start + u
            while seq[b:b + u] == unit:
                b += u
            if (b - a) // u > best[1]:
                best = (unit, (b - a) // u)
    return best


def site_alt_index(site, ref, alt):
    """The index of the truth allele among a site's ALTs (padded to the
    site's longest REF), or -1."""
    longest = site["ref"]
    if not longest.startswith(ref):
        return -1
    padded = alt + longest[len(ref):]
    return site["alts"].index(padded) if padded in site["alts"] else -1


def no_region_rule(dbg, chrom, pos, end):
    loci = dbg.loci(chrom, pos, end)
    if any(a for _, _, _, a in loci):
        return "active locus, no region covers it", ""
    seen = [(p, t, n) for p, t, n, _ in loci if t]
    if not seen:
        return "no locus with tumor observations passing the allele-fraction test", ""
    best = max(seen, key=lambda x: x[1][3])
    p, t, n = best
    detail = "locus %d ref=%d alt=%d af=%.3f tLOD=%.2f" % (p, t[0], t[1], t[2], t[3])
    if t[3] <= MIN_INIT_TUMOR_LOD:
        return "locus tumor LOD (quality-30 mixture model) not above min_init_tumor_lod", detail
    if n:
        detail += " normal ref=%d alt=%d nLOD=%.2f" % n
    return "normal check of the candidate-locus step fails", detail


def site_rule(dbg, chrom, pos, ref, alt, seq):
    site = dbg.sites.get((chrom, pos))
    if site is None:
        return "not_a_site", "no site of the call region at POS (trimmed region or event placed elsewhere)", ""
    k = site_alt_index(site, ref, alt)
    if k < 0 or "tgl" not in site:
        return "not_a_site", "the site's ALTs lack the allele", "alts=%s" % ",".join(site["alts"])
    tlod = site["tgl"][k + 1] - site["tgl"][0]
    nlod = site["ngl"][0] - site["ngl"][k + 1] if site.get("ngl") else float("nan")
    detail = "af=%.3f tLOD=%.2f nLOD=%.2f" % (site["af"][k], tlod, nlod)
    if tlod < MIN_INIT_TUMOR_LOD:
        unit, copies = repeat_after(seq, pos if len(ref) != len(alt) else pos - 1)
        bound = HOSTILE_BOUND[min(copies, 20)]
        detail += " repeat %sx%d" % (unit, copies)
        if bound <= 20:
            return "not_genotyped", ("site tumor LOD below min_init_tumor_lod; repeat of %s copies: the hostile "
                                     "PCR indel table's gap-open bound Q%d" % ("11+" if bound == 10 else copies,
                                                                             bound)), detail
        return "not_genotyped", "site tumor LOD below min_init_tumor_lod", detail
    if nlod < MIN_INIT_NORMAL_LOD:
        return "not_genotyped", "site normal LOD below min_init_normal_lod", detail
    return "not_genotyped", "passes the candidate test, no record", detail


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--clonal", type=float, default=1.0, help="cellular fraction of the truth alleles scored")
    ap.add_argument("--reuse", action="store_true", help="keep the runs of an earlier account")
    args = ap.parse_args()
    args.driver = os.path.abspath(args.driver)
    args.data = os.path.abspath(args.data)
    args.work = os.path.join(os.path.dirname(os.path.abspath(args.out)), "dezarizuzazo-misses")
    os.makedirs(args.work, exist_ok=True)
    ref_path = os.path.join(args.data, "ref.fa")
    lowmap = score_somatic.load_bed(os.path.join(args.data, "lowmap.bed"))

    truth, left_out = {}, 0
    for c in score_somatic.normalised(os.path.join(args.data, "somatic.vcf.gz"), ref_path)[1]:
        ccf = float(score_somatic.info_value(c[7], "CCF") or 0)
        if abs(ccf - args.clonal) > 1e-9:
            continue
        key = (c[0], int(c[1]), c[3], c[4])
        if score_somatic.inside(lowmap, c[0], key[1] - 1):
            left_out += 1
            continue
        truth[key] = (score_somatic.info_value(c[7], "CLASS"), float(score_somatic.info_value(c[7], "TAF") or 0))

    hap_bam = os.path.join(args.work, "haps.bam")
    vcf_main, _ = run_caller(args, "main", ["--bam_output", hap_bam])
    calls, call_sites = records(vcf_main, ref_path)
    missed = sorted(t for t in truth if calls.get(t) != "PASS")
    windows = ",".join("%s:%d-%d" % (c, max(1, p - WINDOW), p + len(r) + WINDOW) for c, p, r, _ in missed)
    # One worker: the site lines of two regions never interleave (the dump
    # lock covers each group of lines, not a whole region).
    _, err_debug = run_caller(args, "debug", [], {"dbgloc": windows + "#%d" % DEBUG_LEVEL}, threads=1)
    hap0_bam = os.path.join(args.work, "haps-prune0.bam")
    run_caller(args, "prune0", ["--prune_factor", "0", "--bam_output", hap0_bam])
    vcf_ravo, _ = run_caller(args, "ravo", [], algo="RAvozazoziri2")
    peer_vcf = os.path.join(args.work, "ravo.filtered.vcf.gz")
    if not (args.reuse and os.path.exists(peer_vcf + ".tbi")):
        with open(os.path.join(args.work, "ravo.filtered.err"), "w") as e:
            subprocess.run([args.driver, "-t", str(args.threads), "-r", ref_path, "--algo", "TNfilter", "-v", vcf_ravo,
                            "--tumor_sample", "tumor", "--normal_sample", "normal", peer_vcf], stderr=e, check=True)
    peer, _ = records(peer_vcf, ref_path)
    fractions = {}
    with open(os.path.join(args.data, "contamination.tsv")) as f:
        for line in f:
            c = line.split()
            if len(c) == 3 and c[0] in ("tumor", "normal"):
                fractions[c[0]] = c[2]
    option_runs = [("contam", ["--tumor_contamination_frac", fractions.get("tumor", "0"), "--normal_contamination_frac",
                               fractions.get("normal", "0")]),
                   ("conservative", ["--pcr_indel_model", "conservative"])]
    option_calls = [records(run_caller(args, name, extra)[0], ref_path)[0] for name, extra in option_runs]
    dbg = Debug(err_debug)
    kinds = site_kinds(args.data, ref_path)
    tumor_bam = pysam.AlignmentFile(os.path.join(args.data, "tumor.bam"))
    mate_kinds, mate_sets = collections.Counter(), collections.Counter()
    fasta = pysam.FastaFile(ref_path)
    seqs = {}

    def sequence(chrom):
        if chrom not in seqs:
            seqs[chrom] = fasta.fetch(chrom).upper()
        return seqs[chrom]

    haps = hap_events(hap_bam, fasta)
    haps0 = hap_events(hap0_bam, fasta)

    counts, peer_rec, peer_pass = collections.Counter(), collections.Counter(), collections.Counter()
    back = [collections.Counter() for _ in option_runs]
    with open(args.out, "w") as out:
        out.write("\t".join(["stage", "rule", "class", "chrom", "pos", "ref", "alt", "taf", "detail", "peer"] +
                             [name for name, _ in option_runs]) + "\n")
        for t in missed:
            chrom, pos, ref, alt = t
            end = pos + max(len(ref), 1) - 1
            cls, taf = truth[t]
            detail = ""
            if t in calls:
                stage, rule = "filtered", calls[t]
                detail = "; ".join(FILTER_RULES.get(f, f) for f in calls[t].split(";"))
                if "t_lod_fstar" in calls[t].split(";"):
                    unit, copies = repeat_after(sequence(chrom), pos if len(ref) != len(alt) else pos - 1)
                    detail += "; repeat %sx%d, gap-open bound Q%d" % (unit, copies, HOSTILE_BOUND[min(copies, 20)])
                if set(calls[t].split(";")) & REGION_FILTERS:
                    mates = region_mates(vcf_main, chrom, pos, kinds, tumor_bam)
                    detail += "; other records: " + ",".join(mates)
                    for m in set(mates):
                        mate_kinds[(m, kind(ref, alt))] += 1
                    mate_sets[(" + ".join(sorted({m.split(" CCF")[0] if m.startswith("somatic") else m
                                                 for m in mates})) or "?", kind(ref, alt))] += 1
            elif not dbg.covered(chrom, pos, end):
                stage = "no_region"
                rule, detail = no_region_rule(dbg, chrom, pos, end)
            elif t not in haps:
                stage = "pruned" if t in haps0 else "not_assembled"
                rule = "assembler %s: %s" % (dbg.assembler(chrom, pos), "kept with --prune_factor 0"
                                             if stage == "pruned" else "no haplotype carries it")
            else:
                stage, rule, detail = site_rule(dbg, chrom, pos, ref, alt, sequence(chrom))
            if stage in ("not_a_site", "not_assembled") and (chrom, pos) in call_sites:
                stage, rule, detail = "other_allele", "a record at POS with another allele", " ".join(
                    call_sites[(chrom, pos)])
            k = kind(ref, alt)
            counts[(stage, rule, k)] += 1
            peer_rec[(stage, rule, k)] += t in peer
            peer_pass[(stage, rule, k)] += peer.get(t) == "PASS"
            for b, other in zip(back, option_calls):
                b[(stage, rule, k)] += other.get(t) == "PASS"
            out.write("\t".join([stage, rule, cls, chrom, str(pos), ref, alt, "%.3f" % taf, detail, peer.get(t, "-")] +
                                 [other.get(t, "-") for other in option_calls]) + "\n")

    found = {k: sum(1 for t in truth if kind(t[2], t[3]) == k and calls.get(t) == "PASS") for k in ("SNV", "INDEL")}
    total = {k: sum(1 for t in truth if kind(t[2], t[3]) == k) for k in ("SNV", "INDEL")}
    print("clonal (CCF %g) truth outside lowmap.bed: SNVs %d/%d PASS, indels %d/%d PASS (%d in lowmap.bed left out)"
          % (args.clonal, found["SNV"], total["SNV"], found["INDEL"], total["INDEL"], left_out))
    print("peer PASS: SNVs %d, indels %d" % tuple(sum(1 for t in truth if kind(t[2], t[3]) == k and
                                                     peer.get(t) == "PASS") for k in ("SNV", "INDEL")))
    print("%-14s %-110s %6s %6s %6s %8s" % ("stage", "rule", "class", "misses", "peer", "peerPASS") +
          "".join(" %12s" % name for name, _ in option_runs))
    for (stage, rule, k), n in sorted(counts.items()):
        print("%-14s %-110s %6s %6d %6d %8d" % (stage, rule[:110], k, n, peer_rec[(stage, rule, k)],
                                               peer_pass[(stage, rule, k)]) +
              "".join(" %12d" % b[(stage, rule, k)] for b in back))
    print("misses filtered for the other records of their region, by what those records stand on:")
    for (m, k), n in sorted(mate_kinds.items()):
        print("  %-30s %6s %6d" % (m, k, n))
    print("the same misses by the set of what their region's other records stand on (one line per miss):")
    for (m, k), n in sorted(mate_sets.items(), key=lambda x: -x[1]):
        print("  %-60s %6s %6d" % (m, k, n))
    print("missed %d; lines in %s" % (len(missed), args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
