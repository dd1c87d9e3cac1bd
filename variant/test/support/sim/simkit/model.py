"""Genomes as lists of reference pieces, and the events that edit them.

A genome is one haplotype set of one individual or clone: a list of
chromosomes, each a list of pieces. A piece is a stretch of the reference
(contig, start, end, strand) from haplotype `hap` of the individual, with the
somatic variants (ids) it carries; a novel piece carries bases of its own.
Every sequence and every expected value is computed from the pieces."""

import bisect
import collections

Piece = collections.namedtuple("Piece", "contig start end strand hap somatic novel")

COMPLEMENT = str.maketrans("ACGTN", "TGCAN")


def revcomp(seq):
    return seq.translate(COMPLEMENT)[::-1]


def whole(contigs, hap):
    """The unedited haplotype set `hap`: one chromosome per contig."""
    return [[Piece(name, 0, len(seq), "+", hap, (), None)] for name, seq in contigs]


def novel(seq, hap):
    return Piece(None, 0, len(seq), "+", hap, (), seq)


def locate(chroms, contig, hap, pos):
    """(chromosome, piece index) of the forward piece of `hap` holding `pos`."""
    for ci, chrom in enumerate(chroms):
        for pi, p in enumerate(chrom):
            if p.contig == contig and p.hap == hap and p.strand == "+" and p.start <= pos < p.end:
                return ci, pi
    raise LookupError("no piece holds %s:%d of haplotype %d" % (contig, pos, hap))


def split(chroms, contig, hap, pos):
    """Makes a piece boundary at `pos`; returns (chromosome, index of the piece starting there)."""
    ci, pi = locate(chroms, contig, hap, pos)
    p = chroms[ci][pi]
    if p.start == pos:
        return ci, pi
    left = p._replace(end=pos, somatic=tuple(v for v in p.somatic if v[1] < pos))
    right = p._replace(start=pos, somatic=tuple(v for v in p.somatic if v[1] >= pos))
    chroms[ci][pi:pi + 1] = [left, right]
    return ci, pi + 1


def stretch(chroms, contig, hap, start, end):
    """(chromosome, i, j): pieces [i, j) of the chromosome cover [start, end) of `hap`."""
    ci, i = split(chroms, contig, hap, start)
    cj, _ = locate(chroms, contig, hap, end - 1)
    if cj != ci:
        raise LookupError("stretch %s:%d-%d is not on one chromosome" % (contig, start, end))
    _, j = split(chroms, contig, hap, end)
    return ci, i, j


def flip(p):
    return p._replace(strand="-" if p.strand == "+" else "+")


# Events. `extra` is a list of novel pieces put at the (first) junction.
def delete(chroms, contig, hap, start, end, extra=()):
    ci, i, j = stretch(chroms, contig, hap, start, end)
    chroms[ci][i:j] = list(extra)


def duplicate(chroms, contig, hap, start, end, copies=2, extra=()):
    """Tandem copies of [start, end): `copies` in all."""
    ci, i, j = stretch(chroms, contig, hap, start, end)
    run = chroms[ci][i:j]
    chroms[ci][i:j] = run + (list(extra) + run) * (copies - 1)


def invert(chroms, contig, hap, start, end, extra=()):
    ci, i, j = stretch(chroms, contig, hap, start, end)
    chroms[ci][i:j] = list(extra) + [flip(p) for p in reversed(chroms[ci][i:j])]


def insert(chroms, contig, hap, pos, seq):
    ci, i = split(chroms, contig, hap, pos)
    chroms[ci][i:i] = [novel(seq, hap)]


class SameChromosome(LookupError):
    """Both ends of a translocation lie on one chromosome (an earlier one joined their contigs)."""


def translocate(chroms, a, x, b, y, hap, extra=()):
    """Swaps the tails of contig a from x and contig b from y (one haplotype);
    the two ends must lie on two chromosomes."""
    if locate(chroms, a, hap, x)[0] == locate(chroms, b, hap, y)[0]:
        raise SameChromosome("%s:%d and %s:%d of haplotype %d lie on one chromosome" % (a, x, b, y, hap))
    ca, ia = split(chroms, a, hap, x)
    cb, ib = split(chroms, b, hap, y)
    tail_a, tail_b = chroms[ca][ia:], chroms[cb][ib:]
    chroms[ca][ia:] = list(extra) + tail_b
    chroms[cb][ib:] = tail_a


def copy_over(chroms, donor, contig, hap, start, end):
    """Copy-neutral LOH: [start, end) of `hap` becomes a copy of the same stretch
    of the donor set's other haplotype, its somatic variants included."""
    ci, i, j = stretch(chroms, contig, hap, start, end)
    di, k, m = stretch(donor, contig, 3 - hap, start, end)
    chroms[ci][i:j] = list(donor[di][k:m])


class Sequences:
    """Writes out the bases of pieces: the reference of each contig with the
    germline variants of the piece's haplotype (`variants[hap][contig]`, sorted
    (pos, ref, alt)) and the piece's own somatic variants applied."""

    def __init__(self, ref, variants):
        self.ref, self.variants = ref, variants
        self.keys = {h: {c: [v[0] for v in vs] for c, vs in by.items()} for h, by in variants.items()}

    def piece(self, p):
        if p.novel is not None:
            return p.novel
        ref = self.ref[p.contig]
        vs = self.variants[p.hap].get(p.contig, [])
        keys = self.keys[p.hap].get(p.contig, [])
        edits = [v for v in vs[bisect.bisect_left(keys, p.start):bisect.bisect_left(keys, p.end)]
                 if v[0] + len(v[1]) <= p.end]
        edits += [(v[1], v[2], v[3]) for v in p.somatic]
        edits.sort()
        out, at = [], p.start
        for pos, r, a in edits:
            if pos < at:
                continue  # overlaps an earlier edit: never planted, kept out for safety
            out.append(ref[at:pos])
            out.append(a)
            at = pos + len(r)
        out.append(ref[at:p.end])
        seq = "".join(out)
        return revcomp(seq) if p.strand == "-" else seq

    def chromosome(self, chrom):
        """(bases, piece start offsets) of one chromosome."""
        parts, offsets, at = [], [], 0
        for p in chrom:
            s = self.piece(p)
            offsets.append(at)
            parts.append(s)
            at += len(s)
        return "".join(parts), offsets


def covering(chroms, contig, pos, span=1):
    """The pieces of a haplotype set that hold [pos, pos + span) of the reference."""
    return [p for chrom in chroms for p in chrom
            if p.contig == contig and p.start <= pos and pos + span <= p.end]


def boundaries(chroms):
    """contig -> set of reference positions where pieces start or end."""
    out = collections.defaultdict(set)
    for chrom in chroms:
        for p in chrom:
            if p.contig is not None:
                out[p.contig].update((p.start, p.end))
    return out
