// RAvozazoziri2's own annotators on annotation contexts made in memory:
// depths and allele depths with a dropped ALT, read orientation at the base
// quality bound, the medians and their defaults, the strand-bias tables and
// their informative-read bound, the Gauss-Legendre rules against numpy and
// the strand-artifact values against a quadrature oracle
// (strand_artifact_oracle.py), the median's counting form, and the generic
// tandem-repeat annotator on this caller's contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/ravozazoziri2/RAvozazoziri2.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Annotators.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Sites.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Annotators.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Sites.h"
#include "algo/vcall/annotator/AnnotatorBuilder.h"
#include "algo/vcall/annotator/MedianMetricsAnnotator.h"
#include "algo/vcall/annotator/SequenceAnnotators.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "support/TestSupport.h"

// Named: the test sources are compiled as one unit.
namespace ravo_annotators_test {

// Stands for "no value" in both directions: in column 0 of a likelihood row it makes the read
// unusable, and in parsed output it replaces "." and "nan". NaN equals nothing, itself included,
// so such a cell must be tested with isnan.
constexpr double UNSCORED_CELL = std::numeric_limits<double>::quiet_NaN();
// TUMOR and NORMAL also index groups_, samples_ and source_ in SiteKit, so they must stay 0 and 1
// in this order.
constexpr int32_t TUMOR = 0;
constexpr int32_t NORMAL = 1;
constexpr uint32_t READ_START = 100;
constexpr int32_t READ_LENGTH = 50;
constexpr int32_t SITE_OFFSET = 20;  // the site at 120

// One read of a site: its fields, its likelihood row and its evidence.
struct ReadSpec {
    int32_t sample = TUMOR;
    uint16_t flag = 0;
    uint8_t mapq = 60;
    int32_t insertSize = 0;
    // One likelihood per column: REF first, then every ALT in order, the dropped ones included.
    std::vector<double> row;
    // The column the read supports, counted with the dropped ALTs, or -1 when no allele leads
    // clearly enough.
    int32_t allele = -1;
    // Index of the site's base in the read. A negative value means that the read has no base
    // there: -N is a deletion with N as the read position, and NO_READ_OFFSET gives no position at
    // all.
    int32_t offset = SITE_OFFSET;
    // Applies to the site's base alone; the other bases keep quality 30.
    uint8_t siteQual = 30;
    uint32_t leadingHard = 0, trailingHard = 0;
};

// A record's context over reads of READ_LENGTH bases from READ_START: REF
// "A" and the given ALTs ("" for a dropped one), the tumor and normal
// columns, and the record it writes.
class SiteKit {
public:
    // The loop reads the member altTexts_, not the argument, which is empty after the move. A
    // dropped ALT becomes an allele of length 0 and keeps its place, so column numbers do not
    // shift.
    explicit SiteKit(std::vector<std::string> altTexts) : altTexts_(std::move(altTexts)) {
        groups_[TUMOR].sampleIndex = TUMOR;
        groups_[NORMAL].sampleIndex = NORMAL;
        for (const std::string& text : altTexts_) alts_.push_back(Allele{text.c_str(), int32_t(text.size())});
        ref_ = Allele{"A", 1};
    }
    // Dropped ALTs count too: {"C", ""} gives 3 columns, although only two alleles are kept.
    size_t columns() const { return alts_.size() + 1; }

    // A read whose best column `best` leads every other by `lead`.
    ReadSpec informative(int32_t best, double lead, int32_t sample = TUMOR, uint16_t flag = 0) const {
        ReadSpec r;
        r.sample = sample;
        r.flag = flag;
        // With lead 1.0 the best cell is -1.0 and the others are -2.0; with lead 0.1 the others
        // are -1.1.
        r.row.assign(columns(), -1.0 - lead);
        r.row[size_t(best)] = -1.0;
        // The bound is strict and matches the leads the tests use: 1.0 gives the read its allele,
        // while 0.19, 0.15 and 0.1 leave -1. A test that changes the row afterwards must set the
        // allele itself.
        r.allele = lead > 0.2 ? best : -1;
        return r;
    }

