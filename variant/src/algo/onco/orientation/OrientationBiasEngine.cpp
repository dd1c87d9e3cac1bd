// OrientationBias::Engine: per window, one site per reference position with
// its whole context in the window's reference, the tumor reads' bases
// counted per site by orientation, then each site finalised and sorted into
// reference, one-alt and alt-site evidence.
#include "algo/onco/orientation/OrientationBias.h"

#include <algorithm>

#include "algo/AlgoReadFilterChain.h"
#include "algo/onco/orientation/ReferenceContexts.h"
#include "base/math/OrderStatistics.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"

namespace {

// One counter for each value of the uint8_t mapping quality, so addMapQual can index a site's row
// without a range check.
constexpr size_t MAP_QUALS = 256;
// The longest stretch counted at once.
constexpr uint32_t MAX_SPAN = 4096;
constexpr int ALT_KEYS_PER_CONTEXT = 6;

// A first-of-pair read on the forward strand or a second-of-pair read on the
// reverse strand; unpaired reads count as not first of pair.
bool isF1R2(const Read& read) {
    const bool first = (read.flag & BAM_FPAIRED) && (read.flag & BAM_FREAD1);
    const bool reverse = (read.flag & BAM_FREVERSE) != 0;
    return first != reverse;
}

// The index of a context of three bases 0..3 in allContexts order.
int contextIndex(int before, int ref, int after) {
    // Reads the three bases as digits of a base-4 number: C, A, G is 1 * 16 + 0 * 4 + 2 = 18. Each
    // must already be 0 to 3; classify checks that before it calls.
    return before * 16 + ref * 4 + after;
}

// The index of context + alt + orientation in allAltKeys order.
int altKeyIndex(int context, int ref, int alt, bool f1r2) {
    // The reference base has no slot, so alts above it move down by one. Context 27 (C, G, T) with
    // ref 2, alt 3 and an F1R2 read gives 27 * 6 + 2 * 2 + 0 = 166. With alt equal to ref the
    // result would fall on another key.
    return context * ALT_KEYS_PER_CONTEXT + (alt - (alt > ref ? 1 : 0)) * 2 + (f1r2 ? 0 : 1);
}

}  // namespace

OrientationBias::Engine::Engine(const DriverContext* context, OrientationBias* algo)
    : Algo::Engine(context, algo),
      owner_(*algo),
      param_(algo->param()),
      chain_(algo->filterChain().clone(context)),
      refCounts_(allContexts().size(), algo->param().maxDepth),
      oneAltCounts_(allAltKeys().size(), algo->param().maxDepth) {}

// Bins below denseBins_ live in a flat array, rarer deep ones in deep_. The size of dense_ uses
// denseBins_, so denseBins_ must stay declared ahead of it. bins must be at least 1, as take
// divides by denseBins_.
OrientationBias::Engine::DepthCounts::DepthCounts(size_t keys, int bins)
    : denseBins_(std::min(bins, DENSE_BINS)), dense_(keys * size_t(denseBins_), 0) {}

void OrientationBias::Engine::DepthCounts::add(int key, int bin) {
    if (bin < denseBins_) {
        ++dense_[size_t(key) * size_t(denseBins_) + size_t(bin)];
    } else {
        ++deep_[{key, bin}];
    }
}

// Moves the counts out in key order, bins rising within a key, and leaves the table zeroed for the
// next result. Bins are zero-based here and depths in the output, hence the + 1.
void OrientationBias::Engine::DepthCounts::take(std::vector<Result::DepthCount>& out) {
    const size_t keys = dense_.size() / size_t(denseBins_);
    auto deep = deep_.begin();
    for (size_t key = 0; key < keys; ++key) {
        int32_t* row = dense_.data() + key * size_t(denseBins_);
        for (int bin = 0; bin < denseBins_; ++bin) {
            if (row[bin] == 0) continue;
            out.push_back({uint16_t(key), bin + 1, row[bin]});
            row[bin] = 0;
        }
        // One pass over deep_ is enough because its entries come sorted by key, then bin; its bins
        // all lie above the dense ones of the same key.
        for (; deep != deep_.end() && deep->first.first == int(key); ++deep)
            out.push_back({uint16_t(key), deep->first.second + 1, deep->second});
    }
    deep_.clear();
}

OrientationBias::Engine::~Engine() = default;

// The depth tables need no reset here, since result empties them through take.
void OrientationBias::Engine::begin() {
    Algo::Engine::begin();
    altSites_.clear();
    previousEnd_ = start;
}

