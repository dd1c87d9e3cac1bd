/*
 * Builds a small test genome and a coordinate-sorted BAM of reads drawn from it, all determined by
 * the seed of the plan. The writing function fixes the genome first, then has the builder add
 * pairs, plain pairs and single reads to one shared list, sorts that list, appends the unplaced
 * reads and writes everything out. The builder takes its choices from a single random stream, so
 * adding, dropping or reordering a draw changes the data that follows. Its switch for plain reads
 * is turned on and off between groups, which makes the order of the calls matter.
 */
#include "MetricsFixture.h"

#include <algorithm>
#include <random>
#include <vector>

#include "support/SyntheticGenome.h"

namespace metricstest {

namespace {

using testkit::ReadDrawer;
using testkit::SyntheticGenome;
using testkit::SyntheticRead;

const char* const ADAPTER = "AGATCGGAAGAGCACACGTCTGAACTCCAGTCAC";

class Builder {
public:
    // Keeps a reference to the genome, which has to outlive the builder. The drawer gets the seed
    // itself and the builder's own choices seed + 1.
    Builder(const SyntheticGenome& genome, uint64_t seed) : genome_(genome), drawer_(genome, seed), rng_(seed + 1) {}

    // Gives 0 to n - 1; n must not be zero, since it is the divisor.
    uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
    std::mt19937_64& rng() { return rng_; }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    std::string cigar() {
        // Four of the eleven entries are 100M, so about 36 % of reads align without clips or
        // indels. Reference spans run from 80 bases to 103 (50M3D50M).
        static const char* const SHAPES[] = {"100M", "100M",     "100M",     "100M",          "5S95M", "90M10S",
                                             "80M",  "48M2I50M", "50M3D50M", "30M1D40M1I29M", "3S97M"};
        return SHAPES[below(sizeof SHAPES / sizeof SHAPES[0])];
    }

    SyntheticRead mapped(int tid, int32_t pos, const std::string& cigar, bool reverse, int mapq) {
        SyntheticRead r = drawer_.mapped(tid, pos, cigar);
        if (reverse) r.flag |= 0x10;
        r.mapq = mapq;
        return r;
    }

    // One read in five gets 0 to 19, the others 20 to 60.
    int mapq() { return chance(0.2) ? int(below(20)) : 20 + int(below(41)); }
    // Contigs 0, 1 and 2 are chosen in the ratio 3:2:1, which matches the default lengths of
    // 60,000, 40,000 and 20,000. The plan therefore needs at least three contigs.
    int tid() {
        const uint32_t roll = below(6);
        return roll < 3 ? 0 : roll < 5 ? 1 : 2;
    }
    int32_t position(int tid, int32_t margin) {
        // Keeps 200 bases free at the start and more than margin + 200 at the end. With 20,000
        // bases and margin 300 the result is 200 to 19,499. The contig must be longer than margin
        // + 400: a difference of zero would divide by zero, and a negative one would turn into a
        // huge unsigned range.
        return 200 + int32_t(below(uint32_t(genome_.length(tid) - margin - 400)));
    }

    void tags(SyntheticRead& r, const std::string& group) {
        r.tags.push_back("RG:Z:" + group);
        if (!plain && chance(0.03)) r.tags.push_back("XN:i:1");
    }

    // Mate fields, flags and MQ of two reads of one pair.
    void pair(SyntheticRead& a, SyntheticRead& b, bool aFirst) {
        // Each read copies from its mate, so place, strand, unmapped flag, CIGAR and mapping
        // quality of both must be final before the call.
        for (int k = 0; k < 2; ++k) {
            SyntheticRead& r = k == 0 ? a : b;
            const SyntheticRead& m = k == 0 ? b : a;
            // When aFirst is false the comparison flips, so a becomes the second read (0x80) and b
            // the first (0x40).
            r.flag |= 0x1 | ((k == 0) == aFirst ? 0x40 : 0x80);
            if (m.flag & 0x10) r.flag |= 0x20;
            if (m.flag & 0x4) r.flag |= 0x8;
            r.mateTid = m.tid;
            r.matePos = m.pos;
            if (!(m.flag & 0x4) && !plain && chance(0.85)) r.tags.push_back("MQ:i:" + std::to_string(m.mapq));
        }
        // Insert sizes are set only when both reads are mapped to one contig. Starts 1000 and 1230
        // with spans of 100 give left 1000 and right 1330, hence 330 for the left read and -330
        // for the other.
        if (a.tid == b.tid && !(a.flag & 0x4) && !(b.flag & 0x4)) {
            const int32_t left = std::min(a.pos, b.pos);
            const int32_t right =
                std::max(a.pos + testkit::referenceSpan(a.cigar), b.pos + testkit::referenceSpan(b.cigar));
            // With equal starts the first read of the pair takes the positive size, so the two
            // signs stay opposite.
            const bool aLeft = a.pos < b.pos || (a.pos == b.pos && aFirst);
            a.insertSize = aLeft ? right - left : left - right;
            b.insertSize = -a.insertSize;
        }
    }

