// VariantPhaser::Engine: collection of one stretch of the shard's contig.
// The reads show what they carry at every position (coverage, letters of
// quality 10 or more, deletions); positions where they suggest a single-base
// variant become candidates; the VCF records of the stretch that can be
// phased become pending events with the reads around them. All of it goes
// into the engine's tracker.
#include "algo/phaser/VariantPhaser.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "algo/phaser/engine/VcfEvents.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/BaseCode.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

using namespace PHASER;

namespace {

// Bases below this quality count nowhere.
constexpr uint8_t MIN_BASE_QUAL = 10;
// A candidate needs this many counted bases.
constexpr int32_t MIN_CANDIDATE_DEPTH = 10;
// Shares of the counted bases: at most this many deletions and at least this
// many mismatches; an alternative letter needs as many.
constexpr double CANDIDATE_SHARE = 0.15;
// No letter may hold this share.
constexpr double DOMINANT_SHARE = 0.85;
// The kinds a counted base falls in: the 16 codes of the packed base form
// (a letter of BASE_LETTERS each), then, for a read that gives its bases
// only as text, a letter outside them, apart from and equal to the
// reference letter at its position.
constexpr uint8_t OTHER_LETTER = 16;
constexpr uint8_t OTHER_LETTER_AS_REF = 17;
constexpr size_t BASE_KINDS = 18;
// The codes of A, C, G and T (baseIndex 0 to 3).
constexpr uint8_t LETTER_CODES[4] = {1, 2, 4, 8};

// The code of each letter of BASE_LETTERS (case as written), OTHER_LETTER
// for every other byte.
constexpr BaseTable LETTER_CODE = makeBaseCodeTable(::BASE_LETTERS, LetterCase::UPPER, OTHER_LETTER);

}  // namespace

// The working arrays of one stretch, one entry per position, and its lists.
// `kindCount` holds BASE_KINDS columns of n entries: the counted bases of
// each kind per position; `matchCount` the bases of match blocks, whatever
// their quality, and `lowQualCount` those of them below MIN_BASE_QUAL.
struct VariantPhaser::Engine::Stretch {
    size_t n = 0;
    std::vector<int32_t> coverage, qualDepth, mismatchCount, delCount, clipCount, matchCount, lowQualCount;
    std::vector<int32_t> kindCount;
    std::vector<char> ref;
    std::vector<uint8_t> refCode;
    ReadCache::ReadList reads;
    std::vector<PhaseEvent> candidates;
    std::vector<PhaseEvent> accepted;
    std::vector<VcfEvent*> records;

    // The count of letter b (baseIndex 0 to 3) per position.
    const int32_t* letterCount(int b) const { return kindCount.data() + LETTER_CODES[b] * n; }

    void reset(size_t size) {
        n = size;
        // One more entry: the counts by read and block are kept as steps,
        // summed once the reads are done.
        for (std::vector<int32_t>* column : {&coverage, &delCount, &clipCount, &matchCount}) column->assign(n + 1, 0);
        lowQualCount.assign(n, 0);
        qualDepth.resize(n);
        mismatchCount.resize(n);
        kindCount.assign(BASE_KINDS * n, 0);
        ref.assign(n, 'N');
        refCode.resize(n);
        reads.clear();
        candidates.clear();
        accepted.clear();
        records.clear();
    }
};

VariantPhaser::Engine::Engine(const DriverContext* context, VariantPhaser* algo)
    : Algo::Engine(context, algo), options(&algo->options_) {
    if (algo->engineVcf_) vcfcache = std::make_unique<VCFCache>(*algo->engineVcf_);
}

VariantPhaser::Engine::~Engine() = default;