    // Appends one entry to each per-read list and columns() cells to likelihoods_, so that index i
    // means the same read everywhere. A new per-read list has to be filled here as well.
    void add(const ReadSpec& spec) {
        quals_.emplace_back(size_t(READ_LENGTH), 30);
        // A negative offset must be skipped: cast to size_t it would index far outside the
        // qualities.
        if (spec.offset >= 0) quals_.back()[size_t(spec.offset)] = spec.siteQual;
        cigars_.emplace_back();
        // Hard clips appear in the CIGAR only. The read keeps its 50 stored bases, so a position
        // that counts the clips has to get them from here.
        if (spec.leadingHard) cigars_.back().push_back(makeCigarOp(spec.leadingHard, CIGAR_HARD_CLIP));
        cigars_.back().push_back(makeCigarOp(uint32_t(READ_LENGTH), CIGAR_MATCH));
        if (spec.trailingHard) cigars_.back().push_back(makeCigarOp(spec.trailingHard, CIGAR_HARD_CLIP));
        auto read = std::make_unique<Read>();
        read->name = "r";
        // All reads share one string of A bases. Which allele a read supports comes from its
        // likelihood row and allele, not from its sequence.
        read->bases = bases_.c_str();
        read->quals = quals_.back().data();
        read->length = READ_LENGTH;
        read->mapq = spec.mapq;
        read->flag = spec.flag;
        read->tid = 0;
        read->start = READ_START;
        // One past the last base: 100 + 50 = 150.
        read->end = READ_START + uint32_t(READ_LENGTH);
        read->insertSize = spec.insertSize;
        read->cigar = cigars_.back().data();
        read->cigarCount = int32_t(cigars_.back().size());
        // The read group carries the sample index, which ties the read to the tumor or normal
        // column.
        read->readGroup = &groups_[spec.sample];
        ReadSegment segment;
        segment.read = read.get();
        segment.readEnd = READ_LENGTH;
        segment.refStart = read->start;
        segment.refEnd = read->end;
        segments_.push_back(segment);
        // The raw pointer is taken before the next line moves the owner into reads_, since `read`
        // is null afterwards. The Read itself stays at its address, even when reads_ grows.
        pileup_.push_back(read.get());
        reads_.push_back(std::move(read));
        // The rows lie end to end in one flat vector, so a row of the wrong length would shift the
        // cells of every read after it.
        EXPECT_EQ(spec.row.size(), columns());
        likelihoods_.insert(likelihoods_.end(), spec.row.begin(), spec.row.end());
        alleles_.push_back(spec.allele);
        offsets_.push_back(spec.offset);
    }

    // The context as annotateSomaticSite fills it (no read segments: none).
    SomaticAnnotationContext& context(bool withReads = true) {
        // Call this after the last add() and useReference(): the context holds raw pointers into
        // the kit, and growing likelihoods_ or replacing reference_ can leave them dangling. Each
        // call also destroys the context returned before it.
        context_ = std::make_unique<SomaticAnnotationContext>();
        SomaticAnnotationContext& c = *context_;
        c.pos = int32_t(READ_START) + SITE_OFFSET;
        c.ref = &ref_;
        c.alleles = &alts_;
        c.pileup = &pileup_;
        c.reads = withReads ? &segments_ : nullptr;
        c.likelihoods = likelihoods_.data();
        c.samples = &samples_;
        // One table serves both lookups because sample and column numbers are the same here: 0 to
        // 0 and 1 to 1.
        c.sampleSource = &source_;
        c.sampleColumn = &source_;
        // The reference window starts at the site, not before it: the default "A" spans 120 to
        // 121, and a six-base reference 120 to 126.
        c.refStart = c.pos;
        c.refEnd = c.pos + uint32_t(reference_.size());
        c.refBases = reference_.c_str();
        c.tumorSampleIndex = TUMOR;
        c.normalSampleIndex = NORMAL;
        c.readAlleles = &alleles_;
        c.readOffsets = &offsets_;
        return c;
    }
    // The reference from the site on.
    void useReference(const std::string& bases) { reference_ = bases; }

    // Public so that tests can preset INFO values such as TLOD and read the results. Annotators
    // run one after another on the same kit add to the same record.
    VCFRecord record;

private:
    std::vector<std::string> altTexts_;
    std::vector<Allele> alts_;
    Allele ref_;
    ReadGroup groups_[2];
    std::string bases_ = std::string(size_t(READ_LENGTH), 'A');
    std::string reference_ = "A";
    // Deques, because appending to one leaves the existing elements where they are; the reads hold
    // pointers into these quality and CIGAR arrays.
    std::deque<std::vector<uint8_t>> quals_;
    std::deque<std::vector<CigarOp>> cigars_;
    std::vector<std::unique_ptr<Read>> reads_;
    std::vector<Read*> pileup_;
    std::vector<ReadSegment> segments_;
    std::vector<double> likelihoods_;
    std::vector<int32_t> alleles_, offsets_;
    std::vector<std::string> samples_{"TUMOR", "NORMAL"};
    std::vector<int32_t> source_{TUMOR, NORMAL};
    std::unique_ptr<SomaticAnnotationContext> context_;
};

// The values of a key joined by commas, "<none>" when absent.
std::string joined(const VCFRecord::Values& values) {
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : ",") + v;
    return out;
}
std::string info(const VCFRecord& record, const char* key) {
    const auto it = record.info.find(key);
    return it == record.info.end() ? "<none>" : joined(it->second);
}
std::string format(const VCFRecord& record, const char* sample, const char* key) {
    const auto s = record.format.find(sample);
    if (s == record.format.end()) return "<none>";
    const auto it = s->second.find(key);
    return it == s->second.end() ? "<none>" : joined(it->second);
}

