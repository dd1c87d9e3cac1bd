"""A tumor-normal set: every stage in order, into the set's working folder."""

import collections

from . import individuals, layout, model, samples, tumor
from .reference import feature_rows, make_contigs, write_multi_fasta
from .rng import stage_rng, unit_hash
from .truth import Population, cn_segments, fraction, germline_alt, gt_text, somatic_alt, vcf_header, write_vcf

TOOLS = ["art_illumina", "bwa", "samtools", "bcftools", "bgzip", "tabix"]


class Sample:
    def __init__(self, name, depth, libraries, pops):
        self.name, self.depth, self.libraries, self.pops = name, depth, libraries, pops


def write_bed(path, rows, fmt):
    with open(path, "w") as f:
        for r in rows:
            f.write(fmt % r)


Design = collections.namedtuple("Design", "contigs order ref lowmap sites germ_events events somatic normal clones")


def design(plan, stage=lambda name: None):
    """The reference, germline and tumor stages in memory (`stage` is told
    each stage's name): the contigs and every planted variant, event and genome."""
    stage("reference")
    contigs = make_contigs(stage_rng(plan.seed, "reference"), plan)
    order = [name for name, _ in contigs]
    ref = {name: "".join(g.seq) for name, g in contigs}
    lowmap = []
    for name, g in contigs:
        lowmap += feature_rows(name, g)[1]

    # Individuals.
    stage("germline")
    rng = stage_rng(plan.seed, "germline")
    sites = individuals.make_sites(rng, plan, contigs)
    blocked = collections.defaultdict(list)
    for c, s, e in lowmap:
        blocked[c].append((s, e))
    # No breakpoint falls inside an indel of any individual or inside a repeat.
    spans = individuals.indel_spans(sites)
    for name, g in contigs:
        spans[name] += [(s - 5, e + 5) for s, e, _ in g.repeats]
    lay = layout.Layout(ref, order, blocked, spans)
    germ_events = []
    for kind, count in (("DEL", plan.germline_del), ("INS", plan.germline_ins)):
        for _ in range(count):
            germ_events.append(tumor.plan_sv(rng, lay, kind, None, plan, "germline_" + kind.lower(),
                                             "germ%d" % (len(germ_events) + 1)))

    # Tumor.
    stage("tumor")
    rng = stage_rng(plan.seed, "tumor")
    events = tumor.plan_events(rng, lay, plan)
    if plan.sv_lowmap:
        first = sum(1 for e in events if e.id.startswith("sv")) + 1
        events += tumor.plan_lowmap_svs(stage_rng(plan.seed, "lowmap_sv"), lay, plan, lowmap, first)
    repeats = [(name, s, e, u) for name, g in contigs for s, e, u in g.repeats]
    somatic = tumor.plan_somatic(rng, plan, lay, ref, events, repeats, sites)
    normal_sets, clone_sets = tumor.build_genomes(rng, plan, [(c, ref[c]) for c in order], germ_events, events,
                                                  somatic)
    return Design(contigs, order, ref, lowmap, sites, germ_events, events, somatic, normal_sets, clone_sets)


