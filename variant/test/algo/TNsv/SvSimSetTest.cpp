// The structural-variant core on the kit's small tumor-normal set: the
// planted junctions cut from the tumor genome as clip and anchor pairs and
// joined again, the planted SVs written by the SV VCF writers and sorted,
// and the coverage reader over .bpu files made from samtools depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/TNsv/SvSolverRuns.h"
#include "algo/TNsv/evidence/SvCoverage.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TNsv/seq/BreakendJoin.h"
#include "algo/TNsv/seq/BreakendSeq.h"
#include "algo/TNsv/seq/PackedSeq.h"
#include "algo/TNsv/seq/SeqText.h"
#include "algo/TempFile.h"
#include "readdata/reference/Contig.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VcfSorter.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;

// An empty field between two separators is kept, but one after the last separator is dropped,
// since getline finds nothing more to read: "a;;b" gives three fields, "a;" gives one, and an
// empty line gives none.
std::vector<std::string> fields(const std::string& line, char separator = '\t') {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, separator);) out.push_back(f);
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    return fields(text, '\n');
}

// The '=' is part of the comparison, so END matches neither CIEND nor a longer key that starts
// with END. The first match wins. A missing key, a flag without a value and an empty value all
// come back as "", so callers that pass the result to stoll need the key to be there.
std::string infoValue(const std::string& info, const std::string& key) {
    for (const std::string& item : fields(info, ';'))
        if (item.compare(0, key.size() + 1, key + "=") == 0) return item.substr(key.size() + 1);
    return "";
}

// Sort chunks in the run directory, named as the run names them.
std::string makeTemp(const std::string& dir, const std::string& file) {
    return tempfile(dir, file, 0).path();
}

// One record of the truth VCF. The member order matters, because SetUp fills it by position from
// the columns. pos is the 1-based POS as read.
struct Truth {
    std::string chrom, id, ref, alt, info;
    int64_t pos = 0;
    std::string type() const { return infoValue(info, "SVTYPE"); }
    // stoll throws when INFO has no END, so this is called only for DEL, DUP and INV records.
    int64_t end() const { return std::stoll(infoValue(info, "END")); }
};

class SimSet : public testing::Test {
public:
    // A fatal failure in here makes gtest skip the test body, so the tests can rely on the tools,
    // the reference and the truth records being there.
    void SetUp() override {
        sim_ = testkit::simSet("small");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools"))
            FAIL() << "no simulation set, bcftools or samtools";
        for (const std::string& line : lines(testkit::readFile(sim_ + "/ref.fa"))) {
            if (line.empty()) continue;
            if (line[0] == '>') {
                // The name ends at the first space of the header line, which leaves out any
                // description. A header has to come before the first sequence line, as the bases
                // are appended to the contig named last.
                order_.push_back(fields(line.substr(1), ' ')[0]);
                continue;
            }
            ref_[order_.back()] += line;
        }
        for (const std::string& line : lines(testkit::runCommand("bgzip -dc " + sim_ + "/sv.vcf.gz").output)) {
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> f = fields(line);
            truth_.push_back({f[0], f[2], f[3], f[4], f[7], std::stoll(f[1])});
        }
        // The tests loop over these records, and without this check an empty or truncated truth
        // file would let those loops pass having compared nothing.
        ASSERT_GT(truth_.size(), 10u);
    }
    // Half-open and 0-based, while POS is 1-based, so at(c, p - 150, p) ends with the base at POS
    // and at(c, p, ...) starts with the one after it. An end past the contig is cut short by
    // substr; a negative start becomes a huge index and throws.
    std::string at(const std::string& contig, int64_t from, int64_t to) const {
        return ref_.at(contig).substr(from, to - from);
    }
    std::vector<Contig> contigs() const {
        std::vector<Contig> out;
        for (const std::string& name : order_)
            out.push_back({name.c_str(), 0, static_cast<int32_t>(ref_.at(name).size())});
        return out;
    }

    std::string sim_;
    // The contigs in the order of ref.fa. The map below sorts by name, so whatever depends on file
    // order, such as the sorter's contig list and the expected header, must go through this
    // vector.
    std::vector<std::string> order_;
    std::map<std::string, std::string> ref_;
    std::vector<Truth> truth_;
};

// ---- junctions ----

constexpr int64_t FLANK = 150, NEXT = 60, ANCHOR = 80, CLIP = 70;

