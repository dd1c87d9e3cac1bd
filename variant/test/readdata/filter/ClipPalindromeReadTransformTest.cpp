// ClipPalindromeReadTransform on planted reads against a small reference:
// which reads qualify, the window edges, the rewritten record, parameters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/FakeHeaderSource.h"
#include "readdata/filter/ClipPalindromeReadTransform.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

using namespace bamtest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Has to agree with the LN of chr1 in the header text and with the positions in the case table,
// which count on the contig ending at 2000.
constexpr int CONTIG_LENGTH = 2000;

// Walks the input backwards and complements each base, so AACG becomes CGTT. Anything other than
// A, C or G is turned into A, so the input must consist of A, C, G and T only.
std::string reverseComplement(const std::string& s) {
    std::string out;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        switch (*it) {
            case 'A':
                out += 'T';
                break;
            case 'C':
                out += 'G';
                break;
            case 'G':
                out += 'C';
                break;
            default:
                out += 'A';
                break;
        }
    }
    return out;
}

// A base that differs from `c`.
char other(char c) {
    // The result is itself one of A and C, so a changed base is a real mismatch and not an N.
    return c == 'A' ? 'C' : 'A';
}

// chr1 of 2000 random bases (60 per line) with its .fai, a header naming it,
// and the transform built through the registry with the reference given.
class ClipPalindromeTest : public testing::Test {
protected:
    // gtest runs this once for each suite that uses the fixture, so the plain tests and the
    // parameterized ones each get their own genome and directory. The fixed seed gives both the
    // same bases.
    static void SetUpTestSuite() {
        ref = new std::string(testkit::seededBases(7, CONTIG_LENGTH));
        dir = new testkit::TempDir;
        testkit::writeFasta(dir->file("ref.fa"), {{"chr1", *ref}});
    }
    static void TearDownTestSuite() {
        delete dir;
        delete ref;
    }

    // The order of the @SQ lines sets the reference ids: chr1 is 0 and chr9 is 1. The FASTA holds
    // chr1 only, which lets a case use tid 1 for a contig that the header knows and the reference
    // lacks.
    void SetUp() override {
        inputs = std::make_unique<FakeInputs>(
            std::vector<std::string>{sortedHeader("@SQ\tSN:chr1\tLN:2000\n@SQ\tSN:chr9\tLN:5000\n@RG\tID:g\tSM:s\n")});
        header = std::make_unique<BAMHeader>(inputs->list, std::vector<ReadHeaderModifier*>{});
        fa = std::make_unique<FAHandle>(dir->file("ref.fa"));
    }

    // Runs init as well as create, which gives the filter its header and reference before a read
    // is applied. A refused text comes back as null, so callers assert on the result.
    std::unique_ptr<ReadFilter> make(const char* text) {
        std::unique_ptr<ReadFilter> filter = ReadFilterRegistry::create(text);
        EXPECT_NE(filter, nullptr);
        if (filter) {
            EXPECT_TRUE(filter->init(header.get(), fa.get(), nullptr));
        }
        return filter;
    }
    std::unique_ptr<BAMRead> read(const std::function<void(RecordFields&)>& set) {
        BamRecord r = makeRecord(set);
        // The read group pointer leads into the header, so the fixture's header has to outlive the
        // reads made here.
        return std::make_unique<BAMRead>(r, &header->readGroups[0], false);
    }

    static std::string* ref;
    static testkit::TempDir* dir;
    // Members are destroyed in reverse order of declaration, so the reference handle and the
    // header go before the inputs from which the header was built.
    std::unique_ptr<FakeInputs> inputs;
    std::unique_ptr<BAMHeader> header;
    std::unique_ptr<FAHandle> fa;
};

std::string* ClipPalindromeTest::ref = nullptr;
testkit::TempDir* ClipPalindromeTest::dir = nullptr;

struct PalindromeCase {
    const char* name;
    uint16_t flag;
    int32_t pos, matePos, insertSize;
    const char* cigar;
    int32_t length;
    // Planted bases: the reverse complement of ref[plantStart, plantStart +
    // plantLen) at the read's start (insert size > 0) or end (< 0), with
    // `mismatches` of them changed.
    int32_t plantStart, plantLen, mismatches;
    const char* params;       // null: defaults
    const char* expectCigar;  // null: read returned unchanged
    // Comes last and has a default so that rows on chr1 can leave it out.
    int32_t tid = 0;
};

constexpr uint16_t FWD_PAIR = 0x1 | 0x2 | 0x20;  // paired, proper, mate reverse
constexpr uint16_t REV_PAIR = 0x1 | 0x2 | 0x10;  // paired, proper, reverse

