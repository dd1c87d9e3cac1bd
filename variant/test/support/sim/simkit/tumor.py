"""The tumor stage: the clone tree, its structural and copy-number events,
its somatic SNVs and indels, and every genome (haplotype sets) they give."""

import copy

from . import model
from .layout import SEARCH, homology
from .reference import random_bases
from .spans import Spans
from .tools import EXIT_BAD_PLAN, KitError

CN_KINDS = ("LOSS", "GAIN", "AMP", "LOH")


class Event:
    """One planned event, resolved to reference coordinates. `clone` is None
    for a germline event of the normal individual."""

    def __init__(self, kind, clone, hap, contig, start, end=None, **kw):
        self.kind, self.clone, self.hap, self.contig, self.start, self.end = kind, clone, hap, contig, start, end
        self.copies, self.seq, self.extra, self.mate = kw.get("copies", 2), kw.get("seq", ""), kw.get("extra", ""), \
            kw.get("mate")
        self.id = kw.get("id", "")

    def apply(self, sets):
        chroms = sets[self.hap]
        extra = [model.novel(self.extra, self.hap)] if self.extra else []
        if self.kind in ("DEL", "LOSS"):
            model.delete(chroms, self.contig, self.hap, self.start, self.end, extra)
        elif self.kind in ("DUP", "GAIN", "AMP"):
            model.duplicate(chroms, self.contig, self.hap, self.start, self.end, self.copies, extra)
        elif self.kind == "INV":
            model.invert(chroms, self.contig, self.hap, self.start, self.end, extra)
        elif self.kind == "INS":
            model.insert(chroms, self.contig, self.hap, self.start, self.seq)
        elif self.kind == "BND":
            model.translocate(chroms, self.contig, self.start, self.mate[0], self.mate[1], self.hap, extra)
        elif self.kind == "LOH":
            model.copy_over(chroms, sets[3 - self.hap], self.contig, self.hap, self.start, self.end)


def junction_mode(rng, kind):
    """none, micro (with its length) or untemplated (with its bases) for one junction."""
    modes = ["none", "untemplated"] if kind == "INV" else ["none", "micro", "untemplated"]
    mode = rng.choice(modes)
    return mode, rng.randint(1, 10)


def plan_sv(rng, layout, kind, clone, plan, key, event_id):
    """One structural event of `kind` in a window of its own."""
    hap = rng.choice((1, 2))
    if kind == "INS":
        c, s = layout.window(rng, 10, key)
        return Event("INS", clone, hap, c, s, s, seq=random_bases(rng, rng.randint(plan.ins_min, plan.ins_max)),
                     id=event_id)
    size = rng.randint(plan.sv_min, plan.sv_max)
    mode, k = junction_mode(rng, kind)
    extra = random_bases(rng, k) if mode == "untemplated" else ""
    if kind == "BND":
        c1, x = layout.window(rng, 10, key)
        others = [c for c in layout.order if c != c1]
        c2, y = layout.window(rng, 10, key, contig=rng.choice(others))
        x, y, _ = layout.junction(rng, c1, x, c2, y, mode if mode == "micro" else "none", k)
        return Event("BND", clone, hap, c1, x, x, mate=(c2, y), extra=extra, id=event_id)
    c, s = layout.window(rng, size, key)
    if kind == "DEL":
        p, q, _ = layout.junction(rng, c, s, c, s + size, mode if mode == "micro" else "none", k)
        return Event("DEL", clone, hap, c, p, q, extra=extra, id=event_id)
    if kind == "DUP":
        # The copy's end (q) joins its start (p): after q comes the sequence from p.
        q, p, _ = layout.junction(rng, c, s + size, c, s, mode if mode == "micro" else "none", k)
        return Event("DUP", clone, hap, c, p, q, extra=extra, id=event_id)
    start, end = s, s + size
    while not (layout.clean(c, start) and layout.clean(c, end)):
        start, end = start + 1, end + 1
    return Event("INV", clone, hap, c, start, end, extra=extra, id=event_id)