void OrientationBias::Engine::exec(uint32_t a, uint32_t b) {
    // A long window is counted in spans, so the per-site counters stay
    // small; every base is still counted once, in the span that holds it.
    for (uint32_t from = a; from < b;) {
        // The test subtracts instead of adding to from, which could wrap near the top of uint32_t.
        // A window 0 to 10000 becomes 0-4096, 4096-8192 and 8192-10000.
        const uint32_t to = b - from > MAX_SPAN ? from + MAX_SPAN : b;
        countSpan(from, to);
        from = to;
    }
    // Reads ending before the next window are no longer needed.
    start = std::max(start, b);
}

void OrientationBias::Engine::countSpan(uint32_t a, uint32_t b) {
    chain_->advance(previousEnd_);
    // Set before the early returns, so a span without reference or reads still moves the chain on
    // at the next call.
    previousEnd_ = b;
    if (!loadWindow(a, b)) return;
    reads_.clear();
    chain_->fetch(a, readLimit_, reads_);
    if (reads_.empty()) return;
    for (const Read* read : reads_) countRead(*read);
    // Runs after the last read is counted, and on every site, even one without reads or with a
    // rejected context: classify also empties the site's mapping quality row for the next span.
    for (size_t site = 0; site < siteCount_; ++site) classify(site);
}

// Fetches one extra base on each side, as a site needs both neighbours. For a = 100, b = 200 it
// asks for 99 to 201, 102 bases, giving 100 sites from 100. At a = 0 there is no base before, so
// sites start at 1; a contig's last base gets no site either.
bool OrientationBias::Engine::loadWindow(uint32_t a, uint32_t b) {
    const uint32_t l = a < 1 ? 0 : a - 1;
    reference_.resize(size_t(b) + 1 - l);
    const int64_t u = context->reference->fetch(context->shard.contig, l, b + 1, reference_.data());
    if (u <= 0) return false;
    windowStart_ = a;
    readLimit_ = uint32_t(std::min<int64_t>(int64_t(l) + u, b));
    siteOrigin_ = l + 1;
    siteCount_ = u >= 3 ? size_t(u - 2) : 0;
    sites_.assign(siteCount_, SiteCounts{});
    // Only grows and is not cleared here: the rows are zero already, because takeMedianMapQual
    // wipes what addMapQual wrote.
    if (mapQuals_.size() < siteCount_ * MAP_QUALS) mapQuals_.resize(siteCount_ * MAP_QUALS, 0);
    return readLimit_ > a;
}

OrientationBias::Engine::SiteCounts* OrientationBias::Engine::siteAt(uint32_t pos) {
    // The first test must come first, since the unsigned subtraction would wrap for an earlier
    // position.
    if (pos < siteOrigin_ || pos - siteOrigin_ >= siteCount_) return nullptr;
    return &sites_[pos - siteOrigin_];
}

// The row is found from the site's address, so site must be an element of sites_. The lowest and
// highest quality seen bound the part of the row that the median scans and clears.
void OrientationBias::Engine::addMapQual(SiteCounts& site, uint8_t mapQual) {
    const size_t index = size_t(&site - sites_.data());
    ++mapQuals_[index * MAP_QUALS + mapQual];
    if (site.mapQualCount++ == 0) {
        site.mapQualLow = site.mapQualHigh = mapQual;
    } else {
        site.mapQualLow = std::min(site.mapQualLow, mapQual);
        site.mapQualHigh = std::max(site.mapQualHigh, mapQual);
    }
}

void OrientationBias::Engine::countRead(const Read& read) {
    if (!owner_.isTumorGroup(read.readGroup) || read.start == read.end) return;
    const bool f1r2 = isF1R2(read);
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, read.start, read.end, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL);
    clipShortFragment(read, it);
    while (AlignmentBlockIterator::next(read, it)) {
        if (it.refStart >= readLimit_) break;
        if (it.refEnd <= windowStart_) continue;
        countBlock(read, it, f1r2);
    }
}

