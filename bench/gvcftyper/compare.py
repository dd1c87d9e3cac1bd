"""Agreement of joint calls with the planted genotypes of simulate.py.

compare.py TRUTH VCF: prints the fraction of (site, sample) pairs whose
called ALT dosage (non-REF alleles of GT; a missing site or GT counts 0)
equals the planted one, over all pairs and over the pairs planted non-REF,
and how many planted sites the VCF has."""
import gzip
import sys


def main():
    truth = {}
    with open(sys.argv[1]) as t:
        for line in t:
            f = line.rstrip("\n").split("\t")
            truth[int(f[0])] = [int(d) for d in f[3:]]
    called = {}
    opener = gzip.open if sys.argv[2].endswith(".gz") else open
    with opener(sys.argv[2], "rt") as v:
        for line in v:
            if line.startswith("#"):
                continue
            f = line.rstrip("\n").split("\t")
            pos = int(f[1])
            if pos not in truth or pos in called:
                continue
            alts = f[4].split(",")
            keys = f[8].split(":")
            dosages = []
            for column in f[9:]:
                gt = dict(zip(keys, column.split(":"))).get("GT", ".")
                alleles = gt.replace("|", "/").split("/")
                dosages.append(sum(1 for a in alleles if a not in (".", "0") and alts[int(a) - 1] not in ("*", "<*>", "<NON_REF>")))
            called[pos] = dosages
    pairs = same = planted = planted_same = 0
    for pos, want in truth.items():
        got = called.get(pos, [0] * len(want))
        for w, g in zip(want, got):
            pairs += 1
            same += w == g
            if w > 0:
                planted += 1
                planted_same += w == g
    print("%.4f %.4f %d/%d" % (same / pairs, planted_same / max(1, planted), len(called), len(truth)))


if __name__ == "__main__":
    main()
