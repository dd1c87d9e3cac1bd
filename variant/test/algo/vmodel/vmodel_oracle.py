#!/usr/bin/python3
"""The variant model's feature rows, written out plainly in Python.

An independent transcription of the feature record: extraction from a VCF
record, the neighbourhood values, the category encoders, mirroring and the
row and text forms. C++'s 32-bit truncation and wrapping integer sums are
emulated; divisions by zero give IEEE infinities and NaN as in C++.

Library use (the model algos' tests reuse it):
    records = read_vcf(path)            # [(contig, [Record, ...]), ...], db_present
    rows = feature_rows(path)           # [(chrom, pos1, kind, values), ...]
Command line:
    vmodel_oracle.py [-t] VCF           # as the test tool vmodel_features prints
"""
import bisect
import gzip
import math
import re
import sys

MISSING_INT = -999
MISSING_DOUBLE = -999.0
NAN = float("nan")
INF = float("inf")
INT32_MIN = -2 ** 31


# ---- C arithmetic ----------------------------------------------------------

def i32(x):
    """x modulo 2^32 as a signed 32-bit integer."""
    x &= 0xFFFFFFFF
    return x - 2 ** 32 if x >= 2 ** 31 else x


def div(a, b):
    """a / b in IEEE double arithmetic (no exception for a zero divisor)."""
    a, b = float(a), float(b)
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return NAN
        return math.copysign(1.0, a) * math.copysign(1.0, b) * INF
    return a / b


def trunc32(v):
    """Truncation toward zero to int32; the processor's INT32_MIN for NaN and out of range."""
    if math.isnan(v) or not (-2147483649.0 < v < 2147483648.0):
        return INT32_MIN
    return int(v)


_REAL = re.compile(r"\s*([+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf(?:inity)?|nan))", re.I)
_INTEGER = re.compile(r"\s*([+-]?\d+)")


class NotANumber(Exception):
    pass


def leading_real(text):
    m = _REAL.match(text)
    if not m:
        raise NotANumber(text)
    return float(m.group(1))


def leading_integer(text):
    m = _INTEGER.match(text)
    if not m:
        raise NotANumber(text)
    v = int(m.group(1))
    if not -2 ** 63 <= v < 2 ** 63:
        raise NotANumber(text)
    return i32(v)


# ---- VCF reading --------------------------------------------------------------

class Record:
    """One data line: chrom, 0-based pos, ref, alts, qual, info {key: [texts]},
    sample {key: [texts]} of the first sample (None without samples)."""

    def __init__(self, line, nsamples):
        cols = line.rstrip("\n").split("\t")
        self.chrom = cols[0]
        self.pos = int(cols[1]) - 1
        self.ref = cols[3]
        self.alts = [] if cols[4] == "." else cols[4].split(",")
        self.qual = NAN if cols[5] == "." else _qual(cols[5])
        self.info = {}
        if len(cols) > 7 and cols[7] != ".":
            for item in cols[7].split(";"):
                if item in ("", "."):
                    continue
                key, eq, value = item.partition("=")
                self.info[key] = value.split(",") if eq else []
        self.sample = None
        if nsamples and len(cols) > 9:
            self.sample = {}
            for key, value in zip(cols[8].split(":"), cols[9].split(":")):
                if value == "" or (value == "." and key != "GT"):
                    continue
                self.sample[key] = value.split(",")


def _qual(text):
    try:
        return leading_real(text)
    except NotANumber:
        return 0.0


def read_vcf(path):
    """([(contig, [Record]) in file order], db_present)."""
    opener = gzip.open if path.endswith(".gz") else open
    contigs, db_present, nsamples = [], 0, 0
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("##"):
                if line.startswith("##INFO=<ID=DB,"):
                    db_present = 1
                continue
            if line.startswith("#"):
                nsamples = len(line.rstrip("\n").split("\t")) - 9
                continue
            r = Record(line, nsamples > 0)
            if not contigs or contigs[-1][0] != r.chrom:
                contigs.append((r.chrom, []))
            contigs[-1][1].append(r)
    return contigs, db_present