const PalindromeCase CASES[] = {
    // Window [1285, 1300): the last 15 bases of the fragment.
    {"Forward10S90M", FWD_PAIR, 1000, 1200, 300, "10S90M", 100, 1285, 15, 0, nullptr, "10H90M"},
    {"Forward14Of15Match", FWD_PAIR, 1000, 1200, 300, "10S90M", 100, 1285, 15, 1, nullptr, "10H90M"},
    {"Forward13Of15Stays", FWD_PAIR, 1000, 1200, 300, "10S90M", 100, 1285, 15, 2, nullptr, nullptr},
    // Window [1000, 1010) from the mate's start; the last 10 bases compared.
    {"Reverse95M5S", REV_PAIR, 1205, 1000, -300, "95M5S", 100, 1000, 10, 0, nullptr, "95M5H"},
    {"LeadingInsertion", FWD_PAIR, 1000, 1200, 300, "5I95M", 100, 1290, 10, 0, nullptr, "5H95M"},
    {"ExaminedEndIsMatch", FWD_PAIR, 1000, 1200, 300, "90M10S", 100, 1285, 15, 0, nullptr, nullptr},
    {"Unpaired", 0x0, 1000, 1200, 300, "10S90M", 100, 1285, 15, 0, nullptr, nullptr},
    {"MateUnmapped", FWD_PAIR | 0x8, 1000, 1200, 300, "10S90M", 100, 1285, 15, 0, nullptr, nullptr},
    {"SameStrand", 0x1 | 0x2, 1000, 1200, 300, "10S90M", 100, 1285, 15, 0, nullptr, nullptr},
    {"InsertSizeZero", FWD_PAIR, 1000, 1200, 0, "10S90M", 100, 1285, 15, 0, nullptr, nullptr},
    // Fragment end 2010 lies past the contig's end (2000).
    {"WindowPastContigEnd", FWD_PAIR, 1900, 1910, 110, "10S90M", 100, 1985, 15, 0, nullptr, nullptr},
    // Insert size 10 < compareLen: the window [995, 1010) starts before the read.
    {"WindowBeforeReadStart", FWD_PAIR, 1000, 1000, 10, "10S90M", 100, 995, 15, 0, nullptr, nullptr},
    // Reverse read whose window [1000, 1010) passes its own end (1008).
    {"WindowPastReadEnd", REV_PAIR, 1003, 1000, -300, "5M5S", 10, 1000, 10, 0, nullptr, nullptr},
    {"FractionZeroClipsAnyCandidate", FWD_PAIR, 1000, 1200, 300, "10S90M", 100, 1285, 15, 15, "min_match_fraction=0",
     "10H90M"},
    // compareLen 10 + 20 = 30 bases, of which only the 15 planted match.
    {"LargerPalindromeSize", FWD_PAIR, 1000, 1200, 300, "10S90M", 100, 1285, 15, 0, "min_palindrome_size=20", nullptr},
    {"ContigNotInReference", FWD_PAIR, 1000, 1200, 300, "10S90M", 100, 1285, 15, 0, nullptr, nullptr, 1},
};

class ClipPalindromeCaseTest : public ClipPalindromeTest, public testing::WithParamInterface<PalindromeCase> {};