namespace {

using Stretch = VariantPhaser::Engine::Stretch;

// Adds 1 to the entries [a, b) of a column kept as steps.
inline void addStep(std::vector<int32_t>& steps, size_t a, size_t b) {
    ++steps[a];
    --steps[b];
}

// The bases of one match block [x0, x1) (stretch offsets, read offset k0 at
// x0): those of quality MIN_BASE_QUAL or more into the kind columns, from
// the packed codes when the read has them, else from its letters; the
// others into `lowQualCount`.
void countMatchBases(Stretch& w, const Read& read, const uint8_t* packed, size_t x0, size_t x1, int32_t k0) {
    addStep(w.matchCount, x0, x1);
    const uint8_t* qual = read.getQual() + k0;
    int32_t* count = w.kindCount.data() + x0;
    int32_t* low = w.lowQualCount.data() + x0;
    const size_t n = w.n, len = x1 - x0;
    if (packed) {
        const auto add = [&](size_t j, uint8_t code) {
            if (qual[j] < MIN_BASE_QUAL)
                ++low[j];
            else
                ++count[code * n + j];
        };
        // Two codes a byte: a lone first or last code on its own.
        size_t j = 0;
        if (len > 0 && (k0 & 1)) add(j++, bamSeqCode(packed, size_t(k0)));
        for (const uint8_t* byte = packed + (size_t(k0) + j) / 2; j + 1 < len; j += 2, ++byte) {
            add(j, *byte >> 4);
            add(j + 1, *byte & 0xF);
        }
        if (j < len) add(j, bamSeqCode(packed, size_t(k0) + j));
        return;
    }
    const char* seq = read.getSeq() + k0;
    const char* ref = w.ref.data() + x0;
    for (size_t j = 0; j < len; ++j) {
        if (qual[j] < MIN_BASE_QUAL) {
            ++low[j];
            continue;
        }
        uint8_t kind = LETTER_CODE[static_cast<unsigned char>(seq[j])];
        if (kind == OTHER_LETTER && seq[j] == ref[j]) kind = OTHER_LETTER_AS_REF;
        ++count[kind * n + j];
    }
}

// What the reads of `w` show at each position of [s, e).
void countReads(Stretch& w, uint32_t s, uint32_t e) {
    constexpr uint32_t KINDS = ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL | ALIGN_BLOCK_SOFT_CLIP;
    for (size_t i = 0; i < w.n; ++i) w.refCode[i] = LETTER_CODE[static_cast<unsigned char>(w.ref[i])];
    for (const Read* read : w.reads) {
        const uint32_t from = std::max(s, read->start), to = std::min(e, read->end);
        if (from < to) addStep(w.coverage, from - s, to - s);
        AlignmentBlockIterator it;
        AlignmentBlockIterator::init(*read, it, s, e, KINDS);
        const uint8_t* packed = packedBases(*read);
        while (AlignmentBlockIterator::next(*read, it)) {
            // Insertion and soft-clip blocks have no reference extent: they
            // add nothing, so `clipCount` stays 0.
            if (it.opBit == ALIGN_BLOCK_DEL || it.opBit == ALIGN_BLOCK_INS) {
                addStep(w.delCount, it.refStart - s, it.refEnd - s);
            } else if (it.opBit == ALIGN_BLOCK_SOFT_CLIP) {
                addStep(w.clipCount, it.refStart - s, it.refEnd - s);
            } else if (it.opBit == ALIGN_BLOCK_MATCH) {
                VARIANT_CHECK(int(it.readEnd - it.readStart) == int(it.refEnd - it.refStart),
                              "int(eoff - soff) == int(eloc - sloc)");
                countMatchBases(w, *read, packed, it.refStart - s, it.refEnd - s, it.readStart);
            }
        }
    }
    for (std::vector<int32_t>* column : {&w.coverage, &w.delCount, &w.clipCount, &w.matchCount}) {
        int32_t sum = 0;
        for (int32_t& v : *column) v = sum += v;
    }
    // Depth: the match bases of every kind, that is of quality
    // MIN_BASE_QUAL or more; mismatches: those whose letter is not the
    // reference letter.
    const size_t n = w.n;
    const int32_t* asRef = w.kindCount.data() + OTHER_LETTER_AS_REF * n;
    for (size_t i = 0; i < n; ++i) {
        w.qualDepth[i] = w.matchCount[i] - w.lowQualCount[i];
        const uint8_t code = w.refCode[i];
        const int32_t same = (code < OTHER_LETTER ? w.kindCount[code * n + i] : 0) + asRef[i];
        w.mismatchCount[i] = w.qualDepth[i] - same;
    }
}

// Positions of [s, e) where the reads themselves suggest a single-base
// variant, in position order.
void findCandidates(Stretch& w, uint32_t s, uint32_t e, const char* contig) {
    for (uint32_t x = s; x < e; ++x) {
        const size_t i = x - s;
        const int32_t d = w.qualDepth[i];
        if (d < MIN_CANDIDATE_DEPTH) continue;
        if (w.delCount[i] > CANDIDATE_SHARE * d || w.mismatchCount[i] < CANDIDATE_SHARE * d) continue;
        bool dominated = false;
        for (int b = 0; b < 4; ++b) dominated = dominated || w.letterCount(b)[i] >= DOMINANT_SHARE * d;
        if (dominated) continue;
        const uint8_t refIndex = baseIndex[static_cast<unsigned char>(w.ref[i])];
        PhaseEvent event;
        event.ref = refIndex < 4 ? PHASER::BASE_LETTERS[refIndex] : 'N';
        for (int b = 0; b < 4; ++b)
            if (PHASER::BASE_LETTERS[b] != event.ref && w.letterCount(b)[i] >= CANDIDATE_SHARE * d)
                event.alts.push_back(PHASER::BASE_LETTERS[b]);
        if (event.alts.empty()) continue;
        event.chr = contig;
        event.pos = int32_t(x);
        w.candidates.push_back(std::move(event));
    }
}

// The candidates and the accepted events of `w` into `loci`: one entry per
// accepted event (origin 3 when a candidate stands at its position, which is
// then dropped, else 2), one per remaining candidate (origin 1).
void mergeLoci(Stretch& w, std::deque<PhaseEvent>& loci) {
    size_t i = 0, j = 0;
    const auto add = [&loci](PhaseEvent& event, uint8_t origin) {
        loci.push_back(std::move(event));
        loci.back().origin = origin;
    };
    while (i < w.candidates.size() || j < w.accepted.size()) {
        if (j == w.accepted.size() || (i < w.candidates.size() && w.candidates[i].pos < w.accepted[j].pos)) {
            add(w.candidates[i++], ORIGIN_READS);
        } else if (i < w.candidates.size() && w.candidates[i].pos == w.accepted[j].pos) {
            ++i;
            add(w.accepted[j++], ORIGIN_BOTH);
        } else {
            add(w.accepted[j++], ORIGIN_VCF);
        }
    }
}

}  // namespace

