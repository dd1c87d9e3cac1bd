#!/usr/bin/python3
"""sv_score.py on the kit's sv.vcf.gz against itself and small perturbations.

    sv_score_test.py SIM_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import pysam

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = None


def truth_records():
    with pysam.VariantFile(os.path.join(SIM, "sv.vcf.gz")) as vcf:
        header = str(vcf.header)
        return header, [str(r).rstrip("\n").split("\t") for r in vcf]


class SvScore(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.header, self.records = truth_records()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, records, header=None):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as out:
            out.write(header or self.header)
            for r in records:
                out.write("\t".join(r) + "\n")
        return path

    def score(self, calls, *extra):
        out = subprocess.run([sys.executable, os.path.join(HERE, "sv_score.py"), os.path.join(SIM, "sv.vcf.gz"),
                              calls, "--json"] + list(extra), capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def shifted(self, by):
        out = []
        for r in self.records:
            r = list(r)
            r[1] = str(int(r[1]) + by)
            r[7] = ";".join("END=%d" % (int(i[4:]) + by) if i.startswith("END=") else i for i in r[7].split(";"))
            r[4] = bump_bracket(r[4], by)
            out.append(r)
        return out

    def test_itself_and_shifts(self):
        total = len([r for r in self.records])
        # (shift, junctions expected to match)
        for by, homlen_only in ((0, False), (15, False), (-20, False), (25, True)):
            with self.subTest(by=by):
                s = self.score(self.write("calls.vcf", self.shifted(by)))
                j = s["junctions"]
                if not homlen_only:
                    self.assertEqual(j["matched"], j["total"])
                    for t, v in s["types"].items():
                        self.assertEqual((v["fp"], v["fn"], v["recall"]), (0, 0, 1.0), t)
                else:
                    # only events whose HOMLEN widens the slack past 25 still match
                    wide = {r[2] for r in self.records if int(info_of(r).get("HOMLEN", "0")) >= 5}
                    self.assertEqual(s["classes"]["germline"]["tp"] + s["classes"]["clonal"]["tp"] +
                                     s["classes"]["subclonal"]["tp"], len(wide))
        self.assertGreater(total, 10)

    def test_missing_and_false_calls_by_type(self):
        records = [r for r in self.records if r[2] != "sv3"]
        fake = list(self.records[0])
        fake[1], fake[4], fake[7] = "30000", "<DEL>", "SVTYPE=DEL;END=31000"
        s = self.score(self.write("calls.vcf", records + [fake]))
        self.assertEqual((s["types"]["DEL"]["fn"], s["types"]["DEL"]["fp"]), (1, 1))
        self.assertEqual(s["types"]["INV"]["fn"], 0)
        # germline and subclonal events are counted apart
        s = self.score(self.write("calls.vcf", [r for r in self.records if "GERMLINE" not in r[7]]))
        self.assertEqual(s["classes"]["germline"]["tp"], 0)
        self.assertEqual(s["classes"]["subclonal"]["fn"], 0)
        s = self.score(self.write("calls.vcf", []), "--classes", "clonal")
        self.assertEqual(s["classes"]["clonal"]["fn"], s["junctions"]["total"] - 3)  # INV and TRA: two junctions

    def test_breakend_pairs_and_peer_forms(self):
        # The deletion sv3 as a breakend pair naming each other, the inversion
        # sv5 as one delly 3to3 record, the translocation as one delly BND.
        contig = [r for r in self.records if r[2] == "sv3"][0]
        pos, end = int(contig[1]), int(info_of(contig)["END"])
        header = self.header.replace("#CHROM", '##INFO=<ID=CT,Number=1,Type=String,Description="x">\n'
                                     '##INFO=<ID=CHR2,Number=1,Type=String,Description="x">\n#CHROM')
        calls = [[contig[0], str(pos + 3), "a", "G", "G[%s:%d[" % (contig[0], end + 4), ".", "PASS", "."],
                 [contig[0], str(end + 4), "b", "G", "]%s:%d]G" % (contig[0], pos + 3), ".", "PASS", "."],
                 ["chr3", "9101", "d1", "T", "<INV>", ".", "PASS", "SVTYPE=INV;END=10384;CT=3to3"],
                 ["chr1", "85818", "d2", "C", "C[chr3:19156[", ".", "PASS", "SVTYPE=BND;CHR2=chr3;CT=3to5"],
                 ["chr2", "5000", "x", "A", "A[chr2:5600[", ".", "PASS", "."],
                 ["chr2", "5600", "y", "A", "]chr2:5000]A", ".", "PASS", "."]]
        s = self.score(self.write("calls.vcf", calls, header))
        self.assertEqual(s["types"]["DEL"]["tp"], 1)
        self.assertEqual(s["types"]["INV"]["tp"], 1)
        self.assertEqual(s["types"]["TRA"]["tp"], 1)
        self.assertEqual((s["pairs"]["calls"], s["pairs"]["false"]), (2, 1))
        self.assertEqual(s["junctions"]["matched"], 3)

    def test_input_breakends(self):
        # Both single breakends of sv3, one of sv2; one of sv3's without support.
        sv3 = [r for r in self.records if r[2] == "sv3"][0]
        sv2 = [r for r in self.records if r[2] == "sv2"][0]
        header = self.header.replace("#CHROM", '##INFO=<ID=BNDHAP,Number=A,Type=String,Description="x">\n'
                                     '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="x">\n#CHROM')
        header = header.rstrip("\n") + "\tFORMAT\ts\n"

        def single(contig, pos, alt, ad):
            return [contig, str(pos), ".", "N", alt, ".", "PASS", "BNDHAP=ACGT|4M", "AD", "10,%d" % ad]
        for ad, eligible in ((5, 1), (2, 0)):
            singles = [single(sv3[0], int(sv3[1]) + 2, "N.", 5),
                       single(sv3[0], int(info_of(sv3)["END"]) + 1, ".N", ad),
                       single(sv2[0], int(sv2[1]), "N.", 9)]
            path = self.write("singles.vcf", sorted(singles, key=lambda r: (r[0], int(r[1]))), header)
            s = self.score(self.write("calls.vcf", self.records), "--input-breakends", path)
            self.assertEqual((s["input_breakends"]["eligible"], s["input_breakends"]["paired"]), (eligible, eligible))


def info_of(r):
    return dict(i.split("=", 1) if "=" in i else (i, "") for i in r[7].split(";"))


def bump_bracket(alt, by):
    for b in "[]":
        if alt.count(b) == 2:
            i, j = alt.index(b), alt.rindex(b)
            contig, pos = alt[i + 1:j].split(":")
            return alt[:i + 1] + "%s:%d" % (contig, int(pos) + by) + alt[j:]
    return alt


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.path.isdir(sys.argv[1]):
        print("sv_score_test: no simulation set; skipped")
        sys.exit(77)
    SIM = sys.argv.pop(1)
    unittest.main()