// The bases of a tumor junction: the left side (ending at the junction) with
// the bases its own reference has next, the inserted bases, the right side
// with the bases its reference has before it.
struct Junction {
    std::string name;
    std::string left, leftNext, extra, right, rightPrev;
    int64_t homology = -1;  // planted microhomology, -1 when the set does not give it
};

// INV and INS records give two junctions each, DEL and DUP one. Of the BND records only those
// written t[c:q[ give one; the other forms are passed over.
std::vector<Junction> plantedJunctions(const SimSet& s, const std::vector<Truth>& truth) {
    std::vector<Junction> out;
    for (const Truth& t : truth) {
        std::string type = t.type(), extra = infoValue(t.info, "SVINSSEQ");
        int64_t p = t.pos;
        // Read before the type is looked at, so each truth record needs a numeric HOMLEN, even
        // where the value goes unused.
        int64_t hom = std::stoll(infoValue(t.info, "HOMLEN"));
        const std::string& c = t.chrom;
        if (type == "DEL") {
            // With POS 1000 and END 1200 the left side is bases 851 to 1000 and the right side
            // 1201 to 1350. leftNext is then the first 60 deleted bases and rightPrev the last 60.
            // HOMLEN is kept only without inserted bases, because these would come between the two
            // sides and change what the prefix comparison in the test measures.
            int64_t e = t.end();
            out.push_back({t.id, s.at(c, p - FLANK, p), s.at(c, p, p + NEXT), extra, s.at(c, e, e + FLANK),
                           s.at(c, e - NEXT, e), extra.empty() ? hom : -1});
        } else if (type == "DUP") {
            // The end of the duplicated segment runs into its own start, so the left side stops at
            // END and the right side begins just after POS, the reverse of a deletion.
            int64_t e = t.end();
            out.push_back({t.id, s.at(c, e - FLANK, e), s.at(c, e, e + NEXT), extra, s.at(c, p, p + FLANK),
                           s.at(c, p - NEXT, p), extra.empty() ? hom : -1});
        } else if (type == "INV") {
            int64_t e = t.end();
            // Past POS the tumor reads the segment backwards from END, so the right side is the
            // reverse complement of the bases up to END, and what its reference has before it is
            // the reverse complement of the bases after END.
            out.push_back({t.id + "_start", s.at(c, p - FLANK, p), s.at(c, p, p + NEXT), extra,
                           reverseComplement(s.at(c, e - FLANK, e)), reverseComplement(s.at(c, e, e + NEXT)), -1});
            // The inverted segment finishes with the complement of the base just after POS and
            // then meets the reference after END. The inserted bases belong to the start junction
            // alone, so none are given here.
            out.push_back({t.id + "_end", reverseComplement(s.at(c, p, p + FLANK)),
                           reverseComplement(s.at(c, p - NEXT, p)), "", s.at(c, e, e + FLANK), s.at(c, e - NEXT, e),
                           -1});
        } else if (type == "INS") {
            // The inserted bases are made part of a side instead of going into extra. An insertion
            // shorter than FLANK is filled up with the reference beyond it, so both sides stay 150
            // long. The inserted side has no reference neighbour, and its empty string makes the
            // shared length 0.
            std::string inserted = infoValue(t.info, "SVINSSEQ");
            std::string before = s.at(c, p - FLANK, p), after = s.at(c, p, p + FLANK);
            out.push_back(
                {t.id + "_into", before, s.at(c, p, p + NEXT), "", (inserted + after).substr(0, FLANK), "", -1});
            std::string tail = before + inserted;
            out.push_back(
                {t.id + "_out_of", tail.substr(tail.size() - FLANK), "", "", after, before.substr(FLANK - NEXT), -1});
        } else if (type == "BND" && t.alt.find('[') != std::string::npos && t.alt[0] != '[') {
            // t[c:q[ : this contig up to POS, then the other from q.
            size_t open = t.alt.find('[');
            // For "GAC[chr2:500[" the bracket is at 3, the text between the brackets is "chr2:500"
            // and the inserted bases are "AC". q becomes 499, the 0-based place of base 500, which
            // is the first base of the right side.
            std::vector<std::string> mate = fields(t.alt.substr(open + 1, t.alt.size() - open - 2), ':');
            int64_t q = std::stoll(mate[1]) - 1;
            std::string inserted = t.alt.substr(1, open - 1);
            out.push_back({t.id, s.at(c, p - FLANK, p), s.at(c, p, p + NEXT), inserted, s.at(mate[0], q, q + FLANK),
                           s.at(mate[0], q - NEXT, q), inserted.empty() ? hom : -1});
        }
    }
    return out;
}