def plan_lowmap_svs(rng, layout, plan, lowmap, first_id):
    """The clonal events of `sv_lowmap`, each inside a segmental copy of its
    own (the copies taken in contig order, the first of each contig first),
    so that their reads map with low quality."""
    rows = sorted(lowmap, key=lambda r: (layout.order.index(r[0]), r[1]))
    by_contig = {}
    for r in rows:
        by_contig.setdefault(r[0], []).append(r)
    # One copy per contig in turn, so the events spread over the contigs.
    turns = []
    while any(by_contig.values()):
        for c in layout.order:
            if by_contig.get(c):
                turns.append(by_contig[c].pop(0))
    events = []
    for i, kind in enumerate(plan.sv_lowmap):
        c, lo, hi = turns[i]
        size = rng.randint(plan.sv_min, min(plan.sv_max, hi - lo - 2 * SEARCH - 400))
        s = rng.randrange(lo + SEARCH + 200, hi - SEARCH - 200 - size + 1)
        # Templated junctions only: the clip-pattern tests join reads whose
        # clipped texts continue into the reference.
        mode, k = ("none" if kind == "INV" else rng.choice(["none", "micro"])), rng.randint(1, 10)
        event_id = "sv%d" % (first_id + i)
        hap = rng.choice((1, 2))
        if kind == "DEL":
            p, q, _ = layout.junction(rng, c, s, c, s + size, mode if mode == "micro" else "none", k)
            events.append(Event("DEL", 0, hap, c, p, q, id=event_id))
        elif kind == "DUP":
            q, p, _ = layout.junction(rng, c, s + size, c, s, mode if mode == "micro" else "none", k)
            events.append(Event("DUP", 0, hap, c, p, q, id=event_id))
        else:
            start, end = s, s + size
            while not (layout.clean(c, start) and layout.clean(c, end)):
                start, end = start + 1, end + 1
            events.append(Event("INV", 0, hap, c, start, end, id=event_id))
    return events


def plan_cn(rng, layout, kind, clone, plan, event_id):
    size = rng.randint(plan.cn_min, plan.cn_max)
    c, s = layout.window(rng, size, "cn_" + kind.lower())
    start, end = s, s + size
    while not (layout.clean(c, start) and layout.clean(c, end)):
        start, end = start + 1, end + 1
    copies = plan.amp_copies - 1 if kind == "AMP" else 2
    return Event(kind, clone, rng.choice((1, 2)), c, start, end, copies=copies, id=event_id)


def plan_events(rng, layout, plan):
    """The tumor's structural and copy-number events, in a fixed order."""
    # The long copy-number windows go first, while the genome is still free.
    events = []
    n = 0
    for kind, count, clone in (("LOSS", plan.cn_loss, 0), ("GAIN", plan.cn_gain, 0), ("AMP", plan.cn_amp, 0),
                               ("LOH", plan.cn_loh, 0), ("GAIN", plan.cn_subclonal_gain, 1)):
        for _ in range(count):
            n += 1
            events.append(plan_cn(rng, layout, kind, clone, plan, "cn%d" % n))
    kinds = ["DEL"] * plan.sv_del + ["DUP"] * plan.sv_dup + ["INV"] * plan.sv_inv + ["BND"] * plan.sv_bnd + \
        ["INS"] * plan.sv_ins
    subclonal = rng.sample(range(len(kinds)), min(plan.sv_subclonal, len(kinds)))
    for i, kind in enumerate(kinds):
        clone = rng.randrange(1, len(plan.clones)) if i in subclonal else 0
        events.append(plan_sv(rng, layout, kind, clone, plan, "sv_" + kind.lower(), "sv%d" % (i + 1)))
    # A translocation joins two chromosomes: one whose ends an earlier
    # translocation of its lineage has put on one chromosome is drawn again.
    for _ in range(200):
        e = misplaced_translocation(plan, [(c, layout.ref[c]) for c in layout.order], events)
        if e is None:
            return events
        layout.release(e.contig, e.start)
        layout.release(e.mate[0], e.mate[1])
        events[events.index(e)] = plan_sv(rng, layout, "BND", e.clone, plan, "sv_bnd", e.id)
    raise KitError(EXIT_BAD_PLAN, "bad plan: sv_bnd: the translocations do not fit on two chromosomes each")


def misplaced_translocation(plan, contig_list, events):
    """The first translocation that finds both its ends on one chromosome of its
    haplotype when its clone applies it, or None."""
    built = []
    for i, parent in enumerate(plan.clone_parents):
        sets = {h: model.whole(contig_list, h) for h in (1, 2)} if parent < 0 else copy.deepcopy(built[parent])
        for e in events:
            if e.clone == i:
                try:
                    e.apply(sets)
                except model.SameChromosome:
                    return e
        built.append(sets)
    return None


