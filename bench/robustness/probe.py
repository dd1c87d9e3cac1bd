#!/usr/bin/env python3
"""Robustness probe of the read inputs (run by hand, never in CI).

Runs a driver (ideally a sanitizer build) on damaged and unusual read inputs
and flags what a user must never see: a sanitizer report, a signal, a hang,
exit 0 on a plainly damaged file, a failure without a message, or an output,
index or run directory left behind by a failed run.

  probe.py --driver build-asan/bin/driver --work /tmp/probe [--only REGEX]
           [--jobs 2] [--quick]

The corpus: every BAM, SAM and CRAM of Debian's htslib-test (SAM converted
with samtools, with their references), and seeded damage of a small fixture
BAM: truncations, field damage in the uncompressed record stream written back
as valid BGZF (so it reaches the record parser), header damage, damaged or
stale indexes and a FASTA whose .fai disagrees. Findings go to standard
output and WORK/findings.txt; each run keeps its command and stderr under
WORK/runs/<case>/.
"""
import argparse
import concurrent.futures
import gzip
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "variant", "test", "support",
                                "sim"))
from simkit import synthetic_genome  # noqa: E402

HTS = "/usr/share/htslib-test/test"
CONTIGS = [("chr1", 30000), ("chr2", 20000), ("chr3", 8000)]
SIGNAL_OK = set()  # statuses >= 128 that are handled ones (255 is the driver's failure)


# ---------------------------------------------------------------- BGZF
def bgzf_blocks(data):
    """[(offset, length)] of the BGZF blocks of `data`."""
    out, at = [], 0
    while at + 18 <= len(data):
        bsize = struct.unpack_from("<H", data, at + 16)[0] + 1
        out.append((at, bsize))
        at += bsize
    return out


def bgzf_inflate(data):
    raw = bytearray()
    for at, size in bgzf_blocks(data):
        raw += zlib.decompress(data[at + 18:at + size - 8], -15)
    return bytes(raw)


def bgzf_block(chunk, level=0):
    # Stored blocks by default: a block's compressed size depends only on its
    # length, so a damaged copy keeps every offset of the intact file's index.
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    body = c.compress(chunk) + c.flush()
    header = struct.pack("<BBBBIBBHBBHH", 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, len(body) + 25)
    return header + body + struct.pack("<II", zlib.crc32(chunk) & 0xffffffff, len(chunk))


def bgzf_deflate(raw, piece=0xff00):
    out = bytearray()
    for at in range(0, len(raw), piece):
        out += bgzf_block(raw[at:at + piece])
    out += bgzf_block(b"", 6)  # the standard end-of-file block
    return bytes(out)


# ---------------------------------------------------------------- BAM layout
def bam_layout(raw):
    """(header end offset, [(record offset, tid)], n_ref offset)."""
    l_text = struct.unpack_from("<i", raw, 4)[0]
    at = 8 + l_text
    nref_at = at
    n_ref = struct.unpack_from("<i", raw, at)[0]
    at += 4
    for _ in range(n_ref):
        l_name = struct.unpack_from("<i", raw, at)[0]
        at += 4 + l_name + 4
    header_end = at
    recs = []
    while at + 4 <= len(raw):
        bs = struct.unpack_from("<i", raw, at)[0]
        recs.append((at, struct.unpack_from("<i", raw, at + 4)[0]))
        at += 4 + bs
    return header_end, recs, nref_at


def rec_fields(raw, off):
    bs, tid, pos, bmn, fnc, lseq, ntid, npos, tlen = struct.unpack_from("<iiiIIiiii", raw, off)
    l_name = bmn & 0xff
    ncig = fnc & 0xffff
    name_at = off + 36
    cig_at = name_at + l_name
    seq_at = cig_at + 4 * ncig
    qual_at = seq_at + (lseq + 1) // 2
    aux_at = qual_at + lseq
    return dict(bs=bs, l_name=l_name, ncig=ncig, lseq=lseq, name_at=name_at, cig_at=cig_at, seq_at=seq_at,
                qual_at=qual_at, aux_at=aux_at, end=off + 4 + bs)


def put(raw, at, fmt, value):
    b = bytearray(raw)
    struct.pack_into(fmt, b, at, value)
    return bytes(b)