size_t commonPrefix(const std::string& a, const std::string& b) {
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    return k;
}

size_t commonSuffix(const std::string& a, const std::string& b) {
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
    return k;
}

TEST_F(SimSet, PlantedJunctionsJoinAgain) {
    std::vector<Junction> junctions = plantedJunctions(*this, truth_);
    ASSERT_GE(junctions.size(), 15u);
    for (const Junction& j : junctions) {
        SCOPED_TRACE(j.name);
        // Reads clipped at the junction: the aligner carries the anchor of a
        // right-clipped read over the bases its reference shares (hR), and
        // that of a left-clipped read back over hL.
        std::string tumor = j.left + j.extra + j.right;
        // The inserted bases lie in [jl, jr) of tumor; with none, jl equals jr.
        int64_t jl = FLANK, jr = FLANK + static_cast<int64_t>(j.extra.size());
        // Neither value can exceed NEXT, 60, so the pieces cut below stay inside the 150 bases of
        // each side: the clips reach at most 60 + 70 = 130 beyond the junction.
        int64_t hR = commonPrefix(j.extra + j.right, j.leftNext), hL = commonSuffix(j.left + j.extra, j.rightPrev);
        if (j.homology >= 0) {
            ASSERT_EQ(hR, j.homology) << "the junction is not the planted one";
        }
        // Traced with no inserted bases, hR = 4 and hL = 0: anchorR is tumor [70, 154), clipR
        // [154, 224), clipL [80, 150) and anchorL [150, 230).
        std::string anchorR = tumor.substr(jl - ANCHOR, ANCHOR + hR), clipR = tumor.substr(jl + hR, CLIP);
        std::string clipL = tumor.substr(jr - hL - CLIP, CLIP), anchorL = tumor.substr(jr - hL, ANCHOR);
        int64_t xs = jl - ANCHOR, xe = jl + hR + CLIP, ye = jr - hL + ANCHOR;
        // From the start of x to the later of the two ends. In the example that is [70, 230), 160
        // bases, with x split at 84 and y at 80.
        std::string merged = tumor.substr(xs, std::max(xe, ye) - xs);
        int64_t splitR = jl + hR - xs, splitL = jr - hL - xs;

        std::string x = anchorR + clipR, y = clipL + anchorL;
        JunctionCut cut = findJunctionOffset(x, static_cast<int>(anchorR.size()), y, CLIP);
        ASSERT_TRUE(cut.found);
        // The offset is where y begins within x: 150 - 0 - 70 - 70 = 10 in the example. p1 and p2
        // are the joined sequence cut at x's split, p3 and p4 the same sequence cut at y's.
        EXPECT_EQ(cut.offset, jr - hL - CLIP - xs);
        EXPECT_EQ(cut.p1 + cut.p2, merged);
        EXPECT_EQ(cut.p3 + cut.p4, merged);
        EXPECT_EQ(static_cast<int64_t>(cut.p1.size()), splitR);
        EXPECT_EQ(static_cast<int64_t>(cut.p3.size()), splitL);

        for (bool reverse : {false, true}) {
            SCOPED_TRACE(reverse ? "mate reverse complemented" : "mate as read");
            SeqBlockPool pool;
            // With two entries in place the new group must get index 2, which shows that it is
            // appended and that the members record its real index.
            std::vector<BreakendGroup> groups(2);  // two groups already in use elsewhere
            BreakendSeq X, Y;
            X.side = 'R';
            BreakendSeq::pack(X, clipR, anchorR, pool);
            // Reverse complementing a left-clipped read puts its clip on the right, so the side
            // changes together with the bases. The expected split is then counted from the other
            // end, 160 - 80 = 80 in the example.
            Y.side = reverse ? 'R' : 'L';
            if (reverse)
                BreakendSeq::pack(Y, reverseComplement(clipL), reverseComplement(anchorL), pool);
            else
                BreakendSeq::pack(Y, clipL, anchorL, pool);
            ASSERT_TRUE(joinBreakendPair(X, Y, groups, {"chrX", 3}, {"chrY", 4}, pool));
            EXPECT_EQ(BreakendSeq::splitPoint(X), std::make_pair(merged, static_cast<int>(splitR)));
            if (reverse)
                EXPECT_EQ(BreakendSeq::splitPoint(Y),
                          std::make_pair(reverseComplement(merged), static_cast<int>(merged.size() - splitL)));
            else
                EXPECT_EQ(BreakendSeq::splitPoint(Y), std::make_pair(merged, static_cast<int>(splitL)));
            ASSERT_EQ(groups.size(), 3u);
            EXPECT_EQ(X.groupIndex, 2);
            EXPECT_EQ(Y.groupIndex, 2);
            ASSERT_EQ(groups[2].members.size(), 2u);
            // Joined into one string, this checks both contigs, both indexes and the order of the
            // members, X before Y.
            EXPECT_EQ(groups[2].members[0].contig + std::to_string(groups[2].members[0].index) +
                          groups[2].members[1].contig + std::to_string(groups[2].members[1].index),
                      "chrX3chrY4");
            EXPECT_FALSE(joinBreakendPair(X, Y, groups, {"chrX", 3}, {"chrY", 4}, pool)) << "both grouped";
        }

        // The two halves against each other, Y's reverse complemented.
        std::string yr = reverseComplement(y);
        // The clip of y comes first, so in yr it comes last and the split is at yr.size() - CLIP.
        // With the last argument false the result is in yr's orientation, so x's split is
        // mirrored: 160 - 84 = 76 in the example. With true it is in x's orientation and the split
        // stays 84.
        MergedBreakends m = mergeBreakendSequences(x, "", yr, "", static_cast<int>(anchorR.size()), 0,
                                                   static_cast<int>(yr.size() - CLIP), 0, false);
        ASSERT_TRUE(m.merged);
        EXPECT_EQ(m.g, reverseComplement(merged));
        EXPECT_EQ(m.gSplit, static_cast<int>(merged.size() - splitR));
        m = mergeBreakendSequences(x, "", yr, "", static_cast<int>(anchorR.size()), 0,
                                   static_cast<int>(yr.size() - CLIP), 0, true);
        ASSERT_TRUE(m.merged);
        EXPECT_EQ(m.g, merged);
        EXPECT_EQ(m.gSplit, static_cast<int>(splitR));
    }
}