def lineage(plan, clone):
    out = [clone]
    while plan.clone_parents[out[-1]] >= 0:
        out.append(plan.clone_parents[out[-1]])
    return out


def plan_somatic(rng, plan, layout, ref, events, repeats, sites):
    """Somatic variants [(id, contig, pos, ref, alt, clone, class, timing, avoid_hap)]."""
    weights = [0.5] + [0.5 / (len(plan.clones) - 1)] * (len(plan.clones) - 1) if len(plan.clones) > 1 else [1.0]
    used = {c: Spans() for c in layout.order}
    for s in sites:
        used[s.contig].add(s.pos - 5, s.pos + len(s.ref) + 5)
    windows = {c: Spans(layout.taken[c]) for c in layout.order}

    def free(c, a, b):
        return used[c].clear_of(a, b) and windows[c].clear_of(a - 50, b + 50)

    out = []
    free_repeats = list(repeats)
    rng.shuffle(free_repeats)
    n_str = round(plan.indels_somatic * plan.str_share)
    kinds = ["SNV"] * plan.snvs + ["STR"] * n_str + ["INDEL"] * (plan.indels_somatic - n_str)
    for i, kind in enumerate(kinds):
        clone = rng.choices(range(len(plan.clones)), weights)[0]
        line = lineage(plan, clone)
        segments = [e for e in events if e.kind in CN_KINDS and e.clone in line]
        timing, avoid = "after", None
        for _ in range(10_000):
            if kind == "STR" and free_repeats:
                c, start, end, unit = free_repeats.pop()
                pos = start - 1
                copies = (end - start) // len(unit)
                m = rng.randint(1, max(1, min(copies - 2, 20 // len(unit))))
                if rng.random() < 0.5:
                    r, a = ref[c][pos:pos + 1 + m * len(unit)], ref[c][pos]
                else:
                    r, a = ref[c][pos], ref[c][pos] + unit * m
                if free(c, pos, pos + len(r)):
                    break
                continue
            if kind == "SNV" and segments and rng.random() < plan.cn_share:
                seg = rng.choice(segments)
                c = seg.contig
                pos = rng.randrange(seg.start + 300, seg.end - 300)
                if not used[c].clear_of(pos - 10, pos + 11):
                    continue
                if seg.clone == clone and rng.random() < plan.before_share:
                    timing = "before"
                avoid = seg.hap if seg.kind in ("LOSS", "LOH") else None
            else:
                c = rng.choice(layout.order)
                pos = rng.randrange(1_000, len(ref[c]) - 1_000)
                if not free(c, pos - 20, pos + 40):
                    continue
            if kind == "SNV":
                r = ref[c][pos]
                a = rng.choice([b for b in "ACGT" if b != r])
            elif kind in ("INDEL", "STR"):
                kind = "INDEL"
                n = rng.randint(1, 4) if rng.random() < 0.7 else rng.randint(5, 20)
                if rng.random() < 0.5:
                    r, a = ref[c][pos:pos + 1 + n], ref[c][pos]
                else:
                    r, a = ref[c][pos], ref[c][pos] + random_bases(rng, n)
            break
        used[c].add(pos - 10, pos + len(r) + 10)
        out.append(("s%d" % (i + 1), c, pos, r, a, clone, kind, timing, avoid))
    return out


def add_variant(rng, sets, var):
    vid, c, pos, r, a, _, _, _, avoid = var
    spots = []
    for h in (1, 2):
        for ci, chrom in enumerate(sets[h]):
            for pi, p in enumerate(chrom):
                if p.contig == c and p.start <= pos and pos + len(r) <= p.end and p.hap != avoid:
                    spots.append((h, ci, pi))
    if not spots:
        return
    h, ci, pi = rng.choice(spots)
    p = sets[h][ci][pi]
    sets[h][ci][pi] = p._replace(somatic=p.somatic + ((vid, pos, r, a),))


def build_genomes(rng, plan, contig_list, germline_events, events, somatic):
    """(normal sets, [clone sets]): each sets is {1: chromosomes, 2: chromosomes}."""
    normal = {h: model.whole(contig_list, h) for h in (1, 2)}
    for e in germline_events:
        e.apply(normal)
    clones = []
    for i in range(len(plan.clones)):
        parent = plan.clone_parents[i]
        sets = copy.deepcopy(normal if parent < 0 else clones[parent])
        mine = [v for v in somatic if v[5] == i]
        for v in mine:
            if v[7] == "before":
                add_variant(rng, sets, v)
        for e in events:
            if e.clone == i:
                e.apply(sets)
        for v in mine:
            if v[7] != "before":
                add_variant(rng, sets, v)
        clones.append(sets)
    return normal, clones


def sv_records(ref, germline_events, events, plan):
    """sv.vcf rows: (contig, pos1, id, ref base, alt, info) of every junction."""
    rows = []
    for e in germline_events + events:
        ccf = 1.0 if e.clone is None else plan.clones[e.clone]
        tags = ["GERMLINE"] if e.clone is None else ["CLONE=%d" % e.clone, "CCF=%.3f" % ccf]
        if e.kind in ("LOSS", "GAIN", "AMP"):
            tags.append("CNV")
        if e.kind == "LOH":
            continue
        ins = ";SVINSSEQ=" + e.extra if e.extra else ""
        if e.kind in ("DEL", "LOSS", "DUP", "GAIN", "AMP", "INV"):
            svtype = {"LOSS": "DEL", "GAIN": "DUP", "AMP": "DUP"}.get(e.kind, e.kind)
            if svtype == "DEL":
                hom = homology(ref, e.contig, e.start, e.contig, e.end)
            elif svtype == "DUP":
                hom = homology(ref, e.contig, e.end, e.contig, e.start)
            else:
                hom = ""
            if e.extra:
                hom = ""
            length = e.end - e.start
            info = "SVTYPE=%s;END=%d;SVLEN=%d;HOMLEN=%d%s%s;%s" % (
                svtype, e.end, -length if svtype == "DEL" else length, len(hom),
                ";HOMSEQ=" + hom if hom else "", ins, ";".join(tags))
            rows.append((e.contig, e.start, e.id, ref[e.contig][e.start - 1], "<%s>" % svtype, info))
        elif e.kind == "INS":
            info = "SVTYPE=INS;END=%d;SVLEN=%d;HOMLEN=0;SVINSSEQ=%s;%s" % (e.start, len(e.seq), e.seq, ";".join(tags))
            rows.append((e.contig, e.start, e.id, ref[e.contig][e.start - 1], "<INS>", info))
        elif e.kind == "BND":
            (c2, y), x, c1 = e.mate, e.start, e.contig
            hom1 = "" if e.extra else homology(ref, c1, x, c2, y)
            hom2 = homology(ref, c2, y, c1, x)
            t = ";".join(tags)
            a1, b1 = ref[c1][x - 1], ref[c2][y - 1]
            # Junction 1: c1 before x joined to c2 from y; junction 2: c2 before y joined to c1 from x.
            rows.append((c1, x, e.id + "_1a", a1, "%s%s[%s:%d[" % (a1, e.extra, c2, y + 1),
                         "SVTYPE=BND;MATEID=%s_1b;HOMLEN=%d%s%s;%s" % (e.id, len(hom1), ";HOMSEQ=" + hom1 if hom1
                                                                         else "", ins, t)))
            rows.append((c2, y + 1, e.id + "_1b", ref[c2][y], "]%s:%d]%s%s" % (c1, x, e.extra, ref[c2][y]),
                         "SVTYPE=BND;MATEID=%s_1a;HOMLEN=%d%s%s;%s" % (e.id, len(hom1), ";HOMSEQ=" + hom1 if hom1
                                                                         else "", ins, t)))
            rows.append((c2, y, e.id + "_2a", b1, "%s[%s:%d[" % (b1, c1, x + 1),
                         "SVTYPE=BND;MATEID=%s_2b;HOMLEN=%d%s;%s" % (e.id, len(hom2), ";HOMSEQ=" + hom2 if hom2
                                                                       else "", t)))
            rows.append((c1, x + 1, e.id + "_2b", ref[c1][x], "]%s:%d]%s" % (c2, y, ref[c1][x]),
                         "SVTYPE=BND;MATEID=%s_2a;HOMLEN=%d%s;%s" % (e.id, len(hom2), ";HOMSEQ=" + hom2 if hom2
                                                                       else "", t)))
    return rows