def make(plan, runner, threads, cache=None):
    """Every stage into the runner's folder; samples other sets made the same
    way come from `cache` (a SampleCache) when one is given."""
    p = runner.path

    def stage(name):
        runner.stage = name

    d = design(plan, stage)
    contigs, order, ref, lowmap, sites, somatic = d.contigs, d.order, d.ref, d.lowmap, d.sites, d.somatic
    germ_events, events, normal_sets, clone_sets = d.germ_events, d.events, d.normal, d.clones
    lengths = {c: len(ref[c]) for c in order}
    runner.stage = "reference"
    write_multi_fasta(p("ref.fa"), [(c, ref[c]) for c in order])
    runner.run(["samtools", "faidx", "ref.fa"])
    runner.run(["bwa", "index", "ref.fa"])
    write_bed(p("features.bed"), [row for name, g in contigs for row in feature_rows(name, g)[0]],
              "%s\t%d\t%d\t%s\n")
    write_bed(p("lowmap.bed"), lowmap, "%s\t%d\t%d\n")

    people = individuals.names(plan)
    sets = {who: {h: model.whole([(c, ref[c]) for c in order], h) for h in (1, 2)} for who in people}
    sets["normal"] = normal_sets
    seqs = {who: model.Sequences(ref, individuals.variant_lists(sites, who)) for who in people}

    # Samples and their cells.
    purity, ct, cn = plan.purity, plan.contam_tumor, plan.contam_normal
    exclusive = [ccf - sum(c for c, par in zip(plan.clones, plan.clone_parents) if par == i)
                 for i, ccf in enumerate(plan.clones)]
    clone_pops = [Population("clone%d" % i, "normal", clone_sets[i], (1 - ct) * purity * exclusive[i], clone=i)
                  for i in range(len(plan.clones))]
    tumor_pops = [Population("normal", "normal", normal_sets, (1 - ct) * (1 - purity))] + clone_pops + \
        [Population("contam", "contaminant", sets["contaminant"], ct)]
    normal_pop = Population("normal", "normal", normal_sets, 1 - cn)
    sample_list = [Sample("tumor", plan.tumor_depth, plan.tumor_libraries, tumor_pops),
                   Sample("normal", plan.normal_depth, 1,
                          [normal_pop, Population("contam", "contaminant", sets["contaminant"], cn)])]
    for i, who in enumerate(people[2:]):
        cp = plan.contam_pon[i] if plan.contam_pon else 0.0
        pops = [Population("normal", who, sets[who], 1.0 - cp)]
        if cp:
            pops.append(Population("contam", "contaminant", sets["contaminant"], cp))
        sample_list.append(Sample(who, plan.pon_depth, 1, pops))

    # Truth.
    runner.stage = "truth"
    write_truth(runner, plan, order, lengths, ref, sites, somatic, germ_events, events, tumor_pops, clone_pops,
                normal_pop, people, sample_list)

    padded, efficiency = make_targets(runner, plan, order, lengths)

    # Reads.
    runner.stage = "reads"
    capture = samples.Capture(plan, padded, efficiency) if plan.capture else None
    art_sites = artefact_sites(stage_rng(plan.seed, "artefacts"), plan, order, ref, sites, somatic, lowmap)
    arts = samples.Artefacts(plan, art_sites)
    pg = "@PG\tID:simkit\tPN:simulate.py\tVN:%s" % plan.digest()
    rows, counts = [], []
    for s in sample_list:
        r, frags, dups = samples.sample_reads(runner, plan, s, seqs, stage_rng(plan.seed, "reads/" + s.name), arts,
                                              threads, pg, capture, cache)
        rows += r
        counts.append((s.name, frags, dups))
    with open(p("copies.tsv"), "w") as f:
        f.write("sample\tindividual\tclone\thaplotype\tshare\tcoverage\n")
        for r in rows:
            f.write("%s\t%s\t%s\t%d\t%.6f\t%.6f\n" % r)
    with open(p("duplicates.tsv"), "w") as f:
        f.write("sample\tfragments\tduplicates\n")
        for r in counts:
            f.write("%s\t%d\t%d\n" % r)
    write_artefacts(runner, plan, order, lengths, arts, [s.name for s in sample_list])


