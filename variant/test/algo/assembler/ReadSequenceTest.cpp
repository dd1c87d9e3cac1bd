/*
 * Cuts hand-built reads into runs of usable bases and checks the pieces, the running counters, the
 * text form, the order of a built set and its debug listing. A small holder owns the bytes of each
 * read, and raw pointers to them pass through the read and the clip into the pieces, so the holder
 * has to outlive the set. Pieces are half-open ranges, and the counters cover read pieces but not
 * the reference or given haplotypes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GraphTestKit.h"
#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

// Owns the bytes that read points to. Copying or moving it would leave the copy's read pointing at
// the old object's storage, so it is built in place and kept there.
struct TestRead {
    std::string bases;
    std::vector<uint8_t> quals;
    Read read;
    TestRead(const char* name, std::string b, std::vector<uint8_t> q) : bases(std::move(b)), quals(std::move(q)) {
        read.name = name;
        read.bases = bases.c_str();
        read.quals = quals.data();
        read.length = int32_t(bases.size());
    }
    // b is copied rather than moved here, because b.size() is used in the same argument list and
    // the order of evaluation is not fixed.
    TestRead(const char* name, std::string b, uint8_t qual)
        : TestRead(name, b, std::vector<uint8_t>(b.size(), qual)) {}
};

struct CutCase {
    const char* name;
    std::string bases;
    std::vector<uint8_t> quals;  // empty: all 30
    int minLength;
    int minBaseQual;
    std::vector<std::string> pieces;  // "start-stop"
};

class ReadCut : public testing::TestWithParam<CutCase> {};

TEST_P(ReadCut, PiecesAndCounters) {
    const CutCase& c = GetParam();
    TestRead r("r1", c.bases, c.quals.empty() ? std::vector<uint8_t>(c.bases.size(), 30) : c.quals);
    ReadSequenceSet set;
    set.minLength = c.minLength;
    // The cast turns 200 into -56. The case with that threshold expects no pieces, which holds
    // only if the byte is compared as unsigned again, 200 against quality 30.
    set.minBaseQual = int8_t(c.minBaseQual);
    set.addRead(r.read, 0, r.read.length, r.quals.data());
    std::vector<std::string> got;
    int32_t longest = 0, total = 0;
    for (const ReadSequence& s : set.sequences) {
        got.push_back(std::to_string(s.start) + "-" + std::to_string(s.stop));
        EXPECT_EQ(s.count, 1);
        EXPECT_FALSE(s.isRef);
        // Compares addresses, not text: a piece refers to the read's own bases and is told apart
        // by start and stop alone.
        EXPECT_EQ(s.bases, r.read.bases);
        longest = std::max(longest, s.stop - s.start);
        total += s.stop - s.start;
    }
    EXPECT_EQ(got, c.pieces);
    EXPECT_EQ(set.count, int32_t(c.pieces.size()));
    // Dropped pieces must not count. For n_cuts the pieces of 4 and 8 bases give a longest of 8
    // and a total of 12; with no pieces both stay 0.
    EXPECT_EQ(set.maxLength, longest);
    EXPECT_EQ(set.totalLength, total);
}

// Index 5 is just below the threshold of 10. That base belongs to neither piece, hence 0-5 and
// 6-13, and the bases hold no N that could cut as well.
const std::vector<uint8_t> Q9_AT_5 = {30, 30, 30, 30, 30, 9, 30, 30, 30, 30, 30, 30, 30};

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCut,
    testing::Values(CutCase{"n_cuts", "ACGTNACGTACGT", {}, 4, 10, {"0-4", "5-13"}},
                    CutCase{"short_piece_dropped", "ACGTNACGTACGT", {}, 5, 10, {"5-13"}},
                    CutCase{"low_quality_cuts", "ACGTAACGTACGT", Q9_AT_5, 4, 10, {"0-5", "6-13"}},
                    CutCase{"lower_case_n_kept", "ACGTnACGTACGT", {}, 4, 10, {"0-13"}},
                    CutCase{"all_too_short", "ACGNACGNAC", {}, 4, 10, {}},
                    CutCase{"all_n", "NNNN", {}, 1, 0, {}},
                    // A threshold of 200 is above every quality: nothing is kept.
                    CutCase{"high_threshold_cuts_all", "ACGTACGT", {}, 1, 200, {}}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(ReadSequence, ToStringShowsTheUsedRange) {
    const char* bases = "NNNNNACGTN";
    ReadSequence s{"s1", "r1", bases, 5, 9, 1, false};
    EXPECT_EQ(s.toString(), "r1:5-9:1:ACGT:-");
    const std::string ref(30, 'A');
    ReadSequence r{UNNAMED_SAMPLE, "ref", ref.c_str(), 0, 30, 1, true};
    EXPECT_EQ(r.toString(), "ref:0-30:1:" + ref + ":r");
}

TEST(ReadSequence, BuildPutsReferenceAndGivenHaplotypesFirst) {
    const std::string refBases = "ACGTACGTACGTAAAACCCC";
    Haplotype ref(refBases.c_str(), refBases.size(), GenomeLoc{0, 20, "chr1"}, true, 0, {});
    const std::string a1 = "ACGTACGTTCGTAAAACCCC", a2 = "ACGTACGTACGTAAAACCGC";
    Haplotype h1(a1.c_str(), a1.size(), GenomeLoc{0, 20, "chr1"}, false, 0, {});
    Haplotype h2(a2.c_str(), a2.size(), GenomeLoc{0, 20, "chr1"}, false, 0, {});

    TestRead r1("read1", "ACGTNACGTACGT", 30);
    TestRead r2("read2", "TTTTTTTT", 30);
    std::vector<ReadSegment> clips(2);
    clips[0].read = &r1.read;
    clips[0].readStart = 0;
    clips[0].readEnd = 13;
    clips[1].read = &r2.read;
    clips[1].readStart = 2;  // the piece indexes bases from the clip's start
    clips[1].readEnd = 8;

    graphkit::ReadSequenceAssembler assembler;
    // The value is 266, and only the low byte reaches the set. Taken whole it would exceed the
    // quality 30 of every base here and no read piece would remain.
    assembler.minBaseQual = 0x10a;  // low byte 10
    // The second round leaves out the clips as well as the haplotypes, so the reference must be
    // the only entry.
    for (bool withHaplotypes : {true, false}) {
        std::vector<const Haplotype*> given;
        if (withHaplotypes) given = {&h1, &h2};
        std::unique_ptr<ReadSequenceSet> set(assembler.buildReadSequences(
            withHaplotypes ? clips : std::vector<ReadSegment>{}, ref, given, nullptr, 4));
        EXPECT_EQ(set->minBaseQual, 10);
        EXPECT_EQ(set->minLength, 4);
        std::vector<std::string> texts;
        for (const ReadSequence& s : set->sequences) texts.push_back(s.toString());
        if (withHaplotypes) {
            EXPECT_EQ(texts, (std::vector<std::string>{"ref:0-20:1:" + refBases + ":r",
                                                       "activeAllele:0-20:1000:" + a1 + ":-",
                                                       "activeAllele:0-20:1000:" + a2 + ":-", "read1:0-4:1:ACGT:-",
                                                       "read1:5-13:1:ACGTACGT:-", "read2:0-6:1:TTTTTT:-"}));
            for (size_t i = 0; i < 3; ++i) EXPECT_EQ(set->sequences[i].sampleName, UNNAMED_SAMPLE);
            EXPECT_NE(set->sequences[3].sampleName, UNNAMED_SAMPLE);
            EXPECT_EQ(set->count, 3);
            EXPECT_EQ(set->maxLength, 8);
            // 4 + 8 + 6 bases from the three read pieces; the 20-base reference and haplotypes
            // would otherwise raise the maximum to 20.
            EXPECT_EQ(set->totalLength, 18);
        } else {
            EXPECT_EQ(texts, (std::vector<std::string>{"ref:0-20:1:" + refBases + ":r"}));
            EXPECT_EQ(set->count, 0);
            EXPECT_EQ(set->maxLength, 0);
            EXPECT_EQ(set->totalLength, 0);
        }
    }
}

TEST(ReadSequence, DebugListingShowsClipsWithQualities) {
    const std::string refBases = "ACGTACGT";
    Haplotype ref(refBases.c_str(), refBases.size(), GenomeLoc{0, 8, "chr1"}, true, 0, {});
    TestRead r1("read1", "ACGTA", std::vector<uint8_t>{30, 31, 32, 33, 34});
    std::vector<ReadSegment> clips(1);
    clips[0].read = &r1.read;
    clips[0].readStart = 1;
    clips[0].readEnd = 4;
    // Zero-based, printed as 42 in the listing.
    clips[0].refStart = 41;
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    graphkit::ReadSequenceAssembler assembler;
    std::unique_ptr<ReadSequenceSet> set(assembler.buildReadSequences(clips, ref, {}, out, 1));
    // The stream sets text and size only on a flush or close, so it is closed before they are
    // read. The buffer is malloc'ed and belongs to the caller.
    std::fclose(out);
    // Only the clipped bases 1 to 3 are listed, with qualities as character codes offset by 33:
    // 31, 32, 33 become 64, 65, 66, which print as @AB.
    EXPECT_EQ(std::string(text, size), "sorted read clips : \n 0:42:read1\nCGT Q:@AB\n");
    std::free(text);
}

}  // namespace
