"""Random genomes for the bench scripts' synthetic inputs (`from simkit import
synthetic_genome` with variant/test/support/sim on sys.path)."""


def write_reference(path, contigs, rng):
    """Writes the contigs [(name, length)] of random bases to the FASTA file
    `path` (60 bases a line); returns name -> sequence."""
    seqs = {}
    with open(path, "w") as fa:
        for name, length in contigs:
            s = "".join(rng.choices("ACGT", k=length))
            seqs[name] = s
            fa.write(">%s\n" % name)
            for i in range(0, length, 60):
                fa.write(s[i:i + 60] + "\n")
    return seqs


def write_sam_header(out, contigs, extra=""):
    """An unsorted SAM header with the contigs, then `extra` lines."""
    out.write("@HD\tVN:1.6\tSO:unsorted\n")
    for name, length in contigs:
        out.write("@SQ\tSN:%s\tLN:%d\n" % (name, length))
    out.write(extra)
