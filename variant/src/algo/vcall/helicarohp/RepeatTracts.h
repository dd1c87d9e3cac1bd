// The groundwork both repeat engines do per window: the short tandem repeats
// of the reference that start in the window (tracts, reported at their
// anchor, the base before the first repeat base), the per-position count of
// reads that disagree with the reference (EventDepth), and for a read that
// spans a tract the number of repeat bases it shows. One engine's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/VCFCache.h"

class Read;
struct DriverContext;

struct RepeatTract {
    std::string unit;  // empty: no tract at this anchor
    int32_t count = 0;
};

// The settings of the scan: unit sizes 1 .. maxUnit, at least minCount
// copies, reference read maxUnit x maxCount bases past the window.
struct RepeatScanParams {
    int32_t maxUnit = 2;
    int32_t minCount = 4;
    int32_t maxCount = 100;
    int32_t minMapQual = 20;
    uint32_t readFlagMask = 0x370704;
};

// What the walk of one read over a tract found.
struct TractMeasure {
    bool accepted = false;
    int32_t net = 0;            // inserted minus deleted bases
    int32_t readStart = 0;      // read offsets the walk touched
    int32_t readEnd = 0;
    int32_t observedLength = 0;  // count x unit length + net
};

class RepeatWindow {
public:
    // Reads that take part (null: every read); the phased selection of the
    // repeat-model builder.
    using ReadSelector = std::function<bool(const Read&)>;

    // Loads the window [s, e) of the context's shard: reference, reads,
    // tracts (cleared at known-site positions), event depths. False when the
    // window has nothing to judge (no reference bases, no reads).
    bool load(const DriverContext& context, uint32_t s, uint32_t e, const RepeatScanParams& params,
              const std::vector<std::unique_ptr<VCFCache>>& knownSites, const ReadSelector& select);

    // The tracts of the reference bases `ref` (from fetchStart to fetchEnd)
    // starting in (s, e], one slot per anchor of [s, e).
    static void findTracts(const char* ref, uint32_t fetchStart, uint32_t fetchEnd, uint32_t s, uint32_t e,
                           int32_t maxUnit, int32_t minCount, std::vector<RepeatTract>& tracts);

    // Whether `read` takes part at the tract of `anchor` (mapping quality,
    // selection, spans the tract whole).
    bool spans(const Read& read, uint32_t anchor) const;
    // Walks `read` over the tract at `anchor` (the read must span it).
    TractMeasure measure(const Read& read, uint32_t anchor) const;

    uint32_t start = 0, end = 0;
    uint32_t fetchStart = 0, fetchEnd = 0;
    std::vector<char> ref;               // [fetchStart, fetchEnd)
    std::vector<RepeatTract> tracts;     // anchor - start
    std::vector<uint32_t> eventDepth;    // position - fetchStart
    std::vector<Read*> reads;

private:
    bool takesPart(const Read& read) const;
    void countEvents(const Read& read);
    char refAt(uint32_t pos) const { return ref[pos - fetchStart]; }
    uint32_t depthAt(uint32_t pos) const { return pos < fetchEnd ? eventDepth[pos - fetchStart] : 0; }

    RepeatScanParams params_;
    ReadSelector select_;
};