template <class X>
std::unique_ptr<Annotator> annotatorOf(std::initializer_list<const char*> infoKeys,
                                       std::initializer_list<const char*> formatKeys) {
    // Builds the annotator through the builder made for this caller, then turns on the listed
    // keys. The depth, allele-depth and orientation tests pass empty lists and still expect
    // values, while the medians leave out a key that is not listed.
    const AlgoSpecificAnnotatorBuilder<X, RAvozazoziri2> builder;
    std::unique_ptr<Annotator> annotator = builder.create(false);
    for (const char* key : infoKeys) annotator->infoKeys.insert(key);
    for (const char* key : formatKeys) annotator->formatKeys.insert(key);
    return annotator;
}

template <class T>
std::string testName(const testing::TestParamInfo<T>& info) {
    // GoogleTest accepts only letters, digits and underscores in these names and needs them unique
    // within a suite, hence case names without spaces or signs.
    return info.param.name;
}

// Depths --------------------------------------------------------------------

// A three-allele record whose second ALT was dropped: usable reads for INFO
// DP, reads with an allele for FORMAT DP, two AD values.
TEST(RavoCoverage, DepthsAndAlleleDepthsOfTheKeptAlleles) {
    SiteKit kit({"C", ""});
    kit.add(kit.informative(0, 1.0));
    kit.add(kit.informative(1, 1.0));
    kit.add(kit.informative(1, 1.0, TUMOR, 0x10));
    kit.add(kit.informative(1, 0.1));  // usable, no allele
    kit.add(kit.informative(0, 1.0, NORMAL));
    ReadSpec unused = kit.informative(0, 1.0);
    // One NaN in the REF column is enough to make the row unusable. The allele is reset by hand
    // because informative() had already set it to 0.
    unused.row[0] = UNSCORED_CELL;
    unused.allele = -1;
    kit.add(unused);
    annotatorOf<ravo::CoverageAnnotator>({}, {})->annotate(kit.record, kit.context());
    annotatorOf<ravo::AlleleDepthAnnotator>({}, {})->annotate(kit.record, kit.context());
    // Six reads less the unusable one. Tumor FORMAT DP is 3 because the read with lead 0.1 has no
    // allele, though it counts here.
    EXPECT_EQ(info(kit.record, "DP"), "5");
    EXPECT_EQ(format(kit.record, "TUMOR", "DP"), "3");
    EXPECT_EQ(format(kit.record, "NORMAL", "DP"), "1");
    // REF 1 and C 2; the dropped ALT gets no value, not even a zero.
    EXPECT_EQ(format(kit.record, "TUMOR", "AD"), "1,2");
    EXPECT_EQ(format(kit.record, "NORMAL", "AD"), "1,0");
}

struct SilentCase {
    std::string name;
    // A function rather than a ready annotator: test parameters are copied, and a unique_ptr
    // cannot be.
    std::unique_ptr<Annotator> (*make)();
};

class RavoWithoutReads : public testing::TestWithParam<SilentCase> {};

TEST_P(RavoWithoutReads, WritesNothing) {
    SiteKit kit({"C"});
    kit.add(kit.informative(1, 1.0));
    kit.record.setInfo("TLOD", "5.0");
    GetParam().make()->annotate(kit.record, kit.context(false));
    // The one entry left is the TLOD set by the test itself.
    EXPECT_EQ(kit.record.info.size(), 1u);
    EXPECT_TRUE(kit.record.format.empty());
}

template <class X>
std::unique_ptr<Annotator> everyKey() {
    // Asks for the keys of all the classes at once, so that none of them stays silent merely
    // because its key is off. Each instantiation is a plain function that fits SilentCase::make.
    return annotatorOf<X>({"DP", "MBQ", "MPOS", "MFRL", "MMQ", "AS_SB_TABLE"},
                          {"DP", "AD", "F1R2", "F2R1", "SB", "SA_POST_PROB", "SA_MAP_AF"});
}

INSTANTIATE_TEST_SUITE_P(Classes, RavoWithoutReads,
                         testing::Values(SilentCase{"Coverage", everyKey<ravo::CoverageAnnotator>},
                                         SilentCase{"AlleleDepth", everyKey<ravo::AlleleDepthAnnotator>},
                                         SilentCase{"StrandArtifact", everyKey<ravo::StrandArtifactAnnotator>},
                                         SilentCase{"OxoGReadCounts", everyKey<ravo::OxoGReadCountsAnnotator>},
                                         SilentCase{"MedianMetrics", everyKey<ravo::MedianMetricsAnnotator>},
                                         SilentCase{"StrandBias", everyKey<ravo::StrandBiasAnnotator>}),
                         testName<SilentCase>);