# ---- extraction -----------------------------------------------------------------

def _values(mapping, key):
    return None if mapping is None else mapping.get(key)


def _number(rec, values, i, key, default, parse):
    if values is None or i >= len(values) or values[i] == ".":
        return default
    try:
        return parse(values[i])
    except NotANumber:
        raise ValueError("%s value %s is not a number at %s:%d" % (key, values[i], rec.chrom, rec.pos + 1))


def _text(values):
    if values is None or values == ["."]:
        return ""
    return ",".join(values)


def _ordered_derived(f):
    pl = f["pl"]
    f["plMedian"] = float(i32(pl[0] + pl[1] + pl[2] - max(pl[:3]) - min(pl[:3])))
    f["plDiffOverDp"] = div(f["plMedian"], i32(f["dp"] + 1))
    f["ad12Diff"] = i32(f["ad"][1] - f["ad"][2])
    r = f["plRatio"]
    f["pl12DiffRatio"] = r[0] - r[1]
    f["pl34DiffRatio"] = r[2] - r[3]
    f["pl35DiffRatio"] = r[2] - r[4]
    f["pl12DiffDp"] = div(i32(pl[1] - pl[2]), f["dp"])
    f["pl23DiffDp"] = div(i32(pl[2] - pl[3]), f["dp"])
    f["pl13DiffDp"] = div(i32(pl[1] - pl[3]), f["dp"])
    f["pl01Diff"] = i32(pl[1] - pl[0])
    f["pl02Diff"] = i32(pl[2] - pl[0])


def extract(rec):
    f = {}
    s = rec.sample
    f["ref"], f["alt"] = rec.ref, ",".join(rec.alts)
    f["kind"] = 0 if len(rec.ref) == 1 and all(len(a) == 1 for a in rec.alts) else 1
    gt = _values(s, "GT")
    gt_text = "" if gt is None else ",".join(gt)
    f["ploidy"] = gt_text.count("/") + gt_text.count("|") + 1 if gt_text else 0
    f["chrom"], f["pos"], f["qual"] = rec.chrom, rec.pos, rec.qual
    info = rec.info

    def real(key, mapping=info, i=0, default=MISSING_DOUBLE):
        return _number(rec, _values(mapping, key), i, key, default, leading_real)

    def integer(key, mapping=info, i=0, default=MISSING_INT):
        return _number(rec, _values(mapping, key), i, key, default, leading_integer)

    for field, key in (("mqRankSum", "MQRankSum"), ("fs", "FS"), ("mq", "MQ"), ("sor", "SOR"), ("qd", "QD"),
                       ("nbq", "NBQ"), ("gc", "GC"), ("readPosEndDist", "ReadPosEndDist"),
                       ("entropy", "Entropy")):
        f[field] = real(key)
    f["dp"] = integer("DP")
    f["udp"] = integer("UDP")
    f["gq"] = integer("GQ", s)
    f["sampleDp"] = integer("DP", s)
    f["db"] = "DB" in info
    f["acText"] = _text(info.get("AC"))
    d = real("MLEAF", default=0.0) - real("MLEAF", i=1, default=0.0)
    f["mleafCategory"] = "[0.5, 0.5]" if d == 0 else "[0.5]" if d == 0.5 else "[1.0]"
    f["ru"] = _text(info.get("RU"))
    if f["kind"] == 1 and len(rec.alts) == 2 and f["ploidy"] == 2 and f["ru"]:
        f["kind"] = 2
    f["rpa"] = [integer("RPA", info, i, 0) for i in range(3)]
    f["rpa1Diff"] = i32(f["rpa"][1] - f["rpa"][0])
    f["rpa2Diff"] = i32(f["rpa"][2] - f["rpa"][0])
    f["ad"] = [integer("AD", s, i, 0) for i in range(3)]
    pl = f["pl"] = [integer("PL", s, i, MISSING_INT) for i in range(6)]
    ad, dp = f["ad"], f["dp"]
    f["plRatio"] = [div(pl[k], pl[0]) for k in range(1, 6)]
    f["dpDiffRatio"] = div(float(i32(dp - f["sampleDp"])) * 100, i32(dp + 1))
    f["ad1Ratio"] = div(i32(ad[1] + 1), i32(ad[0] + 1))
    f["ad2Ratio"] = div(i32(ad[2] + 1), i32(ad[0] + 1))
    f["adDiffDp"] = div(i32(max(ad[1], ad[2]) - ad[0]), dp)
    f["mqByNbq"] = div(f["mq"] + 1, f["nbq"] + 1)
    f["mqrsByDp"] = div(f["mqRankSum"] + 1, i32(dp + 1))
    f["udpRatio"] = div(dp, f["udp"])
    f["gqByDp"] = div(i32(f["gq"] + 1), i32(dp + 1))
    f["udpDiff"] = i32(f["udp"] - dp)
    _ordered_derived(f)
    return f


