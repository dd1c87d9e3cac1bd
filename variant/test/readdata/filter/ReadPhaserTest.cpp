// The read phaser on hand-made reads against small phased VCFs: the event
// words of a read, the phase-set vote and the weighted mismatches (through
// the per-read debug line), the window over the VCF, selection and tags, and
// the phased read filter's parameter texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/FakeHeaderSource.h"
#include "readdata/filter/ReadEvtThread.h"
#include "readdata/filter/ReadPhaser.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/vcf/VCFCache.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

using namespace bamtest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr int32_t PHASED_READ_START = 1000;  // every read of the tables, 0-based

// A base at a read offset with its quality.
struct PlantedBase {
    int32_t offset;
    char letter;
    uint8_t qual;
};

// Provides the parts the tests combine: vcf() for the phased sites, read() for a read with chosen
// bases, and filter() for a filter built from text and initialised. vcf() reuses one path in the
// test's directory, so a second call in the same test replaces the first file.
class ReadPhaserTest : public testing::Test {
protected:
    void SetUp() override {
        if (!testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) FAIL() << "no bgzip or tabix";
        // chr2 is in the header but not in the VCFs, so a read can be moved to a contig without
        // sites.
        inputs = std::make_unique<FakeInputs>(
            std::vector<std::string>{sortedHeader("@SQ\tSN:chr1\tLN:10000\n@SQ\tSN:chr2\tLN:8000\n@RG\tID:g\tSM:s\n")});
        header = std::make_unique<BAMHeader>(inputs->list, std::vector<ReadHeaderModifier*>{});
    }

    // A bgzipped, indexed VCF of sample s with `rows` on chr1 ("POS REF ALT
    // FORMAT VALUE" per line, blank-separated).
    std::string vcf(const std::string& rows) {
        std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=10000>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts\n";
        for (const std::string& row : testkit::splitText(rows, '\n')) {
            // Every row needs all five fields, as they are indexed without a check, and a single
            // blank between them.
            const std::vector<std::string> f = testkit::splitText(row, ' ');
            text += "chr1\t" + f[0] + "\t.\t" + f[1] + "\t" + f[2] + "\t.\tPASS\t.\t" + f[3] + "\t" + f[4] + "\n";
        }
        const std::string path = dir.file("p.vcf");
        testkit::writeFile(path, text);
        // bgzip replaces p.vcf with p.vcf.gz, which tabix then indexes. Both need -f because the
        // names are reused.
        const testkit::CommandResult r = testkit::runCommand("bgzip -f " + path + " && tabix -f -p vcf " + path + ".gz");
        // A fatal assertion cannot be used here, since it returns nothing and this method returns
        // a string.
        EXPECT_EQ(r.status, 0) << r.output;
        return path + ".gz";
    }

    // A mapped read of 'A's at PHASED_READ_START (quality 30) with `bases` planted.
    std::unique_ptr<BAMRead> read(const std::string& cigar, const std::vector<PlantedBase>& bases, const char* name = "r",
                                  std::vector<uint8_t> aux = {}, uint16_t flag = 0, int32_t pos = PHASED_READ_START) {
        int32_t length = 0;
        for (const CigarOp op : parseCigar(cigar)) {
            const uint32_t code = cigarOpCode(op);
            // Deletions take up reference but no read bases, so 45M10D55M makes a read of 100
            // bases. '=' and 'X' are not counted, so the tables have to write matches as M.
            if (code == CIGAR_MATCH || code == CIGAR_INS || code == CIGAR_SOFT_CLIP) length += int32_t(cigarOpLength(op));
        }
        std::string seq(size_t(length), 'A');
        std::vector<uint8_t> quals(size_t(length), 30);
        for (const PlantedBase& b : bases) {
            // Offsets count from the first stored base, soft-clipped ones included: in 5S10M
            // offset 5 is the base at position 1000.
            seq[size_t(b.offset)] = b.letter;
            quals[size_t(b.offset)] = b.qual;
        }
        BamRecord r = makeRecord([&](RecordFields& f) {
            f.name = name;
            f.flag = flag;
            f.pos = pos;
            f.cigar = cigar;
            f.bases = seq;
            f.quals = quals;
            f.aux = aux;
        });
        // The read points into the header's read groups, so the header has to outlive it.
        return std::make_unique<BAMRead>(r, &header->readGroups[0], false);
    }

