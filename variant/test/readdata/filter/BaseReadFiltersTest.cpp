// The base read filters, built through the registry from their filter text:
// parameter parsing and messages, and each filter's keep/drop rule.
#include "readdata/filter/BaseReadFilters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/read/ReadFlagWord.h"

using namespace bamtest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Hands back whatever the registry made, after checking that it is not null and that nothing was
// written to stderr. The checks are EXPECT because a fatal gtest assertion cannot be used in a
// function that returns a value, so a caller that goes on to use the filter asserts non-null
// itself.
std::unique_ptr<ReadFilter> build(const char* text) {
    CaptureStderr();
    std::unique_ptr<ReadFilter> filter = ReadFilterRegistry::create(text);
    // The capture has to end here, before any other CaptureStderr call, because gtest allows one
    // stderr capture at a time. The captured text also becomes the failure message when no filter
    // was made.
    const std::string messages = GetCapturedStderr();
    EXPECT_NE(filter, nullptr) << messages;
    EXPECT_EQ(messages, "");
    return filter;
}

// Whether each read passes, as '1'/'0'; the filter and its clone must agree.
std::string keepPattern(ReadFilter& filter, const std::vector<Read*>& reads) {
    // The clone is made before the first read is applied, so both filters then see the same reads
    // in the same order.
    std::unique_ptr<ReadFilter> copy = filter.clone(nullptr);
    std::string pattern;
    for (Read* read : reads) {
        Read* kept = filter.apply(read);
        // These filters only keep or drop: the result is the read itself or null, not a
        // replacement read as a transform may return.
        EXPECT_TRUE(kept == read || kept == nullptr);
        EXPECT_EQ(copy->apply(read), kept) << "clone differs";
        // One character per read in input order, so keeping the first and third of three reads
        // gives "101", which lines up with the columns of the case tables.
        pattern += kept ? '1' : '0';
    }
    return pattern;
}

