// The soft-clip breakpoint evidence of one window over hand-made reads: one
// table of cases, each run outside and inside the synthetic mode where the
// rules differ, and the pool path against the calling thread.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "algo/TNsv/evidence/ClipEvidence.h"
#include "algo/TNsv/evidence/SvEvidenceParams.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// Coordinates in the cases are 0-based and must keep each read inside this length, since substr
// silently shortens a read that runs past the end.
constexpr uint32_t CONTIG_LENGTH = 600;

// Reads over a seeded contig whose clipped bases come from a seeded partner
// sequence: trailing clips take the partner's first bases, leading clips
// the bases that end at PARTNER_JOIN.
class ClipReads {
public:
    // A leading clip may have at most this many bases, because PARTNER_JOIN - n is unsigned and
    // would wrap. Trailing clips start at partner base 0, so the two kinds share bases only when
    // their lengths add up to more than 100.
    static constexpr uint32_t PARTNER_JOIN = 100;

    // Fixed seeds give the same bases in every run, and different seeds keep the partner unlike
    // the contig. Sample index 0 is the one that run() names as the tumor.
    ClipReads() : bases(testkit::seededBases(113, CONTIG_LENGTH)), partner(testkit::seededBases(311, 200)) {
        tumorGroup.sampleIndex = 0;
        normalGroup.sampleIndex = 1;
    }

    // A read at `start` with the CIGAR `cigar` (M, I, S only) and `seq`.
    void add(bool tumor, uint32_t start, const std::string& cigar, const std::string& seq, uint8_t mapq = 60) {
        // Parses the CIGAR by gathering digits until a letter closes the operation: "60M40S" gives
        // 60 M, then 40 S. The Read built below holds raw pointers into this object's containers,
        // so a ClipReads must outlive its use and must not be copied.
        std::vector<CigarOp>& ops = cigars_.emplace_back();
        uint32_t length = 0, referenceLength = 0;
        for (char c : cigar) {
            if (isdigit(static_cast<unsigned char>(c))) {
                length = length * 10 + uint32_t(c - '0');
                continue;
            }
            const uint32_t code = c == 'M' ? CIGAR_MATCH : c == 'I' ? CIGAR_INS : CIGAR_SOFT_CLIP;
            // Only M consumes reference here. A read at 240 with 60M40S therefore ends at 300, the
            // position just after its last aligned base.
            if (c == 'M') referenceLength += length;
            ops.push_back(makeCigarOp(length, code));
            length = 0;
        }
        const std::string& text = seqs_.emplace_back(seq);
        Read& r = reads_.emplace_back();
        // The read is already in the deque when its size is taken, so names start at r1.
        r.name = names_.emplace_back("r" + std::to_string(reads_.size())).c_str();
        r.bases = text.c_str();
        r.length = int32_t(text.size());
        r.mapq = mapq;
        r.tid = 0;
        r.start = start;
        r.end = start + referenceLength;
        // Taken after the parsing loop, since push_back may move the vector's storage while it
        // grows.
        r.cigar = ops.data();
        r.cigarCount = int32_t(ops.size());
        r.readGroup = tumor ? &tumorGroup : &normalGroup;
    }
    // A tumor read ending at `p` with `anchor` reference bases, then a clip
    // of the partner's first `clip` bases.
    void trailing(uint32_t p, uint32_t anchor, uint32_t clip, uint8_t mapq = 60) {
        // `p` is the first position after the aligned part. With p = 300, anchor 60 and clip 40
        // the read starts at 240 as 60M40S, and its record is expected at 301 on side R. The
        // anchor may not exceed p, or the start would wrap.
        add(true, p - anchor, std::to_string(anchor) + "M" + std::to_string(clip) + "S",
            bases.substr(p - anchor, anchor) + partner.substr(0, clip), mapq);
    }
    // A tumor read starting at `p` after a clip of the `clip` partner bases
    // before PARTNER_JOIN.
    void leading(uint32_t p, uint32_t clip, uint32_t anchor, uint8_t mapq = 60) {
        // `p` is the first aligned base. With p = 300, clip 40 and anchor 60 the clip holds
        // partner bases 60 to 99 and the record is expected at 301 on side L.
        add(true, p, std::to_string(clip) + "S" + std::to_string(anchor) + "M",
            partner.substr(PARTNER_JOIN - clip, clip) + bases.substr(p, anchor), mapq);
    }
    std::string ref(uint32_t from, uint32_t to) const { return bases.substr(from, to - from); }
    std::string trailingClip(uint32_t n) const { return partner.substr(0, n); }
    std::string leadingClip(uint32_t n) const { return partner.substr(PARTNER_JOIN - n, n); }