    std::unique_ptr<ReadFilter> filter(const std::string& text) {
        // Null when the text is refused. Only an accepted filter is initialised, and that happens
        // before a test applies or clones it.
        std::unique_ptr<ReadFilter> f = ReadFilterRegistry::create(text.c_str());
        if (f) {
            EXPECT_TRUE(f->init(header.get(), nullptr, nullptr));
        }
        return f;
    }

    testkit::TempDir dir;
    std::unique_ptr<FakeInputs> inputs;
    std::unique_ptr<BAMHeader> header;
};

struct PhaserWordCase {
    const char* name;
    // Event positions, 0-based and ascending.
    std::vector<int32_t> locus;
    const char* cigar;
    std::vector<PlantedBase> bases;
    // A half-open range of indexes into `locus`. When the read spans no event the range is empty
    // but still tells the side: 0,0 for a read before every event, 2,2 for one after both.
    uint64_t iEvtS, iEvtE;
    // One word per spanned event, quality in the high byte and letter in the low one. In
    // DeletionAndStoredN, 995 lies before the read; 1003 is offset 3, 'N' at quality 2, so 0x024E;
    // 1012 falls in the deletion and reads as 'N' at quality 10, so 0x0A4E; 1024 is offset 19, 'G'
    // at 33; 1025 is the end, which is outside.
    std::vector<uint16_t> words;
};

// Reads at 1000; 10M5D10M spans [1000, 1025), 5S10M [1000, 1010).
const PhaserWordCase PHASER_WORD_CASES[] = {
    {"DeletionAndStoredN", {995, 1003, 1012, 1024, 1025}, "10M5D10M", {{3, 'N', 2}, {19, 'G', 33}}, 1, 4,
     {0x024E, 0x0A4E, 33 << 8 | 'G'}},
    {"EventAtEndMinusOne", {1009, 1010}, "10M", {{9, 'C', 20}}, 0, 1, {20 << 8 | 'C'}},
    {"SoftClipIsOutside", {998, 1000}, "5S10M", {{4, 'C', 20}, {5, 'G', 21}}, 1, 2, {21 << 8 | 'G'}},
    {"BeforeEveryEvent", {2000, 2001}, "10M", {}, 0, 0, {}},
    {"AfterEveryEvent", {10, 20}, "10M", {}, 2, 2, {}},
    {"NoEvents", {}, "10M", {}, 0, 0, {}},
};

class ReadEvtThreadCase : public ReadPhaserTest, public testing::WithParamInterface<PhaserWordCase> {};

TEST_P(ReadEvtThreadCase, OneWordPerSpannedEvent) {
    const PhaserWordCase& c = GetParam();
    auto r = read(c.cigar, c.bases);
    const std::deque<int32_t> locus(c.locus.begin(), c.locus.end());
    ReadEvtThread thread;
    thread.basequals = {1, 2, 3};  // a reused thread starts over
    getReadEvtThread(*r, locus, thread);
    EXPECT_EQ(thread.iEvt_s, c.iEvtS);
    EXPECT_EQ(thread.iEvt_e, c.iEvtE);
    EXPECT_EQ(thread.basequals, c.words);
    EXPECT_EQ(thread.start, PHASED_READ_START);
    EXPECT_EQ(thread.end, int32_t(r->end));
    // A read that gives its bases only as letters gives the same words as
    // the packed codes of a BAM read.
    r->getSeq();
    // Copying into a plain Read cuts off the BAMRead part, and with it the packed record. The
    // getSeq() call above comes first so that the letters are there to be copied.
    const Read letters = *r;
    ReadEvtThread fromLetters;
    getReadEvtThread(letters, locus, fromLetters);
    EXPECT_EQ(fromLetters.basequals, c.words);
}

INSTANTIATE_TEST_SUITE_P(Words, ReadEvtThreadCase, testing::ValuesIn(PHASER_WORD_CASES),
                         [](const testing::TestParamInfo<PhaserWordCase>& info) { return std::string(info.param.name); });

