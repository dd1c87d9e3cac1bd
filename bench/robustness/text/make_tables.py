#!/usr/bin/python3
"""Interval files (WORK/iv) and other tables (WORK/tab) for the text probe.

usage: make_tables.py WORK   (WORK/p/qcal.txt must exist)
"""
import os
import random
import re
import sys

work = sys.argv[1]
rnd = random.Random(5)


def put(folder, name, text):
    os.makedirs(os.path.join(work, folder), exist_ok=True)
    with open(os.path.join(work, folder, name), "w", newline="") as f:
        f.write(text)


def garbage(n):
    return "".join(chr(rnd.randrange(1, 255)) for _ in range(n))


BED = {
    "bed_valid": "chr1\t100\t500\nchr1\t2000\t3000\n", "bed_reversed": "chr1\t500\t100\n",
    "bed_empty_range": "chr1\t100\t100\n", "bed_negative": "chr1\t-5\t100\n", "bed_huge": "chr1\t100\t99999999999\n",
    "bed_u32max": "chr1\t100\t4294967295\n", "bed_past_end": "chr1\t9000\t20000\n", "bed_beyond": "chr1\t20000\t30000\n",
    "bed_unknown_contig": "chr9\t100\t500\n", "bed_text": "chr1\tabc\t500\n", "bed_two_cols": "chr1\t100\n",
    "bed_spaces": "chr1 100 500\n", "bed_crlf": "chr1\t100\t500\r\nchr1\t600\t700\r\n",
    "bed_track": "track name=x\nbrowser position chr1\n#c\nchr1\t100\t500\n", "empty": "", "blank": "\n\n\n",
    "bed_unsorted": "chr1\t100\t500\nchr1\t50\t80\nchr1\t10\t20\n", "bed_junk": "chr1\t100x\t500\n",
    "bed_extra": "chr1\t100\t500\textra\tcols\t+\n", "garbage": garbage(2000),
    "bed_many": "".join("chr1\t%d\t%d\n" % (i, i + 1) for i in range(0, 10000, 2)),
    "bed_longnum": "chr1\t" + "1" * 100000 + "\t5\n",
}
for name, text in BED.items():
    put("iv", name + ".bed", text)
H = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:10000\n"
IL = {
    "il_valid": H + "chr1\t101\t500\t+\tt1\n", "il_reversed": H + "chr1\t500\t101\t+\tt1\n",
    "il_zero": H + "chr1\t0\t5\t+\tt1\n", "il_strand": H + "chr1\t101\t500\t*\tt1\n",
    "il_three_cols": H + "chr1\t101\t500\n", "il_unknown_contig": H + "chr9\t101\t500\t+\tt\n",
    "il_past_end": H + "chr1\t9000\t20000\t+\tt\n", "il_no_ln": "@HD\tVN:1.6\n@SQ\tSN:chr1\n",
    "il_no_sn": "@HD\tVN:1.6\n@SQ\tLN:10000\n", "il_ln_wrong": "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:500\nchr1\t101\t400\t+\tt\n",
    "il_ln_text": "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:abc\nchr1\t101\t400\t+\tt\n",
    "il_sq_twice": "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:10000\n@SQ\tSN:chr1\tLN:20000\nchr1\t101\t400\t+\tt\n",
    "il_header_only": "@HD\n", "il_negative": H + "chr1\t-1\t400\t+\tt\n", "il_huge": H + "chr1\t1\t99999999999\t+\tt\n",
}
for name, text in IL.items():
    put("iv", name + ".interval_list", text)
put("iv", "regions.txt", "chr1:100-500\nchr1:2000\n")
put("iv", "regions_reversed.txt", "chr1:500-100\n")
put("iv", "regions_unknown.txt", "chr9:1-5\n")

