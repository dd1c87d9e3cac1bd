"""Where events go: windows of their own on the contigs, away from contig
ends, segmental duplicates, repeats and each other, and junctions placed by
their homology class (none, microhomology the two sides already share, or
untemplated bases)."""

from .tools import EXIT_BAD_PLAN, KitError

END_MARGIN = 3_000  # no event this close to a contig end
GAP = 1_500  # bases kept free between two events
SEARCH = 300  # how far a junction may move to find its homology


class Layout:
    def __init__(self, ref, order, blocked, indel_spans):
        """`blocked`: contig -> [(start, end)] kept free (duplicates, repeats);
        `indel_spans`: contig -> [(start, end)] no breakpoint may fall inside."""
        self.ref, self.order = ref, order
        self.taken = {c: list(blocked.get(c, [])) for c in order}
        self.spans = indel_spans

    def free(self, contig, start, end, gap=GAP):
        return all(end + gap <= s or start >= e + gap for s, e in self.taken[contig])

    def window(self, rng, size, key, contig=None):
        """A free [start, end) of `size` bases (on `contig` if given), now taken."""
        for _ in range(20_000):
            c = contig or rng.choice(self.order)
            n = len(self.ref[c])
            if n - 2 * END_MARGIN - size <= 0:
                continue
            start = rng.randrange(END_MARGIN, n - END_MARGIN - size)
            if self.free(c, start - SEARCH, start + size + SEARCH):
                self.taken[c].append((start - SEARCH, start + size + SEARCH))
                return c, start
        raise KitError(EXIT_BAD_PLAN, "bad plan: %s: the events do not fit in the genome" % key)

    def release(self, contig, pos):
        """Frees the window holding `pos` (an event's breakpoint) for other events."""
        self.taken[contig] = [w for w in self.taken[contig] if not w[0] <= pos < w[1]]

    def clean(self, contig, pos):
        """No indel of any individual spans the boundary before `pos`."""
        return all(not (s < pos < e) for s, e in self.spans.get(contig, []))

    def junction(self, rng, c1, p0, c2, q0, mode, k):
        """Breakpoints (p, q) near (p0, q0): the sequence before p on c1 is joined
        to the sequence from q on c2. `mode` none: the bases on both sides differ;
        micro: exactly k bases after p and after q agree. Returns (p, q, k)."""
        s1, s2 = self.ref[c1], self.ref[c2]
        ps = list(range(p0 - SEARCH // 2, p0 + SEARCH // 2))
        rng.shuffle(ps)
        while True:
            if mode == "micro":
                index = {}
                for q in range(q0 - SEARCH // 2, q0 + SEARCH // 2):
                    index.setdefault(s2[q:q + k], []).append(q)
                for p in ps:
                    for q in index.get(s1[p:p + k], ()):
                        if s1[p + k] != s2[q + k] and s1[p - 1] != s2[q - 1] and self.clean(c1, p) and \
                                self.clean(c2, q) and (c1 != c2 or abs(p - q) > 50):
                            return p, q, k
                k -= 1
                if k == 0:
                    mode = "none"
                continue
            for p in ps:
                for q in range(q0, q0 + SEARCH // 2):
                    if s1[p] != s2[q] and s1[p - 1] != s2[q - 1] and self.clean(c1, p) and self.clean(c2, q):
                        return p, q, 0
            raise KitError(EXIT_BAD_PLAN, "bad plan: no junction fits at %s:%d" % (c1, p0))


def homology(ref, c1, p, c2, q):
    """The bases after p on c1 that equal those after q on c2 (a junction's HOMSEQ)."""
    s1, s2 = ref[c1], ref[c2]
    k = 0
    while p + k < len(s1) and q + k < len(s2) and s1[p + k] == s2[q + k] and k < 50:
        k += 1
    return s1[p:p + k]