    std::vector<SyntheticRead> reads;
    bool plain = false;  // no extra flags, tags or records
    bool secondSample = false;

    // The read group of a read drawn with `share` for rg2.
    std::string group(double share) {
        // The rg3 draw comes second and overrides the first: a share of 0.3 leaves 0.195 for rg2
        // once the second sample is on.
        std::string g = chance(share) ? "rg2" : "rg1";
        if (secondSample && chance(0.35)) g = "rg3";
        return g;
    }

    // A plain FR pair of 100-base reads over a fragment [s, s + F) of 40 to
    // 100 bases: the forward read runs past the fragment's end, the reverse
    // one starts before its start; insert sizes F and -F.
    void addShortFragment(int index) {
        const int t = tid();
        const int32_t fragment = 40 + int32_t(below(61));
        const int32_t pos = position(t, 300);
        SyntheticRead a = mapped(t, pos, "100M", false, 60);
        SyntheticRead b = mapped(t, pos + fragment - 100, "100M", true, 60);
        a.name = b.name = "f" + std::to_string(index);
        const std::string g = group(0.3);
        tags(a, g);
        tags(b, g);
        pair(a, b, true);
        // Replaces what pair() computed from the outer ends. For a fragment of 40 at 1000 the
        // reads cover 1000 to 1099 and 940 to 1039, which gave -160 and 160 instead of 40 and -40.
        a.insertSize = fragment;
        b.insertSize = -fragment;
        reads.push_back(a);
        reads.push_back(b);
    }

