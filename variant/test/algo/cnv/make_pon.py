#!/usr/bin/python3
"""Writes a seeded panel-of-normals HDF5 file, with random values, over
named targets, and optionally the text each of its nine dump files must hold.

  make_pon.py OUT.h5 (--targets BED | --fai FAI) [--seed N]
              [--size NAME=VALUE ...]   T, Tf, R, S, S0, E, k
              [--omit DATASET ...] [--rank3 DATASET] [--shorten DATASET]
              [--extra DATASET] [--version VALUE] [--expect PREFIX]

The raw targets are the first R of the BED (0-based starts, names in column
4) or, with --fai, R targets of 100 bases every 200 bases over the contigs of
a FASTA index; the panel's count targets are the first Tf of them and its
panel targets the first T. --omit leaves a dataset out, --rank3 stores it as
[n, 1, 1], --shorten drops its last entry (the last column of a matrix), --extra
appends one string to a string dataset.
--expect writes PREFIX_<ending> files with the dumps' "%g" text.

  make_pon.py --batch FILE [options]

writes one panel per line of FILE, each line an OUT.h5 and its own options
after the common ones.
"""
import argparse
import sys

import h5py
import numpy as np

SIZES = {"T": 50, "Tf": 60, "R": 70, "S": 8, "S0": 10, "E": 3, "k": 8}


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--targets")
    p.add_argument("--fai")
    p.add_argument("--seed", type=int, default=130)
    p.add_argument("--size", action="append", default=[])
    p.add_argument("--omit", action="append", default=[])
    p.add_argument("--rank3")
    p.add_argument("--shorten")
    p.add_argument("--extra")
    p.add_argument("--version", type=float, default=6.0)
    p.add_argument("--expect")
    a = p.parse_args(argv)
    sizes = dict(SIZES)
    for kv in a.size:
        key, value = kv.split("=")
        if key not in sizes:
            p.error("unknown size " + key)
        sizes[key] = int(value)
    if bool(a.targets) == bool(a.fai):
        p.error("give --targets or --fai")
    return a, sizes


def raw_targets(a, count):
    targets = []
    if a.targets:
        with open(a.targets) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 4 and not line.startswith(("#", "track", "browser")):
                    targets.append((fields[0], int(fields[1]), int(fields[2]), fields[3]))
    else:
        with open(a.fai) as f:
            contigs = [(l.split()[0], int(l.split()[1])) for l in f if l.strip()]
        for contig, length in contigs:
            for start in range(100, length - 200, 200):
                targets.append((contig, start, start + 100, "t%d" % len(targets)))
                if len(targets) == count:
                    break
            if len(targets) == count:
                break
    if len(targets) < count:
        sys.exit("make_pon.py: only %d targets" % len(targets))
    return targets[:count]


def target_strings(targets):
    out = []
    for contig, start, end, _ in targets:
        out += [contig, str(start + 1), str(end)]
    return out


def write_panel(argv):
    a, n = parse(argv)
    rng = np.random.default_rng(a.seed)
    raw = raw_targets(a, n["R"])
    counted = raw[: n["Tf"]]
    panel = counted[: n["T"]]
    counts = rng.random((n["S0"], n["Tf"])) * 2.0  # [samples, targets]
    log_normals = rng.normal(size=(n["S"], n["T"]))
    pinv = rng.normal(size=(n["S"], n["T"])) * 1e-3
    reduced = rng.normal(size=(n["E"], n["T"]))  # the T x E panel, transposed
    reduced_pinv = rng.normal(size=(n["E"], n["T"]))
    singular = np.sort(rng.random(n["k"]) * 100)[::-1].copy()
    variances = rng.random(n["T"])
    factors = rng.random(n["Tf"]) * 300 + 1
    strings = {
        "/targets/block0_values": target_strings(counted),
        "/target_factors/index": [t[3] for t in counted],
        "/raw_targets/block0_values": target_strings(raw),
        "/raw_targets/index": [t[3] for t in raw],
        "/log_normals_targets/block0_values": target_strings(panel),
        "/reduced_pon/axis1": [t[3] for t in panel],
        "/fnt_control_matrix/axis0": ["normal%d" % i for i in range(n["S0"])],
        "/log_normals/block0_items": ["panel%d" % i for i in range(n["S"])],
    }
    doubles = {
        "/version/values": np.array([a.version]),
        "/target_factors/values": factors,
        "/target_variances/block0_values": variances,
        "/fnt_control_matrix/block0_values": counts,
        "/log_normals/block0_values": log_normals,
        "/log_normals_pinv/block0_values": pinv,
        "/log_normals_singular_values/block0_values": singular,
        "/reduced_pon/block0_values": reduced,
        "/reduced_pon_pinv/block0_values": reduced_pinv,
        "/num_target_cols/values": np.array([3.0]),
    }
    text = h5py.string_dtype("ascii")
    with h5py.File(a.out, "w") as f:
        for path, values in list(strings.items()) + list(doubles.items()):
            if path in a.omit:
                continue
            if path in strings:
                data = np.array([s.encode() for s in values], dtype=object)
                dtype = text
            else:
                data = np.asarray(values, dtype="<f8")
                dtype = "<f8"
            if path == a.extra:
                data = np.append(data, np.array([b"9"], dtype=object))
            if path == a.shorten:
                data = data[..., :-1]
            if path == a.rank3:
                data = data.reshape((data.shape[0], 1, -1))
            f.create_dataset(path, data=data, dtype=dtype)
    if a.expect:
        def values(name, rows):
            with open(a.expect + name, "w") as out:
                for row in rows:
                    out.write("\t".join("%g" % v for v in row) + "\n")

        def targets(name, records):
            with open(a.expect + name, "w") as out:
                for contig, start, end, tname in records:
                    out.write("%s\t%u\t%u\t%s\n" % (contig, start + 1, end, tname))

        values("_inverse.txt", pinv)
        values("_reduced_counts.txt", reduced.T)
        values("_reduced_counts_inverse.txt", reduced_pinv)
        values("_singular.txt", [[v] for v in singular] if "/log_normals_singular_values/block0_values" not in a.omit else [])
        values("_targetVar.txt", [[v] for v in variances])
        values("_targetFactor.txt", [[v] for v in factors[: n["T"]]])
        targets("_logNormTargetList.txt", panel)
        targets("_rawTargetList.txt", raw)
        targets("_targetList.txt", counted)


def main(argv):
    if len(argv) >= 2 and argv[0] == "--batch":
        with open(argv[1]) as f:
            for line in f:
                if line.strip():
                    write_panel(line.split()[:1] + argv[2:] + line.split()[1:])
    else:
        write_panel(argv)


if __name__ == "__main__":
    main(sys.argv[1:])