TEST(JunctionOffset, ExpectedOffsetFirstThenPlusOne) {
    // "AAAAAAAA" joins at every offset: the expected one wins, then +1 before -1.
    JunctionCut c = findJunctionOffset("AAAAAAAAAA", 5, "AAAAAAAAAA", 5);
    EXPECT_TRUE(c.found);
    EXPECT_EQ(c.offset, 0);
    // Only offsets 1 and -1 agree (x = ACAC..., y shifted either way).
    c = findJunctionOffset("CACACACACACA", 6, "ACACACACACAC", 6);
    // At offset 0 each base differs. At 1, x from its second base reads ACAC... like y, and at -1,
    // y from its second base reads CACA... like x, so only the order of the search decides.
    EXPECT_TRUE(c.found);
    EXPECT_EQ(c.offset, 1);
}

// ---- the SV VCF ----

TEST_F(SimSet, PlantedSvsThroughTheWriters) {
    // The pointers go into truth_, which must not grow while this map is in use.
    std::map<std::string, const Truth*> byId;
    for (const Truth& t : truth_) byId[t.id] = &t;
    for (int synMode : {0, 1}) {
        for (bool normal : {true, false}) {
            SCOPED_TRACE(std::string("syn_mode ") + std::to_string(synMode) +
                         (normal ? " with normal" : " tumor only"));
            TempDir dir;
            std::string output = dir.file("sv.vcf.gz");
            // Passed through all the writers and compared with the number of records at the end,
            // so a breakend pair has to advance it by two.
            int counter = 0;
            {
                // Symbolic records take REF from the reference at POS, whatever
                // base the caller hands them.
                FAHandle reference(sim_ + "/ref.fa");
                SomaticSvVcf out(output);
                out.writeHeader(synMode, "tumor", normal ? "normal" : "");
                // out is given the address of reference, which is declared first and therefore
                // destroyed after it.
                out.setReference(&reference);
                for (const Truth& t : truth_) {
                    std::string type = t.type();
                    // The larger coordinate goes in first and less one: POS 1000 and END 1200 are
                    // passed as 1199 and 1000, and the record must still read 1000 and 1200.
                    if (type == "DEL" || type == "DUP" || type == "INV")
                        WriteSymbolicSV(out, type.c_str(), t.chrom, static_cast<uint32_t>(t.end() - 1),
                                        static_cast<uint32_t>(t.pos), counter, 'N', false, "=");
                    // The last two numbers return as the AD value 15,5, which is 20 - 5 and 5.
                    if (type == "INS")
                        WriteInsertionSV(out, {t.chrom, static_cast<uint32_t>(t.pos), t.ref[0], 50, 30, 5, 20},
                                         counter);
                    // WriteBNDPair writes both records of a pair, so only the t[c:q[ side calls
                    // it. A truth pair without such a side would not be written and would fail the
                    // lookup below.
                    if (type != "BND" || t.alt.find('[') == std::string::npos || t.alt[0] == '[') continue;
                    const Truth& mate = *byId.at(infoValue(t.info, "MATEID"));
                    SvBreakendPair p;
                    p.inserted1 = p.inserted2 = t.alt.substr(1, t.alt.find('[') - 1);
                    p.contig1 = t.chrom;
                    p.position1 = static_cast<uint32_t>(t.pos);
                    p.refBase1 = t.ref[0];
                    p.contig2 = mate.chrom;
                    p.position2 = static_cast<uint32_t>(mate.pos);
                    p.refBase2 = mate.ref[0];
                    // 44.5 must appear as QUAL 45, which pins the rounding of a half upwards, and
                    // being above the threshold of 30 it must give PASS.
                    p.score = 44.5;
                    p.threshold = 30;
                    WriteBNDPair(out, p, counter);
                }
                // The sorter reads the .unsorted file, so the writer has to be finished with it
                // first.
                out.close();
            }
            std::string runDir = dir.file("run");
            ASSERT_EQ(mkdir(runDir.c_str(), 0700), 0);
            sortVcfFiles("sv", contigs(), {output + ".unsorted"}, output, runDir, nullptr, nullptr, makeTemp);
            testkit::CommandResult view = testkit::runCommand("bcftools view " + output + " 2>" + dir.file("err"));
            ASSERT_EQ(view.status, 0) << testkit::readFile(dir.file("err"));

            // The header in its rendered order (structured lines up to their ID).
            std::string header;
            // Read with bgzip because bcftools view adds header lines of its own, which would
            // spoil an exact comparison.
            for (const std::string& line : lines(testkit::runCommand("bgzip -dc " + output).output)) {
                if (line.empty() || line[0] != '#') continue;
                header +=
                    (line.find("=<ID=") == std::string::npos ? line : line.substr(0, line.find_first_of(",>"))) + "\n";
            }
            std::string expected = "##fileformat=VCFv4.2\n";
            expected += synMode ? "##ALT=<ID=INV\n##ALT=<ID=DUP\n##ALT=<ID=DEL\n##ALT=<ID=INS\n"
                                : "##ALT=<ID=BND\n##ALT=<ID=INS\n";
            expected += "##FILTER=<ID=q30\n##FORMAT=<ID=AD\n##FORMAT=<ID=GT\n";
            for (const char* id :
                 {"CIEND", "CIPOS", "DPR", "END", "IMPRECISE", "MATEID", "SOMATIC", "SVLEN", "SVTYPE", "VAF"})
                expected += std::string("##INFO=<ID=") + id + "\n";
            for (const std::string& name : order_) expected += "##contig=<ID=" + name + "\n";
            expected += std::string("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor") +
                        (normal ? "\tnormal" : "") + "\n";
            EXPECT_EQ(header, expected);

            // The records equal the truth.
            std::map<std::string, std::vector<std::string>> written;  // "chrom:pos" -> fields
            std::map<std::string, std::string> bndAt;                 // ID -> "chrom:pos"
            size_t records = 0;
            for (const std::string& line : lines(view.output)) {
                if (line.empty() || line[0] == '#') continue;
                std::vector<std::string> f = fields(line);
                ASSERT_EQ(f.size(), normal ? 11u : 10u) << line;
                // SVTYPE is in the key as well, so records of different types at one position stay
                // apart. Two of the same type would overwrite each other here, but the record
                // count still rises and the comparison after the loop shows it.
                written[f[0] + ":" + f[1] + ":" + infoValue(f[7], "SVTYPE")] = f;
                if (f[2].compare(0, 4, "bnd_") == 0) bndAt[f[2]] = f[0] + ":" + f[1];
                ++records;
            }
            size_t expectedRecords = 0;
            for (const Truth& t : truth_) {
                std::string type = t.type();
                auto found = written.find(t.chrom + ":" + std::to_string(t.pos) + ":" + type);
                ASSERT_NE(found, written.end()) << t.id;
                const std::vector<std::string>& f = found->second;
                ++expectedRecords;
                EXPECT_EQ(f[3], t.ref.substr(0, 1)) << t.id;
                if (type == "BND") {
                    EXPECT_EQ(f[4], t.alt) << t.id;
                    const Truth& mate = *byId.at(infoValue(t.info, "MATEID"));
                    // The writer gives its own IDs, so mates are compared by place: the written
                    // MATEID is looked up in bndAt and must lead to the position of the truth's
                    // mate.
                    EXPECT_EQ(bndAt.at(infoValue(f[7], "MATEID")), mate.chrom + ":" + std::to_string(mate.pos)) << t.id;
                    EXPECT_EQ(f[5] + " " + f[6], "45 PASS");
                } else if (type == "INS") {
                    EXPECT_EQ(f[4] + " " + f[8] + " " + f[9], "<INS> GT:AD ./.:15,5") << t.id;
                } else {
                    EXPECT_EQ(f[4], "<" + type + ">");
                    EXPECT_EQ(f[5], "100");
                    EXPECT_EQ(infoValue(f[7], "END"), std::to_string(t.end())) << t.id;
                    // The truth may give a deletion a negative SVLEN, while the written value is
                    // expected without a sign: -200 has to match 200.
                    EXPECT_EQ(infoValue(f[7], "SVLEN"),
                              std::to_string(std::llabs(std::stoll(infoValue(t.info, "SVLEN")))))
                        << t.id;
                }
            }
            EXPECT_EQ(records, expectedRecords);
            // The header declares AD and the q30 filter; it names no reference.
            EXPECT_EQ(testkit::vcfProblems(output),
                      "VCF check: FAIL " + output +
                          "\nvcf-validator:\nThe header tag 'reference' not present. (Not required but highly "
                          "recommended.)\n");
            EXPECT_EQ(counter, static_cast<int>(expectedRecords));
            EXPECT_EQ(svtest::referenceMismatches(dir.path(), sim_, output), "");
        }
    }
}