    // One pair of a shape: 0 FR, 1 RF, 2 tandem, 3 cross-contig, 4 mate unmapped.
    void addPair(int index, int shape) {
        const std::string name = "p" + std::to_string(index);
        const std::string group = this->group(0.3);
        const int t = tid();
        const std::string ca = cigar(), cb = cigar();
        // RF mates never overlap.
        const int32_t insert =
            std::max<int32_t>(120, int32_t(std::normal_distribution<double>(330, 45)(rng_))) + (shape == 1 ? 100 : 0);
        // The insert is at least 120, or 220 for RF. As no span exceeds 103, the right RF read
        // starts at pos + 117 or later, past the end of the left one.
        const int32_t pos = position(t, insert + 200);
        SyntheticRead a, b;
        if (shape == 3) {
            const int other = (t + 1) % 3;
            a = mapped(t, pos, ca, chance(0.5), mapq());
            b = mapped(other, position(other, 300), cb, chance(0.5), mapq());
        } else if (shape == 4) {
            a = mapped(t, pos, ca, chance(0.5), mapq());
            b = drawer_.placedUnmapped(t, pos, 100);
            // The unmapped mate shares the place of its mapped mate, so both get the same sort
            // key. The flag must be set before pair(), which derives 0x8 and the missing insert
            // size from it.
            b.flag = 0x4;
            b.mapq = 0;
        } else {
            // Places the right read so that it ends at pos + insert: 1000 + 330 - 100 = 1230.
            // Tandem pairs come out with both reads forward, since only RF reverses the left one.
            const int32_t right = pos + insert - testkit::referenceSpan(cb);
            const bool leftReverse = shape == 1;
            const bool rightReverse = shape == 0 ? true : shape == 1 ? false : leftReverse;
            a = mapped(t, pos, ca, leftReverse, mapq());
            b = mapped(t, std::max(right, pos), cb, shape == 2 ? leftReverse : rightReverse, mapq());
        }
        a.name = b.name = name;
        tags(a, group);
        tags(b, group);
        pair(a, b, chance(0.5));
        // Drawn once per pair, so that both mates agree on these flags.
        const bool qcFail = !plain && chance(0.04), duplicate = !plain && chance(0.05);
        for (SyntheticRead* r : {&a, &b}) {
            if (qcFail) r->flag |= 0x200;
            if (duplicate) r->flag |= 0x400;
        }
        // A few split alignments: a supplementary piece and SA tags.
        if (!plain && shape == 0 && chance(0.03)) {
            SyntheticRead s = mapped(t, position(t, 300), "40M60H", a.flag & 0x10, 30);
            s.name = name;
            // 0xE1 carries over paired, mate reverse and first or second in pair. The strand comes
            // from mapped() instead. In shape 0 read a is forward, hence the "+" in both SA tags,
            // whose positions are 1-based.
            s.flag |= 0x800 | (a.flag & 0xE1);
            s.mateTid = a.mateTid;
            s.matePos = a.matePos;
            s.insertSize = 0;
            tags(s, group);
            s.tags.push_back("SA:Z:" + genome_.name(t) + "," + std::to_string(a.pos + 1) + ",+," + a.cigar + ",60,0;");
            a.tags.push_back("SA:Z:" + genome_.name(t) + "," + std::to_string(s.pos + 1) + ",+,40M60S,30,0;");
            reads.push_back(s);
        }
        // A few secondary alignments.
        if (!plain && chance(0.03)) {
            SyntheticRead s = mapped(t, position(t, 300), std::to_string(a.bases.size()) + "M", chance(0.5), 0);
            s.name = name;
            // Unlike the mask above, 0xE9 also keeps mate unmapped (0x8), because this branch is
            // open to shape 4 too.
            s.flag |= 0x100 | (a.flag & 0xE9);
            s.mateTid = a.mateTid;
            s.matePos = a.matePos;
            tags(s, group);
            reads.push_back(s);
        }
        reads.push_back(a);
        reads.push_back(b);
    }

    void addSingle(int index) {
        const int t = tid();
        SyntheticRead r = mapped(t, position(t, 300), cigar(), chance(0.5), mapq());
        r.name = "s" + std::to_string(index);
        tags(r, group(0.5));
        if (chance(0.04)) r.flag |= 0x200;
        if (chance(0.05)) r.tags.push_back("SA:Z:" + genome_.name(t) + ",100,+,50M50S,20,0;");
        reads.push_back(r);
    }

    void addUnplaced(int index) {
        SyntheticRead r = drawer_.unplaced(100);
        r.name = "u" + std::to_string(index);
        // Variants follow from the index, not from draws, so their numbers are fixed: of 150 reads
        // 50 carry the adapter, 25 of them with base 3 changed. Replacing bases in place keeps the
        // length at 100.
        if (index % 3 == 0) {
            // Adapter read-through, now and then with one changed base.
            std::string adapter = ADAPTER;
            if (index % 2 == 0) adapter[3] = adapter[3] == 'A' ? 'C' : 'A';
            r.bases.replace(0, adapter.size(), adapter);
        }
        // Done after the adapter is written, which would otherwise overwrite the N.
        if (index % 7 == 0) r.bases[5] = 'N';
        tags(r, "rg1");
        if (index % 11 == 0) r.flag |= 0x200;
        // Stored without qualities (unmapped only: the peer's alignment
        // summary fails on a mapped read without them).
        if (index % 13 == 5) r.quals.clear();
        reads.push_back(r);
    }

