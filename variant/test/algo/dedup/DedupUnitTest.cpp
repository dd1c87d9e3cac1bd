// The per-window parts of Dedup on hand-made reads: the locus histogram,
// optical duplicate counting, mate fixing and the duplicate decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/dedup/DuplicateFinder.h"
#include "algo/dedup/MateFix.h"
#include "algo/dedup/MateInfo.h"
#include "algo/dedup/OpticalDuplicates.h"
#include "algo/dedup/LocusStat.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"

namespace {

// Reads with their storage; CIGARs of S and M only.
class Reads {
public:
    // Fills a Read whose pointers lead into its own Stored entry, then lists it. The CIGAR text
    // gives both the reference span and the read length, so callers never pass an end. The insert
    // size isn't set here, and without a group the read has a null readGroup.
    Read* add(const std::string& name, uint16_t flag, int32_t tid, uint32_t start, const std::string& cigar,
              int32_t mateTid, uint32_t mateStart, uint8_t qual = 30, const ReadGroup* group = nullptr) {
        // The entry is built in place, and the pointers below are taken from it only after its
        // vectors have reached their final size. Growing s.cigar or s.quals later would leave the
        // Read pointing at freed memory.
        Stored& s = stored_.emplace_back();
        s.name = name;
        uint32_t span = 0, length = 0;
        // Each round reads one number and its letter. For "2S98M", stoul uses one character, op is
        // 'S' and i moves by 2; then 98 uses two characters, op is 'M' and i lands on the end.
        for (size_t i = 0; i < cigar.size();) {
            size_t used = 0;
            const uint32_t n = uint32_t(std::stoul(cigar.substr(i), &used));
            const char op = cigar[i + used];
            s.cigar.push_back(makeCigarOp(n, op == 'S' ? CIGAR_SOFT_CLIP : CIGAR_MATCH));
            length += n;
            // Soft-clipped bases count for the length but not for the span: "2S98M" at 1002 has
            // 100 qualities and ends at 1100.
            if (op == 'M') span += n;
            i += used + 1;
        }
        s.quals.assign(length, qual);
        Read& r = s.read;
        r.name = s.name.c_str();
        r.flag = flag;
        r.tid = tid;
        r.start = start;
        // The end is exclusive. A read without M still covers one base, so its range is never
        // empty.
        r.end = start + (span ? span : 1);
        r.mateTid = mateTid;
        r.mateStart = mateStart;
        r.cigar = s.cigar.data();
        r.cigarCount = int32_t(s.cigar.size());
        r.quals = s.quals.data();
        r.length = int32_t(length);
        r.readGroup = group;
        list.push_back(&r);
        return &r;
    }
    // A proper pair on contig 0: forward first read at `start`, reverse
    // mate ending at `mateEnd`.
    void pair(const std::string& name, uint32_t start, uint32_t mateEnd, uint8_t qual = 30,
              const ReadGroup* group = nullptr, const std::string& cigar = "100M") {
        // Flags are paired, proper, mate reverse and first of pair. The mate start mateEnd - 100
        // holds because finishPairs() builds each mate as "100M", whatever CIGAR the first read
        // has.
        add(name, 0x1 | 0x2 | 0x20 | 0x40, 0, start, cigar, 0, mateEnd - 100, qual, group);
        pending_.push_back({name, mateEnd, qual, group});
    }
    // Adds the mates of pair() in position order (call once, after the pairs).
    void finishPairs() {
        // The mates all span 100 bases, so ordering them by end also orders them by start.
        std::sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return a.end < b.end; });
        for (const Pending& p : pending_) {
            // The first read is looked up for its start, which becomes the mate's mateStart. The
            // last match in the list wins, so each pair needs a name of its own; a name without a
            // match would leave a null pointer here.
            const Read* first = nullptr;
            for (const Read* r : list)
                if (r->name == std::string(p.name)) first = r;
            add(p.name, 0x1 | 0x2 | 0x10 | 0x80, 0, p.end - 100, "100M", 0, first->start, p.qual, p.group);
        }
        pending_.clear();
        // Mates were appended behind the first reads, so the whole list is brought into coordinate
        // order, including reads from plain add() calls. Being stable, the sort keeps reads of
        // equal start in the order they were added, which the tie tests rely on.
        std::stable_sort(list.begin(), list.end(), [](const Read* a, const Read* b) { return a->start < b->start; });
    }

    // Pointers into stored_, in the order the code under test sees them. Sorting moves the
    // pointers and not the reads.
    std::vector<Read*> list;