def aux_tags(raw, f):
    """[(offset of the tag, type byte)] of a record's aux data."""
    out, at = [], f["aux_at"]
    sizes = {"A": 1, "c": 1, "C": 1, "s": 2, "S": 2, "i": 4, "I": 4, "f": 4}
    while at + 3 <= f["end"]:
        t = chr(raw[at + 2])
        out.append((at, t))
        if t in sizes:
            at += 3 + sizes[t]
        elif t in "ZH":
            at = raw.index(b"\0", at + 3) + 1
        elif t == "B":
            sub = chr(raw[at + 3])
            n = struct.unpack_from("<I", raw, at + 4)[0]
            at += 8 + n * sizes[sub]
        else:
            break
    return out


# ---------------------------------------------------------------- fixture
def write_fixture(work, rng):
    fx = os.path.join(work, "fixture")
    os.makedirs(fx, exist_ok=True)
    seqs = synthetic_genome.write_reference(os.path.join(fx, "ref.fa"), CONTIGS, rng)
    lines = []
    qual = lambda n: "".join(chr(33 + rng.choice([12, 20, 30, 35, 38, 40])) for _ in range(n))
    for i in range(1500):
        ci = rng.choice([0, 0, 1, 2])
        name, length = CONTIGS[ci]
        rl = 100
        p1 = rng.randrange(0, length - 600)
        isize = rng.randrange(250, 450)
        p2 = p1 + isize - rl
        for mate, pos, flag in ((1, p1, 0x1 | 0x2 | 0x20 | 0x40), (2, p2, 0x1 | 0x2 | 0x10 | 0x80)):
            bases = list(seqs[name][pos:pos + rl])
            cigar = "%dM" % rl
            kind = rng.randrange(12)
            if kind == 0:
                cigar = "10S90M"
            elif kind == 1:
                bases = bases[:40] + list("AC") + bases[40:98]
                cigar = "40M2I58M"
            elif kind == 2:
                bases = bases[:30] + bases[33:] + list(seqs[name][pos + rl:pos + rl + 3])
                cigar = "30M3D70M"
            for _ in range(rng.randrange(3)):
                j = rng.randrange(rl)
                bases[j] = rng.choice("ACGT")
            f = flag | (0x400 if i % 17 == 0 else 0)
            tl = isize if mate == 1 else -isize
            mpos = p2 if mate == 1 else p1
            tags = "RG:Z:rg1\tNM:i:%d\tXS:i:%d\tXB:B:s,1,-2,3\tXF:f:1.5\tXA:A:q" % (rng.randrange(4), rng.randrange(50))
            lines.append("\t".join([
                "q%d" % i, str(f), name, str(pos + 1), str(rng.choice([0, 20, 60, 60])), cigar, "=", str(mpos + 1),
                str(tl), "".join(bases), qual(rl), tags]))
    for i in range(60):
        lines.append("u%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:rg1" % (i, "".join(rng.choices("ACGT", k=80)),
                                                                        qual(80)))
    header = "@HD\tVN:1.6\tSO:unsorted\n" + "".join("@SQ\tSN:%s\tLN:%d\n" % c for c in CONTIGS)
    header += "@RG\tID:rg1\tSM:s1\tLB:lib1\tPL:ILLUMINA\n"
    with open(os.path.join(fx, "in.sam"), "w") as out:
        out.write(header + "\n".join(lines) + "\n")
    sh = lambda cmd: subprocess.run(cmd, shell=True, cwd=fx, check=True)
    sh("samtools faidx ref.fa && samtools sort -o sorted.bam in.sam 2>/dev/null")
    # Our own blocking, so damaged copies keep the block layout and the index of the intact one.
    raw = bgzf_inflate(open(os.path.join(fx, "sorted.bam"), "rb").read())
    open(os.path.join(fx, "in.bam"), "wb").write(bgzf_deflate(raw))
    sh("samtools index in.bam && samtools view -C -T ref.fa -o in.cram in.bam && samtools index in.cram")
    sh("samtools view -O cram,version=2.1 -T ref.fa -o in21.cram in.bam && samtools index in21.cram")
    known = ["##fileformat=VCFv4.2"] + ["##contig=<ID=%s,length=%d>" % c for c in CONTIGS]
    known.append("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO")
    for name, length in CONTIGS:
        for pos in range(500, length, 1700):
            ref = seqs[name][pos - 1]
            known.append("%s\t%d\t.\t%s\t%s\t.\tPASS\t." % (name, pos, ref, "A" if ref != "A" else "C"))
    open(os.path.join(fx, "known.vcf"), "w").write("\n".join(known) + "\n")
    sh("bgzip -f known.vcf && tabix -f -p vcf known.vcf.gz")
    return fx, raw


