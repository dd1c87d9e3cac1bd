"""Profiles: named plans, their fields with meanings, and the checked
overrides of `--set KEY=VALUE`."""

import hashlib
import json

from .layout import GAP, SEARCH
from .tools import EXIT_BAD_PLAN, KitError


def _bool(text):
    if text not in ("0", "1"):
        raise ValueError("must be 0 or 1")
    return text == "1"


def _ints(text):
    return tuple(int(x) for x in text.split(","))


def _floats(text):
    return tuple(float(x) for x in text.split(","))


def _parents(text):
    return tuple(-1 if x == "-" else int(x) for x in text.split(","))


def _text(text):
    return text


def _names(text):
    return tuple(x for x in text.split(",") if x)


FRACTION = "fraction"
# name: (parser, fraction?, meaning)
FIELDS = {
    "seed": (int, False, "seed of every stage's generator"),
    # the fixture sets
    "length": (int, False, "reference bases in all"),
    "repeats_per_unit": (int, False, "planted repeats of each unit size 1-6, per contig"),
    "long_repeat": (_bool, False, "1: plant one 60-base repeat (the stress region)"),
    "duplicate": (_bool, False, "1: plant the 4 kb segmental duplicate at 2% divergence"),
    "snps": (int, False, "truth SNPs"),
    "multi_snps": (int, False, "of them, sites with two ALT alleles"),
    "indels": (int, False, "truth indels, repeat indels included"),
    "strs": (int, False, "of them, at least this many in repeats"),
    "multi_strs": (int, False, "of those, repeat indels with two ALT alleles"),
    "indel_lengths": (_ints, False, "indels of 1-10, 11-20 and 21-50 bases"),
    "read_length": (int, False, "read length L of the 2xL pairs"),
    "fragment": (int, False, "mean fragment length"),
    "fragment_sd": (int, False, "standard deviation of the fragment length"),
    "depth": (float, False, "depth in all, half from each haplotype"),
    "qual_shift": (_ints, False, "ART's quality shift of the first and second reads (-qs, -qs2; negative: noisier)"),
    # the tumor-normal sets
    "reference": (_text, False, "random (contigs with planted features) or ce (slices of htslib-test's ce.fa)"),
    "contigs": (int, False, "contigs chr1..chrN, the length shared among them"),
    "contig_names": (_names, False, "names of the contigs, comma-separated, in place of chr1..chrN (empty: those)"),
    "duplicates": (int, False, "segmental duplicates per contig (low mappability)"),
    "dup_length": (int, False, "bases of each segmental duplicate"),
    "dup_divergence": (_floats, False, "lowest and highest share of the bases a segmental copy changes"),
    "pop_spacing": (int, False, "bases between population sites, on average"),
    "pop_af_min": (float, True, "lowest population ALT frequency"),
    "pop_af_max": (float, True, "highest population ALT frequency"),
    "private_snps": (int, False, "private SNPs of each individual, per contig"),
    "private_indels": (int, False, "private indels of each individual, per contig (repeat indels included)"),
    "private_strs": (int, False, "of them, indels in repeats"),
    "germline_del": (int, False, "germline deletions of the normal individual (in sv.vcf.gz)"),
    "germline_ins": (int, False, "germline insertions of the normal individual (in sv.vcf.gz)"),
    "purity": (float, True, "share of tumor cells among the host cells of the tumor sample"),
    "clones": (_floats, False, "cellular fraction of each clone; clone 0 is the trunk at 1.0"),
    "clone_parents": (_parents, False, "parent of each clone ('-' for the trunk)"),
    "snvs": (int, False, "somatic SNVs over all clones"),
    "indels_somatic": (int, False, "somatic indels of 1-20 bases over all clones"),
    "str_share": (float, True, "share of the somatic indels placed in repeats"),
    "cn_share": (float, True, "share of the somatic SNVs placed in copy-number segments"),
    "before_share": (float, True, "share of the SNVs in a segment that come before its change"),
    "sv_del": (int, False, "somatic deletions"),
    "sv_dup": (int, False, "somatic tandem duplications"),
    "sv_inv": (int, False, "somatic inversions"),
    "sv_bnd": (int, False, "somatic balanced translocations between two contigs"),
    "sv_ins": (int, False, "somatic novel insertions"),
    "sv_subclonal": (int, False, "of the structural events, this many go to subclones"),
    "sv_min": (int, False, "shortest structural event"),
    "sv_lowmap": (_names, False, "somatic events (DEL, DUP, INV) placed inside segmental copies, one per copy"),
    "sv_max": (int, False, "longest structural event"),
    "ins_min": (int, False, "shortest novel insertion"),
    "ins_max": (int, False, "longest novel insertion"),
    "cn_loss": (int, False, "clonal single-copy losses"),
    "cn_gain": (int, False, "clonal single-copy gains (tandem)"),
    "cn_amp": (int, False, "clonal amplifications (tandem copies)"),
    "amp_copies": (int, False, "total copy number of an amplification"),
    "cn_loh": (int, False, "clonal copy-neutral losses of heterozygosity"),
    "cn_subclonal_gain": (int, False, "single-copy gains in the first subclone"),
    "cn_min": (int, False, "shortest copy-number segment"),
    "cn_max": (int, False, "longest copy-number segment"),
    "tumor_depth": (float, False, "tumor depth of a region with two copies in every cell"),
    "tumor_libraries": (int, False, "libraries of the tumor sample (1 or 2)"),
    "normal_depth": (float, False, "normal depth"),
    "pon": (int, False, "panel normals pon1..ponN"),
    "pon_depth": (float, False, "depth of each panel normal"),
    "contam_tumor": (float, True, "share of the tumor's reads from the contaminant (two-copy regions)"),
    "contam_normal": (float, True, "share of the normal's reads from the contaminant"),
    "contam_pon": (_floats, False, "share of each panel normal's reads from the contaminant (empty: none)"),
    "dup_rate": (float, True, "PCR duplicates per fragment"),
    "artefact_sites": (int, False, "oxoG-like artefact sites (G sites, F1R2 reads; C sites, F2R1 reads)"),
    "artefact_share": (float, True, "share of the fragments of the artefact's orientation that show it"),
    "artefact_reverse": (float, True, "share of the artefact sites of the strand form (REV: only reverse-strand reads)"),
    "artefact_qual": (int, False, "base quality of the changed bases"),
    "artefact_context": (_text, False, "limit sites to this 3-base context around the G (empty: any)"),
    "artefact_samples": (_text, False, "samples (comma-separated) that carry the artefact"),
    "capture": (_bool, False, "1: reads only from windows around the padded targets plus off_target"),
    "targets": (int, False, "capture targets"),
    "target_length": (int, False, "bases of each target"),
    "target_pad": (int, False, "padding on each side in targets.padded.bed"),
    "off_target": (float, True, "share of the reads spread over the genome in capture mode"),
    # the phasing set
    "dense_gap": (_ints, False, "lowest and highest bases between the het sites of chr1"),
    "sparse_gap": (_ints, False, "lowest and highest bases between the het sites of chr2"),
    "indel_share": (float, True, "share of the het sites that are 1-8 base indels"),
    "long_reads": (_bool, False, "1: long reads too (long.bam, minimap2 -ax map-hifi)"),
    "long_depth": (float, False, "long-read depth in all, half from each haplotype"),
    "long_length": (_ints, False, "shortest and longest long read"),
    "long_sub": (float, True, "substitutions per long-read base"),
    "long_indel": (float, True, "1-3 base indels per long-read base"),
    "long_qual": (int, False, "base quality of every long-read base"),
}