// Each row must make create return null and must produce exactly the listed stderr text, so a
// missing, extra or reordered message fails the row.
TEST(BaseReadFiltersTest, RefusedParametersReportEveryFault) {
    struct Case {
        const char* text;
        const char* messages;
    };
    // Where several options are wrong, the messages come in order of option name, not of
    // appearance: min_map_qual, max_map_qual, foo in the text gives foo, max_map_qual,
    // min_map_qual in the output. Flag values are echoed in decimal, so 0x100000 appears as
    // 1048576. The value 0x3 is refused under mask 0x2 because bit 0x1 lies outside the mask. For
    // tags, the leading sign is stripped before the text is quoted.
    const Case cases[] = {
        {"MapQualFilter,min_map_qual=300", "MapQualFilter: min_map_qual val 300 is out of range [0, 255]\n"},
        {"MapQualFilter,min_map_qual=30,max_map_qual=20",
         "MapQualFilter: min_map_qual 30 is larger than max_map_qual 20\n"},
        {"MapQualFilter,min_map_qual=abc", "MapQualFilter: Invalid min_map_qual value abc\n"},
        {"MapQualFilter,min_map_qual", "MapQualFilter: Invalid min_map_qual value \n"},
        // Whole decimal numbers only: no trailing text, no hexadecimal.
        {"MapQualFilter,min_map_qual=20x,max_map_qual=0x30",
         "MapQualFilter: Invalid max_map_qual value 0x30\nMapQualFilter: Invalid min_map_qual value 20x\n"},
        {"OverclippingFilter,min_align_len=abc", "OverclippingFilter: Invalid min_align_len value abc\n"},
        {"MapQualFilter,min_map_qual=300,max_map_qual=x,foo=1",
         "MapQualFilter: Unknown option foo\nMapQualFilter: Invalid max_map_qual value x\n"
         "MapQualFilter: min_map_qual val 300 is out of range [0, 255]\n"},
        {"ReadLengthFilter,max_read_len=-1",
         "ReadLengthFilter: max_read_len val -1 is out of range [0, 4294967295]\n"},
        {"ReadLengthFilter,min_read_len=10,max_read_len=5",
         "ReadLengthFilter: min_read_len 10 is larger than max_read_len 5\n"},
        {"OverclippingFilter,min_align_len=-5", "OverclippingFilter: min_align_len need be non-negative\n"},
        {"OverclippingFilter,count_both_ends=yes,min_align_len=-1,x=1",
         "OverclippingFilter: Unknown count_both_ends val yes\n"
         "OverclippingFilter: min_align_len need be non-negative\nOverclippingFilter: Unknown option x\n"},
        {"ReadFlagFilter,0x2", "ReadFlagFilter: Invalid value 0x2. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,0x2:", "ReadFlagFilter: Invalid value 0x2:. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,", "ReadFlagFilter: Invalid value . Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,1:2:3", "ReadFlagFilter: Invalid value 1:2:3. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,BOGUS:0", "ReadFlagFilter: Invalid value BOGUS:0. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,0x2:0x2,nope",
         "ReadFlagFilter: Invalid value 0x2:0x2,nope. Should be \"mask:v1[,v2,v3]\"\n"},
        {"ReadFlagFilter,0x2:0x3", "ReadFlagFilter: Invalid value 3, having bits not included mask\n"},
        {"BadCigarReadFilter,0x2:0x100000",
         "BadCigarReadFilter: Invalid value 1048576, having bits not included mask\n"},
        {"AlgoFlagFilterModifier,drop=ALL", "AlgoFlagFilterModifier: Unknown bam flag value ALL\n"},
        {"ReadTagFilter", "ReadTagFilter: tag missing\n"},
        {"ReadTagFilter,RG", "ReadTagFilter: invalid tag RG\n"},
        {"ReadTagFilter,-NM-i:0", "ReadTagFilter: invalid tag NM-i:0\n"},
        {"ReadTagFilter,+NM:i", "ReadTagFilter: invalid tag NM:i\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CaptureStderr();
        // EXPECT lets the loop reach GetCapturedStderr even when this check fails. Returning in
        // between would leave the capture open for the next test that starts one.
        EXPECT_EQ(ReadFilterRegistry::create(c.text), nullptr);
        EXPECT_EQ(GetCapturedStderr(), c.messages);
    }
}

// Reads the parsed settings straight from the concrete filter types. The reference form of
// dynamic_cast throws std::bad_cast if the registry built another type, so a wrong mapping from
// name to class fails the test as well.
TEST(BaseReadFiltersTest, AcceptedParameters) {
    auto mapq = build("MapQualFilter");
    EXPECT_EQ(dynamic_cast<MapQualFilter&>(*mapq).minMapQual, 0u);
    EXPECT_EQ(dynamic_cast<MapQualFilter&>(*mapq).maxMapQual, 255u);
    EXPECT_EQ(mapq->name(), "MapQualFilter");
    // A trailing comma with nothing after it counts as no options here and leaves the defaults,
    // whereas ReadFlagFilter refuses the same empty text.
    auto empty = build("MapQualFilter,");
    EXPECT_EQ(dynamic_cast<MapQualFilter&>(*empty).maxMapQual, 255u);
    // A plus sign is accepted and a leading zero does not switch to octal: 048 is read as 48,
    // although 8 is not an octal digit.
    auto decimal = build("MapQualFilter,min_map_qual=+20,max_map_qual=048");
    EXPECT_EQ(dynamic_cast<MapQualFilter&>(*decimal).minMapQual, 20u);
    EXPECT_EQ(dynamic_cast<MapQualFilter&>(*decimal).maxMapQual, 48u);
    // 4294967295 is the largest accepted length, the top of the unsigned 32-bit range, so the
    // value must not pass through a signed 32-bit type on its way to the field.
    auto length = build("ReadLengthFilter,max_read_len=4294967295,min_read_len=1");
    EXPECT_EQ(dynamic_cast<ReadLengthFilter&>(*length).maxReadLen, 4294967295u);
    // The boolean is accepted in upper case here and in lower case in the clipping test, while yes
    // is refused. Zero is the smallest accepted min_align_len.
    auto clip = build("OverclippingFilter,count_both_ends=FALSE,min_align_len=0");
    EXPECT_FALSE(dynamic_cast<OverclippingFilter&>(*clip).countBothEnds);
    EXPECT_EQ(dynamic_cast<OverclippingFilter&>(*clip).minAlignLen, 0);
    // The leading minus turns on exclusion and is not part of the stored tag text. The colons
    // inside the text are kept as they are.
    auto tag = build("ReadTagFilter,-RG:Z:grp1");
    EXPECT_TRUE(dynamic_cast<ReadTagFilter&>(*tag).exclude);
    EXPECT_EQ(dynamic_cast<ReadTagFilter&>(*tag).tagText, "RG:Z:grp1");
}

// Plain reads with flag word and core fields only.
struct FlagRead {
    const char* name;
    uint16_t flag;
    uint8_t flagBits;
    uint8_t mapq;
    int32_t length;
};
// The values sit on the edges that the cases probe: lengths 20 and 100 are the inclusive bounds of
// one length range, with 10, 101, 200 and 0 outside it, and qualities 0, 20, 30 and 255 do the
// same for mapping quality. Adding, removing or moving a row shifts the columns of all keep
// strings below.
const FlagRead FLAG_READS[] = {
    {"mapq0", 0, 0x08, 0, 50},
    {"mapq20", 0, 0, 20, 50},
    {"mapq30", 0, 0, 30, 10},
    {"mapq255", 0, 0x04, 255, 200},
    {"proper", 0x3, 0, 60, 100},
    {"unmapped", 0x5, 0, 0, 101},
    {"mateUnmapped", 0x9, 0, 60, 20},
    {"dup", 0x400, 0, 60, 0},
    {"malformed", 0, 0x02, 60, 50},
    {"ncigar", 0x10, 0x20, 60, 50},
    {"badcigar", 0x10, 0x10, 60, 50},
    {"malformedN", 0, 0x22, 60, 50},
};

TEST(BaseReadFiltersTest, KeepRulesOnFlagAndCoreFields) {
    // Sized once and not grown afterwards, because the pointers collected in the loop refer to its
    // elements and a reallocation would leave them dangling.
    std::vector<Read> storage(std::size(FLAG_READS));
    std::vector<Read*> reads;
    for (size_t i = 0; i < storage.size(); ++i) {
        storage[i].name = FLAG_READS[i].name;
        storage[i].flag = FLAG_READS[i].flag;
        storage[i].flagBits = FLAG_READS[i].flagBits;
        storage[i].mapq = FLAG_READS[i].mapq;
        storage[i].length = FLAG_READS[i].length;
        reads.push_back(&storage[i]);
    }
    struct Case {
        const char* text;
        const char* keep;  // one character per FLAG_READS row
    };
    // A flag rule keeps a read when its flag word, masked, equals one of the listed values. With
    // unmap+dup:0,DUP, the unmapped read masks to 0x4, which is not listed, and is dropped, while
    // the duplicate masks to 0x400 and stays. Without values nothing can match, so all reads go.
    // The 0x20000 row selects the reads whose flagBits hold 0x02, which is that bit moved up by
    // 16. Modifier options act from left to right: after drop=all and pass=PAIRED+REVERSE, the
    // final drop=PAIRED leaves only the two rows with flag 0x10.
    const Case cases[] = {
        // reads:                                          mapq0, mapq20, mapq30, mapq255, proper, unmapped,
        //                                                 mateUnmapped, dup, malformed, ncigar, badcigar, malformedN
        {"MapQualFilter", "111111111111"},
        {"MapQualFilter,min_map_qual=30", "001110111111"},
        {"MapQualFilter,min_map_qual=20,max_map_qual=30", "011000000000"},
        {"MapQualFilter,max_map_qual=254", "111011111111"},
        {"ReadLengthFilter", "111111111111"},
        {"ReadLengthFilter,min_read_len=20,max_read_len=100", "110010101111"},
        {"ReadLengthFilter,min_read_len=1", "111111101111"},
        {"ReadFlagFilter", "000000000000"},
        {"ReadFlagFilter,0x2:0x2", "000010000000"},
        {"ReadFlagFilter,12:0", "111110011111"},
        {"ReadFlagFilter,unmap+dup:0,DUP", "111110111111"},
        {"ReadFlagFilter,0x20000:0x20000", "000000001001"},
        {"ReadFlagFilter,0x3:0x1,0x3", "000011100000"},
        {"MalformedReadFilter", "000000001101"},
        {"MalformedReadFilter,0x4:0", "111110111111"},
        {"WellformedReadFilter", "111111110010"},
        {"BadCigarReadFilter", "000000000010"},
        {"GoodCigarReadFilter", "111111111101"},
        {"AlgoFlagFilterModifier", "111111111111"},
        {"AlgoFlagFilterModifier,", "111111111111"},
        {"AlgoFlagFilterModifier,drop=DUP", "111111101111"},
        {"AlgoFlagFilterModifier,drop=DUP,pass=DUP", "111111111111"},
        {"AlgoFlagFilterModifier,drop=unmap+Munmap", "111110011111"},
        {"AlgoFlagFilterModifier,drop=all", "000000000000"},
        {"AlgoFlagFilterModifier,pass=all", "111111111111"},
        {"AlgoFlagFilterModifier,drop=all,pass=PAIRED", "000011100000"},
        {"AlgoFlagFilterModifier,drop=all,pass=PAIRED+REVERSE,drop=PAIRED", "000000000110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<ReadFilter> filter = build(c.text);
        // The pattern check dereferences the filter, so a refused text has to stop the test here.
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(keepPattern(*filter, reads), c.keep);
    }
}

TEST(BaseReadFiltersTest, OverclippingKeepsEnoughAlignedBases) {
    struct Case {
        const char* params;
        const char* cigar;
        bool keep;
    };
    // With default parameters a read is at risk only when both ends are clipped: 75S25M stays with
    // 25 aligned bases, but 40S25M35S goes. The rows with 30M and 29M between clips fix the
    // default minimum at 30, inclusive. With count_both_ends=false a clip at one end is enough, so
    // 1S99M fails a minimum of 200, yet the unclipped 100M passes however short it is. Hard clips
    // outside the soft clips do not hide them.
    const Case cases[] = {
        {"", "40S25M35S", false},
        {"", "75S25M", true},
        {"", "25M75S", true},
        {"count_both_ends=false", "75S25M", false},
        {"count_both_ends=false", "25M75S", false},
        {"count_both_ends=TRUE", "40S25M35S", false},
        {"", "5H40S25M35S5H", false},
        {"", "10S30M10S", true},
        {"", "10S29M10S", false},
        {"", "10M5I10M", true},
        {"min_align_len=200,count_both_ends=false", "100M", true},
        {"min_align_len=200,count_both_ends=false", "1S99M", false},
        {"min_align_len=0", "90S10M", true},
        {"min_align_len=0", "50S50S", false},  // all clip: both lengths cover the whole read
    };
    for (const Case& c : cases) {
        // Empty params leave a bare trailing comma, which selects the defaults.
        const std::string text = std::string("OverclippingFilter,") + c.params;
        SCOPED_TRACE(text + " " + c.cigar);
        std::unique_ptr<ReadFilter> filter = build(text.c_str());
        ASSERT_NE(filter, nullptr);
        // The read stores a plain pointer into this vector, so the vector has to live until apply
        // has returned.
        const std::vector<CigarOp> ops = parseCigar(c.cigar);
        Read read;
        read.cigar = ops.data();
        read.cigarCount = int32_t(ops.size());
        read.length = 0;
        for (const CigarOp op : ops) {
            const uint32_t code = cigarOpCode(op);
            // Only operations that consume read bases add to the length, so hard clips are left
            // out: 5H40S25M35S5H gives 40 + 25 + 35 = 100. For 10M5I10M the sum is 25, below the
            // default minimum, and the read is still kept because it has no clip.
            if (code == CIGAR_MATCH || code == CIGAR_INS || code == CIGAR_SOFT_CLIP) read.length += cigarOpLength(op);
        }
        EXPECT_EQ(filter->apply(&read) != nullptr, c.keep);
    }
}

TEST(BaseReadFiltersTest, ReadTagMatchesFormattedTagText) {
    ReadGroup group;
    // Builds a 4-base record that differs only in name and tags. The reads hold the address of
    // group, which therefore has to outlive them.
    auto makeRead = [&](const char* name, std::vector<uint8_t> aux) {
        BamRecord record = makeRecord([&](RecordFields& f) {
            f.name = name;
            f.cigar = "4M";
            f.bases = "ACGT";
            f.aux = std::move(aux);
        });
        return std::make_unique<BAMRead>(record, &group, false);
    };
    std::vector<std::unique_ptr<BAMRead>> owned;
    owned.push_back(makeRead("grp1", concat({auxText("RG", "grp1"), auxInt("NM", 'c', 0)})));
    owned.push_back(makeRead("grp2", concat({auxInt("NM", 'I', 0), auxText("RG", "grp2")})));
    owned.push_back(makeRead("nm10", auxInt("NM", 's', 10)));
    owned.push_back(makeRead("none", {}));
    owned.push_back(makeRead("float", concat({auxFloat("XF", 1.5f), auxChar("XA", 'q')})));
    Read plain;  // not a BAMRead: never matches
    std::vector<Read*> reads;
    // These are borrowed pointers. The vector named owned keeps the reads alive through all cases.
    for (auto& r : owned) reads.push_back(r.get());
    reads.push_back(&plain);

    struct Case {
        const char* text;
        const char* keep;  // grp1, grp2, nm10, none, float, plain
    };
    // Text that ends after the type's colon matches any value of that tag and type, so NM:i: finds
    // 0 and 10 alike. Otherwise the whole value must be equal: grp and grp12 both miss grp1, and
    // NM:i:1 misses 10. Floats are compared in their printed form with six decimals, so 1.5 does
    // not match 1.500000. With a minus, reads that lack the tag are kept, and so is the plain
    // read.
    const Case cases[] = {
        {"ReadTagFilter,RG:Z:grp1", "100000"},
        {"ReadTagFilter,+RG:Z:grp1", "100000"},
        {"ReadTagFilter,-RG:Z:grp1", "011111"},
        {"ReadTagFilter,RG:Z:grp", "000000"},
        {"ReadTagFilter,RG:Z:grp12", "000000"},
        {"ReadTagFilter,RG:Z:", "110000"},
        {"ReadTagFilter,NM:i:0", "110000"},
        {"ReadTagFilter,NM:i:1", "000000"},
        {"ReadTagFilter,NM:i:10", "001000"},
        {"ReadTagFilter,NM:i:", "111000"},
        {"ReadTagFilter,-NM:i:", "000111"},
        {"ReadTagFilter,NM:Z:0", "000000"},
        {"ReadTagFilter,XF:f:1.500000", "000010"},
        {"ReadTagFilter,XF:f:1.5", "000000"},
        {"ReadTagFilter,XA:A:q", "000010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<ReadFilter> filter = build(c.text);
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(keepPattern(*filter, reads), c.keep);
    }
}

TEST(BaseReadFiltersTest, ReadTagCloneWhileTheOriginalMatches) {
    // The read cache clones a lane's filters on one thread while another
    // still applies the original: a clone copies no working state (the
    // thread sanitizer build sees a race otherwise).
    ReadGroup group;
    BamRecord record = makeRecord([&](RecordFields& f) {
        f.name = "r";
        f.cigar = "4M";
        f.bases = "ACGT";
        f.aux = auxText("RG", "grp1");
    });
    BAMRead read(record, &group, false);
    std::unique_ptr<ReadFilter> filter = build("ReadTagFilter,RG:Z:grp1");
    ASSERT_NE(filter, nullptr);
    // The second thread applies the original filter while this one clones it, and the many rounds
    // on both sides make the two overlap.
    std::thread user([&] {
        for (int i = 0; i < 2000; ++i) EXPECT_EQ(filter->apply(&read), &read);
    });
    for (int i = 0; i < 2000; ++i) {
        std::unique_ptr<ReadFilter> copy = filter->clone(nullptr);
        // Each clone is applied at once, which shows that it carries the tag setting even when it
        // was taken in the middle of a match.
        ASSERT_EQ(copy->apply(&read), &read);
    }
    // Joining before the scope ends keeps the filter and the read alive for as long as the thread
    // uses them.
    user.join();
}

}  // namespace