// Read orientation ----------------------------------------------------------

struct OrientationCase {
    std::string name;
    // SAM flag bits: 0x1 paired, 0x10 reverse strand, 0x40 first of pair, 0x80 second of pair. So
    // 0x91 is a reverse second read and 0x51 a reverse first read.
    uint16_t flag;
    uint8_t siteQual;
    int32_t allele;
    int32_t offset;
    // Expected counts as "REF,C"; the dropped ALT has no place in them.
    const char *f1r2, *f2r1;
};

class RavoOrientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(RavoOrientation, CountsOfTheKeptAlleles) {
    const OrientationCase& c = GetParam();
    SiteKit kit({"C", ""});
    ReadSpec r = kit.informative(c.allele, 1.0, TUMOR, c.flag);
    r.siteQual = c.siteQual;
    r.offset = c.offset;
    kit.add(r);
    annotatorOf<ravo::OxoGReadCountsAnnotator>({}, {})->annotate(kit.record, kit.context());
    EXPECT_EQ(format(kit.record, "TUMOR", "F1R2"), c.f1r2);
    EXPECT_EQ(format(kit.record, "TUMOR", "F2R1"), c.f2r1);
    // The normal has no reads, yet its counts are written as zeros rather than left out.
    EXPECT_EQ(format(kit.record, "NORMAL", "F1R2"), "0,0");
}

// Base qualities 20 and 19 sit on either side of the bound. The deletion case asks for quality 40,
// so the quality bound cannot be what excludes it: only its negative offset can.
INSTANTIATE_TEST_SUITE_P(
    Reads, RavoOrientation,
    testing::Values(OrientationCase{"FirstForwardIsF1R2", 0x41, 20, 1, SITE_OFFSET, "0,1", "0,0"},
                    OrientationCase{"SecondReverseIsF1R2", 0x91, 20, 1, SITE_OFFSET, "0,1", "0,0"},
                    OrientationCase{"FirstReverseIsF2R1", 0x51, 20, 1, SITE_OFFSET, "0,0", "0,1"},
                    OrientationCase{"SecondForwardIsF2R1", 0x81, 20, 0, SITE_OFFSET, "0,0", "1,0"},
                    OrientationCase{"BaseQuality19NotCounted", 0x41, 19, 1, SITE_OFFSET, "0,0", "0,0"},
                    OrientationCase{"InDeletionNotCounted", 0x41, 40, 1, -SITE_OFFSET, "0,0", "0,0"}),
    testName<OrientationCase>);

// Medians -------------------------------------------------------------------

TEST(RavoMedianMetrics, DefaultsWithoutReads) {
    SiteKit kit({"C", "", "AT"});
    kit.add(kit.informative(1, 0.1));  // usable, no allele
    annotatorOf<ravo::MedianMetricsAnnotator>({"MBQ", "MPOS", "MFRL", "MMQ"}, {})->annotate(kit.record, kit.context());
    // Three kept alleles, REF, C and AT, and none has a read, so each value is a default. MPOS has
    // one value per kept ALT and none for REF, hence two.
    EXPECT_EQ(info(kit.record, "MMQ"), "60,60,60");
    EXPECT_EQ(info(kit.record, "MPOS"), "50,50");
    EXPECT_EQ(info(kit.record, "MBQ"), "0,0,0");
    EXPECT_EQ(info(kit.record, "MFRL"), "0,0,0");
}