FIXTURE_KEYS = ["seed", "length", "repeats_per_unit", "long_repeat", "duplicate", "snps", "multi_snps", "indels",
                "strs", "multi_strs", "indel_lengths", "read_length", "fragment", "fragment_sd"]

SMALL = {
    "seed": 91, "reference": "random", "contigs": 3, "contig_names": (), "length": 300_000, "repeats_per_unit": 4,
    "duplicates": 1, "dup_length": 3_000, "dup_divergence": (0.005, 0.03), "sv_lowmap": (), "pop_spacing": 100, "pop_af_min": 0.05, "pop_af_max": 0.6, "private_snps": 40,
    "private_indels": 12, "private_strs": 4, "germline_del": 2, "germline_ins": 1, "purity": 0.7,
    "clones": (1.0, 0.4, 0.15), "clone_parents": (-1, 0, 1), "snvs": 120, "indels_somatic": 30, "str_share": 0.3,
    "cn_share": 0.3, "before_share": 0.5, "sv_del": 3, "sv_dup": 1, "sv_inv": 2, "sv_bnd": 1, "sv_ins": 1,
    "sv_subclonal": 1, "sv_min": 500, "sv_max": 3_000, "ins_min": 60, "ins_max": 200, "cn_loss": 1, "cn_gain": 1,
    "cn_amp": 1, "amp_copies": 6, "cn_loh": 1, "cn_subclonal_gain": 1, "cn_min": 10_000, "cn_max": 16_000,
    "tumor_depth": 60.0, "tumor_libraries": 2, "normal_depth": 30.0, "pon": 4, "pon_depth": 15.0,
    "read_length": 150, "fragment": 400, "fragment_sd": 40, "contam_tumor": 0.03, "contam_normal": 0.01,
    "contam_pon": (),
    "dup_rate": 0.05, "artefact_sites": 200, "artefact_share": 0.25, "artefact_reverse": 0.0, "artefact_qual": 20, "artefact_context": "",
    "artefact_samples": "tumor", "capture": False, "targets": 400, "target_length": 150, "target_pad": 100,
    "off_target": 0.1,
}