    // A plain FR pair starting at the contig's first base and one ending at
    // its last base, on every contig.
    void addEdgePairs(int& index) {
        for (int t = 0; t < int(genome_.contigs().size()); ++t) {
            const int32_t length = genome_.length(t);
            // The second pair starts at length - 250 and its reverse read at length - 100, so it
            // ends exactly on the last base. The index is advanced for the caller, whose next
            // names continue from it.
            for (const int32_t left : {0, length - 250}) {
                SyntheticRead a = mapped(t, left, "100M", false, 60);
                SyntheticRead b = mapped(t, left + 150, "100M", true, 60);
                a.name = b.name = "e" + std::to_string(index++);
                tags(a, "rg1");
                tags(b, "rg1");
                pair(a, b, true);
                reads.push_back(a);
                reads.push_back(b);
            }
        }
    }

private:
    const SyntheticGenome& genome_;
    ReadDrawer drawer_;
    std::mt19937_64 rng_;
};

}  // namespace

void writeFixture(const std::string& dir, const std::string& bam, const FixturePlan& plan) {
    SyntheticGenome seeded(plan.contigs, plan.seed);
    std::vector<testkit::FastaContig> contigs = seeded.contigs();
    if (plan.gcVaried && !contigs.empty()) {
        std::mt19937_64 rng(plan.seed + 7);
        std::string& bases = contigs.back().bases;
        for (size_t i = 0; i < bases.size(); ++i) {
            // Base 3,500 lies in stretch 3 and gets 100 + 200 * 3 = 700 per mille; the pattern
            // repeats after 5,000 bases.
            const uint64_t gcPerMille = 100 + 200 * ((i / 1000) % 5);
            const uint64_t roll = rng();
            const bool gc = roll % 1000 < gcPerMille;
            // One draw serves both choices: its remainder decides GC or AT, and bit 32 picks the
            // base within that pair.
            bases[i] = (roll >> 32) & 1 ? (gc ? 'G' : 'A') : (gc ? 'C' : 'T');
        }
    }
    const SyntheticGenome genome(contigs);
    genome.writeFasta(dir + "/ref.fa");
    Builder builder(genome, plan.seed);
    builder.secondSample = plan.secondSample;
    for (int i = 0; i < plan.pairs; ++i) {
        const double roll = std::uniform_real_distribution<double>(0, 1)(builder.rng());
        int shape = 0;
        // With rfShare 0.12 the limits are 0.12, 0.14, 0.16 and 0.19, which leaves 81 % for FR.
        if (roll < plan.rfShare)
            shape = 1;
        else if (roll < plan.rfShare + 0.02)
            shape = 2;
        else if (roll < plan.rfShare + 0.04)
            shape = 3;
        else if (roll < plan.rfShare + 0.07)
            shape = 4;
        builder.addPair(i, shape);
    }
    builder.plain = true;
    // Numbering goes on after the main pairs, so the plain ones from addPair() get names of their
    // own.
    int index = plan.pairs;
    for (size_t shape = 0; shape < plan.orientationCounts.size(); ++shape)
        for (int i = 0; i < plan.orientationCounts[shape]; ++i) builder.addPair(index++, int(shape));
    if (plan.edgeReads) builder.addEdgePairs(index);
    for (int i = 0; i < plan.shortFragments; ++i) builder.addShortFragment(index++);
    builder.plain = false;
    for (int i = 0; i < plan.singles; ++i) builder.addSingle(i);
    std::vector<SyntheticRead>& reads = builder.reads;
    // Stable, so reads at one place keep the order in which they were added.
    std::stable_sort(reads.begin(), reads.end(), [](const SyntheticRead& a, const SyntheticRead& b) {
        const auto key = [](const SyntheticRead& r) { return std::make_pair(uint32_t(r.tid), r.pos); };
        return key(a) < key(b);
    });
    // Added after the sort because reads without a place belong at the end of a coordinate-sorted
    // BAM.
    for (int i = 0; i < plan.unplaced; ++i) builder.addUnplaced(i);
    if (plan.decorate)
        for (SyntheticRead& read : reads) plan.decorate(read);
    // rg3 is declared under the same condition under which group() hands it out.
    std::string groups = "@RG\tID:rg1\tSM:s1\tLB:l1\n@RG\tID:rg2\tSM:s1\tLB:l2\n";
    if (plan.secondSample) groups += "@RG\tID:rg3\tSM:s2\tLB:l3\tPL:ILLUMINA\n";
    testkit::writeBam(dir + "/" + bam, testkit::samText(genome, reads, groups));
}

}  // namespace metricstest