struct PhaserVoteCase {
    const char* name;
    // Neighbouring sites with the same PS form a run, and only the sites of the winning phase set
    // are counted. In LongerRunWins the three sites of set 9 give validEvt 3, and their second
    // allele C differs from the read's A each time, so haplotype two gets 3 x 1000.
    const char* rows;  // sites on chr1
    const char* cigar;
    std::vector<PlantedBase> bases;
    // The two sums are the penalties of haplotypes one and two: a base that differs from a
    // haplotype's allele adds 10^(quality/10) to it. For 0|1 with A and C, an A at quality 20
    // gives 0 and 100, enough to call 1; at quality 19 it gives 79.432823, and no call is made. In
    // DeletionAddsTenToBoth the first site lies in the gap and adds 10 to each sum, and the second
    // adds 1000 to haplotype one.
    const char* line;  // the debug line after the read name
};

// Site positions are 1-based; the read's offset k lies at POS 1001 + k. Read
// bases are 'A' at quality 30 unless planted.
const PhaserVoteCase PHASER_VOTE_CASES[] = {
    {"OneQ20SiteDecides", "1051 A C GT:PS 0|1:7", "100M", {{50, 'A', 20}},
     "validEvt 1, mismatch 0.000000 100.000000, phaseId 7 phase_ret 1 poor_read f"},
    {"OneQ19SiteDoesNot", "1051 A C GT:PS 0|1:7", "100M", {{50, 'A', 19}},
     "validEvt 1, mismatch 0.000000 79.432823, phaseId 7 phase_ret 0 poor_read f"},
    {"SecondAllele", "1051 A C GT:PS 0|1:7", "100M", {{50, 'C', 30}},
     "validEvt 1, mismatch 1000.000000 0.000000, phaseId 7 phase_ret 2 poor_read f"},
    {"DeletionAddsTenToBoth", "1051 A C GT:PS 0|1:7\n1071 A C GT:PS 1|0:7", "45M10D55M", {},
     "validEvt 2, mismatch 1010.000000 10.000000, phaseId 7 phase_ret 2 poor_read f"},
    {"BelowQ10DoesNotCount", "1051 A C GT:PS 0|1:7", "100M", {{50, 'C', 9}},
     "validEvt 1, mismatch 0.000000 0.000000, phaseId 7 phase_ret 0 poor_read f"},
    // Runs 5,5 then 9,9,9 then 5,5: the run of three wins over five's four sites.
    {"LongerRunWins",
     "1011 A C GT:PS 1|0:5\n1021 A C GT:PS 1|0:5\n1031 A C GT:PS 0|1:9\n1041 A C GT:PS 0|1:9\n"
     "1051 A C GT:PS 0|1:9\n1061 A C GT:PS 1|0:5\n1071 A C GT:PS 1|0:5",
     "100M", {}, "validEvt 3, mismatch 0.000000 3000.000000, phaseId 9 phase_ret 1 poor_read f"},
    {"EarlierRunOnTie", "1011 A C GT:PS 1|0:5\n1021 A C GT:PS 1|0:5\n1031 A C GT:PS 0|1:9\n1041 A C GT:PS 0|1:9",
     "100M", {}, "validEvt 2, mismatch 2000.000000 0.000000, phaseId 5 phase_ret 2 poor_read f"},
    {"HomozygousWithPsCounts", "1051 A C GT:PS 1|1:3", "100M", {},
     "validEvt 1, mismatch 1000.000000 1000.000000, phaseId 3 phase_ret 0 poor_read f"},
    {"UnphasedSlashWithPsCounts", "1051 A C GT:PS 0/1:3", "100M", {},
     "validEvt 1, mismatch 0.000000 1000.000000, phaseId 3 phase_ret 1 poor_read f"},
    {"NoPsIsIgnored", "1051 A C GT 0|1", "100M", {},
     "validEvt 0, mismatch 0.000000 0.000000, phaseId -1 phase_ret 0 poor_read f"},
    // Both sums reach 200 (twice the length) and 3000 a site: poor.
    {"PoorRead", "1051 A C GT:PS 0|1:7\n1061 A C GT:PS 0|1:7", "100M", {{50, 'G', 40}, {60, 'A', 40}},
     "validEvt 2, mismatch 10000.000000 20000.000000, phaseId 7 phase_ret 1 poor_read t"},
    {"SmallerSumBelowTwiceTheLength", "1051 A C GT:PS 0|1:7\n1061 A C GT:PS 0|1:7", "100M",
     {{50, 'G', 20}, {60, 'A', 40}}, "validEvt 2, mismatch 100.000000 10100.000000, phaseId 7 phase_ret 1 poor_read f"},
    // An allele number past the ALT list reads as the other one; two such as REF.
    {"AlleleBeyondAlts", "1051 A C GT:PS 0|2:7", "100M", {},
     "validEvt 1, mismatch 0.000000 0.000000, phaseId 7 phase_ret 0 poor_read f"},
};