private:
    // Keeps the name, CIGAR and qualities alive beside the Read that points to them.
    struct Stored {
        std::string name;
        std::vector<CigarOp> cigar;
        std::vector<uint8_t> quals;
        Read read;
    };
    struct Pending {
        std::string name;
        uint32_t end;
        uint8_t qual;
        const ReadGroup* group;
    };
    // A deque leaves its elements in place when it grows at the end. With a vector, a later add()
    // could move the entries and break the pointers already handed out.
    std::deque<Stored> stored_;
    std::vector<Pending> pending_;
};

// Score lines by read name and first-of-pair bit of the looking read.
class FakeMateInfo : public MateInfoBase {
public:
    // The second key is the 0x40 bit of the read that asks, not of the mate the record describes.
    // Position plays no part, so a name may stand for one pair only.
    const ScoreInfoRecord* lookup(const Read& read) const override {
        const auto it = records.find({read.name, bool(read.flag & 0x40)});
        return it == records.end() ? nullptr : &it->second;
    }
    std::map<std::pair<std::string, bool>, ScoreInfoRecord> records;
};

// A value v is counted in bins[v - 1]: 3 grows the bins to three and sets the last, then 1 raises
// bins[0]. The peak is the largest value seen, so the smaller second value leaves it at 3.
TEST(LocusStat, AddAndJoin) {
    LocusStat stat;
    stat.add(3);
    EXPECT_EQ(stat.bins, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(stat.peak, 3);
    stat.add(1);
    EXPECT_EQ(stat.bins, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(stat.peak, 3);
    LocusStat other;
    other.bins = {1, 2};
    LocusStat into;
    // The joined histogram is shorter than the target: the first two bins add up and the third
    // keeps its 5.
    into.bins = {0, 0, 5};
    into += other;
    EXPECT_EQ(into.bins, (std::vector<int>{1, 2, 5}));
    // Huge values count in the last bin instead of growing the bins.
    LocusStat huge;
    // The peak still holds the value as given, although the bin no longer tells it.
    huge.add(2e9);
    EXPECT_EQ(huge.bins.size(), size_t(LocusStat::MAX_BIN) + 1);
    EXPECT_EQ(huge.bins.back(), 1);
    EXPECT_EQ(huge.peak, 2e9);
}

// The expected number counts the entries beyond the first of each cluster, so two neighbours give
// 1.
struct OpticalCase {
    const char* name;
    std::vector<std::string> names;  // one per entry, first read of each
    int32_t distance;
    int32_t expected;
};

class OpticalCount : public testing::TestWithParam<OpticalCase> {};

TEST_P(OpticalCount, Group) {
    const OpticalCase& c = GetParam();
    Reads reads;
    std::vector<DupPairEntry> entries;
    for (const std::string& name : c.names) {
        DupPairEntry e;
        // A forward first read at 100 lies inside the range from 0 to 1000 passed below, so the
        // result depends on the names and the distance alone.
        e.first = reads.add(name, 0x41, 0, 100, "100M", 0, 1000);
        entries.push_back(e);
    }
    EXPECT_EQ(countOpticalDuplicates(entries.data(), int32_t(entries.size()), 0, 0, 1000, c.distance), c.expected);
}

// The distance is inclusive and holds for each axis: x 100 to 200 counts at 100, x 100 to 201 does
// not. In "chain" x 0 and 200 are too far apart, but 100 links them, so three entries give 2. A
// tile that is no number or is negative gives 0 even when both names agree on it, as do names with
// three colons. Tile 40000 is accepted, which a signed 16-bit field could not hold.
INSTANTIATE_TEST_SUITE_P(
    Dedup, OpticalCount,
    testing::Values(OpticalCase{"close", {"i:1:f:1:1101:100:100", "i:1:f:1:1101:200:150"}, 100, 1},
                    OpticalCase{"apart", {"i:1:f:1:1101:100:100", "i:1:f:1:1101:201:100"}, 100, 0},
                    OpticalCase{"chain", {"i:1:f:1:5:0:0", "i:1:f:1:5:200:0", "i:1:f:1:5:100:0"}, 100, 2},
                    OpticalCase{"otherTile", {"i:1:f:1:1101:100:100", "i:1:f:1:1102:100:100"}, 100, 0},
                    OpticalCase{"threeColons", {"f:1101:100:100", "f:1101:100:100"}, 100, 0},
                    OpticalCase{"notNumbers", {"i:1:f:1:a:100:100", "i:1:f:1:a:100:100"}, 100, 0},
                    OpticalCase{"tileAbove32767", {"i:1:f:1:40000:5:5", "i:1:f:1:40000:6:6"}, 100, 1},
                    OpticalCase{"negativeTile", {"i:1:f:1:-2:5:5", "i:1:f:1:-2:6:6"}, 100, 0}),
    [](const testing::TestParamInfo<OpticalCase>& info) { return std::string(info.param.name); });

// The group counts in the range that holds the first read's start. Neighbouring windows may both
// see it, and this keeps it from being counted twice.
TEST(OpticalCount, OnlyWhereTheFirstEndIsOwned) {
    Reads reads;
    std::vector<DupPairEntry> entries(2);
    entries[0].first = reads.add("i:1:f:1:1:10:10", 0x41, 0, 500, "100M", 0, 2000);
    entries[1].first = reads.add("i:1:f:1:1:11:11", 0x41, 0, 500, "100M", 0, 2000);
    EXPECT_EQ(countOpticalDuplicates(entries.data(), 2, 0, 0, 1000, 100), 1);
    // Start 500 lies before a range that begins at 600, and in the next call it equals the end
    // 500, which is exclusive.
    EXPECT_EQ(countOpticalDuplicates(entries.data(), 2, 600, 600, 1000, 100), 0);
    EXPECT_EQ(countOpticalDuplicates(entries.data(), 2, 0, 0, 500, 100), 0);
    // An entry may hold a second read without a first one. It is passed over, which leaves a
    // single candidate and so a count of 0.
    entries[0].second = entries[0].first;
    entries[0].first = nullptr;
    EXPECT_EQ(countOpticalDuplicates(entries.data(), 2, 0, 0, 1000, 100), 0);
}

TEST(MateFix, HeldPairs) {
    const WindowRange all{0, 0, 100000};
    Reads reads;
    // Forward first read at 100, reverse mate ending at 300.
    const Read* a = reads.add("a", 0x1 | 0x40, 0, 100, "100M", 0, 200);
    const Read* b = reads.add("a", 0x1 | 0x80 | 0x10, 0, 200, "100M", 0, 100);
    MateFixMap fixes;
    // The insert size runs from the forward read's start 100 to the reverse mate's exclusive end
    // 300, so 200 for a and -200 for b. Read a also gains 0x20 because its mate is reverse; b's
    // flags are already right.
    fixMatePair(fixes, *a, *b, all);
    // The size is asserted before the lookups, since operator[] on a map adds an entry for a
    // missing key.
    ASSERT_EQ(fixes.size(), 2u);
    EXPECT_EQ(fixes[a].insertSize, 200);
    EXPECT_EQ(fixes[a].flag, 0x1 | 0x40 | 0x20);
    EXPECT_EQ(fixes[b].insertSize, -200);
    EXPECT_EQ(fixes[b].flag, 0x1 | 0x80 | 0x10);
    // Already right: no entry; outside the range: none either.
    Read fixedA = *a, fixedB = *b;
    // The copies carry the corrected values. For b the insert size alone is enough to make its
    // entry go away.
    fixedA.flag = uint16_t(fixes[a].flag);
    fixedA.insertSize = 200;
    fixedB.insertSize = -200;
    MateFixMap none;
    fixMatePair(none, fixedA, fixedB, all);
    EXPECT_TRUE(none.empty());
    // Read a starts at 100, before this range, and b at 200, behind it, so neither is corrected
    // here.
    fixMatePair(none, *a, *b, WindowRange{150, 150, 180});
    EXPECT_TRUE(none.empty());
    // Coinciding 5' ends: 0 both ways. Unmapped mate: 0, and the mapped read
    // learns that its mate is unmapped.
    const Read* c = reads.add("c", 0x1 | 0x40, 0, 100, "100M", 0, 1);
    // This read covers 1 to 101 with an exclusive end, so its 5' base is 100, the very base where
    // c starts.
    const Read* d = reads.add("c", 0x1 | 0x80 | 0x10, 0, 1, "100M", 0, 100);
    MateFixMap same;
    fixMatePair(same, *c, *d, all);
    ASSERT_EQ(same.count(c), 1u);  // its mate-reverse bit was wrong
    EXPECT_EQ(same[c].insertSize, 0);
    EXPECT_EQ(same.count(d), 0u);
    const Read* e = reads.add("e", 0x1 | 0x40, 0, 100, "100M", 0, 100);
    // The 0x4 bit makes this read unmapped, though it is placed at its mate's position.
    const Read* f = reads.add("e", 0x1 | 0x80 | 0x4, 0, 100, "100M", 0, 100);
    MateFixMap unmapped;
    fixMatePair(unmapped, *e, *f, all);
    EXPECT_EQ(unmapped[e].flag, 0x1 | 0x40 | 0x8);
    EXPECT_EQ(unmapped[e].insertSize, 0);
}

TEST(MateFix, FarMatesFromTheScoreFile) {
    const WindowRange all{0, 0, 100000};
    Reads reads;
    // Flag 0x20 is left out on purpose: the score line says the mate is reverse, so the fix has to
    // add it.
    reads.add("far", 0x1 | 0x40, 0, 100, "100M", 0, 5000);
    reads.add("other", 0x1 | 0x40, 0, 120, "100M", 1, 50);
    reads.add("nolines", 0x1 | 0x40 | 0x20, 0, 130, "100M", 0, 9000);
    FakeMateInfo info;
    // The mate's 5' base is 5099, so the insert size is 5099 - 100 + 1 = 5000.
    info.records[{"far", true}] = ScoreInfoRecord{5099, 5100, 900, 0x1 | 0x80 | 0x10, 3};
    // This mate lies on contig 1. The line is found, but across contigs the insert size stays 0
    // and the flags already agree, so no fix results.
    info.records[{"other", true}] = ScoreInfoRecord{50, 150, 900, 0x1 | 0x80, 3};
    MateFixMap fixes;
    collectMateFixes(DedupParams(), info, all, reads.list, 0x900, fixes);
    // "nolines" has no record and is left as it is, so "far" alone gets an entry.
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[reads.list[0]].insertSize, 5000);
    EXPECT_EQ(fixes[reads.list[0]].flag, 0x1 | 0x40 | 0x20);
}

struct Decision {
    std::set<std::string> duplicates;  // name and "/1" or "/2"
    std::vector<DedupLibraryCounters> counters;
    LocusStat optical;
};

// Runs findDuplicates() on one window and turns the result into names that a test can compare. The
// state holds pointers to the locals and to the by-value libraries, which live until the return.
Decision decide(const std::vector<Read*>& reads, const DedupParams& params, const MateInfoBase* info = nullptr,
                std::vector<int32_t> libraries = {0, 1}, WindowRange range = {0, 0, 100000}) {
    Decision d;
    d.counters.resize(2);
    // One histogram per library; the Decision takes over that of library 0.
    std::vector<LocusStat> histograms(2);
    DuplicateFinderState state;
    state.params = &params;
    state.mateInfo = info;
    state.libraryOfReadGroup = &libraries;
    state.counters = &d.counters;
    state.opticalHistograms = &histograms;
    std::set<const Read*> duplicates;
    // Among the bits of 0x20B04 are the SAM bits for unmapped, secondary, QC-fail and
    // supplementary reads.
    findDuplicates(state, range, reads, 0x20B04, duplicates);
    // Reads without 0x40 are named "/2", so an unpaired read with flag 0 also appears that way, as
    // "f10/2" does in the Fragments test.
    for (const Read* r : duplicates) d.duplicates.insert(std::string(r->name) + ((r->flag & 0x40) ? "/1" : "/2"));
    d.optical = histograms[0];
    return d;
}

// The index is what selects an entry of the libraries vector in decide().
ReadGroup group(int32_t index) {
    ReadGroup g;
    g.index = index;
    return g;
}

// The pairs differ in base quality alone, 20 against 30, and both ends of the weaker one are
// marked. The reads have no read group and are counted under library 0.
TEST(FindDuplicates, PairsKeepTheBestScore) {
    Reads reads;
    reads.pair("low", 1000, 1400, 20);
    reads.pair("high", 1000, 1400, 30);
    reads.finishPairs();
    const Decision d = decide(reads.list, DedupParams());
    EXPECT_EQ(d.duplicates, (std::set<std::string>{"low/1", "low/2"}));
    EXPECT_EQ(d.counters[0][DedupLibraryCounters::READS], 4);
    EXPECT_EQ(d.counters[0][DedupLibraryCounters::PAIRED], 4);
}

TEST(FindDuplicates, TiesGoToTheLeftmostStartThenTheLowerIndex) {
    Reads reads;
    // Same 5' ends; the clipped copy starts further right.
    reads.pair("clipped", 1002, 1400, 30, nullptr, "2S98M");
    reads.pair("plain", 1000, 1400, 30, nullptr, "98M2S");
    reads.finishPairs();
    EXPECT_EQ(decide(reads.list, DedupParams()).duplicates, (std::set<std::string>{"clipped/1", "clipped/2"}));
    Reads same;
    // With equal starts too, the pair that comes earlier in the list is kept.
    same.pair("one", 1000, 1400);
    same.pair("two", 1000, 1400);
    same.finishPairs();
    EXPECT_EQ(decide(same.list, DedupParams()).duplicates, (std::set<std::string>{"two/1", "two/2"}));
}

// The two groups map to libraries 0 and 1, and reads of different libraries are not compared, even
// with equal positions.
TEST(FindDuplicates, LibrariesAndClips) {
    const ReadGroup g0 = group(0), g1 = group(1);
    Reads reads;
    reads.pair("a", 1000, 1400, 20, &g0);
    reads.pair("b", 1000, 1400, 30, &g1);
    reads.finishPairs();
    EXPECT_TRUE(decide(reads.list, DedupParams()).duplicates.empty());
    // Pairs differing only in 5' soft clips: duplicates only with clip 0.
    Reads clips;
    // Unclipped, this read begins at 1000 and the other at 1005, so they differ by default. With
    // clip 0 the aligned start counts, 1005 for both, and quality 20 loses to 30.
    clips.pair("clip", 1005, 1400, 20, nullptr, "5S95M");
    clips.pair("noclip", 1005, 1400, 30, nullptr, "100M");
    clips.finishPairs();
    EXPECT_TRUE(decide(clips.list, DedupParams()).duplicates.empty());
    DedupParams noClip;
    noClip.clip = 0;
    EXPECT_EQ(decide(clips.list, noClip).duplicates, (std::set<std::string>{"clip/1", "clip/2"}));
}

TEST(FindDuplicates, Fragments) {
    Reads reads;
    reads.pair("kept", 1000, 1400);
    // Mate unmapped: on the kept pair's forward 5' end, and reversed there.
    reads.add("fwd", 0x1 | 0x40 | 0x8, 0, 1000, "100M", 0, 1000);
    // Covering 901 to 1001, it has its 5' base at 1000 like "fwd", but on the other strand, so the
    // pair doesn't make it a duplicate.
    reads.add("rev", 0x1 | 0x40 | 0x8 | 0x10, 0, 901, "100M", 0, 901);
    // Three fragments at 3000 and one whose mapped mate is close but absent.
    reads.add("f10", 0, 0, 3000, "100M", -1, uint32_t(-1), 10);
    reads.add("f20", 0, 0, 3000, "100M", -1, uint32_t(-1), 20);
    reads.add("f30", 0, 0, 3000, "100M", -1, uint32_t(-1), 30);
    reads.finishPairs();
    EXPECT_EQ(decide(reads.list, DedupParams()).duplicates, (std::set<std::string>{"fwd/1", "f10/2", "f20/2"}));
    // A read with a mapped mate beats plain fragments whatever its score: at quality 5 it is kept
    // and even f30 is marked. Appending it keeps the list in order, as no read starts behind 3000.
    reads.add("mated", 0x1 | 0x40, 0, 3000, "100M", 0, 3200, 5);
    EXPECT_EQ(decide(reads.list, DedupParams()).duplicates,
              (std::set<std::string>{"fwd/1", "f10/2", "f20/2", "f30/2"}));
}

TEST(FindDuplicates, FarMates) {
    Reads reads;
    // Two far pairs with score lines, one without: the incomplete one and
    // another without line never become duplicates.
    reads.add("far1", 0x1 | 0x40 | 0x20, 0, 1000, "100M", 0, 8000, 20);
    reads.add("far2", 0x1 | 0x40 | 0x20, 0, 1000, "100M", 0, 8000, 30);
    reads.add("lost1", 0x1 | 0x40, 0, 2000, "100M", 1, 500, 20);
    reads.add("lost2", 0x1 | 0x40, 0, 2000, "100M", 1, 500, 30);
    FakeMateInfo info;
    // The mate starts at 8000 and spans 100 bases, hence end 8100 and 5' base 8099. Both lines
    // agree on that, so the pairs match and the lower quality of far1 decides. Only far1/1 is
    // reported, because the mates are not in this window.
    info.records[{"far1", true}] = ScoreInfoRecord{8099, 8100, 3000, 0x1 | 0x80 | 0x10, 4};
    info.records[{"far2", true}] = ScoreInfoRecord{8099, 8100, 3000, 0x1 | 0x80 | 0x10, 5};
    const Decision d = decide(reads.list, DedupParams(), &info);
    EXPECT_EQ(d.duplicates, (std::set<std::string>{"far1/1"}));
    EXPECT_EQ(d.counters[0][DedupLibraryCounters::CHIMERIC_PAIRED], 2);
}

TEST(FindDuplicates, CountingAndOptical) {
    Reads reads;
    reads.add("early", 0x1 | 0x40, 0, 100, "100M", 0, 100);  // before the counting bound
    reads.pair("i:1:f:1:1101:100:100", 1000, 1400, 20);
    // Same tile as the pair above, 50 apart in x and 20 in y, so this duplicate also counts as
    // optical.
    reads.pair("i:1:f:1:1101:150:120", 1000, 1400, 30);
    reads.add("sec", 0x1 | 0x40 | 0x100, 0, 1000, "100M", 0, 1300);
    reads.add("qc", 0x1 | 0x40 | 0x200, 0, 1000, "100M", 0, 1300);
    reads.finishPairs();
    const Decision d = decide(reads.list, DedupParams(), nullptr, {0, 1}, WindowRange{500, 500, 100000});
    EXPECT_EQ(d.duplicates, (std::set<std::string>{"i:1:f:1:1101:100:100/1", "i:1:f:1:1101:100:100/2"}));
    const DedupLibraryCounters& c = d.counters[0];
    // The four reads of the pairs plus "sec" and "qc"; "early" at 100 lies before the range start
    // 500. The secondary and the QC-fail read have counters of their own and stay out of PAIRED.
    EXPECT_EQ(c[DedupLibraryCounters::READS], 6);
    EXPECT_EQ(c[DedupLibraryCounters::PAIRED], 4);
    EXPECT_EQ(c[DedupLibraryCounters::SECONDARY_SUPPLEMENTARY], 1);
    EXPECT_EQ(c[DedupLibraryCounters::QCFAIL], 1);
    EXPECT_EQ(c[DedupLibraryCounters::OPTICAL_DUP], 1);
    // One optical duplicate is one value of 1, which LocusStat counts in its first bin.
    EXPECT_EQ(d.optical.bins, (std::vector<int>{1}));
}

}  // namespace