// Reads of both samples: fragment lengths by absolute insert size, base
// qualities only where the read has the site's base, positions from the
// nearer end with hard clips counted, a disabled key left out.
TEST(RavoMedianMetrics, MediansOverBothSamples) {
    SiteKit kit({"C"});
    ReadSpec ref1 = kit.informative(0, 1.0);
    ref1.mapq = 40;
    ref1.insertSize = 300;
    ref1.siteQual = 31;
    kit.add(ref1);
    ReadSpec ref2 = kit.informative(0, 1.0, NORMAL);
    ref2.mapq = 50;
    ref2.insertSize = -200;
    ref2.siteQual = 36;
    kit.add(ref2);
    ReadSpec alt1 = kit.informative(1, 1.0);
    alt1.siteQual = 33;
    alt1.leadingHard = 5;
    alt1.trailingHard = 3;
    alt1.insertSize = -151;
    kit.add(alt1);  // position min(20 + 5, 49 - 20 + 3) = 25
    ReadSpec alt2 = kit.informative(1, 1.0);
    alt2.offset = -10;  // in a deletion: no base quality, position 10
    alt2.mapq = 20;
    kit.add(alt2);
    ReadSpec alt3 = kit.informative(1, 1.0);
    alt3.offset = NO_READ_OFFSET;
    // No base quality and no position come from this read, but its mapping quality and its insert
    // size of 0 still count.
    alt3.mapq = 30;
    kit.add(alt3);
    annotatorOf<ravo::MedianMetricsAnnotator>({"MBQ", "MPOS", "MMQ"}, {})->annotate(kit.record, kit.context());
    // REF has 40 and 50, median 45; C has 60, 20 and 30, median 30.
    EXPECT_EQ(info(kit.record, "MMQ"), "45,30");
    // REF has 31 and 36, and 33.5 rounds up to 34. C has only the 33 of alt1, as the other two
    // reads have no base at the site.
    EXPECT_EQ(info(kit.record, "MBQ"), "34,33");
    // Positions 25 and 10 average 17.5, rounded up to 18. Without the hard clips alt1 would be at
    // 20 and the median 15.
    EXPECT_EQ(info(kit.record, "MPOS"), "18");
    EXPECT_EQ(info(kit.record, "MFRL"), "<none>");
    annotatorOf<ravo::MedianMetricsAnnotator>({"MFRL"}, {})->annotate(kit.record, kit.context());
    // REF has 300 and |-200|, median 250. C has 151, 0 and 0: the zeros of reads without an insert
    // size are kept, so its median is 0 and not 151.
    EXPECT_EQ(info(kit.record, "MFRL"), "250,0");
}

struct MedianCase {
    std::string name;
    std::vector<int> values;
    int median;
};

class RavoMedianOf : public testing::TestWithParam<MedianCase> {};

// The two middle values are averaged with halves rounded up: 1, 2, 3, 4 gives (2 + 3 + 1) / 2 = 3.
// An empty list gives 0.
TEST_P(RavoMedianOf, EvenCountRoundsUp) {
    std::vector<int> values = GetParam().values;
    EXPECT_EQ(medianOf(values), GetParam().median);
}

INSTANTIATE_TEST_SUITE_P(Lists, RavoMedianOf,
                         testing::Values(MedianCase{"FourValues", {1, 2, 3, 4}, 3},
                                         MedianCase{"ThreeUnsorted", {5, 1, 3}, 3}, MedianCase{"Empty", {}, 0},
                                         MedianCase{"OneValue", {7}, 7}),
                         testName<MedianCase>);

// Lists above 1000 values are counted: the same median as sorting them.
TEST(RavoMedianOf, CountingEqualsTheSort) {
    // A fixed seed, so that a failing list comes back on the next run.
    std::mt19937 random(106);
    // Sizes 1000 and 1001 lie on the two sides of the switch to counting, and odd and even sizes
    // take different middles. The top value 3 over 2000 values makes long runs of ties.
    const struct {
        size_t size;
        int high;
    } lists[] = {{1001, 60}, {1002, 60}, {1001, 499999}, {1002, 499999}, {2000, 3}, {1001, 500000}, {1000, 60}};
    for (const auto& list : lists) {
        std::uniform_int_distribution<int> value(0, list.high);
        std::vector<int> values(list.size);
        for (int& v : values) v = value(random);
        // Copied before medianOf gets the list, so the expected median does not depend on what
        // that call does to it.
        std::vector<int> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        // Integer division after adding 1 rounds a half up, which holds because the values are
        // never negative.
        const int expected = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2] + 1) / 2;
        EXPECT_EQ(medianOf(values), expected) << list.size << " values up to " << list.high;
    }
}

// Strand bias ---------------------------------------------------------------

struct BiasRead {
    int32_t sample;
    bool reverse;
    int32_t best;  // column, in a record REF, C, (dropped), T
    double lead;
    uint8_t mapq;
};

struct BiasCase {
    std::string name;
    std::vector<BiasRead> reads;
    // SB is REF forward, REF reverse, ALT forward, ALT reverse, with the kept ALTs summed. The
    // table has one "forward,reverse" pair per kept allele, split by "|", summed over the samples
    // that have enough informative reads.
    const char *tumorSb, *normalSb, *table;
};

class RavoStrandBias : public testing::TestWithParam<BiasCase> {};

// The dropped column holds the best value of every row: it never counts.
TEST_P(RavoStrandBias, TablesOfTheKeptAlleles) {
    const BiasCase& c = GetParam();
    SiteKit kit({"C", "", "T"});
    for (const BiasRead& b : c.reads) {
        ReadSpec r = kit.informative(b.best, b.lead, b.sample, b.reverse ? 0x10 : 0);
        r.mapq = b.mapq;
        r.row[2] = 0.0;
        kit.add(r);
    }
    annotatorOf<ravo::StrandBiasAnnotator>({"AS_SB_TABLE"}, {"SB"})->annotate(kit.record, kit.context());
    EXPECT_EQ(format(kit.record, "TUMOR", "SB"), c.tumorSb);
    EXPECT_EQ(format(kit.record, "NORMAL", "SB"), c.normalSb);
    EXPECT_EQ(info(kit.record, "AS_SB_TABLE"), c.table);
}