class VoteCaseTest : public ReadPhaserTest, public testing::WithParamInterface<PhaserVoteCase> {};

TEST_P(VoteCaseTest, AssignsByTheLongestRunAndWeightedMismatches) {
    const PhaserVoteCase& c = GetParam();
    // Declared before the phaser, which is given its address, so it is destroyed after it.
    VCFCache cache(vcf(c.rows), GenomeIndex::Param{});
    // The last argument turns on the debug line that this test reads; the tests that do not need
    // the line pass false.
    ReadPhaser phaser(0, "HP", nullptr, &cache, true);
    auto r = read(c.cigar, c.bases, "q1");
    // Fills the window of sites around the read. It has to run before getReadEvtThread, which
    // votes with the sites already loaded.
    phaser.loadEvents(*r);
    // Values that are no valid result, so an output left unwritten shows up.
    int32_t ps = -2, hap = -2;
    CaptureStderr();
    phaser.getReadEvtThread(r.get(), ps, hap);
    const std::string err = GetCapturedStderr();
    const size_t at = err.find("Read q1 ");
    ASSERT_NE(at, std::string::npos) << err;
    // "Read q1 " is eight characters long, so the comparison starts right after the name and runs
    // to the end of the output.
    EXPECT_EQ(err.substr(at + 8), std::string(c.line) + "\n");
    // The line shows the call made from the sums even for a poor read, while the caller gets 0:
    // PoorRead prints phase_ret 1 and returns haplotype 0.
    const bool poor = std::string(c.line).find("poor_read t") != std::string::npos;
    const int32_t called = std::string(c.line).find("phase_ret 1") != std::string::npos   ? 1
                           : std::string(c.line).find("phase_ret 2") != std::string::npos ? 2
                                                                                            : 0;
    EXPECT_EQ(hap, poor ? 0 : called);
}

INSTANTIATE_TEST_SUITE_P(Votes, VoteCaseTest, testing::ValuesIn(PHASER_VOTE_CASES),
                         [](const testing::TestParamInfo<PhaserVoteCase>& info) { return std::string(info.param.name); });

TEST_F(ReadPhaserTest, UnmappedAndMalformedReadsStayUnassigned) {
    VCFCache cache(vcf("1051 A C GT:PS 0|1:7"), GenomeIndex::Param{});
    ReadPhaser phaser(0, "HP", nullptr, &cache, false);
    // Both reads carry a C at quality 30 on the site, which would make them haplotype 2 in a
    // normal read, so only their state can leave them unassigned.
    auto unmapped = read("100M", {{50, 'C', 30}}, "u", {}, BAM_FUNMAP);
    auto malformed = read("100M", {{50, 'C', 30}}, "m");
    // flagBits holds the part of the flag word from bit 16 upwards, hence the shift.
    malformed->flagBits |= uint8_t(READ_FLAG_BADCIGAR >> 16);
    for (BAMRead* r : {unmapped.get(), malformed.get()}) {
        // The starting values differ from the expected -1 and 0, so the test fails if the outputs
        // are not written.
        int32_t ps = 0, hap = 1;
        phaser.loadEvents(*r);
        phaser.getReadEvtThread(r, ps, hap);
        EXPECT_EQ(ps, -1) << r->name;
        EXPECT_EQ(hap, 0) << r->name;
    }
}

