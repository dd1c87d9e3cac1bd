"""The reference stage: random contigs with planted homopolymers, short tandem
repeats of units 1-6 and segmental duplicates, or slices of a real sequence;
the FASTA writer and reader."""

CE_FASTA = "/usr/share/htslib-test/test/ce.fa"


def random_bases(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


class Genome:
    """One contig's bases with its planted features: `repeats` holds (start, end,
    unit text), `duplicates` (source, target, length), both 0-based."""

    def __init__(self, rng, length, repeats_per_unit, long_repeat=False, duplicates=(), fast=False):
        self.rng = rng
        self.length = length
        self.seq = list(rng.choices("ACGT", k=length)) if fast else list(random_bases(rng, length))
        self.taken = []  # [start, end) spans of planted features
        self.repeats = []  # (start, end, unit text)
        self.duplicates = []
        for source, target, size, divergence in duplicates:
            self.plant_duplicate(source, target, size, divergence)
        for unit in range(1, 7):
            for _ in range(repeats_per_unit):
                self.plant_repeat(unit, rng.randint(12, 48))
        self.long_repeat = self.plant_repeat(2, 60) if long_repeat else None

    def free(self, start, end):
        return all(end + 20 <= s or start >= e + 20 for s, e in self.taken)

    def plant_duplicate(self, source, target, size, divergence):
        copy = self.seq[source:source + size]
        for i in range(len(copy)):
            if self.rng.random() < divergence:
                copy[i] = self.rng.choice([b for b in "ACGT" if b != copy[i]])
        self.seq[target:target + size] = copy
        self.taken += [(source, source + size), (target, target + size)]
        self.duplicates.append((source, target, size))

    def plant_repeat(self, unit, length):
        while True:
            start = self.rng.randrange(1_000, self.length - 1_000)
            if self.free(start, start + length):
                break
        text = random_bases(self.rng, unit)
        while unit > 1 and len(set(text)) == 1:
            text = random_bases(self.rng, unit)
        body = (text * (length // unit + 1))[:length - length % unit]
        self.seq[start:start + len(body)] = body
        # The bases around the repeat must not extend it.
        for p in (start - 1, start + len(body)):
            while self.seq[p] == text[0] or self.seq[p] == text[-1]:
                self.seq[p] = self.rng.choice("ACGT")
        self.taken.append((start, start + len(body)))
        self.repeats.append((start, start + len(body), text))
        return (start, start + len(body), text)


class SliceGenome:
    """A slice of a real contig, unedited: no planted features."""

    def __init__(self, seq):
        self.seq, self.length = list(seq), len(seq)
        self.taken, self.repeats, self.duplicates, self.long_repeat = [], [], [], None


def write_fasta(path, name, seq):
    with open(path, "w") as f:
        f.write(">" + name + "\n")
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")


def write_multi_fasta(path, records):
    """Writes [(name, sequence)] at 60 bases a line."""
    with open(path, "w") as f:
        for name, seq in records:
            f.write(">" + name + "\n")
            for i in range(0, len(seq), 60):
                f.write(seq[i:i + 60] + "\n")


def fasta_body(path):
    with open(path) as f:
        return "".join(line.strip() for line in f if not line.startswith(">"))


def read_fasta(path):
    """[(name, sequence)] of a FASTA file, names cut at the first space."""
    records, name, parts = [], None, []
    with open(path) as f:
        for line in f:
            if line.startswith(">"):
                if name is not None:
                    records.append((name, "".join(parts)))
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line.strip())
    if name is not None:
        records.append((name, "".join(parts)))
    return records


def contig_name(plan, i):
    return plan.contig_names[i] if plan.contig_names else "chr%d" % (i + 1)


def make_contigs(rng, plan):
    """[(name, Genome)] of a set: random contigs with features, or slices of ce.fa."""
    n = plan.contigs
    sizes = [plan.length // n + (1 if i < plan.length % n else 0) for i in range(n)]
    if plan.reference == "ce":
        real = [s for _, s in read_fasta(CE_FASTA) if len(s) >= 10_000]
        return [(contig_name(plan, i), SliceGenome(real[i % len(real)][:sizes[i]].upper())) for i in range(n)]
    out = []
    for i, size in enumerate(sizes):
        dups = []
        for d in range(plan.duplicates):
            dup_len = plan.dup_length
            # The two copies sit in separate halves of their own slot of the contig.
            slot = size // plan.duplicates
            lo = d * slot
            source = rng.randrange(lo + 2_000, lo + slot // 2 - dup_len - 500)
            target = rng.randrange(lo + slot // 2 + 500, lo + slot - dup_len - 2_000)
            dups.append((source, target, dup_len, rng.uniform(*plan.dup_divergence)))
        out.append((contig_name(plan, i), Genome(rng, size, plan.repeats_per_unit, duplicates=dups, fast=True)))
    return out


def feature_rows(name, genome):
    """features.bed rows (contig, start, end, feature) and lowmap.bed rows of one contig."""
    rows, lowmap = [], []
    for start, end, unit in genome.repeats:
        rows.append((name, start, end, ("homopolymer_" if len(unit) == 1 else "str_") + unit))
    for source, target, size in genome.duplicates:
        rows.append((name, source, source + size, "segdup_source"))
        rows.append((name, target, target + size, "segdup_copy"))
        lowmap += [(name, source, source + size), (name, target, target + size)]
    return sorted(rows), sorted(lowmap)