# ---- neighbourhood ----------------------------------------------------------------

def neighbours(lst):
    n = len(lst)
    for i, f in enumerate(lst):
        prev = lst[i - 1] if i > 0 and f["pos"] - lst[i - 1]["pos"] <= 1000 else None
        nxt = lst[i + 1] if i + 1 < n and lst[i + 1]["pos"] - f["pos"] <= 1000 else None
        a = f["pos"] - prev["pos"] if prev else -999
        b = nxt["pos"] - f["pos"] if nxt else -999
        f["posDistMean"] = (a + b) * 0.5

        def diff(key, other):
            if other is None:
                return MISSING_DOUBLE
            t = trunc32(other[key])
            return MISSING_DOUBLE if t == MISSING_INT else f[key] - t

        mq_prev, mq_after = diff("mq", prev), diff("mq", nxt)
        f["mqDiffMean"] = (mq_prev + mq_after) * 0.5
        f["mqPrevDiffRatio"] = div(mq_prev, f["mq"])
        f["mqAfterDiffRatio"] = div(mq_after, f["mq"])
        f["qualPrevDiffRatio"] = div(diff("qual", prev), f["qual"])
        f["qualAfterDiffRatio"] = div(diff("qual", nxt), f["qual"])
    # Windows, summed afresh for every record (the C++ side moves two indices).
    positions = [f["pos"] for f in lst]
    for f in lst:
        f["nbCount"], means = [], {k: [] for k in ("qual", "mq", "nbq", "readPosEndDist", "adDiffDp", "gq")}
        for w in (20, 100, 200, 1000):
            inside = lst[bisect.bisect_left(positions, f["pos"] - w):bisect.bisect_right(positions, f["pos"] + w)]
            f["nbCount"].append(len(inside) - 1)
            if w == 20:
                continue
            c = len(inside)
            for key in ("qual", "mq", "nbq", "readPosEndDist", "adDiffDp"):
                total = i32(sum(trunc32(g[key] * 1000.0 * 1000.0) for g in inside))
                means[key].append(float(total) / c / 1000.0 / 1000.0)
            means["gq"].append(float(i32(sum(g["gq"] for g in inside))) / c)
        f["nbQualMean"], f["nbMqMean"], f["nbNbqMean"] = means["qual"], means["mq"], means["nbq"]
        f["nbGqMean"], f["nbReadPosEndDistMean"], f["nbAdDiffDpMean"] = (
            means["gq"], means["readPosEndDist"], means["adDiffDp"])


# ---- encoders ------------------------------------------------------------------------

BASES = "ACGT"
AC_LIST = ["1,1", "1", "2"]
SNP_ALT_LIST = sorted([x for x in BASES] + [x + "," + y for x in BASES for y in BASES if x != y])
SNP_REF_ALT_LIST = sorted([r + "_" + a for r in BASES for a in BASES if a != r] +
                          [r + "_" + a + "," + b for r in BASES for a in BASES for b in BASES
                           if len({r, a, b}) == 3])
AC_MLEAF_LIST = ["1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"]


def _texts(length):
    out = [""]
    for _ in range(length):
        out = [t + b for t in out for b in BASES]
    return out


