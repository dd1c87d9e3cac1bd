/*
 * Turns the base counts of one site into reference and alt evidence, and collects sites kept only
 * as counts into depth histograms. finalize derives the fields that canonicalize then flips.
 * canonicalize leaves baseCount and f1r2Count on the old strand, so finalize must run before it,
 * not after.
 */
#include "algo/onco/orientation/AltSiteRecord.h"

#include <utility>

#include "algo/onco/orientation/ReferenceContexts.h"
#include "base/math/OrderStatistics.h"

void AltSiteRecord::canonicalize() {
    const std::string* canonical = canonicalContextOf(context);
    if (!canonical || *canonical == context) return;
    context = *canonical;
    alt = complementLetter(alt);
    // Seen from the other strand, F1R2 reads are F2R1 reads: refCount 40 with refF1R2 25 becomes
    // 15.
    refF1R2 = refCount - refF1R2;
    altF1R2 = altCount - altF1R2;
}

void AltSiteRecord::finalize() {
    if (context.size() < 3 || context.find('N') != std::string::npos) return;
    const int ref = baseIndex(context[1]);
    if (ref > 3) return;
    refCount = baseCount[ref];
    refF1R2 = f1r2Count[ref];
    depth = baseCount[0] + baseCount[1] + baseCount[2] + baseCount[3];
    for (int b = 0; b < 4; ++b) {
        // A tie keeps the earlier letter: reference A with C 3 and G 3 gives C. The search starts
        // from altCount, which must be 0 on entry.
        if (b == ref || baseCount[b] == 0 || baseCount[b] <= altCount) continue;
        alt = CONTEXT_LETTERS[b];
        altCount = baseCount[b];
        altF1R2 = f1r2Count[b];
    }
    medianMapQual = 0;
    if (!mapQuals.empty()) medianMapQual = int32_t(median(mapQuals, EvenMedian::TRUNCATED_MEAN));
    mapQuals.clear();
}

int DepthBinning::binOf(int depth) const {
    if (depth < 1) return 0;
    return depth > bins_ ? bins_ - 1 : depth - 1;
}

DepthHistogramSet::DepthHistogramSet(std::vector<std::string> keys, const DepthBinning& binning)
    : keys_(std::move(keys)), binning_(&binning) {
    // Creates the empty histogram, as add ignores a key without one.
    for (const std::string& key : keys_) histograms_[key];
}

void DepthHistogramSet::add(const std::string& key, int depth, int32_t count) {
    DepthHistogram* histogram = find(key);
    if (!histogram || binning_->bins() < 1) return;
    histogram->counts[binning_->binOf(depth)] += count;
    histogram->total += count;
}

const DepthHistogram* DepthHistogramSet::find(const std::string& key) const {
    auto found = histograms_.find(key);
    return found == histograms_.end() ? nullptr : &found->second;
}

DepthHistogram* DepthHistogramSet::find(const std::string& key) {
    auto found = histograms_.find(key);
    return found == histograms_.end() ? nullptr : &found->second;
}