# Recalibration tables: cut, damaged numbers, odd section heads.
q = open(os.path.join(work, "p", "qcal.txt")).read()
lines = q.splitlines(keepends=True)
put("tab", "q_valid.txt", q)
for frac in (10, 30, 50, 70, 90, 99):
    put("tab", "q_cut%d.txt" % frac, q[:len(q) * frac // 100])
put("tab", "q_empty.txt", "")
put("tab", "q_header_only.txt", "".join(lines[:3]))
put("tab", "q_garbage.txt", garbage(3000))
rows = [k for k, l in enumerate(lines) if re.match(r"^\S+\t", l) and not l.startswith("#")]
for i, bad in enumerate(["abc", "-1", "99999999999999999999", "1e400", "nan", "", "2147483648", "-2147483649"]):
    damaged = list(lines)
    for k in rnd.sample(rows, 8):
        f = damaged[k].rstrip("\n").split("\t")
        f[rnd.randrange(len(f))] = bad
        damaged[k] = "\t".join(f) + "\n"
    put("tab", "q_bad%d.txt" % i, "".join(damaged))
for name, old, new in [("q_count_big", "#:BREVANTO_QCAL_TABLE:3:94", "#:BREVANTO_QCAL_TABLE:3:9999999"),
                       ("q_count_neg", "#:BREVANTO_QCAL_TABLE:3:94", "#:BREVANTO_QCAL_TABLE:3:-5"),
                       ("q_tables_big", "#:BREVANTO_QCAL_TABLE:2:17;", "#:BREVANTO_QCAL_TABLE:2:999999999;"),
                       ("q_version", "V1:5", "V9:5"), ("q_ntables", "V1:5", "V1:500"), ("q_ntables0", "V1:5", "V1:0"),
                       ("q_crlf", "\n", "\r\n")]:
    put("tab", name + ".txt", q.replace(old, new))
put("tab", "q_extra_cols.txt", "".join(l if l.startswith("#") else l.rstrip("\n") + "\textra\n" for l in lines))
put("tab", "q_fewer_cols.txt",
    "".join(l if l.startswith("#") or "\t" not in l else l.rstrip("\n").rsplit("\t", 1)[0] + "\n" for l in lines))

# Amplicon tables (8 columns: contig, PCR start and end, 3 names, insert start and end).
A = "chr1\t100\t400\tx\ty\tz\t120\t380\nchr1\t1000\t1300\tx\ty\tz\t1020\t1280\n"
AMP = {
    "a_valid": A, "a_reversed": "chr1\t400\t100\tx\ty\tz\t120\t380\n", "a_insert_out": "chr1\t100\t400\tx\ty\tz\t50\t500\n",
    "a_huge": "chr1\t100\t99999999999\tx\ty\tz\t120\t380\n", "a_neg": "chr1\t-100\t400\tx\ty\tz\t120\t380\n",
    "a_unknown_contig": "chr9\t100\t400\tx\ty\tz\t120\t380\n", "a_past_end": "chr1\t9000\t20000\tx\ty\tz\t9020\t19980\n",
    "a_cols": "chr1\t100\t400\n", "a_dup": A + A, "a_empty": "", "a_zero_len": "chr1\t100\t100\tx\ty\tz\t100\t100\n",
    "a_overlap": "chr1\t100\t400\tx\ty\tz\t120\t380\nchr1\t110\t410\tx\ty\tz\t130\t390\n",
    "a_many": "".join("chr1\t%d\t%d\tx\ty\tz\t%d\t%d\n" % (i, i + 300, i + 20, i + 280) for i in range(0, 9500, 7)),
    "a_garbage": garbage(3000),
}
for name, text in AMP.items():
    put("tab", name + ".txt", text)

# RefSeq gene tables.
g = ("#bin\tname\tchrom\tstrand\ttxStart\ttxEnd\tcdsStart\tcdsEnd\texonCount\texonStarts\texonEnds\tscore\tname2\t"
     "cdsStartStat\tcdsEndStat\texonFrames\n"
     "0\tNM_1\tchr1\t+\t100\t2000\t150\t1900\t2\t100,1000,\t500,2000,\t0\tG1\tcmpl\tcmpl\t0,0,\n")
GENE = {
    "g_valid": g, "g_empty": "", "g_garbage": garbage(3000), "g_exon_count": g.replace("\t2\t100,1000,", "\t50\t100,1000,"),
    "g_exon_bad": g.replace("100,1000,\t500,2000,", "100,abc,\t500,"),
    "g_reversed": g.replace("\t100\t2000\t150\t1900", "\t2000\t100\t1900\t150"),
    "g_huge": g.replace("\t100\t2000\t", "\t100\t99999999999\t"), "g_unknown": g.replace("chr1", "chr9"),
    "g_cols": "0\tNM_1\tchr1\t+\t100\n", "g_exon_huge": g.replace("\t2\t100,1000,", "\t2147483647\t100,1000,"),
    "g_exon_neg": g.replace("\t2\t100,1000,", "\t-3\t100,1000,"),
}
for name, text in GENE.items():
    put("tab", name + ".txt", text)

# Read-name lists.
for name, text in {"n_empty": "", "n_valid": "".join("r%d\n" % i for i in range(100)), "n_long": "x" * 2000000 + "\n",
                   "n_garbage": garbage(3000)}.items():
    put("tab", name + ".txt", text)