// A deletion crossing the first window's end (2100) is held once, in order,
// after the window moves on; the next site is still found.
TEST_F(ReadPhaserTest, RecordAcrossTheWindowEndIsLoadedOnce) {
    // The deletion's ten reference bases cover 0-based 2095 to 2104, so it starts before 2100 and
    // ends after it. The sites at 2121 and 3001 lie wholly beyond that end.
    VCFCache cache(vcf("1051 A C GT:PS 0|1:1\n2096 AAAAAAAAAA A GT:PS 0|1:1\n2121 A C GT:PS 0|1:1\n"
                       "3001 A C GT:PS 0|1:1"),
                   GenomeIndex::Param{});
    ReadPhaser phaser(0, "HP", nullptr, &cache, false);
    auto first = read("100M", {});
    phaser.loadEvents(*first);
    // The read starts at 2050, so offset 70 is 0-based 2120, the site at POS 2121. The planted C
    // is the second allele there, which is why haplotype 2 is expected below.
    auto second = read("100M", {{70, 'C', 30}}, "r2", {}, 0, 2050);
    phaser.loadEvents(*second);
    std::vector<int32_t> positions;
    for (const PhasedEvent& ev : phaser.events()) positions.push_back(ev.pos);
    // Positions are 0-based, one below POS. The site from the first load is still held, and the
    // deletion appears once although two loads took place.
    EXPECT_EQ(positions, (std::vector<int32_t>{1050, 2095, 2120, 3000}));
    int32_t ps = 0, hap = 0;
    phaser.getReadEvtThread(second.get(), ps, hap);
    EXPECT_EQ(hap, 2);
    // A read on another contig empties the window.
    auto other = read("100M", {}, "r3");
    // Contig 1 is chr2, for which the VCF has no records.
    other->tid = 1;
    phaser.loadEvents(*other);
    EXPECT_TRUE(phaser.events().empty());
}