def write_truth(runner, plan, order, lengths, ref, sites, somatic, germ_events, events, tumor_pops, clone_pops,
                normal_pop, people, sample_list):
    p = runner.path
    # Population sites.
    rows = [(s.contig, s.pos + 1, ".\t%s\t%s\t.\tPASS\tAF=%.4f" % (s.ref, s.alts[0], s.af)) for s in sites
            if s.cls == "POP"]
    write_vcf(runner, "population.vcf.gz", vcf_header(order, lengths, [("AF", "A", "Float", "ALT frequency")]),
              rows, order)
    # Every individual, phased.
    rows = [(s.contig, s.pos + 1, ".\t%s\t%s\t.\tPASS\tCLASS=%s\tGT\t%s" % (
        s.ref, ",".join(s.alts), s.cls, "\t".join(gt_text(s.gts.get(w)) for w in people))) for s in sites]
    info_class = ("CLASS", "1", "String", "POP (population site), SNP, INDEL or STR (indel in a repeat)")
    gt = ("GT", "1", "String", "Genotype")
    write_vcf(runner, "individuals.vcf.gz", vcf_header(order, lengths, [info_class], [gt], people), rows, order)
    # The normal's germline truth with the expected ALT fraction in the tumor.
    rows = []
    for s in sites:
        g = s.gts.get("normal")
        if not g or not any(g):
            continue
        taf = fraction(tumor_pops, s.contig, s.pos, len(s.ref), germline_alt(s))
        rows.append((s.contig, s.pos + 1, ".\t%s\t%s\t.\tPASS\tCLASS=%s;TAF=%.4f\tGT\t%s" % (
            s.ref, ",".join(s.alts), s.cls, taf, gt_text(g))))
    taf_info = ("TAF", "1", "Float", "expected ALT fraction in the tumor BAM")
    write_vcf(runner, "germline.vcf.gz", vcf_header(order, lengths, [info_class, taf_info], [gt], ["normal"]), rows,
              order)
    # Somatic variants.
    rows = []
    for vid, c, pos, r, a, clone, cls, timing, _ in somatic:
        own = clone_pops[clone]
        pieces = own.cover.at(c, pos, len(r))
        mult = sum(1 for x in pieces if any(v[0] == vid for v in x.somatic))
        if not mult:
            continue
        taf = fraction(tumor_pops, c, pos, len(r), somatic_alt(vid))
        rows.append((c, pos + 1, "%s\t%s\t%s\t.\tPASS\tCLASS=%s;CLONE=%d;CCF=%.3f;CN=%d;MULT=%d;TAF=%.4f;TIMING=%s" % (
            vid, r, a, cls, clone, plan.clones[clone], len(pieces), mult, taf, timing)))
    info = [("CLASS", "1", "String", "SNV, INDEL or STR"), ("CLONE", "1", "Integer", "clone the variant arose in"),
            ("CCF", "1", "Float", "cellular fraction of that clone"),
            ("CN", "1", "Integer", "total copy number at the site in that clone"),
            ("MULT", "1", "Integer", "copies carrying the ALT in that clone"), taf_info,
            ("TIMING", "1", "String", "before or after the copy-number change of its segment")]
    write_vcf(runner, "somatic.vcf.gz", vcf_header(order, lengths, info), rows, order)
    # Structural variants.
    rows = [(c, pos, "%s\t%s\t%s\t.\tPASS\t%s" % (i, b, alt, inf))
            for c, pos, i, b, alt, inf in tumor.sv_records(ref, germ_events, events, plan)]
    info = [("SVTYPE", "1", "String", "DEL, DUP, INV, INS or BND"), ("END", "1", "Integer", "end position"),
            ("SVLEN", "1", "Integer", "length"), ("HOMLEN", "1", "Integer", "microhomology length"),
            ("HOMSEQ", "1", "String", "microhomology bases"),
            ("SVINSSEQ", "1", "String", "novel or untemplated bases at the junction"),
            ("MATEID", "1", "String", "the other end of a breakend"), ("CLONE", "1", "Integer", "clone"),
            ("CCF", "1", "Float", "cellular fraction of the clone"),
            ("GERMLINE", "0", "Flag", "germline event of the normal individual"),
            ("CNV", "0", "Flag", "junction of a copy-number segment")]
    write_vcf(runner, "sv.vcf.gz", vcf_header(order, lengths, info), rows, order)
    # Copy number.
    parents, ccfs = plan.clone_parents, plan.clones
    with open(p("cnv.bed"), "w") as f:
        for c in order:
            for row in cn_segments(c, lengths[c], tumor_pops, clone_pops, normal_pop, parents, ccfs):
                f.write("%s\t%d\t%d\t%d\t%d\t%.3f\t%.4f\t%.4f\n" % ((c,) + row))
    with open(p("contamination.tsv"), "w") as f:
        f.write("sample\tcontaminant\tfraction\n")
        for s in sample_list:
            share = sum(pop.weight for pop in s.pops if pop.individual == "contaminant")
            f.write("%s\tcontaminant\t%.4f\n" % (s.name, share))