void VariantPhaser::Engine::execLoci(uint32_t s, uint32_t e) {
    if (s >= e) return;
    if (!stretch_) stretch_ = std::make_unique<Stretch>();
    Stretch& w = *stretch_;
    const char* contig = context->shard.contig;
    w.reset(e - s);
    if (context->readCache) context->readCache->fetch(s, e, uint32_t(options->read_flag_mask), w.reads);
    // Past the contig's end (or on failure) the letters stay 'N'.
    if (context->reference) (void)context->reference->fetch(contig, s, e, w.ref.data());
    countReads(w, s, e);

    ReadVariantTracker& tracker = readVariantTracker;
    if (tracker.getStart() < e) {
        tracker.extendTo(e);
        const uint32_t from = std::max(s, tracker.getStart());
        const size_t i = from - s, n = e - from;
        tracker.store(ReadVariantTracker::COVERAGE, from, w.coverage.data() + i, n);
        for (int b = 0; b < 4; ++b)
            tracker.store(ReadVariantTracker::Column(ReadVariantTracker::COUNT_A + b), from, w.letterCount(b) + i, n);
        tracker.store(ReadVariantTracker::DEL_COUNT, from, w.delCount.data() + i, n);
        tracker.store(ReadVariantTracker::CLIP_COUNT, from, w.clipCount.data() + i, n);
    }
    findCandidates(w, s, e, contig);
    takeVcfEvents(s, e);
    mergeLoci(w, tracker.loci);
    for (const Read* read : w.reads)
        if (read->start >= s && read->start < e)
            tracker.spans.push_back({int32_t(read->start), int32_t(read->end), read->length});
}

void VariantPhaser::Engine::takeVcfEvents(uint32_t s, uint32_t e) {
    if (!vcfcache) return;
    Stretch& w = *stretch_;
    const Shard& shard = context->shard;
    const bool debug = debugLevel & 2;
    vcfcache->advance(readVariantTracker.getStart(), e);
    vcfcache_start = readVariantTracker.getStart();
    vcfcache->query(s, e, w.records);
    for (const VcfEvent* record : w.records) {
        const int32_t x = record->pos;
        if (x < int32_t(s) || x >= int32_t(e) || x < int32_t(shard.start) || x >= int32_t(shard.end)) continue;
        if (!record->has(VcfEvent::SAMPLES)) throw InvalidArgument("Missing samples in the vcf file.");
        VcfEvt evt;
        const char* verdict = nullptr;
        if (!loadVcfEvt(evt, record)) {
            verdict = "Skip due to ev assign";
        } else if (strcmp(record->column(VcfEvent::FILTER), ".") != 0 &&
                   strcmp(record->column(VcfEvent::FILTER), "PASS") != 0) {
            verdict = "Skip due to filter";
        } else if (!isHetGt(evt)) {
            verdict = "Skip due to GT";
        }
        if (verdict) {
            if (debug) fprintf(stderr, "Check variant %d %s\n", x, verdict);
            continue;
        }
        PendingEvent p;
        static_cast<PhaseEvent&>(p) = evt;
        p.origin = 0;
        // The reads are in start order: none after the first starting past x covers it.
        const bool linked = !pending.empty();
        const int32_t previous = linked ? pending.back().pos : 0;
        p.rs = x;
        p.re = x + 1;
        for (const Read* read : w.reads) {
            if (int32_t(read->start) > x) break;
            if (int32_t(read->end) < x) continue;
            p.rs = std::min(p.rs, int32_t(read->start));
            p.re = std::max(p.re, int32_t(read->end));
            if (linked && int32_t(read->start) <= previous) ++p.links;
        }
        w.accepted.push_back(evt);
        if (debug) fprintf(stderr, "Check variant %d Add variant %d/%d-%d/%d\n", x, x, p.rs, p.re, p.links);
        pending.push_back(std::move(p));
    }
}