# ---------------------------------------------------------------- cases
class Case:
    def __init__(self, name, files, main, ref="ref.fa", damaged=True, bai=None):
        self.name = name
        self.files = files  # name -> bytes, or a path to copy
        self.main = main  # input file name
        self.ref = ref
        self.damaged = damaged  # exit 0 is a finding
        self.bai = bai


def damage_cases(fx, raw, rng):
    cases = []
    bam = open(os.path.join(fx, "in.bam"), "rb").read()
    bai = open(os.path.join(fx, "in.bam.bai"), "rb").read()
    ref = os.path.join(fx, "ref.fa")
    fai = os.path.join(fx, "ref.fa.fai")
    base = {"ref.fa": ref, "ref.fa.fai": fai, "known.vcf.gz": os.path.join(fx, "known.vcf.gz"),
            "known.vcf.gz.tbi": os.path.join(fx, "known.vcf.gz.tbi")}

    def bam_case(name, data, damaged=True, index=bai, extra=None):
        files = dict(base)
        files["x.bam"] = data
        if index is not None:
            files["x.bam.bai"] = index
        files.update(extra or {})
        cases.append(Case(name, files, "x.bam", damaged=damaged))

    # Truncations: at many offsets, and at block edges.
    blocks = bgzf_blocks(bam)
    cuts = sorted(set([rng.randrange(1, len(bam) - 28) for _ in range(14)] +
                      [blocks[len(blocks) // 2][0], blocks[len(blocks) // 2][0] + 10, blocks[1][0] - 1,
                       len(bam) - 28, len(bam) - 29, 10, 100]))
    for c in cuts:
        bam_case("trunc_%d" % c, bam[:c], damaged=c != len(bam) - 28)  # only the end-of-file block gone
    # Cut inside the uncompressed record stream at a record edge (valid BGZF).
    header_end, recs, nref_at = bam_layout(raw)
    mid = recs[len(recs) // 3][0]
    bam_case("trunc_raw_mid_record", bgzf_deflate(raw[:mid + 20]))
    bam_case("trunc_raw_record_edge", bgzf_deflate(raw[:mid]), damaged=False)
    bam_case("trunc_raw_header", bgzf_deflate(raw[:header_end - 3]))
    bam_case("no_eof_block", bam[:len(bam) - 28], damaged=False)

    # Field damage of records (chr1 a third in, the first of chr2, the last mapped).
    picks = {"a": recs[len(recs) // 3][0]}
    picks["b"] = next(o for o, t in recs if t == 1)
    picks["c"] = [o for o, t in recs if t >= 0][-1]
    muts = []
    for key, off in picks.items():
        f = rec_fields(raw, off)
        m = lambda nm, data, dmg=True: muts.append(("%s_%s" % (nm, key), data, dmg))
        for v in (0, 1, 31, 32, 33, 0x7fffffff, -1, -100, f["bs"] + 1, f["bs"] - 1, f["bs"] + 5000):
            m("block_size_%d" % v, put(raw, off, "<i", v))
        for v in (-2, -1000, 3, 100, 0x7fffffff):
            m("refID_%d" % v, put(raw, off + 4, "<i", v), v != -1)
        for v in (-2, -100, 29999, 2**31 - 1, 70000):
            m("pos_%d" % v, put(raw, off + 8, "<i", v), False)
        for v in (0, 1, 255, f["l_name"] + 1, f["l_name"] - 1):
            m("l_read_name_%d" % v, put(raw, off + 12, "<B", v))
        m("mapq_255", put(raw, off + 13, "<B", 255), False)
        m("bin_wrong", put(raw, off + 14, "<H", 4000), False)
        for v in (0, f["ncig"] + 1, 0xffff, 500):
            m("n_cigar_op_%d" % v, put(raw, off + 16, "<H", v), v != 0)
        m("flag_ffff", put(raw, off + 18, "<H", 0xffff), False)
        m("flag_unmapped", put(raw, off + 18, "<H", 0x4), False)
        for v in (-1, 0, f["lseq"] + 1, f["lseq"] - 1, 0x7fffffff, 1000):
            m("l_seq_%d" % v, put(raw, off + 20, "<i", v), v != 0)
        for v in (-2, 3, 1000):
            m("next_refID_%d" % v, put(raw, off + 24, "<i", v), True)
        for v in (-100, 2**31 - 1):
            m("next_pos_%d" % v, put(raw, off + 28, "<i", v), False)
        m("tlen_huge", put(raw, off + 32, "<i", -2**31), False)
        m("name_no_nul", put(raw, f["cig_at"] - 1, "<B", ord("x")))
        for op in (9, 10, 15):
            m("cigar_op_%d" % op, put(raw, f["cig_at"], "<I", (50 << 4) | op))
        m("cigar_len_0", put(raw, f["cig_at"], "<I", 0), False)
        m("cigar_len_huge", put(raw, f["cig_at"], "<I", (0x0fffffff << 4) | 0))
        m("cigar_all_D", put(raw, f["cig_at"], "<I", (100 << 4) | 2))
        m("cigar_N_huge", put(raw, f["cig_at"], "<I", (0x0fffffff << 4) | 3))
        m("qual_ff", put(raw, f["qual_at"], "<B", 0xff), False)
        m("qual_200", put(raw, f["qual_at"] + 1, "<B", 200), False)
        for at, t in aux_tags(raw, f):
            tag = raw[at:at + 2].decode()
            for other in "qBZ":
                if other != t:  # a type changed to itself is no damage
                    m("aux_%s_type_%s" % (tag, other), put(raw, at + 2, "<B", ord(other)))
            if t == "B":
                m("aux_%s_B_count_huge" % tag, put(raw, at + 4, "<I", 0x7fffffff))
                m("aux_%s_B_subtype_x" % tag, put(raw, at + 3, "<B", ord("x")))
            if t == "Z":
                end = raw.index(b"\0", at + 3)
                m("aux_%s_Z_no_nul" % tag, put(raw, end, "<B", ord("x")))
    # The raw stream end: a Z tag running to the end of the last record.
    for nm, data, dmg in muts:
        bam_case("rec_" + nm, bgzf_deflate(data), damaged=dmg)

    # Header damage.
    l_text = struct.unpack_from("<i", raw, 4)[0]
    text = raw[8:8 + l_text]
    tail = raw[8 + l_text:]
    def with_text(t):
        return raw[:4] + struct.pack("<i", len(t)) + t + tail
    hdr = [
        ("magic", b"BAM\2" + raw[4:], True),
        ("l_text_neg", put(raw, 4, "<i", -5), True),
        ("l_text_huge", put(raw, 4, "<i", 0x7ffffff0), True),
        ("l_text_short", put(raw, 4, "<i", l_text - 7), True),
        ("n_ref_0", put(raw, nref_at, "<i", 0), True),
        ("n_ref_neg", put(raw, nref_at, "<i", -1), True),
        ("n_ref_huge", put(raw, nref_at, "<i", 0x7fffffff), True),
        ("n_ref_plus1", put(raw, nref_at, "<i", len(CONTIGS) + 1), True),
        ("n_ref_minus1", put(raw, nref_at, "<i", len(CONTIGS) - 1), True),
        ("l_name_0", put(raw, nref_at + 4, "<i", 0), True),
        ("l_name_huge", put(raw, nref_at + 4, "<i", 0x7fffffff), True),
        ("l_name_no_nul", put(raw, nref_at + 4 + 4 + 4, "<B", ord("x")), True),
        ("l_ref_0", put(raw, nref_at + 4 + 4 + 5, "<I", 0), True),
        ("l_ref_huge", put(raw, nref_at + 4 + 4 + 5, "<I", 0xffffffff), True),
        ("text_nul_inside", with_text(text[:20] + b"\0" + text[21:]), False),
        ("text_no_sq", with_text(b"\n".join(l for l in text.split(b"\n") if not l.startswith(b"@SQ"))), False),
        ("text_sq_no_ln", with_text(text.replace(b"\tLN:30000", b"")), False),
        ("text_sq_ln_0", with_text(text.replace(b"LN:30000", b"LN:0")), False),
        ("text_sq_ln_text", with_text(text.replace(b"LN:30000", b"LN:abc")), False),
        ("text_sq_ln_neg", with_text(text.replace(b"LN:30000", b"LN:-5")), False),
        ("text_sq_dup", with_text(text.replace(b"SN:chr2", b"SN:chr1")), False),
        ("text_sq_renamed", with_text(text.replace(b"SN:chr2", b"SN:chrX")), False),
        ("text_sq_no_sn", with_text(text.replace(b"SN:chr2\t", b"")), False),
        ("text_rg_no_id", with_text(text.replace(b"ID:rg1\t", b"")), False),
        ("text_rg_dup", with_text(text + b"@RG\tID:rg1\tSM:other\n"), False),
        ("text_tabs_only", with_text(b"\t\t\n\n@\n"), False),
        ("text_binary", with_text(bytes(range(1, 256))), False),
        ("text_huge_line", with_text(text + b"@CO\t" + b"x" * 300000 + b"\n"), False),
    ]
    for nm, data, dmg in hdr:
        bam_case("hdr_" + nm, bgzf_deflate(data), damaged=dmg, index=None)
        bam_case("hdr_" + nm + "_bai", bgzf_deflate(data), damaged=dmg)

    # Index damage beside an intact file.
    for c in (0, 4, 8, 12, len(bai) // 2, len(bai) - 8):
        bam_case("bai_trunc_%d" % c, bam, damaged=c != len(bai) - 8, index=bai[:c])  # the count is optional
    for seed in range(4):
        r = random.Random(seed)
        b = bytearray(bai)
        for _ in range(8):
            b[r.randrange(8, len(b))] = r.randrange(256)
        bam_case("bai_flip_%d" % seed, bam, damaged=False, index=bytes(b))
    bam_case("bai_n_ref_huge", bam, damaged=True, index=put(bai, 4, "<i", 0x7fffffff))
    bam_case("bai_n_ref_1", bam, damaged=True, index=put(bai, 4, "<i", 1))
    bam_case("bai_n_bin_huge", bam, damaged=True, index=put(bai, 8, "<i", 0x7fffffff))
    bam_case("bai_empty_file", bam, damaged=True, index=b"")
    bam_case("bai_garbage", bam, damaged=True, index=bytes(r.randrange(256) for _ in range(300)))
    bam_case("bai_of_cram", bam, damaged=True, index=open(os.path.join(fx, "in.cram.crai"), "rb").read())

    # FASTA and .fai that disagree.
    fai_text = open(fai).read()
    fasta_cases = [
        ("fai_short_length", fai_text.replace("chr2\t20000", "chr2\t19000"), False),
        ("fai_long_length", fai_text.replace("chr2\t20000", "chr2\t25000"), True),
        ("fai_bad_offset", re.sub(r"^(chr3\t\d+\t)\d+", r"\g<1>5", fai_text, flags=re.M), True),
        ("fai_missing_contig", "".join(l for l in fai_text.splitlines(True) if not l.startswith("chr3")), True),
        ("fai_garbage", "chr1\tx\ty\n", True),
        ("fai_line_width", fai_text.replace("\t60\t61", "\t70\t71"), True),
        ("fai_empty", "", True),
    ]
    for nm, text_, dmg in fasta_cases:
        files = dict(base)
        files["x.bam"] = bam
        files["x.bam.bai"] = bai
        files["ref.fa.fai"] = text_.encode()
        cases.append(Case(nm, files, "x.bam", damaged=dmg))

    # CRAM: truncation, flipped bytes (3.0 has CRCs, 2.1 has none), damaged .crai.
    for ver in ("in.cram", "in21.cram"):
        cram = open(os.path.join(fx, ver), "rb").read()
        crai = open(os.path.join(fx, ver + ".crai"), "rb").read()
        def cram_case(name, data, index=crai, damaged=True):
            files = dict(base)
            files["x.cram"] = data
            if index is not None:
                files["x.cram.crai"] = index
            cases.append(Case(name, files, "x.cram", damaged=damaged))
        tag = ver.split(".")[0]
        for c in sorted(set([rng.randrange(30, len(cram) - 40) for _ in range(6)] + [26, len(cram) - 38])):
            cram_case("%s_trunc_%d" % (tag, c), cram[:c], damaged=c != len(cram) - 38)  # 3.0's EOF container
        for seed in range(8):
            r = random.Random(100 + seed)
            b = bytearray(cram)
            for _ in range(1 + seed):
                b[r.randrange(40, len(b) - 40)] ^= 1 << r.randrange(8)
            cram_case("%s_flip_%d" % (tag, seed), bytes(b), damaged=False)
        idx_text = gzip.decompress(crai).decode()
        cram_case(tag + "_crai_trunc", cram, index=crai[:len(crai) // 2])
        cram_case(tag + "_crai_garbage", cram, index=gzip.compress(b"x\ty\tz\n1\t2\n"))
        cram_case(tag + "_crai_huge_offsets", cram,
                  index=gzip.compress(re.sub(r"\t(\d+)\t(\d+)\t(\d+)\n", "\t99999999\t\\2\t\\3\n",
                                             idx_text).encode()), damaged=True)
        cram_case(tag + "_crai_neg", cram, index=gzip.compress(idx_text.replace("\t", "\t-", 3).encode()))
        cram_case(tag + "_crai_plain", cram, index=idx_text.encode(), damaged=False)
        cram_case(tag + "_crai_refid_huge", cram, index=gzip.compress(idx_text.replace("0\t", "2000000000\t", 1).encode()))
        cram_case(tag + "_no_crai", cram, index=None, damaged=False)
        cram_case(tag + "_bam_bai_as_crai", cram, index=bai)
        files = dict(base)
        files["x.cram"] = cram
        files["x.cram.crai"] = crai
        files["ref.fa"] = os.path.join(HTS, "ce.fa")
        files["ref.fa.fai"] = os.path.join(HTS, "ce.fa.fai")
        cases.append(Case(tag + "_wrong_reference", files, "x.cram", damaged=True))
    return cases


def index_copy(path, stem, fa):
    """A copy of `path` with an index samtools made, or None when samtools cannot index it."""
    ext = path.rsplit(".", 1)[1]
    dst = stem + "." + ext
    shutil.copy(path, dst)
    env = dict(os.environ, REF_PATH=":") if fa else os.environ
    if subprocess.run(["samtools", "index", dst], stderr=subprocess.DEVNULL, env=env).returncode != 0:
        return None
    return dst, ".bai" if ext == "bam" else ".crai"


def hts_cases(work):
    """Every BAM, SAM and CRAM of the htslib test data, SAM as BAM (samtools) and as it is."""
    cases = []
    conv = os.path.join(work, "hts")
    os.makedirs(conv, exist_ok=True)
    for root, _, names in os.walk(HTS):
        for n in sorted(names):
            if not re.search(r"\.(sam|bam|cram)$", n):
                continue
            path = os.path.join(root, n)
            stem = n.split("#")[0].split(".")[0]
            fa = os.path.join(root, stem + ".fa")
            files = {}
            ref = None
            if os.path.exists(fa):
                ref = "ref.fa"
                files["ref.fa"] = fa
                if os.path.exists(fa + ".fai"):
                    files["ref.fa.fai"] = fa + ".fai"
            safe = re.sub(r"[^A-Za-z0-9_.-]", "_", os.path.relpath(path, HTS))
            fixed = os.path.join(conv, safe + ".fixed.bam")
            script = ("(samtools view -H --no-PG {p} | grep -v '^@HD' | sed '1i @HD\tVN:1.6\tSO:coordinate'; "
                      "samtools view --no-PG {p}) | samtools addreplacerg -r 'ID:rg1' -r 'SM:s1' -m overwrite_all "
                      "-O sam - | samtools sort -o {o} - && samtools index {o}")
            env = dict(os.environ, REF_PATH=":") if ref else os.environ
            tref = ("--reference " + fa + " ") if ref else ""
            if subprocess.run(script.format(p=tref + "'" + path + "'", o=fixed), shell=True, env=env,
                              stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL).returncode == 0:
                f = dict(files)
                f["x.bam"] = fixed
                f["x.bam.bai"] = fixed + ".bai"
                cases.append(Case("hts_" + safe + ".fixed", f, "x.bam", ref=ref, damaged=False))
            if n.endswith(".sam"):
                out = os.path.join(conv, safe + ".bam")
                r = subprocess.run(["samtools", "view", "-b", "-o", out] + (["-T", fa] if ref else []) + [path],
                                   stderr=subprocess.DEVNULL)
                if r.returncode == 0:
                    f = dict(files)
                    f["x.bam"] = out
                    if subprocess.run(["samtools", "index", out], stderr=subprocess.DEVNULL).returncode == 0:
                        f["x.bam.bai"] = out + ".bai"
                    cases.append(Case("hts_" + safe + ".bam", f, "x.bam", ref=ref, damaged=False))
                f = dict(files)
                f["x.sam"] = path
                cases.append(Case("hts_" + safe, f, "x.sam", ref=ref, damaged=True))
            else:
                f = dict(files)
                ext = n.rsplit(".", 1)[1]
                f["x." + ext] = path
                for suffix in (".bai", ".crai", ".csi"):
                    if os.path.exists(path + suffix):
                        f["x." + ext + suffix] = path + suffix
                if not any(k.startswith("x." + ext + ".") for k in f):
                    made = index_copy(path, os.path.join(conv, safe), fa if ref else None)
                    if made:
                        f["x." + ext] = made[0]
                        f["x." + ext + made[1]] = made[0] + made[1]
                cases.append(Case("hts_" + safe, f, "x." + ext, ref=ref, damaged=False))
    return cases


# ---------------------------------------------------------------- runs
REF_ALGOS = ("--algo QualCal -k known.vcf.gz {o}/qc.txt --algo Genotyper {o}/g.vcf.gz "
             "--algo WgsMetricsAlgo {o}/wgs.txt --algo CoverageMetrics {o}/cov --algo AlignmentStat {o}/aln.txt "
             "--algo GCBias --summary {o}/gcs.txt {o}/gc.txt --algo InsertSizeMetricAlgo {o}/is.txt "
             "--algo MeanQualityByCycle {o}/mq.txt --algo QualDistribution {o}/qd.txt "
             "--algo BaseDistributionByCycle {o}/bd.txt --algo QualityYield {o}/qy.txt "
             "--algo SequenceArtifactMetricsAlgo {o}/art")
PLAIN_ALGOS = "--algo LocusCollector --fun score_info {o}/score.txt --algo ReadWriter {o}/rw.bam"


def classify(case, status, err, leftovers, timed_out, expect_fail_run):
    flags = []
    if timed_out:
        flags.append("HANG")
    if re.search(r"AddressSanitizer|LeakSanitizer.*per|runtime error:|UndefinedBehaviorSanitizer|"
                 r"ThreadSanitizer", err):
        m = re.search(r"(ERROR: AddressSanitizer: [^\n]*|[^\n]*runtime error:[^\n]*)", err)
        flags.append("SANITIZER " + (m.group(1)[:200] if m else ""))
    if status < 0 or (128 <= status < 255 and status not in SIGNAL_OK):
        flags.append("SIGNAL status %d" % status)
    if status != 0:
        msgs = [l for l in err.splitlines() if l.strip() and not l.startswith(("cmdline:", "progress", "sw version",
                                                                           "threads:", "algo:"))]
        if not any(re.search(r"[A-Za-z]{3}", l) for l in msgs):
            flags.append("NO MESSAGE")
        if leftovers:
            flags.append("LEFTOVER " + " ".join(leftovers))
    elif case.damaged and expect_fail_run:
        flags.append("EXIT 0 ON DAMAGE")
    return flags


def run_one(args, case, cfg):
    threads, interval, kind = cfg
    tag = "%s__t%d%s_%s" % (case.name, threads, "_iv" if interval else "", kind)
    d = os.path.join(args.work, "runs", tag)
    shutil.rmtree(d, ignore_errors=True)
    inp, out, tmp = (os.path.join(d, x) for x in ("in", "out", "tmp"))
    for x in (inp, out, tmp):
        os.makedirs(x)
    for name, src in case.files.items():
        dst = os.path.join(inp, name)
        if isinstance(src, bytes):
            open(dst, "wb").write(src)
        else:
            os.symlink(src, dst)
    # The index must not look older than its data.
    for name in case.files:
        if re.search(r"\.(bai|crai|csi|fai|tbi)$", name):
            os.utime(os.path.join(inp, name))
    cmd = [args.driver, "-t", str(threads)]
    if case.ref:
        cmd += ["-r", case.ref]
    cmd += ["-i", case.main]
    if interval:
        cmd += ["--interval", "chr1:5001-30000,chr2,chr3:100-7000" if case.ref == "ref.fa" and
                "hts_" not in case.name else interval_for(case, inp)]
    algos = PLAIN_ALGOS
    if interval:  # LocusCollector runs on whole files only
        algos = "--algo ReadWriter {o}/rw.bam"
    if kind == "all" and case.ref:
        algos += " " + REF_ALGOS
        if case.ref:
            algos += " --algo ReadWriter {o}/rw.cram"
    if kind == "dedup":
        score = os.path.join(args.work, "runs", tag.replace("_dedup", "_all"), "out", "score.txt")
        if not os.path.exists(score) or not os.path.exists(score + ".idx"):
            score = os.path.join(args.work, "intact_score.txt")
        algos = "--algo Dedup --score_info %s --metrics {o}/dm.txt {o}/dd.bam" % score
    if kind == "all" and "known.vcf.gz" not in case.files:
        algos = algos.replace("--algo QualCal -k known.vcf.gz", "--algo QualCal")
    cmd += algos.format(o=out).split()
    env = dict(os.environ, TMPDIR=tmp, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0",
               UBSAN_OPTIONS="print_stacktrace=1")
    timed_out = False
    try:
        p = subprocess.run(["taskset", "-c", args.cores, "timeout", "-s", "KILL", str(args.timeout)] + cmd, cwd=inp,
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=args.timeout + 30)
        status, err = p.returncode, p.stderr.decode(errors="replace")
        if status == -9 or status == 137:
            timed_out = True
    except subprocess.TimeoutExpired:
        status, err, timed_out = -9, "", True
    leftovers = sorted(os.listdir(out)) + ["tmp/" + x for x in os.listdir(tmp)]
    if status == 0:
        leftovers = ["tmp/" + x for x in os.listdir(tmp)]
    open(os.path.join(d, "cmd"), "w").write(" ".join(cmd) + "\n")
    open(os.path.join(d, "stderr"), "w").write(err)
    # Damage may lie outside the intervals, and Dedup's score file is the intact input's.
    flags = classify(case, status, err, leftovers, timed_out, kind != "dedup" and not interval)
    if status == 0 and leftovers:
        flags.append("TMP LEFT " + " ".join(leftovers))
    first = first_message(err)
    return tag, status, flags, first[:200]


def first_message(err):
    """The first line that is not the run's header, progress or log."""
    in_header = False
    for line in err.splitlines():
        if line.startswith("sw version: "):
            in_header = True
        if in_header:
            in_header = not line.startswith("algo:")
            continue
        if line.strip() and not line.startswith(("cmdline: ", "progress ")) and not re.match(r"\d{4}-\d\d-\d\d/", line):
            return line
    return ""


def interval_for(case, inp):
    fai = os.path.join(inp, "ref.fa.fai")
    if os.path.exists(fai):
        first = open(fai).readline().split("\t")
        if len(first) > 1 and first[1].strip().isdigit():
            return "%s:1-%d" % (first[0], max(1, int(first[1]) // 2))
    head = subprocess.run(["samtools", "view", "-H", os.path.join(inp, case.main)], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode(errors="replace")
    m = re.search(r"^@SQ.*\tSN:(\S+)", head, flags=re.M)
    return m.group(1) if m else "chr1:1-1000"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--work", default="/tmp/probe")
    ap.add_argument("--only", default="")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--cores", default="4-7")
    ap.add_argument("--timeout", type=int, default=120)
    ap.add_argument("--quick", action="store_true", help="one configuration per case")
    args = ap.parse_args()
    args.driver = os.path.abspath(args.driver)
    os.makedirs(args.work, exist_ok=True)
    rng = random.Random(20261216)
    fx, raw = write_fixture(args.work, rng)
    cases = damage_cases(fx, raw, rng) + hts_cases(args.work)
    if args.only:
        cases = [c for c in cases if re.search(args.only, c.name)]
    # The score file of the intact input for Dedup runs on damaged ones.
    intact = Case("intact", {"ref.fa": os.path.join(fx, "ref.fa"), "ref.fa.fai": os.path.join(fx, "ref.fa.fai"),
                             "x.bam": os.path.join(fx, "in.bam"), "x.bam.bai": os.path.join(fx, "in.bam.bai"),
                             "known.vcf.gz": os.path.join(fx, "known.vcf.gz"),
                             "known.vcf.gz.tbi": os.path.join(fx, "known.vcf.gz.tbi")}, "x.bam", damaged=False)
    tag, status, flags, first = run_one(args, intact, (2, False, "all"))
    print("intact:", status, flags, first, flush=True)
    for ext in ("", ".idx"):
        shutil.copy2(os.path.join(args.work, "runs", tag, "out", "score.txt" + ext),
                    os.path.join(args.work, "intact_score.txt" + ext))
    cfgs = [(1, False, "all"), (4, True, "all"), (4, False, "dedup")]
    if not args.quick:
        cfgs += [(4, False, "all"), (1, True, "all")]
    jobs = [(c, cfg) for c in cases for cfg in cfgs]
    # Dedup runs after the run that made its score file.
    jobs.sort(key=lambda j: j[1][2] == "dedup")
    findings = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(run_one, args, c, cfg) for c, cfg in jobs if cfg[2] != "dedup"]
        results = [f.result() for f in futures]
        futures = [pool.submit(run_one, args, c, cfg) for c, cfg in jobs if cfg[2] == "dedup"]
        results += [f.result() for f in futures]
    with open(os.path.join(args.work, "findings.txt"), "w") as out:
        for tag, status, flags, first in results:
            line = "%-70s %4d %s | %s" % (tag, status, "; ".join(flags) if flags else "ok", first)
            out.write(line + "\n")
            if flags:
                findings.append(line)
    print("\n".join(findings))
    print("%d runs, %d findings" % (len(results), len(findings)))


if __name__ == "__main__":
    sys.exit(main())