LARGE = dict(SMALL, seed=92, contigs=5, length=5_000_000, duplicates=3, private_snps=400, private_indels=120,
             private_strs=30, repeats_per_unit=30, germline_del=10, germline_ins=5, snvs=1_200,
             indels_somatic=300, sv_del=30, sv_dup=10, sv_inv=20, sv_bnd=5, sv_ins=10, sv_subclonal=10, cn_loss=10,
             cn_gain=10, cn_amp=5, cn_loh=10, cn_subclonal_gain=10, cn_min=15_000, cn_max=40_000, pon=6,
             pon_depth=20.0, artefact_sites=2_000, targets=4_000)

PROFILES = {
    "fixture": dict(seed=2026, length=200_000, repeats_per_unit=18, long_repeat=True, duplicate=True, snps=400,
                    multi_snps=4, indels=150, strs=60, multi_strs=4, indel_lengths=(60, 15, 15), read_length=150,
                    fragment=400, fragment_sd=40),
    "demo": dict(seed=57, length=10_000, repeats_per_unit=2, long_repeat=False, duplicate=False, snps=10,
                 multi_snps=1, indels=5, strs=2, multi_strs=1, indel_lengths=(2, 0, 1), read_length=100,
                 fragment=300, fragment_sd=30),
    "germline": dict(seed=2026, length=200_000, read_length=100, fragment=350, fragment_sd=35, depth=30.0,
                     qual_shift=(0, 0), dup_rate=0.0),
    "phasing": dict(seed=135, length=200_000, dense_gap=(30, 120), sparse_gap=(500, 1_500), indel_share=0.1,
                    read_length=150, fragment=400, fragment_sd=40, depth=30.0, long_reads=True, long_depth=20.0,
                    long_length=(6_000, 12_000), long_sub=0.002, long_indel=0.001, long_qual=30),
    "small": SMALL,
    "large": LARGE,
}


class Plan:
    """A resolved plan: the profile's fields as attributes."""

    def __init__(self, profile, values):
        self.profile = profile
        self.values = dict(values)
        for k, v in values.items():
            setattr(self, k, v)

    @property
    def is_fixture(self):
        return self.profile in ("fixture", "demo")

    @property
    def is_dense(self):
        return self.profile == "germline"

    @property
    def is_phasing(self):
        return self.profile == "phasing"

    def digest(self):
        """The plan's hash, named in the @PG line of the BAMs."""
        return hashlib.sha256(self.json().encode()).hexdigest()[:16]

    def json(self):
        return json.dumps({"profile": self.profile, "fields": self.values}, indent=1, sort_keys=True) + "\n"


def bad(key, why):
    raise KitError(EXIT_BAD_PLAN, "bad plan: %s %s" % (key, why))


def resolve(profile, overrides, seed=None):
    """The plan of `profile` with `overrides` [(key, text)] applied and checked."""
    if profile not in PROFILES:
        raise KitError(EXIT_BAD_PLAN, "unknown profile: %s (profiles: %s)" % (profile, ", ".join(sorted(PROFILES))))
    values = dict(PROFILES[profile])
    if seed is not None:
        values["seed"] = seed
    for key, text in overrides:
        if key not in values:
            raise KitError(EXIT_BAD_PLAN, "unknown key for profile %s: %s" % (profile, key))
        try:
            values[key] = FIELDS[key][0](text)
        except ValueError as e:
            bad(key, "has a bad value %r (%s)" % (text, e))
    plan = Plan(profile, values)
    check(plan)
    return plan