// SB has no minimum, but a sample enters the table only with three informative reads. In the third
// case a lead of 0.19 and mapping qualities 0 and 255 remove three of five reads, so the table
// stays zero. In the last one the tumor's three reads enter and the normal's two do not: REF is
// "1,0", where pooling both samples would give "1,2".
INSTANTIATE_TEST_SUITE_P(
    Samples, RavoStrandBias,
    testing::Values(BiasCase{"TwoInformativeReadsAddNothing",
                             {{TUMOR, false, 0, 1.0, 60}, {TUMOR, true, 1, 1.0, 60}},
                             "1,0,0,1",
                             "0,0,0,0",
                             "0,0|0,0|0,0"},
                    BiasCase{"ThreeInformativeReadsAdd",
                             {{TUMOR, false, 0, 1.0, 60}, {TUMOR, true, 1, 1.0, 60}, {TUMOR, false, 3, 1.0, 60}},
                             "1,0,1,1",
                             "0,0,0,0",
                             "1,0|0,1|1,0"},
                    BiasCase{"NarrowLeadAndMappingQualities0And255Skipped",
                             {{TUMOR, false, 0, 1.0, 60},
                              {TUMOR, true, 1, 1.0, 60},
                              {TUMOR, false, 3, 0.19, 60},
                              {TUMOR, false, 3, 1.0, 0},
                              {TUMOR, false, 0, 1.0, 255}},
                             "1,0,0,1",
                             "0,0,0,0",
                             "0,0|0,0|0,0"},
                    BiasCase{"EachSampleByItsOwnTotal",
                             {{TUMOR, false, 0, 1.0, 60},
                              {TUMOR, true, 1, 1.0, 60},
                              {TUMOR, true, 3, 1.0, 60},
                              {NORMAL, true, 0, 1.0, 60},
                              {NORMAL, true, 0, 1.0, 60}},
                             "1,0,0,2",
                             "0,2,0,0",
                             "1,0|0,1|0,1"}),
    testName<BiasCase>);

// Gauss-Legendre rules -------------------------------------------------------

TEST(RavoGaussLegendre, RulesOfOneTwoAndThreePoints) {
    // Known closed forms: the two-point abscissas are ±1/√3, and the three-point rule has 0 and
    // ±√(3/5) with weights 8/9 and 5/9. Abscissas ascend, and the weights add up to 2, the length
    // of [-1, 1].
    const struct {
        size_t n;
        std::vector<double> abscissas, weights;
    } rules[] = {
        {1, {0.0}, {2.0}},
        {2, {-0.5773502691896257, 0.5773502691896257}, {1.0, 1.0}},
        {3,
         {-0.7745966692414834, 0.0, 0.7745966692414834},
         {0.5555555555555552, 0.8888888888888888, 0.5555555555555552}},
    };
    for (const auto& rule : rules) {
        const std::vector<double>& x = ravo::get_abscissa(rule.n);
        const std::vector<double>& w = ravo::get_weight(rule.n);
        // ASSERT rather than EXPECT, because the loop below would read past the end of a shorter
        // rule.
        ASSERT_EQ(x.size(), rule.n);
        ASSERT_EQ(w.size(), rule.n);
        for (size_t i = 0; i < rule.n; ++i) {
            EXPECT_NEAR(x[i], rule.abscissas[i], 1e-15) << rule.n << " points, " << i;
            EXPECT_NEAR(w[i], rule.weights[i], 1e-15) << rule.n << " points, " << i;
        }
    }
}