    // The window over the whole contig, coverage i at position i, records as
    // "POS side rct tmapq rd alt ref".
    std::vector<std::string> run(const SvEvidenceParams& params, FAHandle* reference = nullptr,
                                 thread_coop* pool = nullptr) const {
        std::vector<Read*> list;
        for (const Read& r : reads_) list.push_back(const_cast<Read*>(&r));
        // Cases may add reads in any order, so the list is put in order of start. Ties keep the
        // order in which they were added, which makes repeated runs see the same sequence.
        std::stable_sort(list.begin(), list.end(), [](const Read* a, const Read* b) { return a->start < b->start; });
        // A different depth at each position lets the rd field show which position the depth was
        // read from.
        std::vector<uint64_t> coverage(CONTIG_LENGTH);
        for (uint32_t i = 0; i < CONTIG_LENGTH; ++i) coverage[i] = i;
        // The window only points at the list, the coverage and the parameters, which have to stay
        // alive until collectClipEvidence returns.
        ClipWindow w;
        w.contig = "chr1";
        w.regionStart = 0;
        w.regionEnd = CONTIG_LENGTH;
        w.fetchStart = 0;
        w.fetchEnd = CONTIG_LENGTH;
        w.reads = &list;
        w.tumorCoverage = &coverage;
        w.params = &params;
        w.tumorSampleIndex = 0;
        w.pool = pool;
        w.reference = reference;
        std::vector<std::string> out;
        for (const SvClipEvidence& r : collectClipEvidence(w))
            out.push_back(std::to_string(r.position + 1) + " " + r.side + " rct=" + std::to_string(r.readCount) +
                          " tmapq=" + std::to_string(r.mapqSum) + " rd=" + std::to_string(r.depth) + " alt=" + r.clip +
                          " ref=" + r.anchor);
        return out;
    }

    std::string bases;
    std::string partner;
    ReadGroup tumorGroup;
    ReadGroup normalGroup;

private:
    // Deques, because emplace_back leaves existing elements where they are. In a vector, growth
    // would move the strings, and short ones keep their text inside the object, so the pointers
    // held by earlier reads would dangle.
    std::deque<Read> reads_;
    std::deque<std::string> seqs_;
    std::deque<std::string> names_;
    std::deque<std::vector<CigarOp>> cigars_;
};

// Builds the expected text for reads that all have mapq 60. `pos` is 1-based and the coverage
// equals the 0-based position, so 301 with three reads gives tmapq=180 and rd=300.
std::string record(uint32_t pos, char side, int reads, const std::string& alt, const std::string& ref) {
    return std::to_string(pos) + " " + side + " rct=" + std::to_string(reads) + " tmapq=" + std::to_string(60 * reads) +
           " rd=" + std::to_string(pos - 1) + " alt=" + alt + " ref=" + ref;
}

struct Case {
    const char* name;
    int synMode;
    // May be empty, which leaves the default parameters in place.
    std::function<void(SvEvidenceParams&)> set;
    std::function<void(ClipReads&)> make;
    // Expected records; null: none.
    std::function<std::vector<std::string>(const ClipReads&)> expect;
};