// Builds one read from the row, applies the transform, and then expects either the very same
// pointer or a new record with the examined end hard-clipped.
TEST_P(ClipPalindromeCaseTest, ClipsOnlyQualifyingPalindromes) {
    const PalindromeCase& c = GetParam();
    // Taking the reverse complement of the reference window makes the read's end look like a copy
    // of the opposite strand, which is the pattern the transform searches for.
    std::string planted = reverseComplement(ref->substr(size_t(c.plantStart), size_t(c.plantLen)));
    // Changes the first bases of the planted piece. With mismatches equal to plantLen none of it
    // matches, which is what the row with fraction 0 uses.
    for (int k = 0; k < c.mismatches; ++k) planted[size_t(k)] = other(planted[size_t(k)]);
    // The other bases are N, which matches no complement of A, C, G or T.
    std::string bases(size_t(c.length), 'N');
    // An insert size of zero also plants at the start, so that row stays unchanged because of its
    // insert size and not for want of a matching sequence.
    if (c.insertSize >= 0) {
        bases.replace(0, planted.size(), planted);
    } else {
        bases.replace(bases.size() - planted.size(), planted.size(), planted);
    }
    std::vector<uint8_t> quals(size_t(c.length));
    // Qualities differ from base to base, so a slice taken at the wrong offset shows up: after a
    // front clip of 10 the first quality left must be 10.
    for (size_t i = 0; i < quals.size(); ++i) quals[i] = uint8_t(i % 41);
    std::string bi(size_t(c.length), 'A'), bd(size_t(c.length), 'a');
    // The two strings vary by position and differ in case, so a wrong offset or a mix-up of BI and
    // BD is visible. After a front clip of 10, BI starts with K and BD with k.
    for (size_t i = 0; i < bi.size(); ++i) bi[i] = char('A' + i % 26), bd[i] = char('a' + i % 26);

    auto original = read([&](RecordFields& f) {
        f.name = "p1";
        f.flag = c.flag;
        f.tid = c.tid;
        f.pos = c.pos;
        f.mapq = 37;
        f.cigar = c.cigar;
        f.bases = bases;
        f.quals = quals;
        f.mateTid = c.tid;
        f.matePos = c.matePos;
        f.insertSize = c.insertSize;
        // NM stands between the two per-base tags, so shortening BI moves everything behind it.
        // The later comparison then checks that NM and BD survive the move.
        f.aux = concat({auxText("BI", bi), auxInt("NM", 'c', 2), auxText("BD", bd)});
    });
    std::string text = "ClipPalindromeReadTransform";
    if (c.params) text += std::string(",") + c.params;
    std::unique_ptr<ReadFilter> filter = make(text.c_str());
    ASSERT_NE(filter, nullptr);
    Read* out = filter->apply(original.get());
    ASSERT_NE(out, nullptr) << "never drops";
    if (!c.expectCigar) {
        // Unchanged means the same object, not an equal copy, so there is nothing new to own or to
        // compare.
        EXPECT_EQ(out, original.get());
        return;
    }
    // Must hold before the next line takes ownership, or the same read would be deleted twice.
    ASSERT_NE(out, original.get());
    std::unique_ptr<Read> owned(out);
    auto* clipped = dynamic_cast<BAMRead*>(out);
    ASSERT_NE(clipped, nullptr);
    const BamRecord& r = clipped->record;
    EXPECT_EQ(cigarText(r), c.expectCigar);
    // Hard-clipped bases leave the record, so the loss in length is the clip size: 100 - 90 = 10
    // for 10S90M. A forward read loses them at the front, giving front = 10, while the reverse row
    // 95M5S keeps its first 95 bases and front stays 0.
    const int32_t clip = c.length - r.readLength;
    const size_t front = c.insertSize > 0 ? size_t(clip) : 0;
    EXPECT_EQ(basesOf(r), bases.substr(front, size_t(r.readLength)));
    EXPECT_EQ(qualsOf(r),
              std::vector<uint8_t>(quals.begin() + long(front), quals.begin() + long(front) + r.readLength));
    // The per-base tags must be cut to the same range as the bases and qualities, while NM keeps
    // its value and its place between them.
    EXPECT_EQ(auxSummary(r), "BI:Z:" + bi.substr(front, size_t(r.readLength)) +
                                 " NM:i:2 BD:Z:" + bd.substr(front, size_t(r.readLength)));
    EXPECT_STREQ(bamName(r), "p1");
    // Soft-clipped and inserted bases cover no reference position, so turning them into a hard
    // clip must move neither the start nor the end of the alignment.
    EXPECT_EQ(r.pos, c.pos);
    EXPECT_EQ(r.flag, c.flag);
    EXPECT_EQ(r.mapq, 37);
    EXPECT_EQ(r.matePos, c.matePos);
    EXPECT_EQ(r.insertSize, c.insertSize);
    EXPECT_EQ(out->end, original->end);
    EXPECT_EQ(out->readGroup, original->readGroup);

    // A clone with its own reference handle decides the same.
    std::unique_ptr<FAHandle> fah = fa->clone();
    std::unique_ptr<ReadFilter> copy = filter->clone(fah.get());
    // Applying the original a second time also relies on the first pass having left it unmodified,
    // since the transform returns a new read.
    std::unique_ptr<Read> again(copy->apply(original.get()));
    ASSERT_NE(again.get(), original.get());
    EXPECT_EQ(cigarText(dynamic_cast<BAMRead*>(again.get())->record), c.expectCigar);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClipPalindromeCaseTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<PalindromeCase>& info) {
                             // gtest builds the test name from this, so row names have to be
                             // unique and free of spaces and punctuation.
                             return std::string(info.param.name);
                         });