// Every rule of the table against numpy's leggauss; a table filled out of
// order gives the same rules.
TEST(RavoGaussLegendre, EveryRuleAgreesWithNumpy) {
    // The oracle path is a macro that expands to a string literal, joined to its neighbours at
    // compile time. stderr is merged in so that a Python error shows in the failure message.
    const testkit::CommandResult oracle = testkit::runCommand("/usr/bin/python3 " STRAND_ARTIFACT_ORACLE " rules 2>&1");
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    std::vector<ravo::GaussLegendreRule> table(ravo::ABSCISSA_TABLE_SIZE);
    // Rule 57 goes in before rule 1, so the table is not filled from the bottom up; the loop then
    // computes every rule the oracle prints, 57 among them.
    ravo::compute_abscissa_weight(table, 57);
    std::istringstream lines(oracle.output);
    size_t n = 0, rules = 0;
    while (lines >> n) {
        // After n come n abscissas and then n weights, so weight i is at n + i.
        std::vector<double> numpy(2 * n);
        for (double& v : numpy) lines >> v;
        const std::vector<double>& x = ravo::get_abscissa(n);
        const std::vector<double>& w = ravo::get_weight(n);
        ravo::compute_abscissa_weight(table, n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(x[i], numpy[i], 1e-13) << n << " points, abscissa " << i;
            EXPECT_NEAR(w[i], numpy[n + i], 1e-13) << n << " points, weight " << i;
            // Rule n is at index n - 1. Equality is exact on purpose: the order of filling must
            // not change a single bit.
            EXPECT_EQ(table[n - 1].abscissas[i], x[i]);
            EXPECT_EQ(table[n - 1].weights[i], w[i]);
        }
        ++rules;
    }
    // Without this count an empty or cut-off oracle output would pass, as the loop would simply
    // end early.
    EXPECT_EQ(rules, ravo::ABSCISSA_TABLE_SIZE);
}

// Strand artifact -----------------------------------------------------------

struct ArtifactCase {
    std::string name;
    const char* tlod;  // null: none
    // Informative tumor reads per kept allele REF, C, T: forward, reverse.
    int32_t forward[3], reverse[3];
    size_t tested;  // the kept ALT the TLOD values choose: 1 (C) or 2 (T)
};

class RavoStrandArtifact : public testing::TestWithParam<ArtifactCase> {};

std::vector<double> numbers(const std::string& text) {
    std::vector<double> values;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        values.push_back(item == "." || item == "nan" ? UNSCORED_CELL : std::strtod(item.c_str(), nullptr));
    return values;
}

// Reads the counts leave out are added too: normal reads, mapping quality
// 0, a lead of 0.15, and a dropped column above every other one.
TEST_P(RavoStrandArtifact, AgreesWithTheQuadratureOracle) {
    const ArtifactCase& c = GetParam();
    SiteKit kit({"C", "", "T"});
    // Maps the kept alleles REF, C, T to their columns; column 2 belongs to the dropped ALT.
    const int32_t columns[3] = {0, 1, 3};
    for (int32_t a = 0; a < 3; ++a) {
        for (int32_t strand = 0; strand < 2; ++strand) {
            const int32_t count = strand ? c.reverse[a] : c.forward[a];
            for (int32_t i = 0; i < count; ++i) {
                ReadSpec r = kit.informative(columns[a], 1.0, TUMOR, strand ? 0x10 : 0);
                r.row[2] = 0.0;
                kit.add(r);
            }
        }
    }
    // These three extra reads are all forward reads for T. If one were counted, the forward total
    // would no longer match the oracle's input, even in the case without reads.
    kit.add(kit.informative(3, 1.0, NORMAL));
    ReadSpec mapq0 = kit.informative(3, 1.0);
    mapq0.mapq = 0;
    kit.add(mapq0);
    kit.add(kit.informative(3, 0.15));
    if (c.tlod) kit.record.setInfo("TLOD", "%s", c.tlod);

    const std::unique_ptr<Annotator> annotator =
        annotatorOf<ravo::StrandArtifactAnnotator>({}, {"SA_POST_PROB", "SA_MAP_AF"});
    VCFHeader header;
    annotator->addHeaders(header);
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    // ASSERT, since the pointers stay null when the definition is missing and the comparison below
    // needs them.
    ASSERT_TRUE(header.getFormatDef("SA_MAP_AF", &number, &type, &description));
    EXPECT_STREQ(number, "3");
    ASSERT_TRUE(header.getFormatDef("SA_POST_PROB", &number, &type, &description));
    annotator->annotate(kit.record, kit.context());

    const int32_t nf = c.forward[0] + c.forward[1] + c.forward[2], nr = c.reverse[0] + c.reverse[1] + c.reverse[2];
    // Forward total, forward reads of the tested ALT, then the same for reverse. Totals include
    // the ALT that is not tested: SecondTlodLargest gives "12 2 12 3".
    const std::string input = std::to_string(nf) + " " + std::to_string(c.forward[c.tested]) + " " +
                              std::to_string(nr) + " " + std::to_string(c.reverse[c.tested]);
    const testkit::CommandResult oracle =
        testkit::runCommand("echo '" + input + "' | /usr/bin/python3 " STRAND_ARTIFACT_ORACLE " counts 2>&1");
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    std::istringstream expected(oracle.output);
    // Three posterior probabilities, then the three allele fractions, hence want[3 + i] below.
    std::vector<double> want(6);
    for (double& v : want) {
        std::string item;
        expected >> item;
        v = item == "nan" ? UNSCORED_CELL : std::strtod(item.c_str(), nullptr);
    }
    const std::vector<double> post = numbers(format(kit.record, "TUMOR", "SA_POST_PROB"));
    const std::vector<double> map = numbers(format(kit.record, "TUMOR", "SA_MAP_AF"));
    ASSERT_EQ(post.size(), 3u) << format(kit.record, "TUMOR", "SA_POST_PROB");
    ASSERT_EQ(map.size(), 3u) << format(kit.record, "TUMOR", "SA_MAP_AF");
    for (size_t i = 0; i < 3; ++i) {
        // The tolerance is half a unit of the third decimal. There is no NaN branch here: a NaN on
        // either side fails the comparison, so these values must always be numbers.
        EXPECT_NEAR(post[i], want[i], 5e-4 + 1e-9) << "SA_POST_PROB " << i;
        if (std::isnan(want[3 + i]))
            EXPECT_TRUE(std::isnan(map[i])) << "SA_MAP_AF " << i;
        else
            EXPECT_NEAR(map[i], want[3 + i], 1e-3 + 1e-9) << "SA_MAP_AF " << i;
    }
    if (nf + nr == 0) {
        // Compared as text because numbers() turns "." and "nan" into the same NaN; this pins the
        // "." itself.
        EXPECT_EQ(format(kit.record, "TUMOR", "SA_MAP_AF"), "0.000,0.000,.");
    }
    EXPECT_EQ(format(kit.record, "NORMAL", "SA_MAP_AF"), "<none>");
}