// ---- coverage ----

TEST_F(SimSet, CoverageAgainstSamtoolsDepth) {
    TempDir dir;
    testkit::CommandResult made =
        testkit::runCommand("/usr/bin/python3 " TNSV_MAKE_BPU " " + sim_ + "/tumor.bam " + dir.file("t") + " 2>&1 && " +
                            "/usr/bin/python3 " TNSV_MAKE_BPU " " + sim_ + "/normal.bam " + dir.file("n") +
                            " 2>&1 && " + "samtools depth -aa " + sim_ + "/tumor.bam > " + dir.file("depth.txt"));
    ASSERT_EQ(made.status, 0) << made.output;
    std::vector<SvCoverageCache> caches(2);
    std::vector<std::string> prefixes = {dir.file("t"), dir.file("n")};
    // The fixed seed gives the same 50 intervals on each run, so a failure can be repeated.
    std::mt19937_64 rng(114);
    std::string awk;
    std::vector<float> ours;
    for (int i = 0; i < 50; ++i) {
        const std::string& contig = order_[rng() % order_.size()];
        int64_t length = ref_.at(contig).size();
        // start lies in 1 to length and end is exclusive, hence the cap at length + 1. The two can
        // be equal, and such an empty interval is expected to give 0.
        int64_t start = 1 + static_cast<int64_t>(rng() % length), end = start + static_cast<int64_t>(rng() % 3000);
        end = std::min(end, length + 1);
        // One cache serves all the queries, which jump between contigs and positions, so stale
        // contents would show up as a wrong mean.
        ours.push_back(meanCoverage(caches[0], prefixes[0], start, end, contig));
        // Each interval adds a summing rule and an END block to one awk program, so depth.txt is
        // read once. END blocks run in the order written, which makes output line i the mean of
        // interval i.
        awk += "$1==\"" + contig + "\" && $2>=" + std::to_string(start) + " && $2<" + std::to_string(end) + " {s[" +
               std::to_string(i) + "]+=$3} ";
        awk += "END {printf \"%.6g\\n\", " +
               (end > start ? "s[" + std::to_string(i) + "]/" + std::to_string(end - start) : "0") + "} ";
    }
    std::vector<std::string> means = lines(testkit::runCommand("awk '" + awk + "' " + dir.file("depth.txt")).output);
    ASSERT_EQ(means.size(), 50u);
    // The tolerance grows with the mean, since awk prints six significant digits and ours is a
    // float: at a mean of 30 it is 0.0031.
    for (size_t i = 0; i < 50; ++i) EXPECT_NEAR(ours[i], std::stod(means[i]), 1e-4 * (1 + ours[i])) << i;

    // [10, 110) around 60, both samples; -1 across contigs; missing files 0.
    testing::internal::CaptureStderr();
    std::vector<float> around = coverageAround(caches, prefixes, 60, order_[0]);
    ASSERT_EQ(around.size(), 2u);
    EXPECT_EQ(around[0], meanCoverage(caches[0], prefixes[0], 10, 110, order_[0]));
    EXPECT_EQ(around[1], meanCoverage(caches[1], prefixes[1], 10, 110, order_[0]));
    EXPECT_GT(around[0], 0);
    // 30 - 50 would be -20, so the window starts at 1 instead and ends before 80.
    EXPECT_EQ(coverageAround(caches, prefixes, 30, order_[0])[0],
              meanCoverage(caches[0], prefixes[0], 1, 80, order_[0]));
    // The ends are given in reverse and "=" stands for the same contig, yet the result must equal
    // that of [10, 110).
    EXPECT_EQ(coverageAcrossSamples(caches, prefixes, 110, 10, order_[0], "=")[1], around[1]);
    EXPECT_EQ(coverageAcrossSamples(caches, prefixes, 10, 100, order_[0], order_[1]), std::vector<float>(2, -1.0f));
    // The second sample over the first, here normal over tumor.
    EXPECT_EQ(coverageRatio(around), around[1] / around[0]);
    SvCoverageCache none;
    EXPECT_EQ(meanCoverage(none, dir.file("none"), 1, 100, order_[0]), 0.0f);
    EXPECT_EQ(meanCoverage(caches[0], prefixes[0], 100, 100, order_[0]), 0.0f);
    // A missing file has to be silent as well as give 0.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SvCoverage, PastTheEndAndLargeSums) {
    TempDir dir;
    {
        // 4300000 times 1000 is 4300000000, just over the 4294967296 that 32 bits can count. A sum
        // kept in 32 bits would wrap and give a mean near 1.17 instead of 1000.
        std::vector<uint32_t> values(4300000, 1000);
        FILE* out = fopen(dir.file("big_c.bpu").c_str(), "wb");
        ASSERT_EQ(fwrite(values.data(), 4, values.size(), out), values.size());
        fclose(out);
        // A .bpu file is read as plain 4-byte counts, the first for position 1, and is found as
        // prefix, underscore, contig and extension.
        uint32_t small[5] = {1, 2, 3, 4, 5};
        out = fopen(dir.file("small_c.bpu").c_str(), "wb");
        ASSERT_EQ(fwrite(small, 4, 5, out), 5u);
        fclose(out);
    }
    SvCoverageCache cache;
    EXPECT_EQ(meanCoverage(cache, dir.file("big"), 1, 4300001, "c"), 1000.0f);
    // Positions past the end add nothing but stay in the divisor, so the first check is 9 / 6 =
    // 1.5.
    SvCoverageCache other;
    // Positions 4 to 9: 4 + 5, then four past the end.
    EXPECT_EQ(meanCoverage(other, dir.file("small"), 4, 10, "c"), 1.5f);
    EXPECT_EQ(meanCoverage(other, dir.file("small"), 6, 20, "c"), 0.0f);
    // Here the divisor shrinks too: only positions 1 and 2 are left, giving 3 / 2 = 1.5, where
    // dividing by the six requested positions would give 0.5.
    EXPECT_EQ(meanCoverage(other, dir.file("small"), -3, 3, "c"), 1.5f) << "a start below 1 counts from 1";
}

}  // namespace
