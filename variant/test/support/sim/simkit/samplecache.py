"""Samples that several sets make the same way, made once.

Sets of one build tree often share a sample: the panel normals of sets that
differ only in the tumor, the normal of sets that differ only in the
tumor's mixture. A sample's BAM is fixed by its inputs (the kit's sources,
the reference, the copies' bases and piece maps, their seeds and coverages,
the read plan, the capture, the sample's generator state), so `SampleCache`
keeps each finished BAM under the hash of those inputs. A set that needs
the same sample replays the kept records through its own header line and
sort, which gives the bytes a fresh run gives: a sorted stream sorts to
itself. Samples that the artefact changes are never kept (their records
depend on the set's artefact sites). One lock per key: a second set that
needs a sample being made waits for it."""

import contextlib
import fcntl
import hashlib
import json
import os
import shutil


class SampleCache:
    def __init__(self, folder, kit_digest):
        self.folder, self.kit_digest = os.path.abspath(folder), kit_digest
        os.makedirs(folder, exist_ok=True)

    def key(self, parts):
        """The hash of the kit's sources and `parts` (texts or bytes)."""
        h = hashlib.sha256(self.kit_digest.encode())
        for part in parts:
            data = part if isinstance(part, bytes) else str(part).encode()
            h.update(b"%d\0" % len(data))
            h.update(data)
        return h.hexdigest()

    def path(self, key, suffix):
        return os.path.join(self.folder, key + suffix)

    @contextlib.contextmanager
    def locked(self, key):
        """Holds the key's lock: only one set makes or reads a sample at once."""
        with open(self.path(key, ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)

    def find(self, key):
        """(kept BAM, its counts) of a finished sample, or None."""
        try:
            with open(self.path(key, ".json")) as f:
                counts = json.load(f)
        except (OSError, ValueError):
            return None
        bam = self.path(key, ".bam")
        return (bam, counts) if os.path.exists(bam) else None

    def keep(self, key, bam, counts):
        """Keeps a finished sample's BAM and counts; the counts file, written
        last under its final name by a rename, marks it finished."""
        kept = self.path(key, ".bam")
        part = kept + ".part"
        if os.path.exists(part):
            os.remove(part)
        try:
            os.link(bam, part)
        except OSError:
            shutil.copyfile(bam, part)
        os.replace(part, kept)
        with open(self.path(key, ".json.part"), "w") as f:
            json.dump(counts, f)
        os.replace(self.path(key, ".json.part"), self.path(key, ".json"))
