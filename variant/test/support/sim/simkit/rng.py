"""One random generator per stage, and the hash that decides per-read events."""

import hashlib
import random


def stage_rng(seed, stage):
    """The generator of `stage`, seeded from (seed, stage name): adding a stage
    never shifts the draws of another."""
    digest = hashlib.sha256(("%d/%s" % (seed, stage)).encode()).digest()
    return random.Random(int.from_bytes(digest[:8], "big"))


def unit_hash(*parts):
    """A number in [0, 1) fixed by `parts`, the same on every run and in any order."""
    digest = hashlib.sha256("\t".join(str(p) for p in parts).encode()).digest()
    return int.from_bytes(digest[:8], "big") / float(1 << 64)