const Case CASES[] = {
    {"TrailingPrefixesJoinWithLongestAnchor",
     0,
     {},
     [](ClipReads& f) {
         // The shorter clips are prefixes of the 40-base one, so all three reads count together.
         // The record takes its clip from the first read and its anchor, 220 to 300, from the
         // third.
         f.trailing(300, 60, 40);
         f.trailing(300, 70, 30);
         f.trailing(300, 80, 20);
     },
     [](const ClipReads& f) {
         return std::vector<std::string>{record(301, 'R', 3, f.trailingClip(40), f.ref(220, 300))};
     }},
    {"LeadingSuffixesJoin",
     0,
     {},
     [](ClipReads& f) {
         // On this side the shorter clips are suffixes of the longest, because leading clips agree
         // at their inner end.
         f.leading(300, 40, 60);
         f.leading(300, 30, 60);
         f.leading(300, 20, 60);
     },
     [](const ClipReads& f) {
         return std::vector<std::string>{record(301, 'L', 3, f.leadingClip(40), f.ref(300, 360))};
     }},
    {"DifferentClipsDoNotJoin",
     0,
     {},
     [](ClipReads& f) {
         // Both reads break at 300 with unrelated clip bases, so neither clip gathers a second
         // read.
         f.trailing(300, 60, 40);
         f.add(true, 240, "60M40S", f.ref(240, 300) + f.partner.substr(100, 40));
     },
     nullptr},
    {"ClipMatchClipGivesBothSides",
     0,
     {},
     [](ClipReads& f) {
         // Each read counts once on either side. The anchor of each record runs on through the
         // clip at the read's other end, giving 60 reference and 30 partner bases.
         for (int i = 0; i < 2; ++i)
             f.add(true, 300, "30S60M30S", f.leadingClip(30) + f.ref(300, 360) + f.trailingClip(30));
     },
     [](const ClipReads& f) {
         return std::vector<std::string>{record(301, 'L', 2, f.leadingClip(30), f.ref(300, 360) + f.trailingClip(30)),
                                         record(361, 'R', 2, f.trailingClip(30), f.leadingClip(30) + f.ref(300, 360))};
     }},
    {"ClipMatchClipSynthetic", 1, [](SvEvidenceParams& p) { p.min_read_support = 1; },
     [](ClipReads& f) {
         // Two reads clipped at one end pass with this setting in Mapq255TakenSynthetic, whereas
         // two clipped at both ends give no record here.
         for (int i = 0; i < 2; ++i)
             f.add(true, 300, "30S60M30S", f.leadingClip(30) + f.ref(300, 360) + f.trailingClip(30));
     },
     nullptr},
    {"Clip16Anchor10Dropped",
     0,
     {},
     [](ClipReads& f) {
         // With a clip of 16, an anchor of 10 is too short. The next case adds a single anchor
         // base and is kept, so the two cases pin the limit from both sides.
         for (int i = 0; i < 2; ++i) f.trailing(300, 10, 16);
     },
     nullptr},
    {"Clip16Anchor11Kept",
     0,
     {},
     [](ClipReads& f) {
         for (int i = 0; i < 2; ++i) f.trailing(300, 11, 16);
     },
     [](const ClipReads& f) {
         return std::vector<std::string>{record(301, 'R', 2, f.trailingClip(16), f.ref(289, 300))};
     }},
    // Two reads of one junction, the second aligned two bases on over a
    // microhomology: apart without a gap, one cluster with it.
    {"NoLocusGapKeepsPositionsApart",
     0,
     {},
     [](ClipReads& f) {
         // This read breaks at 300 and its clip opens with reference bases 300 and 301. The next
         // read breaks at 302, yet both spell the same sequence over the junction.
         f.add(true, 240, "60M40S", f.ref(240, 302) + f.trailingClip(38));
         f.add(true, 242, "60M40S", f.ref(242, 302) + f.trailingClip(40));
     },
     nullptr},
    {"LocusGapJoinsLowestKey", 0, [](SvEvidenceParams& p) { p.max_locus_gap = 2; },
     [](ClipReads& f) {
         // The breakpoints 300 and 302 are two apart, which a gap of 2 still spans. The record is
         // placed at 302, printed as 303, but its clip starts at 300 and so holds 2 reference and
         // 40 partner bases, while the anchor ends at 300.
         f.add(true, 240, "60M40S", f.ref(240, 302) + f.trailingClip(38));
         f.add(true, 242, "60M40S", f.ref(242, 302) + f.trailingClip(40));
     },
     [](const ClipReads& f) {
         // The seed's position; the clip re-cut at the lowest one.
         return std::vector<std::string>{record(303, 'R', 2, f.ref(300, 302) + f.trailingClip(40), f.ref(240, 300))};
     }},
    {"InitSupportZero", 0, [](SvEvidenceParams& p) { p.init_min_read_support = 0; },
     [](ClipReads& f) {
         for (int i = 0; i < 2; ++i) f.trailing(300, 60, 40);
     },
     [](const ClipReads& f) {
         return std::vector<std::string>{record(301, 'R', 2, f.trailingClip(40), f.ref(240, 300))};
     }},
    {"InitSupportOneTakesTwoReads",
     0,
     {},
     [](ClipReads& f) {
         for (int i = 0; i < 2; ++i) f.trailing(300, 60, 40);
     },
     [](const ClipReads& f) {
         return std::vector<std::string>{record(301, 'R', 2, f.trailingClip(40), f.ref(240, 300))};
     }},
    {"InitSupportTwoRefusesTwoReads", 0, [](SvEvidenceParams& p) { p.init_min_read_support = 2; },
     [](ClipReads& f) {
         // Two reads do not pass a setting of 2, so the count has to exceed the setting and not
         // merely reach it.
         for (int i = 0; i < 2; ++i) f.trailing(300, 60, 40);
     },
     nullptr},
    {"TumorReadAcrossJunctionSupports",
     0,
     {},
     [](ClipReads& f) {
         for (int i = 0; i < 2; ++i) f.trailing(300, 60, 40);
         // Aligned as 100M without a clip, this read carries the junction as mismatches: 50
         // reference bases up to 300, then 50 partner bases. It raises the count to 3 while clip
         // and anchor still come from the clipped reads.
         f.add(true, 250, "100M", f.ref(250, 300) + f.partner.substr(0, 50));
     },
     [](const ClipReads& f) {
         return std::vector<std::string>{record(301, 'R', 3, f.trailingClip(40), f.ref(240, 300))};
     }},
    {"NormalReadWithJunctionRemoves",
     0,
     {},
     [](ClipReads& f) {
         for (int i = 0; i < 3; ++i) f.trailing(300, 60, 40);
         // The same read in the normal sample removes the record, although three tumor reads
         // support it.
         f.add(false, 250, "100M", f.ref(250, 300) + f.partner.substr(0, 50));
     },
     nullptr},
    {"NormalReadWithJunctionExcludesSynthetic", 1, [](SvEvidenceParams& p) { p.min_read_support = 1; },
     [](ClipReads& f) {
         for (int i = 0; i < 3; ++i) f.trailing(300, 60, 40);
         f.add(false, 250, "100M", f.ref(250, 300) + f.partner.substr(0, 50));
     },
     nullptr},
    {"NormalReferenceReadLeavesIt",
     0,
     {},
     [](ClipReads& f) {
         for (int i = 0; i < 3; ++i) f.trailing(300, 60, 40);
         // This normal read also spans 300 but shows plain reference there, so overlap alone does
         // not remove a record.
         f.add(false, 250, "100M", f.ref(250, 350));
     },
     [](const ClipReads& f) {
         return std::vector<std::string>{record(301, 'R', 3, f.trailingClip(40), f.ref(240, 300))};
     }},
    {"Mapq255IgnoredOutsideSynthetic",
     0,
     {},
     [](ClipReads& f) {
         for (int i = 0; i < 2; ++i) f.trailing(300, 60, 40, 255);
     },
     nullptr},
    {"Mapq255TakenSynthetic", 1, [](SvEvidenceParams& p) { p.min_read_support = 1; },
     [](ClipReads& f) {
         for (int i = 0; i < 2; ++i) f.trailing(300, 60, 40, 255);
     },
     [](const ClipReads& f) {
         std::string r = record(301, 'R', 2, f.trailingClip(40), f.ref(240, 300));
         // record() assumes mapq 60 and writes tmapq=120 for two reads. The nine characters are
         // exchanged for the real sum, 2 * 255 = 510.
         return std::vector<std::string>{r.replace(r.find("tmapq=120"), 9, "tmapq=510")};
     }},
    {"SyntheticNeedsMoreThanReadSupport",
     1,
     {},
     [](ClipReads& f) {
         for (int i = 0; i < 3; ++i) f.trailing(300, 60, 40);
     },
     nullptr},
    {"SyntheticAboveReadSupport", 1, [](SvEvidenceParams& p) { p.min_read_support = 2; },
     [](ClipReads& f) {
         // Three reads pass a setting of 2, where the same three reads under the default setting
         // give no record.
         for (int i = 0; i < 3; ++i) f.trailing(300, 60, 40);
     },
     [](const ClipReads& f) {
         return std::vector<std::string>{record(301, 'R', 3, f.trailingClip(40), f.ref(240, 300))};
     }},
};