TEST_F(ClipPalindromeTest, CachedWindowServesLaterReadsAndShortReferenceCachesNothing) {
    // The .fai claims 2000 bases but the file ends after 1500: windows past
    // 1500 cannot be read and leave reads unchanged, without poisoning the
    // cache for a readable window asked for next.
    testkit::TempDir short_;
    testkit::writeFile(short_.file("short.fa"), testkit::fastaText({{"chr1", ref->substr(0, 1500)}}).fasta);
    // The index fields are name, length, offset of the first base, bases per line and bytes per
    // line. The offset is 6 because the header line takes five characters and a newline, and 61 is
    // 60 bases plus the newline.
    testkit::writeFile(short_.file("short.fa.fai"), "chr1\t2000\t6\t60\t61\n");
    FAHandle shortFa(short_.file("short.fa"));
    std::unique_ptr<ReadFilter> filter = ReadFilterRegistry::create("ClipPalindromeReadTransform");
    ASSERT_TRUE(filter->init(header.get(), &shortFa, nullptr));

    auto plantedRead = [&](int32_t pos, int32_t insertSize) {
        // Plants against the last 15 bases before pos + insertSize, the length that 10S needs with
        // the default palindrome size. For pos 1000 and insert size 600 this starts at 1585, taken
        // from the full genome and not from the shortened file.
        const std::string planted = reverseComplement(ref->substr(size_t(pos + insertSize - 15), 15));
        return read([&](RecordFields& f) {
            f.flag = FWD_PAIR;
            f.pos = pos;
            f.cigar = "10S90M";
            // 15 planted bases and 85 N make up the 100 that 10S90M requires.
            f.bases = planted + std::string(85, 'N');
            f.mateTid = 0;
            f.matePos = pos + 100;
            f.insertSize = insertSize;
        });
    };
    auto unreadable = plantedRead(1000, 600);  // window [1585, 1600)
    // The failed fetch may write a message. It is captured to keep the test output quiet, and its
    // wording is not checked.
    CaptureStderr();
    EXPECT_EQ(filter->apply(unreadable.get()), unreadable.get());
    GetCapturedStderr();
    auto readable = plantedRead(1000, 300);  // window [1285, 1300)
    // The order matters: this window is requested straight after the failed one, so anything kept
    // from the failure would show here as an unclipped read.
    std::unique_ptr<Read> first(filter->apply(readable.get()));
    ASSERT_NE(first.get(), readable.get());
    EXPECT_EQ(readCigarToString(*first), "10H90M");
    // Same window again, now from the cache.
    std::unique_ptr<Read> second(filter->apply(readable.get()));
    ASSERT_NE(second.get(), readable.get());
    EXPECT_EQ(readCigarToString(*second), "10H90M");
}

TEST_F(ClipPalindromeTest, ParametersAndReferenceAreChecked) {
    struct Refusal {
        const char* text;
        const char* messages;
    };
    // The palindrome size must be at least 2 and the fraction must lie within 0 to 1. In the last
    // row the messages again follow option name order, with min_match_fraction ahead of
    // min_palindrome_size although the text gives them the other way round.
    const Refusal refusals[] = {
        {"ClipPalindromeReadTransform,min_palindrome_size=1",
         "ClipPalindromeReadTransform: min_palindrome_size val 1 is out of range [2, 2147483647]\n"},
        {"ClipPalindromeReadTransform,min_match_fraction=1.5",
         "ClipPalindromeReadTransform: min_match_fraction val 1.5 is out of range [0, 1]\n"},
        {"ClipPalindromeReadTransform,min_palindrome_size=x,min_match_fraction=y,other=1",
         "ClipPalindromeReadTransform: Invalid min_match_fraction value y\n"
         "ClipPalindromeReadTransform: Invalid min_palindrome_size value x\n"
         "ClipPalindromeReadTransform: Unknown option other\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.text);
        CaptureStderr();
        EXPECT_EQ(ReadFilterRegistry::create(r.text), nullptr);
        EXPECT_EQ(GetCapturedStderr(), r.messages);
    }
    // Both options are set away from their defaults, and the fields are read back without init, so
    // parsing alone must fill them.
    std::unique_ptr<ReadFilter> filter =
        ReadFilterRegistry::create("ClipPalindromeReadTransform,min_palindrome_size=7,min_match_fraction=0.5");
    ASSERT_NE(filter, nullptr);
    auto* transform = dynamic_cast<ClipPalindromeReadTransform*>(filter.get());
    EXPECT_EQ(transform->minPalindromeSize, 7);
    EXPECT_DOUBLE_EQ(transform->minMatchFraction, 0.5);
    CaptureStderr();
    // Creation succeeds without a reference. The need for one is checked in init, which reports it
    // and returns false.
    EXPECT_FALSE(filter->init(header.get(), nullptr, nullptr));
    EXPECT_EQ(GetCapturedStderr(), "ClipPalindromeReadTransform: requires reference\n");

    CaptureStderr();
    // Help is requested through the registry entry, without building a filter, and goes to stderr
    // like the error messages.
    ReadFilterRegistry::find("ClipPalindromeReadTransform")->printHelp("ClipPalindromeReadTransform");
    EXPECT_EQ(GetCapturedStderr(),
              "ClipPalindromeReadTransform option:\n\n  --read_filter "
              "ClipPalindromeReadTransform,min_palindrome_size=INT,min_match_fraction=FLOAT\n\n");
}

}  // namespace
