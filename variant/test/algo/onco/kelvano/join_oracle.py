"""The join of small-variant and SV calls, written from the rule alone.

    join_oracle.py REF.fa.fai SMALL.vcf[.gz] SV.vcf[.gz] MARGIN

Prints the data lines the join writes, in order: passing SV records (FILTER
"." or "PASS") by contig (reference order) and start, small-variant records
in file order, a small record first only when it starts before the next SV
record on the same contig (or lies on an earlier contig); a small record is
dropped when MARGIN is not 0 and it overlaps the mask of the SV record
written last or of the next one to write. After the last SV record the two
neighbours stay the last two. The mask of an SV record: [start, end), END=
(the first INFO item starting so) setting the end; for IMPRECISE ones CIPOS's
first number added to the start and the number after CIEND's comma to the
end (neither below 0); then MARGIN on both sides, the start not below 0.
"""
import gzip
import re
import sys


def data_lines(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        return [line for line in f if not line.startswith("#")]


def parse(line, order):
    f = line.rstrip("\n").split("\t")
    start = int(f[1]) - 1
    info = f[7] if len(f) > 7 else "."
    end = start + len(f[3])
    m = re.search(r"(?:^|;)END=(-?\d+)", info)
    if m:
        end = int(m.group(1))
    return {"line": line, "contig": order[f[0]], "start": start, "end": end, "info": info, "filter": f[6]}


def leading_int(text):
    m = re.match(r"\s*([+-]?\d+)", text)
    return int(m.group(1)) if m else 0


def mask(rec, margin):
    low, high = rec["start"], rec["end"]
    info = rec["info"]
    for item in info.split(";"):
        if item.startswith("END="):
            high = leading_int(item[4:])
            break
    if "IMPRECISE" in info:
        at = info.find("CIPOS=")
        if at >= 0:
            low = max(0, low + leading_int(info[at + 6:]))
        at = info.find("CIEND=")
        if at >= 0:
            comma = info.find(",", at)
            if comma >= 0:
                high = max(0, high + leading_int(info[comma + 1:]))
    low = low - margin if margin < low else 0
    return low, high + margin


def join(order, small, sv, margin):
    kept = [r for r in sv if r["filter"] in (".", "PASS")]
    for r in kept:
        r["mask"] = mask(r, margin)
    kept.sort(key=lambda r: (r["contig"], r["start"]))
    out = []
    prev, nxt = None, (kept[0] if kept else None)
    written, i = 0, 0

    def masked(s, r):
        return r is not None and r["contig"] == s["contig"] and s["start"] < r["mask"][1] and r["mask"][0] < s["end"]

    while i < len(small) or written < len(kept):
        s = small[i] if i < len(small) else None
        v = kept[written] if written < len(kept) else None
        if s is not None and (v is None or (s["contig"], s["start"]) < (v["contig"], v["start"])):
            if margin == 0 or not (masked(s, prev) or masked(s, nxt)):
                out.append(s["line"])
            i += 1
            continue
        out.append(v["line"])
        written += 1
        if written < len(kept):
            prev, nxt = v, kept[written]
    return out


def main():
    fai, small_path, sv_path, margin = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with open(fai) as f:
        order = {line.split("\t")[0]: k for k, line in enumerate(f)}
    small = [parse(l, order) for l in data_lines(small_path)]
    sv = [parse(l, order) for l in data_lines(sv_path)]
    sys.stdout.write("".join(join(order, small, sv, margin)))


if __name__ == "__main__":
    main()