INDEL_ALLELE_LIST = sorted([t for n in (1, 2, 3) for t in _texts(n) if n == 1 or t[-1] != t[0]]) + ["multi"]
REPEAT_UNIT_LIST = sorted([""] + [str(n) for n in range(4, 15)] +
                          [t for n in (1, 2, 3) for t in _texts(n) if n == 1 or len(set(t)) > 1]) + ["multi"]


def index_of(lst, value):
    return lst.index(value) if value in lst else len(lst)


def encode(f):
    if f["kind"] == 0:
        f["refAltInter"] = f["ref"] + "_" + f["alt"]
        f["acMleafInter"] = f["acText"] + "_" + f["mleafCategory"]
        f["acIndex"] = index_of(AC_LIST, f["acText"])
        f["dbIndex"] = 1 if f["db"] else 0
        f["refIndex"] = index_of(list(BASES), f["ref"])
        f["altIndex"] = index_of(SNP_ALT_LIST, f["alt"])
        f["acMleafIndex"] = index_of(AC_MLEAF_LIST, f["acMleafInter"])
        f["refAltIndex"] = index_of(SNP_REF_ALT_LIST, f["refAltInter"])
        return
    ru = f["ru"]
    n = len(ru)
    f["ruLength"] = n
    f["ruBaseRatio"] = [(ru.count(b) + 0.25) / (n + 1) for b in BASES]
    category = ru if n <= 3 else str(n) if n <= 14 else "multi"
    f["acIndex"] = index_of(AC_LIST, f["acText"])
    f["dbIndex"] = 1 if f["db"] else 0
    f["refIndex"] = index_of(INDEL_ALLELE_LIST, f["ref"] if len(f["ref"]) <= 3 else "multi")
    f["altIndex"] = index_of(INDEL_ALLELE_LIST, f["alt"] if len(f["alt"]) <= 3 else "multi")
    f["ruIndex"] = index_of(REPEAT_UNIT_LIST, category)


def mirror(f):
    if f["kind"] != 2:
        return False
    x, _, y = f["alt"].partition(",")
    f["alt"] = y + "," + x
    for key, i, j in (("rpa", 1, 2), ("ad", 1, 2), ("pl", 1, 3), ("pl", 2, 5), ("plRatio", 0, 2), ("plRatio", 1, 4)):
        f[key][i], f[key][j] = f[key][j], f[key][i]
    f["rpa1Diff"], f["rpa2Diff"] = f["rpa2Diff"], f["rpa1Diff"]
    f["ad1Ratio"], f["ad2Ratio"] = f["ad2Ratio"], f["ad1Ratio"]
    _ordered_derived(f)
    return True


# ---- rows -------------------------------------------------------------------------------

