// Engine choice per thread, the front objects, the stitched alignment, and
// the debug dumps seen through the sw_align tool.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "SWTestKit.h"
#include "algo/assembler/sw/SWEngineFactory.h"
#include "algo/assembler/sw/SWEngineOrig.h"
#include "algo/assembler/sw/SmithWaterman.h"
#include "base/Exception.h"
#include "readdata/read/Read.h"
#include "support/TestSupport.h"

using namespace swtest;
using SMITHWATERMAN::SWEngine;

namespace {

const SWParameters SW_DEFAULT(200, -150, -260, -11);

// Sets or clears swimpl for the test and restores what was there.
class ScopedSwimpl {
public:
    explicit ScopedSwimpl(const char* value) {
        // The old value is copied into old_ before setenv() runs, because the pointer from
        // getenv() may not survive a change of the environment.
        const char* old = getenv("swimpl");
        had_ = old != nullptr;
        if (had_) old_ = old;
        value ? setenv("swimpl", value, 1) : unsetenv("swimpl");
    }
    // had_ tells a variable that was unset from one that was set to an empty string, so each is
    // restored as it was.
    ~ScopedSwimpl() { had_ ? setenv("swimpl", old_.c_str(), 1) : unsetenv("swimpl"); }

private:
    bool had_ = false;
    std::string old_;
};

// The engine a fresh thread gets from create().
std::string engineOfNewThread() {
    std::string name;
    // A thread keeps the engine it was first given, so a changed swimpl shows only in a new
    // thread. The join makes it valid to capture name by reference.
    std::thread([&] { name = SMITHWATERMAN::create()->name(); }).join();
    return name;
}

TEST(SWEngineChoice, EachNameSelectsItsEngine) {
    for (const std::string& name : ENGINE_NAMES) {
        // These names are refused on a processor without SSE4.1, so they can be tried only where
        // it is present.
        if (name.compare(0, 4, "sse4") == 0 && !SMITHWATERMAN::processorHasSse41()) continue;
        ScopedSwimpl env(name.c_str());
        EXPECT_EQ(engineOfNewThread(), name);
    }
}

TEST(SWEngineChoice, ProcessorDecidesWithoutSwimpl) {
    ScopedSwimpl env(nullptr);
    // 0 pretends that SSE4.1 is missing, 1 that it is present, and -1 returns to the real
    // detection.
    SMITHWATERMAN::overrideSse41ForTesting(0);
    EXPECT_EQ(engineOfNewThread(), "sse2-ar");
    SMITHWATERMAN::overrideSse41ForTesting(1);
    // Only the chosen name is read here. Creating the engine could fail on a processor that has no
    // SSE4.1 and merely claims it.
    EXPECT_EQ(SMITHWATERMAN::engineChoice(), "sse4-ar");
    SMITHWATERMAN::overrideSse41ForTesting(-1);
    EXPECT_EQ(engineOfNewThread(), SMITHWATERMAN::processorHasSse41() ? "sse4-ar" : "sse2-ar");
}

TEST(SWEngineChoice, BadChoicesAreRefusedUpFront) {
    {
        // Names are matched with their case. The inner block restores swimpl before the second
        // value is set below.
        ScopedSwimpl env("SSE4-AR");
        EXPECT_THROW_MSG(SMITHWATERMAN::checkEngineChoice(), InvalidArgument,
                         "Error: Unknown swimpl value SSE4-AR (orig, base-ra, base-ar, sse2-ra, sse2-ar, sse4-ra, "
                         "sse4-ar)");
        std::string error;
        std::thread([&] {
            // The exception has to be caught inside the thread, since one that leaves a thread
            // function ends the whole program.
            try {
                SMITHWATERMAN::create();
            } catch (const InvalidArgument& e) {
                error = e.what();
            }
        }).join();
        EXPECT_NE(error.find("Unknown swimpl value SSE4-AR"), std::string::npos);
    }
    ScopedSwimpl env("sse4-ra");
    SMITHWATERMAN::overrideSse41ForTesting(0);
    EXPECT_THROW_MSG(SMITHWATERMAN::checkEngineChoice(), InvalidArgument,
                     "Error: swimpl sse4-ra needs SSE4.1, which this processor lacks");
    // The override outlives this test, so it must be put back or later tests would see a processor
    // without SSE4.1.
    SMITHWATERMAN::overrideSse41ForTesting(-1);
}

TEST(SWEngineChoice, OneEnginePerThread) {
    SWEngine* mine = SMITHWATERMAN::create();
    EXPECT_EQ(SMITHWATERMAN::create(), mine);
    SWEngine* other = nullptr;
    std::thread([&] {
        other = SMITHWATERMAN::create();
        EXPECT_EQ(SMITHWATERMAN::create(), other);
    }).join();
    // other is compared only as an address, as its thread has ended. mine is still alive, so its
    // address cannot have been reused.
    EXPECT_NE(other, mine);
}

TEST(SWFrontObjects, PairwiseAndMultipleGiveTheEngineResult) {
    const std::string ref = "TTACGTACGTAGGCTA";
    const std::vector<std::string> alts = {"ACGTACTAGG", "ACGTTACGTAG", "GGCTA"};
    SMITHWATERMAN::SWPairwiseAlignment pairwise(SW_OVERHANG_CLIP);
    SMITHWATERMAN::SWMultipleAlignment multiple(SW_OVERHANG_CLIP);
    // The reference is set once for all alternates; 11 is the length of the longest of them,
    // ACGTTACGTAG.
    multiple.setReference(ref.data(), int32_t(ref.size()), 11, SW_DEFAULT);
    for (size_t k = 0; k < alts.size(); ++k) {
        Outcome expected = runEngine(*SMITHWATERMAN::create(), ref, alts[k], SW_OVERHANG_CLIP, SW_DEFAULT);
        std::vector<CigarOp> a, b;
        SWResult ra(&a), rb(&b);
        pairwise.align(ra, ref.data(), int32_t(ref.size()), alts[k].data(), int32_t(alts[k].size()), SW_DEFAULT);
        // Both objects are reused for all three alternates, so an earlier alignment must not
        // affect a later one.
        multiple.align(alts[k].data(), int32_t(alts[k].size()), rb, k + 1 < alts.size() ? 3 : -1);
        EXPECT_EQ(cigarToString(a), expected.cigar);
        EXPECT_EQ(cigarToString(b), expected.cigar);
        EXPECT_EQ(ra.score, expected.score);
        EXPECT_EQ(rb.alignmentOffset, expected.offset);
    }
}

// ---- stitched alignment ----

struct Stitched {
    std::string cigar;
    int32_t score, offset;
    uint8_t shiftable;
};

Stitched stitch(const std::string& ref, const std::string& alt, int strategy, bool trim, bool scalar = true) {
    SWStitchOptions options;
    options.strategy = uint32_t(strategy);
    // True aligns the middle with the scalar code, false hands it to the engine;
    // MiddleAlignedGloballyAndScored expects the same result from both.
    options.scalarMiddle[0] = scalar;
    options.trimPrefixByLengthDiff = trim;
    std::vector<CigarOp> cigar;
    SWResult r(&cigar);
    r.score = 7;  // the stitched path adds to the caller's score
    SMITHWATERMAN::align(options, r, ref.data(), int32_t(ref.size()), alt.data(), int32_t(alt.size()), SW_DEFAULT);
    return {cigarToString(cigar), r.score, r.alignmentOffset, r.indelShiftable};
}

const std::string PAD(10, 'N');

TEST(SWStitch, PrefixAndSuffixAroundTheIndel) {
    Stitched s = stitch(PAD + "ACGT" + PAD, PAD + "ACGGT" + PAD, 0, true);
    // The common prefix is 13 long, ten N and ACG. Trimming it by the length difference of 1 gives
    // 12M, which leaves GT and the padding as a suffix of 12 and one inserted G.
    EXPECT_EQ(s.cigar, "12M1I12M");
    EXPECT_EQ(s.offset, 0);
    EXPECT_EQ(s.score, 7);      // no middle was aligned
    EXPECT_EQ(s.shiftable, 1);  // the inserted G could as well be the next one
}

TEST(SWStitch, EqualAndPrefixSequences) {
    Stitched equal = stitch(PAD + "ACGTAC" + PAD, PAD + "ACGTAC" + PAD, 0, true);
    EXPECT_EQ(equal.cigar, "26M");
    EXPECT_EQ(equal.score, 7);
    EXPECT_EQ(stitch("ACGTACGT", "ACGTA", 1, false).cigar, "5M");    // no trailing D
    // Extra alternate bases must appear in the cigar as an insertion, unlike the uncovered
    // reference bases in the case above.
    EXPECT_EQ(stitch("ACGTA", "ACGTACGT", 1, false).cigar, "5M3I");  // R a prefix of A
}

TEST(SWStitch, MiddleAlignedGloballyAndScored) {
    // Prefix 4, suffix 4; the middle GA against TC is aligned with strategy 1.
    Stitched s = stitch("ACGTGAACGT", "ACGTTCACGT", 1, false);
    EXPECT_EQ(s.cigar, "10M");
    // That is 1600 - 300 = 1300. The 7 set by stitch() is not part of it, unlike in the cases
    // where no middle is aligned.
    EXPECT_EQ(s.score, 8 * 200 - 300);  // the middle's score plus the stitched matches
    Stitched engine = stitch("ACGTGAACGT", "ACGTTCACGT", 1, false, false);
    EXPECT_EQ(engine.cigar, s.cigar);
    EXPECT_EQ(engine.score, s.score);
}

TEST(SWStitch, GlobalStartStitchesThePrefixOnly) {
    Stitched s = stitch("ACGTACGTTTTTTTTT", "ACGTACGAC", 2, false);
    // After the common ACGTACG two bases are left. Two mismatches would cost 300, while an
    // insertion of two costs 260 + 11 = 271, so the insertion wins.
    EXPECT_EQ(s.cigar, "7M2I");  // the reference tail stays uncovered
    EXPECT_EQ(s.offset, 0);
}

TEST(SWStitch, WithoutPaddingOrPrefixTheEngineAlignsAll) {
    for (auto [ref, alt] : {std::pair<std::string, std::string>{"GGACGTACGT", "ACGTACG"}, {"ACGTAC", "TTACGT"}}) {
        Outcome expected = runEngine(*SMITHWATERMAN::create(), ref, alt, 0, SW_DEFAULT);
        Stitched s = stitch(ref, alt, 0, true);
        EXPECT_EQ(s.cigar, expected.cigar) << ref;
        // The engine's score replaces the 7 that stitch() put in.
        EXPECT_EQ(s.score, expected.score) << ref;
        EXPECT_EQ(s.offset, expected.offset) << ref;
    }
    // K = 0 after trimming by the length difference: the engine with strategy 1.
    Outcome expected = runEngine(*SMITHWATERMAN::create(), "ACTTTTTG", "ACG", 1, SW_DEFAULT);
    // The common prefix AC is 2 long and the lengths differ by 5, so trimming leaves nothing to
    // stitch.
    Stitched s = stitch("ACTTTTTG", "ACG", 1, true);
    EXPECT_EQ(s.cigar, expected.cigar);
    EXPECT_EQ(s.score, expected.score);
}

// The tie-marking scalar align flags a path with an equally good
// alternative (the deleted T could be either of two) and leaves a unique one
// alone; redoIfAmbiguous then hands the whole pair to the engine.
TEST(SWStitch, TieMarksAndRedoIfAmbiguous) {
    std::vector<CigarOp> cigar;
    SWResult r(&cigar);
    SMITHWATERMAN::align(SW_OVERHANG_GLOBAL, r, "GATTACA", 7, "GATACA", 6, SW_DEFAULT);
    // Deleting either T of GATTACA gives GATACA; the expected path drops the first one.
    EXPECT_EQ(cigarToString(cigar), "2M1D4M");
    EXPECT_TRUE(r.tieFlag || r.tieFlagLow);
    // Without the reset, the tie flags of the first alignment could be taken for those of the
    // second.
    r.reset();
    // Only the removal of the single T turns GATCACA into GACACA, so there is no tie to flag.
    SMITHWATERMAN::align(SW_OVERHANG_GLOBAL, r, "GATCACA", 7, "GACACA", 6, SW_DEFAULT);
    EXPECT_EQ(cigarToString(cigar), "2M1D4M");
    EXPECT_FALSE(r.tieFlag || r.tieFlagLow);

    const std::string ref = PAD + "GATTACA" + PAD, alt = PAD + "GATACA" + PAD;
    SWStitchOptions options;
    options.strategy = SW_OVERHANG_CLIP;
    options.redoIfAmbiguous = 1;
    r.reset();
    SMITHWATERMAN::align(options, r, ref.data(), int32_t(ref.size()), alt.data(), int32_t(alt.size()), SW_DEFAULT);
    Outcome whole = runEngine(*SMITHWATERMAN::create(), ref, alt, SW_OVERHANG_CLIP, SW_DEFAULT);
    EXPECT_EQ(cigarToString(cigar), whole.cigar);
    EXPECT_EQ(r.score, whole.score);
    EXPECT_EQ(r.refEnd, whole.refEnd);
}

TEST(SWStitch, WeightMatrixIsRefused) {
    int32_t matrix[25] = {};
    SWParameters p = SW_DEFAULT;
    // The matrix is all zeros, so it is its presence that gets refused and not what it holds.
    p.w_matrix = matrix;
    std::vector<CigarOp> cigar;
    SWResult r(&cigar);
    SWStitchOptions options;
    EXPECT_THROW_MSG(SMITHWATERMAN::align(options, r, "ACGT", 4, "ACGT", 4, p), RuntimeError,
                     "Smith-Waterman: !param.w_matrix does not hold");
}

TEST(SWParametersTest, SetAlphabetOwnsACodeTable) {
    SWParameters p = SW_DEFAULT;
    p.setAlphabet("ACGTX");
    // Five letters plus one code shared by every other character: N gets 5, while letters of the
    // alphabet are found in either case.
    EXPECT_EQ(p.alphabetSize, 6);
    ASSERT_NE(p.codeTable, nullptr);
    EXPECT_EQ(p.codeTable[uint8_t('x')], 4);
    EXPECT_EQ(p.codeTable[uint8_t('g')], 2);
    EXPECT_EQ(p.codeTable[uint8_t('N')], 5);
    SWParameters copy = p;
    // Each object has a table of its own, so clearing the alphabet of p further down cannot leave
    // the copy with a dangling pointer.
    EXPECT_NE(copy.codeTable, p.codeTable);
    // With its own alphabet, X matches X in the affine engines' profiles.
    auto ar = SMITHWATERMAN::newEngine("base-ar");
    // Four matches at 200 each; X counts as a match like the other three letters.
    EXPECT_EQ(runEngine(*ar, "ACXT", "ACXT", 1, p).score, 800);
    p.setAlphabet(nullptr);
    EXPECT_EQ(p.codeTable, nullptr);
    EXPECT_EQ(p.alphabetSize, 0);
}

// ---- the sw_align tool and the debug dumps ----

TEST(SwAlignTool, PrintsEachPairAndDumpsOnStandardError) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("pairs"), "ACGT ACGTTT\nACGTACGT ACGAACGT\n");
    std::string tool = SW_ALIGN_PATH;
    auto result =
        testkit::runCommand("swimpl=orig swcap=1 " + tool + " -s 1 < " + dir.file("pairs") + " 2>" + dir.file("err"));
    ASSERT_EQ(result.status, 0);
    // Each line gives score, cigar, offset, reference end and alternate end. Four matches less a
    // two-base gap make 800 - 260 - 11 = 529; seven matches less a mismatch make 1400 - 150 =
    // 1250.
    EXPECT_EQ(result.output, "529\t3M2I1M\t0\t4\t6\n1250\t8M\t0\t8\t8\n");
    // Two pairs are aligned, but with swcap=1 only the first is dumped.
    EXPECT_EQ(testkit::readFile(dir.file("err")), ">ref 1 200,-150,-260,-11 6\nACGT\n>seq1 3M2I1M 0,529,4,6\nACGTTT\n");

    result = testkit::runCommand("swimpl=base-ar swdbg=1 " + tool + " -s 1 < " + dir.file("pairs") + " 2>" +
                                 dir.file("err"));
    ASSERT_EQ(result.status, 0);
    std::string err = testkit::readFile(dir.file("err"));
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "    5,  3 0 M|I|M\n");
    // 6 and 8 are the lengths of the two alternates.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 6 + 8);

    // An unknown engine name must end the tool with status 1 and a message on standard error.
    result = testkit::runCommand("swimpl=fast " + tool + " < " + dir.file("pairs") + " 2>" + dir.file("err"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(testkit::readFile(dir.file("err")).find("Unknown swimpl value fast"), std::string::npos);
}

}  // namespace