// TLOD has one value per kept ALT, and the largest picks the tested one: "1.5,7.2" picks T. With
// "-2,-3", or with no TLOD at all, the choice stays on C, and those two cases share their counts
// so that only the TLOD differs. The last case has 150 reads on each strand, more than the 100 in
// its name.
INSTANTIATE_TEST_SUITE_P(Counts, RavoStrandArtifact,
                         testing::Values(ArtifactCase{"NoInformativeReads", "3.1", {0, 0, 0}, {0, 0, 0}, 1},
                                         ArtifactCase{"ForwardOnlyAlt", "5.0,1.0", {3, 3, 0}, {4, 0, 0}, 1},
                                         ArtifactCase{"SecondTlodLargest", "1.5,7.2", {8, 2, 2}, {9, 0, 3}, 2},
                                         ArtifactCase{"NoTlodAboveMinusOne", "-2,-3", {5, 2, 4}, {5, 1, 4}, 1},
                                         ArtifactCase{"WithoutTlod", nullptr, {5, 2, 4}, {5, 1, 4}, 1},
                                         ArtifactCase{"ReverseOnlyAlt", "4", {20, 0, 0}, {15, 9, 0}, 1},
                                         ArtifactCase{"RulesCappedAt100", "9", {130, 20, 0}, {125, 25, 0}, 1}),
                         testName<ArtifactCase>);

// Tandem repeats ------------------------------------------------------------

struct RepeatCase {
    std::string name;
    std::vector<std::string> alts;
    const char *ru, *rpa;
};

class RavoTandemRepeat : public testing::TestWithParam<RepeatCase> {};

// The generic annotator on this caller's contexts: dropped ALTs and reads
// without a usable row change nothing.
TEST_P(RavoTandemRepeat, DroppedAltsSkipped) {
    const RepeatCase& c = GetParam();
    SiteKit kit(c.alts);
    // The A at the site followed by four T, so REF has 4 repeats of the unit "T".
    kit.useReference("ATTTTG");
    ReadSpec unused = kit.informative(0, 1.0);
    unused.row[0] = UNSCORED_CELL;
    kit.add(unused);
    // Built directly, not through annotatorOf: this is the shared class and not one of this
    // caller's own.
    TandemRepeatAnnotator annotator(TandemRepeatAnnotator::DEFS, false);
    annotator.infoKeys = {"RPA", "RU", "STR"};
    annotator.annotate(kit.record, kit.context());
    EXPECT_EQ(info(kit.record, "RU"), c.ru);
    EXPECT_EQ(info(kit.record, "RPA"), c.rpa);
}

// ATT adds two T to the four of REF, giving 6, and AT adds one, giving 5; a dropped ALT leaves no
// gap in RPA. A single kept ALT that is no repeat change, such as the SNP C, suppresses the keys
// for the whole record, even beside ATT.
INSTANTIATE_TEST_SUITE_P(Sites, RavoTandemRepeat,
                         testing::Values(RepeatCase{"InsertionAfterDroppedAlt", {"", "ATT"}, "T", "4,6"},
                                         RepeatCase{"DroppedBetweenKept", {"AT", "", "ATT"}, "T", "4,5,6"},
                                         RepeatCase{"KeptSnpWritesNothing", {"ATT", "C"}, "<none>", "<none>"}),
                         testName<RepeatCase>);

}  // namespace ravo_annotators_test