class ClipEvidenceCases : public testing::TestWithParam<Case> {};

TEST_P(ClipEvidenceCases, Records) {
    const Case& c = GetParam();
    ClipReads reads;
    // The reads must be made before `expect` runs, since it cuts its expected bases from the same
    // object. The case's own settings come after syn_mode and have the last word.
    c.make(reads);
    SvEvidenceParams params;
    params.syn_mode = c.synMode;
    if (c.set) c.set(params);
    const std::vector<std::string> expected = c.expect ? c.expect(reads) : std::vector<std::string>{};
    EXPECT_EQ(reads.run(params), expected);
}

INSTANTIATE_TEST_SUITE_P(Window, ClipEvidenceCases, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Breakpoints facing reference 'N' bases move across them, the bases joining
// the clip, on both sides.
TEST(ClipEvidence, MovesAcrossReferenceNs) {
    ClipReads reads;
    for (int i = 0; i < 2; ++i) {
        reads.leading(300, 30, 60);
        reads.trailing(500, 60, 30);
    }
    // Only the FASTA is masked, while the reads keep the true bases. The leading breakpoint moves
    // from 300 over three Ns to 303, printed as 304, and its clip grows to 33 bases. The trailing
    // one moves from 500 back over four Ns to 496, printed as 497, with a clip of 34.
    std::string masked = reads.bases;
    masked.replace(300, 3, "NNN");
    masked.replace(496, 4, "NNNN");
    testkit::TempDir dir;
    testkit::writeFasta(dir.file("ref.fa"), {testkit::FastaContig{"chr1", masked}});
    FAHandle reference(dir.file("ref.fa"));
    SvEvidenceParams params;
    const std::vector<std::string> expected{
        record(304, 'L', 2, reads.leadingClip(30) + reads.ref(300, 303), reads.ref(303, 360)),
        record(497, 'R', 2, reads.ref(496, 500) + reads.trailingClip(30), reads.ref(440, 496))};
    EXPECT_EQ(reads.run(params, &reference), expected);
}

// More than 100 consensus records are evaluated on the pool, with the same
// records as in the calling thread.
TEST(ClipEvidence, PoolEvaluationMatchesCallingThread) {
    ClipReads reads;
    // There are 110 positions from 100 to 536, each with two trailing reads and, one base on, two
    // leading reads, for about 220 records. The bounds keep the 50-base anchors inside the contig
    // at both ends.
    for (uint32_t p = 100; p < 540; p += 4) {
        for (int i = 0; i < 2; ++i) reads.trailing(p, 50, 20);
        for (int i = 0; i < 2; ++i) reads.leading(p + 1, 20, 50);
    }
    // One tumor read that crosses the junction at 200 and one normal reference read give the
    // evaluation more than clipped reads to weigh.
    reads.add(true, 150, "100M", reads.ref(150, 200) + reads.partner.substr(0, 50));
    reads.add(false, 300, "100M", reads.ref(300, 400));
    SvEvidenceParams params;
    const std::vector<std::string> alone = reads.run(params);
    // Makes sure that the run is well past the 100 records at which the pool comes into use.
    // Otherwise both runs would take the same path and the comparison would show nothing.
    ASSERT_GT(alone.size(), 200u);
    thread_coop pool;
    for (int i = 0; i < 3; ++i) pool.spawn([] {});
    const std::vector<std::string> pooled = reads.run(params, nullptr, &pool);
    // Joined only after the run, which still needs the pool.
    pool.join();
    EXPECT_EQ(pooled, alone);
}

}  // namespace
