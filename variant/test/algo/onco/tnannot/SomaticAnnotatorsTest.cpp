// The somatic annotators of DEzarizuzazo on sites built in memory: read
// offsets, orientation counts and FOXOG, the mapping-quality rules and the
// normal's exemption, reads of a second ALT, a deletion over the site, the
// tandem-repeat values, QSS behind a soft clip, keys written while not
// enabled, a foreign context; rankSumFromValues on seeded lists and
// against the golden values of rank_sum_oracle.py; and
// annotateSite's masking and start values.
#include "algo/onco/tnannot/SomaticAnnotators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/onco/tnannot/SomaticSiteContext.h"
#include "algo/vcall/annotator/RankSumAnnotator.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VcfCopyIndex.h"
#include "support/TestSupport.h"

namespace {

constexpr auto DEZ = TumorNormalFamily::DEZARIZUZAZO;
// These numbers also index the read groups of Site, so they have to stay 0 and 1 in this order.
constexpr int32_t TUMOR = 0, NORMAL = 1;
constexpr uint32_t POS = 1000;
// The window holds 200 bases, so it covers 900 to 1099 and the site sits at offset 100.
constexpr uint32_t WINDOW_START = 900;
constexpr double NAN_CELL = std::numeric_limits<double>::quiet_NaN();

// Likelihood rows of the reads: a REF read, an ALT read (ALT 1), a read of ALT 2.
const std::vector<double> REF_ROW = {-1, -5, -5};
// Columns are REF, ALT 1, ALT 2 in log10, the order in which add() copies them behind each other.
const std::vector<double> ALT_ROW = {-5, -1, -5};
// Over all three alleles this read belongs to ALT 2, but between REF and ALT 1 alone it goes to
// REF, -3 against -5. ReadRules uses it to tell the two ways of assigning a read apart.
const std::vector<double> ALT2_ROW = {-3, -5, -1};  // REF beats ALT 1 by more than 0.2

// The defaults describe a forward, first-in-pair tumor read over 990 to 1039 that supports ALT 1,
// with the site at offset 10. The row needs an entry for REF and one for each ALT of the site;
// further entries are ignored.
struct ReadSpec {
    int32_t sample = TUMOR;
    uint32_t start = POS - 10;
    std::string cigar = "50M";
    uint8_t mapq = 60;
    uint16_t flag = 0x1 | 0x40;
    std::vector<double> row = ALT_ROW;
};

// One site: the window's reference, the site alleles, reads and their rows.
class Site {
public:
    // The state and the record keep raw pointers into this object's own strings, so a Site has to
    // stay where it was built. The ALT texts are moved into place before a pointer to them is
    // taken. Changing a text or adding an ALT later would leave those pointers dangling.
    Site(const std::string& ref = "A", std::vector<std::string> alts = {"C", "G"}) : refText_(ref) {
        groups_[0].sampleIndex = TUMOR;
        groups_[1].sampleIndex = NORMAL;
        // The background is C, so a reference starting with another base stands out, and a test
        // that needs a real sequence context writes it with setWindow.
        window_.assign(200, 'C');
        for (size_t i = 0; i < ref.size(); ++i) window_[POS - WINDOW_START + i] = ref[i];
        altTexts_ = std::move(alts);
        for (const std::string& a : altTexts_) {
            events_.push_back(
                SiteEvent{0, refText_.c_str(), int32_t(refText_.size()), a.c_str(), int32_t(a.size()), 0});
            state.siteAlts.push_back({a.c_str(), int32_t(a.size()), 0});
        }
        // The events sit in a deque, whose push_back leaves earlier elements in place, so their
        // addresses can be handed out.
        for (const SiteEvent& e : events_) state.siteAltEvents.push_back(&e);
        state.siteRef = {refText_.c_str(), int32_t(refText_.size()), 0};
        state.maxRefLength = int32_t(refText_.size());
        record.pos = int32_t(POS);
        // Half-open, 0-based end: a one-base REF at 1000 ends at 1001.
        record.end = int32_t(POS + ref.size());
        record.ref = {refText_.c_str(), uint32_t(refText_.size())};
        // The record carries the first ALT alone, while the state keeps the whole list of the
        // site.
        record.alts.push_back({altTexts_[0].c_str(), uint32_t(altTexts_[0].size())});
    }

    // The text has to lie within the 200 bases of the window; nothing here checks it.
    void setWindow(uint32_t at, const std::string& bases) {
        for (size_t i = 0; i < bases.size(); ++i) window_[at - WINDOW_START + i] = bases[i];
    }

