#!/usr/bin/python3
"""Damaged and unusual VCF texts made from one valid VCF: OUTDIR/<case>.vcf."""
import gzip, os, sys

src, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
op = gzip.open if src.endswith(".gz") else open
lines = op(src, "rt").read().splitlines()
head = [l for l in lines if l.startswith("##")]
chrom = [l for l in lines if l.startswith("#CHROM")][0]
recs = [l.split("\t") for l in lines if not l.startswith("#")]

def write(name, hdr, rows, raw=None, end="\n"):
    with open(os.path.join(out, name + ".vcf"), "w", newline="") as f:
        if raw is not None:
            f.write(raw)
            return
        body = hdr + ["\t".join(r) if isinstance(r, list) else r for r in rows]
        f.write(end.join(body) + (end if body else ""))

H = head + [chrom]
def mod(i, col, val):
    rows = [list(r) for r in recs]
    rows[i][col] = val
    return rows

write("valid", H, recs)
write("truncated_line", H, recs[:3] + ["\t".join(recs[3][:4])] + recs[4:])
write("seven_columns", H, [r[:7] for r in recs])
write("one_column", H, recs[:2] + [recs[2][0]] + recs[3:])
write("pos_text", H, mod(2, 1, "abc"))
write("pos_zero", H, mod(0, 1, "0"))
write("pos_negative", H, mod(2, 1, "-5"))
write("pos_huge", H, mod(len(recs) - 1, 1, "99999999999"))
write("pos_2p31", H, mod(len(recs) - 1, 1, "2147483648"))
write("pos_beyond_contig", H, mod(len(recs) - 1, 1, "20000"))
write("pos_trailing_junk", H, mod(2, 1, "1186x"))
write("qual_text", H, mod(2, 5, "xyz"))
write("qual_inf", H, mod(2, 5, "inf"))
write("qual_nan", H, mod(2, 5, "nan"))
write("qual_negative", H, mod(2, 5, "-1e308"))
write("ref_mismatch", H, mod(2, 3, "T"))
write("ref_empty", H, mod(2, 3, ""))
write("ref_dot", H, mod(2, 3, "."))
write("ref_lower_n", H, mod(2, 3, "n"))
write("ref_long", H, mod(2, 3, "G" * 100000))
write("ref_past_contig_end", H, mod(len(recs) - 1, 3, "C" * 5000))
write("alt_empty", H, mod(2, 4, ""))
write("alt_symbolic", H, mod(2, 4, "<DEL>"))
write("alt_non_ref", H, mod(2, 4, "A,<NON_REF>"))
write("alt_star", H, mod(2, 4, "*"))
write("alt_breakend", H, mod(2, 4, "G]chr1:500]"))
write("alt_breakend_other", H, mod(2, 4, "]chr9:100]G"))
write("alt_many", H, mod(2, 4, ",".join(["A", "C", "T"] * 100)))
write("alt_same_as_ref", H, mod(2, 4, "G"))
write("alt_commas", H, mod(2, 4, ",,"))
write("info_huge", H, mod(2, 7, "X=" + "A" * 2000000))
write("info_many_keys", H, mod(2, 7, ";".join("K%d=%d" % (i, i) for i in range(50000))))
write("info_end_zero", H, mod(2, 7, "END=0"))
write("info_end_before", H, mod(2, 7, "END=5"))
write("info_end_huge", H, mod(2, 7, "END=99999999999"))
write("info_end_text", H, mod(2, 7, "END=abc"))
write("info_semicolons", H, mod(2, 7, ";;;=;="))
write("gt_odd", H, mod(2, 9, "1/2/3/4/5"))
write("gt_big_allele", H, mod(2, 9, "0/99"))
write("gt_text", H, mod(2, 9, "a|b"))
write("gt_negative", H, mod(2, 9, "-1/1"))
write("extra_samples", H, [r + ["0/1", "1/1"] for r in recs])
write("no_samples_cols", H, [r[:8] for r in recs])
write("format_no_sample", H, [r[:9] for r in recs])
write("missing_header", [chrom], recs)
write("no_header_at_all", [], recs)
write("no_chrom_line", head, recs)
write("header_only", H, [])
write("empty", [], [], raw="")
write("garbage", [], [], raw="\x00\x01\x02\xff" * 1000)
write("contig_unknown", H, [["chr9"] + r[1:] for r in recs])
write("contig_unknown_header", [h.replace("ID=chr1", "ID=chr9") for h in head] + [chrom], recs)
write("contig_len_wrong", [h.replace("length=10000", "length=500") for h in head] + [chrom], recs)
write("contig_mixed", H, recs[:5] + [["chr9"] + recs[5][1:]] + recs[6:])
write("unsorted", H, [recs[5]] + recs[:5] + recs[6:])
write("duplicates", H, [r for r in recs for _ in (0, 1)])
write("crlf", H, recs, end="\r\n")
write("no_final_newline", [], [], raw="\n".join(H + ["\t".join(r) for r in recs]))
write("cut_mid_record", [], [], raw="\n".join(H + ["\t".join(r) for r in recs])[:-20])
write("spaces", H, [" ".join(r) for r in recs])
write("blank_lines", H, recs[:3] + ["", "   "] + recs[3:])
write("long_id", H, mod(2, 2, "x" * 1000000))
write("filter_odd", H, mod(2, 6, ";;"))
write("header_odd_lines", H[:2] + ["##INFO=<ID=", "##FORMAT=<>", "##contig=<ID=>", "##contig=<length=abc>", "##"] + H[2:], recs)
write("chrom_line_wrong", head + ["#CHROM\tPOS"], recs)
write("fileformat_missing", [h for h in head if not h.startswith("##fileformat")] + [chrom], recs)
write("records_before_header", [], [], raw="\t".join(recs[0]) + "\n" + "\n".join(H + ["\t".join(r) for r in recs]) + "\n")
write("huge_line_count", H, [list(recs[0][:1]) + [str(p)] + recs[0][2:] for p in range(1, 10001)])