TEST_F(ReadPhaserTest, EventCopiesAllelesGenotypeAndPhaseSet) {
    // PS and GT stand at different places in the two FORMAT columns, with AD between them in the
    // first, so the values have to be found by key.
    const std::string path = vcf("1051 AT C,GG GT:AD:PS 2|1:3,4:12\n1061 A . PS:GT 5:0/.");
    VCFCache cache(path, GenomeIndex::Param{});
    ReadPhaser phaser(0, "HP", nullptr, &cache, false);
    auto r = read("100M", {});
    phaser.loadEvents(*r);
    ASSERT_EQ(phaser.events().size(), 2u);
    const PhasedEvent& a = phaser.events()[0];
    EXPECT_EQ(a.pos, 1050);
    // Only the first letter of each allele is kept, REF first: AT, C and GG become A, C and G.
    EXPECT_EQ(a.alleles, (std::vector<char>{'A', 'C', 'G'}));
    // The allele numbers stay in the order of the genotype, since that order says which haplotype
    // carries which.
    EXPECT_EQ(a.gt, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(a.psId, 12);
    const PhasedEvent& b = phaser.events()[1];
    // An ALT of '.' adds no allele, and the missing half of 0/. is read as 0 in the next check.
    EXPECT_EQ(b.alleles, (std::vector<char>{'A'}));
    EXPECT_EQ(b.gt, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(b.psId, 5);
}

struct PhaserApplyCase {
    const char* name;
    const char* params;      // after phased_vcf=...
    // 'A' gives haplotype 1 and 'C' haplotype 2. 'G' differs from both alleles, so the two sums
    // are equal and the read stays unassigned.
    char base;               // the read's base at the site (POS 1051: REF A, ALT C, 0|1, PS 7)
    bool priorTags;          // the read carries PS:i:99 and HP:i:9 (or XP) before
    const char* expect;      // "drop", "same", or the aux summary of the new read
};

// Selection hands back the read itself or null. Tag mode makes a new read, except when an
// unassigned read has no old tags to remove. Numbers may be joined with '+' or written in
// hexadecimal.
const PhaserApplyCase PHASER_APPLY_CASES[] = {
    {"SelectOneKeepsHapOne", ",phase_select=1", 'A', false, "same"},
    {"SelectOneDropsHapTwo", ",phase_select=1", 'C', false, "drop"},
    {"SelectOnePlusTwo", ",phase_select=1+2", 'C', false, "same"},
    {"SelectZeroDropsAssigned", ",phase_select=0", 'A', false, "drop"},
    {"SelectZeroKeepsUnassigned", ",phase_select=0", 'G', false, "same"},
    {"HexTwo", ",phase_select=0x2", 'C', false, "same"},
    {"TagModeByDefault", "", 'C', false, "NM:i:0 PS:i:7 HP:i:2"},
    {"TagReplacesOldValues", "", 'A', true, "NM:i:0 PS:i:7 HP:i:1"},
    {"OtherTag", ",phase_select=tag:XP", 'A', false, "NM:i:0 PS:i:7 XP:i:1"},
    {"BareTagKeepsHp", ",phase_select=tag", 'A', false, "NM:i:0 PS:i:7 HP:i:1"},
    {"UnassignedLosesOldTags", "", 'G', true, "NM:i:0"},
    {"UnassignedWithoutOldTags", "", 'G', false, "same"},
};

class ApplyCaseTest : public ReadPhaserTest, public testing::WithParamInterface<PhaserApplyCase> {};

TEST_P(ApplyCaseTest, SelectsOrTags) {
    const PhaserApplyCase& c = GetParam();
    const std::string path = vcf("1051 A C GT:PS 0|1:7");
    std::unique_ptr<ReadFilter> f = filter("PhasedReadFilter,phased_vcf=" + path + c.params);
    ASSERT_NE(f, nullptr);
    const bool xp = std::string(c.params).find("XP") != std::string::npos;
    std::vector<uint8_t> aux = auxInt("NM", 'c', 0);
    // The old tags are stored as one-byte types, so the check for type 'i' further down shows that
    // they were written anew and not changed in place.
    if (c.priorTags) aux = concat({aux, auxInt("PS", 'c', 99), auxInt(xp ? "XP" : "HP", 'C', 9)});
    auto r = read("100M", {{50, c.base, 30}}, "t", aux);
    // The read goes through a clone, so the parsed parameters and the VCF have to carry over to
    // it.
    std::unique_ptr<ReadFilter> worker = f->clone(nullptr);
    Read* out = worker->apply(r.get());
    const std::string expect = c.expect;
    if (expect == "drop") {
        EXPECT_EQ(out, nullptr);
    } else if (expect == "same") {
        EXPECT_EQ(out, r.get());
    } else {
        ASSERT_NE(out, nullptr);
        // Has to hold before the result is wrapped on the next line; owning the input read as well
        // would free it twice.
        ASSERT_NE(out, r.get());
        std::unique_ptr<Read> owned(out);
        auto* bam = dynamic_cast<BAMRead*>(out);
        ASSERT_NE(bam, nullptr);
        EXPECT_EQ(auxSummary(bam->record), expect);
        for (const char* tag : {"PS", xp ? "XP" : "HP"}) {
            const uint8_t* value = getAuxTag(bam->record, tag);
            // Null for an unassigned read, whose old tags are removed; the summary above has
            // already checked that.
            if (value) {
                EXPECT_EQ(value[0], 'i') << tag;
            }
        }
        EXPECT_EQ(basesOf(bam->record), basesOf(r->record));
        EXPECT_EQ(out->start, r->start);
    }
}

INSTANTIATE_TEST_SUITE_P(Apply, ApplyCaseTest, testing::ValuesIn(PHASER_APPLY_CASES),
                         [](const testing::TestParamInfo<PhaserApplyCase>& info) { return std::string(info.param.name); });

TEST_F(ReadPhaserTest, SelectZeroKeepsUnmappedReads) {
    // Here phase_select comes before phased_vcf, so the keys may stand in either order. An
    // unmapped read counts as unassigned, which is what 0 selects.
    std::unique_ptr<ReadFilter> f = filter("PhasedReadFilter,phase_select=0,phased_vcf=" + vcf("1051 A C GT:PS 0|1:7"));
    ASSERT_NE(f, nullptr);
    auto unmapped = read("100M", {}, "u", {}, BAM_FUNMAP);
    EXPECT_EQ(f->apply(unmapped.get()), unmapped.get());
}

struct PhaserParamCase {
    const char* name;
    const char* params;  // after "PhasedReadFilter"; {vcf} stands for the VCF's path
    // Compared with the whole of standard error, so an extra or repeated line fails the case as
    // well.
    const char* message;  // every line printed
};

const PhaserParamCase PHASER_PARAM_CASES[] = {
    {"PhaseAbove31", ",phased_vcf={vcf},phase_select=32", "PhasedReadFilter: Invalid phase 32\n"},
    {"NegativePhase", ",phased_vcf={vcf},phase_select=-1", "PhasedReadFilter: Invalid phase -1\n"},
    {"TrailingPlus", ",phased_vcf={vcf},phase_select=1+", "PhasedReadFilter: Invalid phase_select 1+\n"},
    {"EmptyValue", ",phased_vcf={vcf},phase_select=", "PhasedReadFilter: Invalid phase_select \n"},
    {"NotANumber", ",phased_vcf={vcf},phase_select=1x", "PhasedReadFilter: Invalid phase_select 1x\n"},
    {"LongTag", ",phased_vcf={vcf},phase_select=tag:XPQ",
     "PhasedReadFilter: wrong format for phase_select=tag:TAG (default : HP)\n"},
    {"TagWithoutColon", ",phased_vcf={vcf},phase_select=tagXPQ",
     "PhasedReadFilter: wrong format for phase_select=tag:TAG (default : HP)\n"},
    // Keys in byte order, every fault reported.
    {"UnknownKeyAndNoVcf", ",zz=1,phase_select=40,aa=2",
     "PhasedReadFilter: Unknown option aa\nPhasedReadFilter: Invalid phase 40\nPhasedReadFilter: Unknown option zz\n"
     "PhasedReadFilter: missing option phased_vcf\n"},
    {"NoPhasedVcf", ",phase_select=1", "PhasedReadFilter: missing option phased_vcf\n"},
    {"NoParameters", "", "PhasedReadFilter: missing option phased_vcf\n"},
};

class ParamCaseTest : public ReadPhaserTest, public testing::WithParamInterface<PhaserParamCase> {};

TEST_P(ParamCaseTest, RefusesWithItsMessage) {
    const PhaserParamCase& c = GetParam();
    std::string text = std::string("PhasedReadFilter") + c.params;
    const size_t at = text.find("{vcf}");
    // Cases without the placeholder leave `at` at npos, and no VCF is built for them. The 5 is the
    // length of "{vcf}".
    if (at != std::string::npos) text.replace(at, 5, vcf("1051 A C GT:PS 0|1:7"));
    CaptureStderr();
    // The text is refused in create() itself, before a header has been given through init().
    EXPECT_EQ(ReadFilterRegistry::create(text.c_str()), nullptr);
    EXPECT_EQ(GetCapturedStderr(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Params, ParamCaseTest, testing::ValuesIn(PHASER_PARAM_CASES),
                         [](const testing::TestParamInfo<PhaserParamCase>& info) { return std::string(info.param.name); });

// The weight is 10^(quality/10), capped at 10000 from quality 40 on, so one very good base cannot
// outweigh the others without limit. Quality 255 weighs nothing. EXPECT_EQ compares doubles
// exactly, so the table has to hold these powers without rounding error.
TEST(PhredScale, WeighsQualities) {
    EXPECT_EQ(phredScale[0], 1.0);
    EXPECT_EQ(phredScale[10], 10.0);
    EXPECT_EQ(phredScale[20], 100.0);
    EXPECT_EQ(phredScale[40], 10000.0);
    EXPECT_EQ(phredScale[60], 10000.0);
    EXPECT_EQ(phredScale[254], 10000.0);
    EXPECT_EQ(phredScale[255], 0.0);
}

}  // namespace
