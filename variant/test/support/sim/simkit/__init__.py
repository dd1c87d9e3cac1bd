"""The seeded simulation kit: reference, individuals, tumor clones with their
structural and copy-number events, reads and truth files of one set.

Stages: reference (contigs and planted features), germline (population and
individuals), tumor (clone tree, events, somatic variants), truth (every
expected value, from the genome pieces), reads (ART, bwa, sort) with the
artefact and duplicate steps. Each stage draws from its own generator,
seeded from (seed, stage name)."""