    // Adds one read in the form the annotators see it: a Read, a segment over its full length, a
    // clip status and a likelihood row. The last three are parallel lists, so a read's index has
    // to be the same in each. Given qualities have to match the query length of the CIGAR.
    const Read& add(const ReadSpec& spec, std::vector<uint8_t> quals = {}) {
        auto cigar = std::make_unique<std::vector<CigarOp>>(parseCigar(spec.cigar));
        int32_t length = 0, refLength = 0;
        for (CigarOp op : *cigar) {
            // Clips and deletions make the two lengths differ: 2S8M has 10 query bases over 8
            // reference bases, and 10M5D10M has 20 over 25.
            if (cigarCodeConsumesQuery(cigarOpCode(op))) length += int32_t(cigarOpLength(op));
            if (cigarCodeConsumesReference(cigarOpCode(op))) refLength += int32_t(cigarOpLength(op));
        }
        // The default qualities rise by one a base, 20 to 39 and round again, so a quality in a
        // result tells which offset it was taken from.
        if (quals.empty())
            for (int32_t i = 0; i < length; ++i) quals.push_back(uint8_t(20 + i % 20));
        // Names, bases and qualities live in deques because Read keeps plain pointers to them, and
        // a growing vector would move the strings.
        names_.push_back("r" + std::to_string(reads_.size()));
        // The bases are A whatever the read supports; the likelihood row decides its allele.
        bases_.push_back(std::string(size_t(length), 'A'));
        quals_.push_back(quals);
        auto read = std::make_unique<Read>();
        read->name = names_.back().c_str();
        read->bases = bases_.back().c_str();
        read->quals = quals_.back().data();
        read->length = length;
        read->mapq = spec.mapq;
        read->flag = spec.flag;
        read->tid = 0;
        read->start = spec.start;
        read->end = spec.start + uint32_t(refLength);
        // The CIGAR vector is held through a unique_ptr, so this pointer survives the move of its
        // owner into the list below.
        read->cigar = cigar->data();
        read->cigarCount = int32_t(cigar->size());
        // A negative sample number gives a read without a read group.
        read->readGroup = spec.sample >= 0 ? &groups_[spec.sample] : nullptr;
        cigars_.push_back(std::move(cigar));
        reads_.push_back(std::move(read));
        ReadSegment seg;
        seg.read = reads_.back().get();
        seg.readStart = 0;
        seg.readEnd = length;
        // The segment runs from offset 0, soft-clipped bases included, but its reference start is
        // that of the first aligned base. For 3S97M at 1000, offset 3 is the base at 1000.
        seg.refStart = seg.read->start;
        seg.refEnd = seg.read->end;
        segments.push_back(seg);
        clipstatus.push_back(CLIP_ANNOTATE);
        // Appends one row of REF plus the ALTs, so read r starts at r * (number of ALTs + 1).
        for (size_t c = 0; c <= state.siteAlts.size(); ++c) state.readLikelihoods.push_back(spec.row[c]);
        return *reads_.back();
    }

    // The context as annotateSite builds it, for ALT `altIndex`.
    std::unique_ptr<AnnotationContextVOvide> context(int32_t altIndex = 0) {
        auto c = std::make_unique<AnnotationContextVOvide>();
        c->pos = int32_t(POS);
        c->ref = &state.siteRef;
        c->alleles = &state.siteAlts;
        c->reads = &segments;
        // A raw pointer into a vector that add() grows: a context is good until the next read is
        // added, which is why run() builds a fresh one.
        c->likelihoods = state.readLikelihoods.data();
        c->refStart = WINDOW_START;
        c->refEnd = WINDOW_START + uint32_t(window_.size());
        c->refBases = window_.data();
        c->samples = &samples_;
        c->sampleSource = &sources_;
        c->tumorSampleIndex = TUMOR;
        c->normalSampleIndex = NORMAL;
        c->siteRef = &state.siteRef;
        c->siteAltEvents = &state.siteAltEvents;
        c->clipstatus = &clipstatus;
        c->altIndex = altIndex;
        return c;
    }

    // Runs one annotator for one ALT and hands back the side values it left in the context. Its
    // text output goes to the record, which is kept from run to run, so one test can apply several
    // annotators and read the keys of each.
    template <class X>
    SiteSideValues run(int32_t altIndex = 0, std::set<std::string> info = {}, std::set<std::string> format = {}) {
        X annotator(X::DEFS, false);
        annotator.infoKeys = std::move(info);
        annotator.formatKeys = std::move(format);
        const auto c = context(altIndex);
        annotator.annotate(record, *c);
        return c->side;
    }