def make_targets(runner, plan, order, lengths):
    """targets.bed (with each target's capture efficiency), targets.named.bed (the
    same targets named target1, target2, ... for tools that need unique names)
    and targets.padded.bed; returns the padded targets and their efficiencies."""
    rng = stage_rng(plan.seed, "targets")
    spots = set()
    for _ in range(plan.targets):
        c = rng.randrange(len(order))
        spots.add((c, rng.randrange(1_000, lengths[order[c]] - 1_000 - plan.target_length)))
    targets, padded, efficiency = [], [], []
    end = {}
    for c, s in sorted(spots):
        if s - plan.target_pad < end.get(c, 0):
            continue  # padded targets never overlap
        e = s + plan.target_length
        end[c] = e + plan.target_pad
        eff = round(rng.uniform(0.3, 1.7), 3)
        targets.append((order[c], s, e, eff))
        padded.append((order[c], s - plan.target_pad, e + plan.target_pad))
        efficiency.append(eff)
    write_bed(runner.path("targets.bed"), targets, "%s\t%d\t%d\t%.3f\n")
    write_bed(runner.path("targets.named.bed"), [t[:3] + ("target%d" % (i + 1),) for i, t in enumerate(targets)],
              "%s\t%d\t%d\t%s\n")
    write_bed(runner.path("targets.padded.bed"), padded, "%s\t%d\t%d\n")
    return padded, efficiency


def artefact_sites(rng, plan, order, ref, sites, somatic, lowmap):
    """contig -> sorted [(pos0, orientation, ref base, changed base)] of the artefact."""
    near = collections.defaultdict(list)
    for s in sites:
        near[s.contig].append((s.pos - 3, s.pos + len(s.ref) + 3))
    for v in somatic:
        near[v[1]].append((v[2] - 3, v[2] + len(v[3]) + 3))
    for c, s, e in lowmap:
        near[c].append((s, e))
    out = {c: [] for c in order}
    taken = set()
    tries = 0
    while sum(len(v) for v in out.values()) < plan.artefact_sites and tries < plan.artefact_sites * 1_000:
        tries += 1
        c = rng.choice(order)
        pos = rng.randrange(1_000, len(ref[c]) - 1_000)
        base = ref[c][pos]
        if base not in "GC" or (c, pos) in taken:
            continue
        if plan.artefact_context:
            around = ref[c][pos - 1:pos + 2]
            want = plan.artefact_context if base == "G" else plan.artefact_context[::-1].translate(
                str.maketrans("ACGT", "TGCA"))
            if around != want:
                continue
        if any(s <= pos < e for s, e in near[c]):
            continue
        taken.add((c, pos))
        # The form of a site comes from a hash, so the share of strand-form
        # sites never moves another site.
        if unit_hash(plan.seed, "artefact_form", c, pos) < plan.artefact_reverse:
            out[c].append((pos, "REV") + (("G", "T") if base == "G" else ("C", "A")))
        else:
            out[c].append((pos, "F1R2", "G", "T") if base == "G" else (pos, "F2R1", "C", "A"))
    for c in order:
        out[c].sort()
    return out


def write_artefacts(runner, plan, order, lengths, arts, names):
    rows = []
    for c in order:
        for pos, orient, r, a in arts.sites[c]:
            cells = "\t".join("%d:%d" % tuple(arts.counts.get((n, c, pos), (0, 0))) for n in names)
            rows.append((c, pos + 1, ".\t%s\t%s\t.\tPASS\tORIENT=%s\tCH:COV\t%s" % (r, a, orient, cells)))
    info = [("ORIENT", "1", "String", "orientation of the fragments that show the change")]
    fmt = [("CH", "1", "Integer", "reads that show the change"),
           ("COV", "1", "Integer", "reads of that orientation over the site")]
    write_vcf(runner, "artefacts.vcf.gz", vcf_header(order, lengths, info, fmt, names), rows, order)
