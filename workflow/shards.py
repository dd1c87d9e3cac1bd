"""The shard list of a workflow: every job's --shard regions, from the
reference's .fai, so the shards tile the genome and every merge lists
exactly its parts."""

import re

NO_COOR = "NO_COOR"


def read_fai(path):
    """[(contig, length)] in .fai order; ValueError naming the file."""
    try:
        with open(path, encoding="latin-1") as handle:
            lines = handle.read().splitlines()
    except OSError as error:
        raise ValueError("cannot read the reference index %s: %s (make it with samtools faidx)"
                         % (path, error.strerror)) from None
    contigs = []
    for number, line in enumerate(lines, 1):
        fields = line.split("\t")
        if len(fields) < 2 or not fields[1].isdigit() or int(fields[1]) == 0:
            raise ValueError("%s:%d: not a .fai line" % (path, number))
        contigs.append((fields[0], int(fields[1])))
    if not contigs:
        raise ValueError("%s: no contigs" % path)
    return contigs


def cut(contigs, size):
    """Each contig in pieces of at most `size` bases, one piece a shard; the
    unmapped reads (NO_COOR) go with the last shard."""
    if size <= 0:
        raise ValueError("shard_size must be a positive number of bases, not %d" % size)
    shards = []
    for name, length in contigs:
        for start in range(0, length, size):
            end = min(start + size, length)
            shards.append(["%s:%d-%d" % (name, start + 1, end)])
    shards[-1].append(NO_COOR)
    return shards


_REGION = re.compile(r"^(.+?)(?::([0-9]+)-([0-9]+))?$")


def _parse(region, lengths):
    match = _REGION.match(region)
    name, start, end = match.group(1), match.group(2), match.group(3)
    if name not in lengths:
        raise ValueError("shard region %s: contig %s is not in the reference" % (region, name))
    if start is None:
        return name, 1, lengths[name]
    start, end = int(start), int(end)
    if start < 1 or end < start or end > lengths[name]:
        raise ValueError("shard region %s: outside contig %s of %d bases" % (region, name, lengths[name]))
    return name, start, end


def check(contigs, shards):
    """Given shards (each a list of regions, or one comma-separated text):
    the same lists, refused unless they tile every contig in .fai order
    without gap or overlap; NO_COOR is added to the last shard when no shard
    names it."""
    lengths = dict(contigs)
    order = [name for name, _ in contigs]
    lists = []
    for shard in shards:
        regions = shard.split(",") if isinstance(shard, str) else [str(r) for r in shard]
        regions = [r.strip() for r in regions if r.strip()]
        if not regions:
            raise ValueError("an empty shard in the shard list")
        lists.append(regions)
    walk = [(r, s) for s, regions in enumerate(lists) for r in regions if r != NO_COOR]
    nocoor = [s for s, regions in enumerate(lists) if NO_COOR in regions]
    if len(nocoor) > 1:
        raise ValueError("NO_COOR is in more than one shard")
    contig, reached = 0, 0
    for region, _ in walk:
        name, start, end = _parse(region, lengths)
        while contig < len(order) and reached == lengths[order[contig]]:
            contig, reached = contig + 1, 0
        expected = "%s:%d" % (order[contig], reached + 1) if contig < len(order) else "the end of the genome"
        if contig >= len(order) or name != order[contig] or start != reached + 1:
            raise ValueError("shard region %s: the shards must tile the reference in order; expected %s"
                             % (region, expected))
        reached = end
    while contig < len(order) and reached == lengths[order[contig]]:
        contig, reached = contig + 1, 0
    if contig < len(order):
        raise ValueError("the shards leave out %s:%d-%d and what follows" % (
            order[contig], reached + 1, lengths[order[contig]]))
    if not nocoor:
        lists[-1].append(NO_COOR)
    return lists


def shard_list(fai, shards, size):
    """The workflow's shards: the given list checked, else the contigs cut
    into pieces of `size` bases."""
    contigs = read_fai(fai)
    if shards:
        return check(contigs, shards)
    return cut(contigs, int(size))