    // Joins a key's values with commas and gives "-" where the sample or the key is missing, so a
    // test can tell a key that was not written from one written as ".".
    std::string format(const char* sample, const char* key) const {
        const auto s = record.format.find(sample);
        if (s == record.format.end()) return "-";
        const auto k = s->second.find(key);
        if (k == s->second.end()) return "-";
        std::string out;
        for (const std::string& v : k->second) out += (out.empty() ? "" : ",") + v;
        return out;
    }
    // A flag without values comes back as "", which differs from the "-" of a missing key.
    std::string info(const char* key) const {
        const auto k = record.info.find(key);
        if (k == record.info.end()) return "-";
        std::string out;
        for (const std::string& v : k->second) out += (out.empty() ? "" : ",") + v;
        return out;
    }

    SiteAlleles state;
    std::vector<ReadSegment> segments;
    std::vector<uint32_t> clipstatus;
    VCFRecord record;

private:
    std::string refText_;
    std::vector<std::string> altTexts_;
    std::deque<SiteEvent> events_;
    std::string window_;
    ReadGroup groups_[2];
    std::vector<std::string> samples_{"TUMOR", "NORMAL"};
    std::vector<int32_t> sources_{TUMOR, NORMAL};
    std::deque<std::string> names_, bases_;
    std::deque<std::vector<uint8_t>> quals_;
    std::vector<std::unique_ptr<std::vector<CigarOp>>> cigars_;
    std::vector<std::unique_ptr<Read>> reads_;
};

// Fixes the family argument, so that tests name the annotator alone.
template <template <TumorNormalFamily> class X>
using Dez = X<DEZ>;

TEST(PositionInRead, OffsetsOfTheTumorAltReadsFromTheirFirstBase) {
    for (const std::string cigar : {"100M", "3S97M"}) {
        Site site;
        ReadSpec spec;
        spec.cigar = cigar;
        // Both reads have 100 bases with the site at offset 3: 100M gets there by starting three
        // bases early, 3S97M through its clipped bases. The right offset is 100 - 1 - 3 = 96.
        spec.start = cigar == "100M" ? POS - 3 : POS;
        site.add(spec);
        spec.sample = NORMAL;  // the normal's reads are not counted
        // Counted by mistake, this read's offset of 40 would pull the median away from 3 and the
        // MAD away from 0.
        spec.start = POS - 40;
        site.add(spec);
        const SiteSideValues side = site.run<Dez<PositionInReadAnnotator>>();
        EXPECT_EQ(side.medianLeftOffset, 3) << cigar;
        EXPECT_EQ(side.medianRightOffset, 96) << cigar;
        EXPECT_EQ(site.info("MEDIAN_LEFT_OFFSET"), "3.00") << cigar;
        EXPECT_EQ(site.info("MEDIAN_RIGHT_OFFSET"), "96.00") << cigar;
        EXPECT_EQ(site.info("MAD_LEFT_OFFSET"), "0.00") << cigar;
    }
}

TEST(PositionInRead, NoTumorAltReadLeavesTheOffsetsUnset) {
    Site site;
    ReadSpec spec;
    spec.row = REF_ROW;
    site.add(spec);
    spec.row = ALT_ROW;
    spec.mapq = 255;  // not usable, and no exemption here
    site.add(spec);
    const SiteSideValues side = site.run<Dez<PositionInReadAnnotator>>();
    // -1 marks a value that was not set, since 0 is a real offset: a read may start at the site.
    EXPECT_EQ(side.medianLeftOffset, -1);
    EXPECT_EQ(side.madRightOffset, -1);
    EXPECT_TRUE(site.record.info.empty());
}

struct FoxogCase {
    const char* name;
    std::string ref, alt;
    const char* foxog;
};

class Foxog : public testing::TestWithParam<FoxogCase> {};

// Two ALT reads in F1R2 and one in F2R1, plus an unpaired ALT read that
// counts in neither.
TEST_P(Foxog, FollowsTheReferenceBase) {
    const FoxogCase& c = GetParam();
    // The second ALT is there so that the site has the three columns of the shared rows.
    Site site(c.ref, {c.alt, "T"});
    ReadSpec spec;
    spec.flag = 0x1 | 0x40;  // first in pair, forward: F1R2
    site.add(spec);
    // A reverse second read implies the same fragment orientation as a forward first read, so it
    // joins the F1R2 count.
    spec.flag = 0x1 | 0x80 | 0x10;  // second in pair, reverse: F1R2
    site.add(spec);
    spec.flag = 0x1 | 0x80;  // F2R1
    site.add(spec);
    spec.flag = 0;  // unpaired
    site.add(spec);
    // A single REF read in F1R2 shows that the REF counts are kept apart and do not enter FOXOG.
    spec.flag = 0x1 | 0x40;
    spec.row = REF_ROW;
    site.add(spec);
    site.run<Dez<OxoGReadCountsAnnotator>>();
    EXPECT_EQ(site.format("TUMOR", "ALT_F1R2"), "2");
    EXPECT_EQ(site.format("TUMOR", "ALT_F2R1"), "1");
    EXPECT_EQ(site.format("TUMOR", "REF_F1R2"), "1");
    EXPECT_EQ(site.format("TUMOR", "REF_F2R1"), "0");
    EXPECT_EQ(site.format("TUMOR", "FOXOG"), c.foxog);
    EXPECT_EQ(site.format("NORMAL", "FOXOG"), ".");  // no ALT reads
}

// With counts 2 and 1 the value is the F1R2 share, 2/3, for G, and the F2R1 share, 1/3, for C and
// A. The lower-case c gives 2/3, so the base is compared as it is written. Alleles that are not
// one base long give ".".
INSTANTIATE_TEST_SUITE_P(Annotators, Foxog,
                         testing::Values(FoxogCase{"RefG", "G", "T", "0.667"}, FoxogCase{"RefC", "C", "A", "0.333"},
                                         FoxogCase{"RefA", "A", "C", "0.333"},
                                         FoxogCase{"LowerCaseC", "c", "A", "0.667"},
                                         FoxogCase{"Insertion", "G", "GT", "."}, FoxogCase{"Deletion", "GT", "G", "."}),
                         [](const testing::TestParamInfo<FoxogCase>& info) { return info.param.name; });

// Which reads count in which values: mapping quality 0 and 255 of each
// sample, and a read whose best allele is the second ALT.
struct MapqCase {
    const char* name;
    int32_t sample;
    uint8_t mapq;
    std::vector<double> row;
    bool oxog, qss, ad, pir;  // the read counts as an ALT read there
    bool adRef;               // AD counts it as REF
};

class ReadRules : public testing::TestWithParam<MapqCase> {};

// Four annotators look at the same single read, so a case shows where their rules for mapping
// quality and allele choice part.
TEST_P(ReadRules, DecideWhichReadsCount) {
    const MapqCase& c = GetParam();
    Site site;
    ReadSpec spec;
    spec.sample = c.sample;
    spec.mapq = c.mapq;
    spec.row = c.row;
    // One quality throughout makes QSS 33 whichever offset is taken, so the check depends on the
    // read being counted and nothing else.
    site.add(spec, std::vector<uint8_t>(50, 33));
    const char* sample = c.sample == TUMOR ? "TUMOR" : "NORMAL";
    site.run<Dez<OxoGReadCountsAnnotator>>();
    EXPECT_EQ(site.format(sample, "ALT_F1R2"), c.oxog ? "1" : "0");
    const SiteSideValues qss = site.run<Dez<BaseQualSumPerAlleleAnnotator>>();
    EXPECT_EQ(site.format(sample, "QSS"), c.qss ? "0,33" : "0,0");
    // The side values for the normal are checked for a normal read alone; the tumor's counts are
    // seen through the record.
    if (c.sample == NORMAL) {
        EXPECT_EQ(qss.normalAltBaseQualSum, c.qss ? 33 : 0);
    }
    const SiteSideValues ad = site.run<Dez<DepthPerAlleleAnnotator>>();
    EXPECT_EQ(site.format(sample, "AD"), c.ad ? "0,1" : c.adRef ? "1,0" : "0,0");
    if (c.sample == NORMAL) {
        EXPECT_EQ(ad.normalAltDepth, c.ad ? 1 : 0);
    }
    const SiteSideValues pir = site.run<Dez<PositionInReadAnnotator>>();
    // The expected 10 is the default start, ten bases before the site.
    EXPECT_EQ(pir.medianLeftOffset, c.pir ? 10 : -1);
}

// AD takes mapping qualities 0 and 255. The orientation counts and QSS refuse them for the tumor
// but accept 0 for the normal. The offsets leave out the normal altogether, yet count a tumor read
// of the second ALT, which AD gives to REF.
INSTANTIATE_TEST_SUITE_P(Annotators, ReadRules,
                         testing::Values(MapqCase{"TumorMapq60", TUMOR, 60, ALT_ROW, true, true, true, true, false},
                                         MapqCase{"TumorMapq0", TUMOR, 0, ALT_ROW, false, false, true, false, false},
                                         MapqCase{"TumorMapq255", TUMOR, 255, ALT_ROW, false, false, true, false,
                                                  false},
                                         MapqCase{"NormalMapq0", NORMAL, 0, ALT_ROW, true, true, true, false, false},
                                         MapqCase{"SecondAlt", TUMOR, 60, ALT2_ROW, false, false, false, true, true}),
                         [](const testing::TestParamInfo<MapqCase>& info) { return info.param.name; });

TEST(RankSumPerSample, DeletionOverTheSiteTakesTheBaseBeforeIt) {
    Site site;
    ReadSpec spec;
    // The first ten bases cover 988 to 997 and the deletion 998 to 1002, so no base lies on 1000
    // and offset 9, the last one before the gap, stands in.
    spec.cigar = "10M5D10M";
    spec.start = POS - 12;  // POS lies in the deletion
    site.add(spec);
    spec.cigar = "20M";
    spec.start = POS - 5;
    spec.row = REF_ROW;
    site.add(spec);
    site.run<Dez<RankSumPerSampleAnnotator>>();
    // ALT read offset 9 (P = 9), REF read offset 5 (P = 5).
    EXPECT_EQ(site.format("TUMOR", "ReadPosEndDistPS"), "7.000");
    // One read on each side is enough for a z-score.
    EXPECT_NE(site.format("TUMOR", "BaseQRankSumPS"), "-");
    // NBQ over offsets 4..14 of the ALT read's qualities 20 + i.
    EXPECT_EQ(site.format("TUMOR", "NBQPS"), "29.000");
    EXPECT_EQ(site.format("NORMAL", "BaseQRankSumPS"), "-");  // no reads: no z-score
}

TEST(BaseQualSum, ReadStartingAtTheSiteBehindASoftClipAddsItsFirstBase) {
    Site site;
    ReadSpec spec;
    spec.cigar = "2S8M";
    spec.start = POS;
    // Ten different qualities show which base is used: the sum is 7, from offset 0, and not 9,
    // from offset 2, where the alignment starts.
    site.add(spec, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    site.run<Dez<BaseQualSumPerAlleleAnnotator>>();
    EXPECT_EQ(site.format("TUMOR", "QSS"), "0,7");
}

// A "-" in either column means that the key is absent from the record.
struct RepeatCase {
    const char* name;
    std::string ref, alt;
    const char* ru;
    const char* rpa;
};

class TandemRepeat : public testing::TestWithParam<RepeatCase> {};

TEST_P(TandemRepeat, UnitAndCountsOverTheReference) {
    const RepeatCase& c = GetParam();
    Site site(c.ref, {c.alt});
    // Puts a run of four T behind the A. Inserting TT makes 4 into 6 and deleting TT makes it 2,
    // hence RPA 4,6 and 4,2 with the unit T.
    site.setWindow(POS, "ATTTTG");
    const SiteSideValues side = site.run<Dez<TandemRepeatAnnotator>>(0, {"RPA", "RU", "STR"});
    EXPECT_EQ(site.info("RU"), c.ru);
    EXPECT_EQ(site.info("RPA"), c.rpa);
    // STR is a flag: present without a value it reads as "", absent as "-".
    EXPECT_EQ(site.info("STR"), std::string(c.ru) == "-" ? "-" : "");
    EXPECT_EQ(side.repeatUnit, std::string(c.ru) == "-" ? "" : c.ru);
    // Only enabled keys are written.
    Site quiet(c.ref, {c.alt});
    quiet.setWindow(POS, "ATTTTG");
    quiet.run<Dez<TandemRepeatAnnotator>>(0, {"RU"});
    EXPECT_EQ(quiet.info("RPA"), "-");
    EXPECT_EQ(quiet.info("RU"), c.ru);
}

INSTANTIATE_TEST_SUITE_P(Annotators, TandemRepeat,
                         testing::Values(RepeatCase{"Insertion", "A", "ATT", "T", "4,6"},
                                         RepeatCase{"Deletion", "ATT", "A", "T", "4,2"},
                                         RepeatCase{"Substitution", "A", "C", "-", "-"}),
                         [](const testing::TestParamInfo<RepeatCase>& info) { return info.param.name; });

// Being enabled does not gate these two annotators: ALT_F1R2 appears though FOXOG alone is
// enabled, and AD with no key enabled. TandemRepeat above behaves the other way.
TEST(SomaticAnnotators, WriteTheirKeysWhetherEnabledOrNot) {
    Site site;
    site.add(ReadSpec{});
    site.run<Dez<OxoGReadCountsAnnotator>>(0, {}, {"FOXOG"});
    EXPECT_EQ(site.format("TUMOR", "ALT_F1R2"), "1");
    site.run<Dez<DepthPerAlleleAnnotator>>(0, {}, {});
    EXPECT_EQ(site.format("TUMOR", "AD"), "0,1");
}

TEST(SomaticAnnotators, ForeignContextThrowsNamingTheAnnotator) {
    Site site;
    site.add(ReadSpec{});
    AnnotationContext plain;
    // With reads set, the annotator gets past its early return and has to notice the kind of
    // context.
    plain.reads = &site.segments;
    Dez<DepthPerAlleleAnnotator> ad(Dez<DepthPerAlleleAnnotator>::DEFS, false);
    EXPECT_THROW_MSG(ad.annotate(site.record, plain), RuntimeError,
                     "Error: DepthPerAlleleAnnotator: the annotation context is not a tumor-normal site's");
    // Without read segments it returns first.
    plain.reads = nullptr;
    // The order of the two checks matters: without reads even a foreign context is accepted
    // quietly and the record stays untouched.
    ad.annotate(site.record, plain);
    EXPECT_TRUE(site.record.format.empty());
}

TEST(AnnotateSite, MasksOtherReadsKeepsOneAltAndStartsTheSideValues) {
    Site site("A", {"C", "G", "T"});
    ReadSpec spec;
    // Four columns for REF and three ALTs. The read supports C; REF and G are level at -5, so for
    // ALT G it counts on neither side.
    spec.row = {-5, -1, -5, -5};
    site.add(spec);
    site.add(spec);
    site.clipstatus[1] = 0;  // not for this record
    std::vector<std::unique_ptr<Annotator>> annotators;
    annotators.push_back(std::make_unique<Dez<DepthPerAlleleAnnotator>>(Dez<DepthPerAlleleAnnotator>::DEFS, false));
    const std::vector<std::string> samples{"TUMOR"};
    const std::vector<int32_t> sources{TUMOR};
    SiteAnnotationEngine engine;
    engine.annotators = &annotators;
    engine.samples = &samples;
    engine.sampleSource = &sources;
    engine.tumorSampleIndex = TUMOR;
    const Allele ref{"A", 1, 0};
    const SiteSideValues side =
        annotateSite(engine, POS, ref, nullptr, site.segments, site.clipstatus, 1, site.state, site.record);
    // Index 4 is the first cell of the second read, 1 * 4 + 0. A masked read keeps its row, filled
    // with NaN, so the rows after it do not shift.
    EXPECT_TRUE(std::isnan(site.state.readLikelihoods[4]));
    EXPECT_FALSE(std::isnan(site.state.readLikelihoods[0]));
    // The ALTs not asked for get length 0 and stay in the list, which keeps the likelihood columns
    // in step with the alleles.
    EXPECT_EQ(site.state.siteAlts[0].len, 0);
    EXPECT_EQ(site.state.siteAlts[1].len, 1);
    EXPECT_EQ(site.state.siteAlts[2].len, 0);
    // No read favours G: AD 1,0 from the pairwise rule of the one read left.
    EXPECT_EQ(site.format("TUMOR", "AD"), "0,0");
    // The depth annotator alone ran, so the values of the others have to show their start: -1 for
    // an offset, 0 for a sum or a length.
    EXPECT_EQ(side.medianLeftOffset, -1);
    EXPECT_EQ(side.normalAltBaseQualSum, 0);
    EXPECT_EQ(side.repeatUnitLength, 0);
}

// The normal approximation with the +1/2 continuity shift and the tie
// correction, written out.
double approximateZ(const std::vector<double>& a, const std::vector<double>& b) {
    // The second member tells the list a value came from, 0 for a and 1 for b.
    std::vector<std::pair<double, int>> all;
    for (double v : a) all.push_back({v, 0});
    for (double v : b) all.push_back({v, 1});
    std::sort(all.begin(), all.end());
    const double N = double(all.size()), p = double(a.size()), q = double(b.size());
    double rankSum = 0, ties = 0;
    // Walks over groups of equal values; i stands at a group's first element and j one past its
    // last.
    for (size_t i = 0; i < all.size();) {
        size_t j = i;
        while (j < all.size() && all[j].first == all[i].first) ++j;
        // Tied values share the mean of their ranks: with i = 2 and j = 5 they hold ranks 3, 4 and
        // 5, and the mean is (3 + 5) / 2 = 4.
        const double t = double(j - i), mid = (double(i + 1) + double(j)) / 2;
        for (size_t k = i; k < j; ++k)
            if (all[k].second == 0) rankSum += mid;
        // A value without a tie adds 0, a group of three adds 3 * 8 = 24.
        ties += t * (t * t - 1);
        i = j;
    }
    const double U = rankSum - p * (p + 1) / 2;
    // The usual (U - pq/2 + 1/2) over its standard deviation, with both sides doubled: the 12
    // under the root becomes 3. If all values are equal, ties reaches N^3 - N and the root is 0,
    // so callers have to leave that case out.
    return (2 * U - p * q + 1) / std::sqrt(p * q * (N + 1) * (1 - ties / (N * N * N - N)) / 3);
}

TEST(RankSumFromValues, DependsOnTheRanksOnlyAndFollowsTheApproximation) {
    // The fixed seed makes the lists the same in each run, so a failing trial number can be
    // repeated.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        const size_t p = 1 + rng() % 14, q = 1 + rng() % 14;
        std::vector<double> a, b;
        // Twelve possible values from 0.25 to 5.75 for up to 14 draws make ties common.
        for (size_t i = 0; i < p; ++i) a.push_back(int(rng() % 12) * 0.5 + 0.25);
        for (size_t i = 0; i < q; ++i) b.push_back(int(rng() % 12) * 0.5 + 0.25);
        const double z = rankSumFromValues(-1, a, b);
        // Only the ranks count: values in another order-keeping scale give
        // the same z-score.
        std::vector<double> as, bs;
        // exp is strictly increasing, so order and ties survive while the spacing changes and some
        // values turn negative.
        for (double v : a) as.push_back(std::exp(v) - 3);
        for (double v : b) bs.push_back(std::exp(v) - 3);
        EXPECT_DOUBLE_EQ(z, rankSumFromValues(-1, as, bs)) << trial;
        // Up to 9 values a list the result comes from exact enumeration, which the approximation
        // need not match to 1e-9; a longer list on either side is needed for this check.
        if (p > 9 || q > 9) {
            bool allTied = true;
            for (double v : a) allTied = allTied && v == a[0];
            for (double v : b) allTied = allTied && v == a[0];
            if (!allTied) {
                EXPECT_NEAR(z, approximateZ(a, b), 1e-9) << trial;
            }
        }
    }
    // An empty list has no ranks to compare and gives NaN, not 0, which would read as no
    // difference.
    EXPECT_TRUE(std::isnan(rankSumFromValues(-1, {}, {1.0})));
}

struct RankSumGolden {
    const char* name;
    std::vector<double> first, second;
    double z;
};

// Golden z-scores of rank_sum_oracle.py (its output, pasted): every
// arrangement of the pooled values enumerated in exact fractions up to 9
// values a list, the approximation for the last row.
const RankSumGolden RANK_SUM_GOLDEN[] = {
    {"NoTiesFirstHigher", {30.0, 31.0, 32.0}, {10.0, 11.0, 12.0}, 1.9599639845400536},
    {"NoTiesFirstLower", {1.5}, {2.5, 3.5}, -0.96742156610170138},
    {"OneAgainstNine", {30.0}, {40.0, 33.0, 40.0, 40.0, 30.0, 30.0, 33.0, 40.0, 33.0}, -1.0364333894937894},
    {"NineAgainstOne", {30.0, 25.0, 37.0, 33.0, 37.0, 25.0, 20.0, 30.0, 12.0}, {25.0}, 0.38532046640756762},
    {"QualitiesWithTies",
     {25.0, 25.0, 37.0, 37.0, 40.0},
     {40.0, 20.0, 37.0, 20.0, 37.0, 20.0, 40.0},
     0.32864471975709136},
    {"HalvesWithTies", {-1.5, 2.5, 2.0, -0.5, 0.0, 0.0}, {0.0, -1.5, 1.5, 0.0}, 0.30298044805620655},
    {"NineAgainstNine",
     {20.0, 12.0, 33.0, 37.0, 12.0, 20.0, 20.0, 12.0, 12.0},
     {40.0, 37.0, 20.0, 40.0, 37.0, 25.0, 20.0, 12.0, 25.0},
     -1.9514140142403147},
    {"NineAgainstNineHalves",
     {0.5, 1.5, 1.5, 0.0, 1.0, -0.5, 1.5, -2.0, 1.0},
     {0.0, -0.5, -0.5, -2.0, 0.0, 0.0, 0.5, -1.0, 2.5},
     1.4102925704594427},
    {"TenAgainstNineApproximation",
     {33.0, 30.0, 40.0, 25.0, 25.0, 25.0, 20.0, 40.0, 37.0, 37.0},
     {33.0, 37.0, 25.0, 12.0, 12.0, 20.0, 30.0, 40.0, 37.0},
     0.78537669099775931},
};

// Two rows can be checked by hand. Three values above three others are the top one of 20
// arrangements; counting half of its own share gives 0.975, whose normal quantile is 1.96. One
// value below two others is the lowest of 3, so 1/6 gives -0.967.
class RankSumFromValuesGolden : public testing::TestWithParam<RankSumGolden> {};

TEST_P(RankSumFromValuesGolden, MatchesTheOracle) {
    const RankSumGolden& c = GetParam();
    testkit::expectRelativelyNear(c.z, rankSumFromValues(-1, c.first, c.second), 1e-12, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(Table, RankSumFromValuesGolden, testing::ValuesIn(RANK_SUM_GOLDEN),
                         [](const testing::TestParamInfo<RankSumGolden>& info) {
                             return std::string(info.param.name);
                         });

// The annotator tests the ALT reads against the REF reads: three ALT reads
// of base quality 30-32 at the site over three REF reads of 10-12 give the
// oracle's first row; equal mapping qualities tie, and the exact path's
// quantile of 1/2, -sqrt(2) erfcInv(1), is written with its sign.
TEST(RankSumPerSample, AltReadsAgainstRefReadsOnTheExactPath) {
    Site site;
    for (int r = 0; r < 6; ++r) {
        ReadSpec spec;
        spec.row = r < 3 ? ALT_ROW : REF_ROW;
        std::vector<uint8_t> quals(50, 20);
        // Sets the one base over the site, offset 10, and leaves the rest at 20, so a rank sum
        // taken from another offset would tie and miss the expected value.
        quals[POS - spec.start] = uint8_t(r < 3 ? 30 + r : 10 + r - 3);
        site.add(spec, quals);
    }
    site.run<Dez<RankSumPerSampleAnnotator>>();
    EXPECT_EQ(site.format("TUMOR", "BaseQRankSumPS"), "1.960");
    EXPECT_EQ(site.format("TUMOR", "MQRankSumPS"), "-0.000");
}

// A known-site VCF of `lines` in `dir` as a cache over chr1.
std::unique_ptr<VCFCache> knownSites(const testkit::TempDir& dir, const std::string& name, const std::string& lines) {
    testkit::writeFile(dir.file(name + ".txt"),
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=5000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" +
                           lines);
    // The file names come from `name`, so two caches can share one directory.
    const std::string path = dir.file(name + ".vcf.gz");
    // The plain text is first copied to a compressed, indexed file, which is the one the cache
    // opens.
    copyAndIndexVcf(VcfCopyOwner{"copy", nullptr}, dir.file(name + ".txt"), path.c_str());
    auto cache = std::make_unique<VCFCache>(path, GenomeIndex::Param{});
    cache->setContig("chr1");
    // Advances over the whole contig, so lookups at the site and just before it need no further
    // move.
    cache->advance(0, 5000);
    return cache;
}

struct KnownCase {
    const char* name;
    const char* dbsnp;   // records, 1-based; POS 1001 is the site
    const char* cosmic;  // "" for none
    const char* ref;
    const char* alt;
    bool atRisk;
    const char* id;  // "" when no ID is copied
};

class KnownSites : public testing::TestWithParam<KnownCase> {};

TEST_P(KnownSites, GermlineRiskAndDbsnpId) {
    const KnownCase& c = GetParam();
    // Declared first and so destroyed last, after the caches that were opened on its files.
    testkit::TempDir dir;
    std::unique_ptr<VCFCache> dbsnp = knownSites(dir, "dbsnp", c.dbsnp);
    std::vector<std::unique_ptr<VCFCache>> cosmic;
    if (*c.cosmic) cosmic.push_back(knownSites(dir, "cosmic", c.cosmic));
    std::vector<VCFCache::Event*> scratch;
    // Holds plain pointers to the caches and the scratch list, which have to outlive it.
    const KnownSiteReaders known{dbsnp.get(), &cosmic, &scratch};
    EXPECT_EQ(germlineAtRisk(known, POS, DebugOutput()), c.atRisk);
    VCFRecord record;
    setDbsnpId(known, POS, record, Allele{c.ref, int32_t(strlen(c.ref)), 0}, Allele{c.alt, int32_t(strlen(c.alt)), 0});
    EXPECT_EQ(record.id, c.id);
    // The DB flag goes with the ID: both are set or neither.
    EXPECT_EQ(record.info.count("DB"), *c.id ? 1u : 0u);
}

// The risk depends on position: a dbSNP record starting at the site raises it whatever its
// alleles, and a COSMIC record there cancels it. The ID also needs the same REF and an ALT the
// record lists. The record at 1000 spans the site with its GA but starts before it, so it counts
// for neither.
INSTANTIATE_TEST_SUITE_P(
    Lookups, KnownSites,
    testing::Values(KnownCase{"Dbsnp", "chr1\t1001\trs1\tA\tC,T\t.\t.\t.\n", "", "A", "T", true, "rs1"},
                    KnownCase{"DbsnpAndCosmic", "chr1\t1001\trs1\tA\tC\t.\t.\t.\n", "chr1\t1001\tc1\tA\tG\t.\t.\t.\n",
                              "A", "C", false, "rs1"},
                    KnownCase{"OneBaseBefore", "chr1\t1000\trs2\tGA\tG\t.\t.\t.\n", "", "A", "T", false, ""},
                    KnownCase{"OtherRef", "chr1\t1001\trs1\tA\tC,T\t.\t.\t.\n", "", "AC", "A", true, ""},
                    KnownCase{"OtherAlt", "chr1\t1001\trs1\tA\tC\t.\t.\t.\n", "", "A", "G", true, ""}),
    [](const testing::TestParamInfo<KnownCase>& info) { return info.param.name; });

}  // namespace