def check(plan):
    for key, value in plan.values.items():
        if FIELDS[key][1] and not 0.0 <= value <= 1.0:
            bad(key, "must lie in [0, 1], not %s" % value)
        if isinstance(value, int) and not isinstance(value, bool) and value < 0:
            bad(key, "must not be negative")
    if plan.is_phasing:
        for key in ("dense_gap", "sparse_gap", "long_length"):
            value = plan.values[key]
            if len(value) != 2 or not 0 < value[0] <= value[1]:
                bad(key, "needs two values, 0 < lowest <= highest")
        if plan.length < 5_000 or plan.long_length[1] > plan.length:
            bad("length", "must be at least 5000 and hold the longest long read")
        if not 0 <= plan.long_qual <= 93:
            bad("long_qual", "must lie in [0, 93]")
        return
    if plan.is_fixture or plan.is_dense:
        if plan.length < 2_000:
            bad("length", "must be at least 2000")
        if plan.is_dense and len(plan.qual_shift) != 2:
            bad("qual_shift", "needs two values, the first and the second read's")
        return
    if plan.reference not in ("random", "ce"):
        bad("reference", "must be random or ce")
    if len(plan.clones) != len(plan.clone_parents) or not plan.clones or plan.clone_parents[0] != -1 \
            or plan.clones[0] != 1.0:
        bad("clones", "need a trunk at 1.0 first and one parent per clone")
    for i, (ccf, parent) in enumerate(zip(plan.clones, plan.clone_parents)):
        if i and not 0 <= parent < i:
            bad("clone_parents", "of clone %d must name an earlier clone" % i)
        if not 0.0 < ccf <= 1.0:
            bad("clones", "must lie in (0, 1]")
        if i and ccf > plan.clones[parent]:
            bad("clones", "clone %d at %s is above its parent's %s" % (i, ccf, plan.clones[parent]))
    for i in range(len(plan.clones)):
        children = sum(c for c, p in zip(plan.clones, plan.clone_parents) if p == i)
        if children > plan.clones[i] + 1e-9:
            bad("clones", "the subclones of clone %d exceed its fraction" % i)
    if plan.tumor_libraries not in (1, 2):
        bad("tumor_libraries", "must be 1 or 2")
    if plan.contig_names and (len(plan.contig_names) != plan.contigs or len(set(plan.contig_names)) != plan.contigs):
        bad("contig_names", "must name each of the %d contigs once" % plan.contigs)
    if len(plan.dup_divergence) != 2 or not 0.0 <= plan.dup_divergence[0] <= plan.dup_divergence[1] < 1.0:
        bad("dup_divergence", "needs two shares, 0 <= lowest <= highest < 1")
    if any(k not in ("DEL", "DUP", "INV") for k in plan.sv_lowmap):
        bad("sv_lowmap", "names only DEL, DUP and INV")
    if len(plan.sv_lowmap) > plan.contigs * plan.duplicates * 2:
        bad("sv_lowmap", "needs one segmental copy per event")
    if plan.sv_lowmap and plan.dup_length < plan.sv_min + 2 * SEARCH + 400:
        bad("sv_lowmap", "needs segmental copies of at least sv_min + %d bases" % (2 * SEARCH + 400))
    if plan.contigs < 2 and plan.sv_bnd:
        bad("contigs", "a translocation needs two contigs")
    if plan.sv_min > plan.sv_max or plan.cn_min > plan.cn_max or plan.ins_min > plan.ins_max:
        bad("sv_min", "a shortest event is above its longest")
    if plan.reference == "ce" and plan.length > 1_000_000:
        bad("length", "of ce slices is at most 1 Mb")
    if plan.pop_spacing < 20:
        bad("pop_spacing", "must be at least 20")
    sv = plan.sv_del + plan.sv_dup + plan.sv_inv + plan.sv_bnd + plan.sv_ins + plan.germline_del + plan.germline_ins
    if plan.sv_subclonal > sv:
        bad("sv_subclonal", "exceeds the structural events")
    if (plan.cn_subclonal_gain or plan.sv_subclonal) and len(plan.clones) < 2:
        bad("clones", "subclonal events need a subclone")
    cn = plan.cn_loss + plan.cn_gain + plan.cn_amp + plan.cn_loh + plan.cn_subclonal_gain
    # Every event takes a window of its own with room around it; they must fit in
    # 70 % of the genome so their random placement always succeeds.
    room = 2 * (GAP + SEARCH)
    need = sv * (plan.sv_max + room) + cn * (plan.cn_max + room)
    if need > plan.length * 0.7:
        key = "cn_loss" if cn * (plan.cn_max + room) > plan.length * 0.35 else "sv_del"
        bad(key, "and the other event counts do not fit in the genome (%d bases needed, %d available)" %
            (need, int(plan.length * 0.7)))
    if plan.contam_pon and len(plan.contam_pon) != plan.pon:
        bad("contam_pon", "needs one fraction per panel normal (%d)" % plan.pon)
    if any(not 0.0 <= f <= 1.0 for f in plan.contam_pon):
        bad("contam_pon", "must lie in [0, 1]")
    if plan.pon_depth <= 0 or plan.tumor_depth <= 0 or plan.normal_depth <= 0:
        bad("tumor_depth", "depths must be positive")


def describe(name):
    """The text of `simulate.py profiles NAME`: every field, its value and meaning."""
    if name not in PROFILES:
        raise KitError(EXIT_BAD_PLAN, "unknown profile: %s (profiles: %s)" % (name, ", ".join(sorted(PROFILES))))
    lines = ["profile %s" % name]
    for key, value in PROFILES[name].items():
        if isinstance(value, tuple):
            text = ",".join("-" if v == -1 and key == "clone_parents" else str(v) for v in value)
        elif isinstance(value, bool):
            text = "1" if value else "0"
        else:
            text = str(value)
        lines.append("  %-18s %-14s %s" % (key, text, FIELDS[key][2]))
    return "\n".join(lines) + "\n"