BASE_COLUMNS = [
    ("QUAL", "qual"), ("MQRankSum", "mqRankSum"), ("FS", "fs"), ("MQ", "mq"), ("SOR", "sor"), ("DP", "dp"),
    ("QD", "qd"), ("NBQ", "nbq"), ("GQ", "gq"), ("Entropy", "entropy"), ("ReadPosEndDist", "readPosEndDist"),
    ("AC", "acIndex"), ("DB", "dbIndex"), ("REF", "refIndex"), ("ALT", "altIndex"), ("AD_0", ("ad", 0)),
    ("AD_2", ("ad", 2)), ("PL_1", ("pl", 1)), ("PL_2", ("pl", 2)), ("PL_3", ("pl", 3)),
    ("PL_1_r", ("plRatio", 0)), ("PL_5_r", ("plRatio", 4)), ("PLdiffOverDP", "plDiffOverDp"),
    ("DPdiffratio", "dpDiffRatio"), ("AD_1_r", "ad1Ratio"), ("AD_2_r", "ad2Ratio"), ("AD_diff_DP", "adDiffDp"),
    ("PL_12_diff_r", "pl12DiffRatio"), ("AD_12_diff", "ad12Diff"), ("PL_12_diff_DP", "pl12DiffDp"),
    ("MQ_by_NBQ", "mqByNbq"), ("MQRS_by_DP", "mqrsByDp"), ("UDP_r", "udpRatio"), ("GQ_by_DP", "gqByDp"),
    ("PL_34_diff_r", "pl34DiffRatio"), ("PL_35_diff_r", "pl35DiffRatio"), ("PL_01_diff", "pl01Diff"),
    ("PL_02_diff", "pl02Diff"), ("PL_23_diff_DP", "pl23DiffDp"), ("PL_13_diff_DP", "pl13DiffDp"),
    ("mq_prev_diff_r", "mqPrevDiffRatio"), ("mq_after_diff_r", "mqAfterDiffRatio"),
    ("pos_dist_mean", "posDistMean"), ("mq_diff_mean", "mqDiffMean"), ("qual_prev_diff_r", "qualPrevDiffRatio"),
    ("qual_after_diff_r", "qualAfterDiffRatio"), ("UDP_diff", "udpDiff"),
    ("NB_20", ("nbCount", 0)), ("NB_100", ("nbCount", 1)), ("NB_200", ("nbCount", 2)), ("NB_1000", ("nbCount", 3)),
] + [("NB_%s_MEAN_%d" % (label, w), (field, i))
     for label, field in (("QUAL", "nbQualMean"), ("MQ", "nbMqMean"), ("NBQ", "nbNbqMean"), ("GQ", "nbGqMean"),
                          ("ReadPosEndDist", "nbReadPosEndDistMean"), ("AD_diff_DP", "nbAdDiffDpMean"))
     for i, w in enumerate((100, 200, 1000))]
SNP_EXTRA = [("REF_ALT_inter", "refAltIndex"), ("AC_MLEAF_inter", "acMleafIndex")]
INDEL_EXTRA = [("RU_A_r", ("ruBaseRatio", 0)), ("RU_C_r", ("ruBaseRatio", 1)), ("RU_G_r", ("ruBaseRatio", 2)),
               ("RU_T_r", ("ruBaseRatio", 3)), ("RU", "ruIndex")]
# Columns that hold integers (compared exactly).
INTEGER_COLUMNS = {"DP", "GQ", "AC", "DB", "REF", "ALT", "AD_0", "AD_2", "PL_1", "PL_2", "PL_3", "AD_12_diff",
                   "PL_01_diff", "PL_02_diff", "UDP_diff", "NB_20", "NB_100", "NB_200", "NB_1000", "REF_ALT_inter",
                   "AC_MLEAF_inter", "RU", "RPA_0", "RPA_1_d", "RPA_2_d", "DB_present"}


def default_columns(kind):
    return BASE_COLUMNS + (SNP_EXTRA if kind == 0 else INDEL_EXTRA)


def column_value(f, source):
    v = f[source[0]][source[1]] if isinstance(source, tuple) else f[source]
    return float(v)


def row(f):
    """[(name, value)] of the kind's default feature list."""
    return [(name, column_value(f, source)) for name, source in default_columns(f["kind"])]


def feature_rows(path):
    """[(chrom, pos1, kind, [(name, value)])] in the order vmodel_features prints."""
    contigs, db_present = read_vcf(path)
    out = []
    for _, records in contigs:
        lst = [extract(r) for r in records]
        for f in lst:
            f["dbPresent"] = db_present
        neighbours(lst)
        for f in lst:
            encode(f)
            out.append((f["chrom"], f["pos"] + 1, f["kind"], row(f)))
            if mirror(f):
                encode(f)
                out.append((f["chrom"], f["pos"] + 1, f["kind"], row(f)))
    return out


def full_text(v):
    return "nan" if math.isnan(v) else "%.17g" % v


def short_text(v):
    return "nan" if math.isnan(v) else "%g" % v


def main(argv):
    text = argv[1:2] == ["-t"]
    path = argv[-1]
    out = sys.stdout
    for chrom, pos, kind, values in feature_rows(path):
        if text:
            out.write("-1" + "".join("," + short_text(v) for _, v in values) + "\n")
        else:
            out.write("%s\t%d\t%d%s\n" % (chrom, pos, kind, "".join("\t" + full_text(v) for _, v in values)))


if __name__ == "__main__":
    main(sys.argv)