void OrientationBias::Engine::countBlock(const Read& read, const AlignmentBlockIterator& block, bool f1r2) {
    const int32_t minBaseQual = param_.minBaseQual;
    if (block.opBit == ALIGN_BLOCK_DEL) {
        // A deleted base has no quality of its own and is treated like one of quality 16: it
        // counts while minBaseQual is 15 or less. It adds an indel event and a mapping quality,
        // but no depth.
        if (minBaseQual > 15) return;
        for (uint32_t p = block.refStart; p < block.refEnd; ++p) {
            if (SiteCounts* site = siteAt(p)) {
                ++site->indelEvents;
                addMapQual(*site, read.mapq);
            }
        }
        return;
    }
    const uint8_t* quals = read.getQual();
    const char* bases = read.getSeq();
    const int32_t last = block.readStart + int32_t(block.refEnd - block.refStart) - 1;
    // An iterator block cut by the counting range names its own kind as its
    // neighbour, so a deletion or insertion beside it is a real one.
    bool skipInsertionEdge = false;
    if (block.nextBit == ALIGN_BLOCK_DEL && last >= 0 && last < read.length && quals[last] > minBaseQual) {
        if (SiteCounts* site = siteAt(block.refEnd - 1)) ++site->indelEvents;
        // A one-base block between an insertion and a deletion would otherwise give its single
        // site two events from one read.
        skipInsertionEdge = block.refEnd - block.refStart == 1;
    }
    if (!skipInsertionEdge && block.prevBit == ALIGN_BLOCK_INS && block.readStart < read.length &&
        quals[block.readStart] > minBaseQual) {
        if (SiteCounts* site = siteAt(block.refStart)) ++site->indelEvents;
    }
    for (uint32_t p = block.refStart; p < block.refEnd; ++p) {
        const int32_t offset = block.readStart + int32_t(p - block.refStart);
        if (offset >= read.length) break;
        SiteCounts* site = siteAt(p);
        if (!site || quals[offset] <= minBaseQual) continue;
        const int b = baseIndex(bases[offset]);
        if (b > 3) continue;
        ++site->base[size_t(b)];
        addMapQual(*site, read.mapq);
        // A subset of base, so the F2R1 count of a letter is the difference of the two.
        if (f1r2) ++site->f1r2[size_t(b)];
    }
}

// Empties the site's row as it goes, so it works once per site and span; a second call returns 0.
// Qualities 20, 60 and 60 scan the 41 counters from 20 to 60 and give 60.
int32_t OrientationBias::Engine::takeMedianMapQual(size_t index) {
    SiteCounts& site = sites_[index];
    if (site.mapQualCount == 0) return 0;
    int32_t* counts = mapQuals_.data() + index * MAP_QUALS + site.mapQualLow;
    const size_t span = size_t(site.mapQualHigh - site.mapQualLow) + 1;
    const auto median =
        int32_t(countedMedian(counts, span, site.mapQualLow, site.mapQualCount, EvenMedian::TRUNCATED_MEAN));
    std::fill(counts, counts + span, 0);
    site.mapQualCount = 0;
    return median;
}

void OrientationBias::Engine::classify(size_t index) {
    const SiteCounts& site = sites_[index];
    // Taken before any return below, or a rejected site would leave its counts to whichever site
    // uses the row next.
    const int32_t medianMapQual = takeMedianMapQual(index);
    // reference_ starts one base before the first site, so the same index points at the base
    // before this one.
    const char* context = reference_.data() + index;
    const int before = baseIndex(context[0]), ref = baseIndex(context[1]), after = baseIndex(context[2]);
    if (before > 3 || ref > 3 || after > 3) return;
    const int32_t depth = site.base[0] + site.base[1] + site.base[2] + site.base[3];
    if (depth == 0) return;
    if (float(depth) * param_.maxIndelRatio < float(site.indelEvents)) return;
    if (medianMapQual < param_.minMedianMapQual) return;
    int alt = -1;
    for (int b = 0; b < 4; ++b) {
        // The strict comparison gives a tie to the lower base index. Reads of a further alt base
        // still count in depth.
        if (b != ref && site.base[size_t(b)] > 0 && (alt < 0 || site.base[size_t(b)] > site.base[size_t(alt)])) alt = b;
    }
    // Deeper sites share the last bin: with maxDepth 200, depth 350 goes to bin 199, which take
    // reports as 200.
    const int bin = std::min(depth, param_.maxDepth) - 1;
    const int c = contextIndex(before, ref, after);
    if (alt < 0) {
        refCounts_.add(c, bin);
        return;
    }
    // alt has the highest count, so any other alt base has at most one read too. That single
    // read's orientation is F1R2 exactly when its f1r2 count is not 0.
    if (site.base[size_t(alt)] == 1) {
        oneAltCounts_.add(altKeyIndex(c, ref, alt, site.f1r2[size_t(alt)] > 0), bin);
        return;
    }
    AltSiteRecord& r = record_;
    r = AltSiteRecord{};
    r.context.assign(context, 3);
    r.baseCount = site.base;
    r.f1r2Count = site.f1r2;
    r.indelEvents = site.indelEvents;
    r.finalize();
    r.medianMapQual = medianMapQual;
    altSites_.push_back(r);
}

std::unique_ptr<Algo::Result> OrientationBias::Engine::result() {
    chain_->advance(UINT32_MAX);
    auto out = std::make_unique<Result>();
    out->altSites = std::move(altSites_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    altSites_.clear();
    refCounts_.take(out->refDepthCounts);
    oneAltCounts_.take(out->oneAltDepthCounts);
    return out;
}
