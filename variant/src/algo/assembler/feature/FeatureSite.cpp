/*
 * Records which text each read shows at each window position and picks the positions worth
 * building haplotypes from. walkSegmentFeatures turns one segment's alignment blocks into
 * (position, text) reports: empty for a deleted base, one base for a match, inserted bases plus
 * the following base for an insertion. collectFeatures tallies these per position and groups
 * soft-clip sequences by reads, and selectFeatureSites applies the support limits. The site at
 * index i stands for position ws + i until selection drops the sparse ones.
 */
#include "algo/assembler/feature/FeatureSite.h"

#include <algorithm>

#include "readdata/read/Read.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/read/ReadSegment.h"

void FeatureSite::addFeature(const std::string& text, int weight) {
    // The index is taken before the push, so featureIndex and features stay in step. A known text
    // leaves the map unchanged.
    const auto [it, added] = featureIndex.emplace(text, int(features.size()));
    if (added) {
        features.push_back(Feature{text, weight});
    } else {
        features[size_t(it->second)].count += weight;
    }
    // Rises by one per call, whatever the weight.
    ++depth;
}

int FeatureSite::find(const std::string& text) const {
    const auto it = featureIndex.find(text);
    return it == featureIndex.end() ? -1 : it->second;
}

// Longer keys sort first, then byte order: "ACGT", "AC", "AG".
bool ClipKeyLess::operator()(const std::string& a, const std::string& b) const {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
}

bool featureSegmentTakesPart(const ReadSegment& seg, uint32_t ws, uint32_t we, int minReadLength, int minMapQual) {
    const Read& read = *seg.read;
    // Both ranges are half-open, so a segment that ends exactly at ws does not overlap the window.
    return seg.readEnd - seg.readStart >= minReadLength && int(read.mapq) >= minMapQual &&
           !(read.flagWord() & READ_FLAG_BADMATE) && seg.refStart < we && seg.refEnd > ws;
}

namespace {

// Index of the first CIGAR operation that is not a hard clip.
int32_t firstUnclippedOp(const Read& read) {
    int32_t k = 0;
    while (k < read.cigarCount && cigarOpCode(cigarOpAt(read.cigar, size_t(k))) == CIGAR_HARD_CLIP) ++k;
    // Equals cigarCount when there are only hard clips.
    return k;
}

}  // namespace

void walkSegmentFeatures(const ReadSegment& seg, uint32_t ws, uint32_t we, int minBaseQual,
                         const FeatureRecorder& record, const ClipRecorder& onClip) {
    const Read& read = *seg.read;
    const char* bases = read.getSeq();
    auto good = [&](int32_t offset) { return int(ReadSegment::getQualAt(seg, offset)) > minBaseQual; };
    // At most one feature is pending, held as pos and text while current is true. It is reported
    // only when the walk leaves its position, so that an insertion and the base after it come out
    // as one text.
    bool current = false;
    Locus pos = 0;
    std::string text;
    auto flush = [&]() {
        if (current) record(pos, text);
    };
    // Soft-clip blocks are requested only when there is a callback, so onClip is never called
    // empty.
    const uint32_t mask = ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL | (onClip ? ALIGN_BLOCK_SOFT_CLIP : 0);
    const int32_t leadingOp = firstUnclippedOp(read);
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, std::max(ws, seg.refStart), std::min(we, seg.refEnd), mask);
    bool stop = false;
    while (!stop && AlignmentBlockIterator::next(read, it)) {
        switch (it.opBit) {
            case ALIGN_BLOCK_MATCH:
                for (uint32_t x = it.refStart; x < it.refEnd && x < we; ++x) {
                    const int32_t offset = it.readStart + int32_t(x - it.refStart);
                    // Completes a pending insertion: "AC" inserted at 105 followed by a matched G
                    // at 105 gives "ACG". This base is added without a quality test.
                    if (current && x == pos) {
                        text += bases[offset];
                        continue;
                    }
                    flush();
                    // A base of low quality leaves nothing pending, so the read adds neither a
                    // feature nor depth at this position.
                    current = good(offset);
                    text.clear();
                    if (current) {
                        text += bases[offset];
                        pos = x;
                    }
                }
                break;
            case ALIGN_BLOCK_INS: {
                const uint32_t x = it.refStart;
                if (x >= we) {
                    stop = true;
                    break;
                }
                // Anything already pending at this position is extended rather than reported.
                if (!(current && x == pos)) {
                    flush();
                    text.clear();
                    current = true;
                    pos = x;
                }
                text.append(bases + it.readStart, size_t(it.readEnd - it.readStart));
                break;
            }
            case ALIGN_BLOCK_DEL:
                // Each deleted position is reported separately with an empty text, so deleting 105
                // and 106 gives two features.
                for (uint32_t x = it.refStart; x < it.refEnd && x < we; ++x) {
                    if (current && x == pos) continue;
                    flush();
                    text.clear();
                    current = true;
                    pos = x;
                }
                break;
            case ALIGN_BLOCK_SOFT_CLIP:
                // A clip before the window would make the callback's offset x - ws wrap.
                if (it.refStart < ws) break;
                if (it.refStart >= we) {
                    stop = true;
                    break;
                }
                // Only a clip that is the first operation after any hard clips counts as leading.
                onClip(it.opIndex - 1 == leadingOp, it.refStart, it.readStart, it.readEnd);
                break;
            default:
                break;
        }
    }
    // The last pending feature has no following position to push it out.
    flush();
}

void collectFeatures(uint32_t ws, uint32_t we, const std::vector<ReadSegment>& segs, const char* ref,
                     std::vector<FeatureSite>& sites, std::vector<SoftClipSite>& clipSites, int minBaseQual,
                     bool extendSoftclip, int minReadLength, int minMapQual) {
    sites.clear();
    clipSites.clear();
    if (ws >= we) return;
    const size_t n = we - ws;
    sites.resize(n);
    clipSites.resize(n);
    for (size_t i = 0; i < n; ++i) {
        sites[i].pos = Locus(ws + i);
        sites[i].refBase = ref[i];
    }
    for (const ReadSegment& seg : segs) {
        if (!featureSegmentTakesPart(seg, ws, we, minReadLength, minMapQual)) continue;
        const char* bases = seg.read->getSeq();
        auto good = [&](int32_t offset) { return int(ReadSegment::getQualAt(seg, offset)) > minBaseQual; };
        ClipRecorder onClip;
        if (extendSoftclip) {
            onClip = [&](bool leading, Locus x, int32_t first, int32_t end) {
                std::string key;
                if (leading) {
                    // The clip's aligned edge must lie in this segment, because the key grows
                    // outward from there.
                    if (end > seg.readEnd) return;
                    const int32_t lowest = std::max(first, seg.readStart);
                    // Reads from the alignment outward, so a leading clip "ACGT" gives the key
                    // "TGCA". The first low-quality base ends it: a poor C leaves "TG".
                    for (int32_t o = end - 1; o >= lowest && good(o); --o) key += bases[o];
                } else {
                    if (first < seg.readStart) return;
                    const int32_t highest = std::min(end, seg.readEnd);
                    for (int32_t o = first; o < highest && good(o); ++o) key += bases[o];
                }
                // The base next to the alignment was already too poor, so the clip tells nothing.
                if (key.empty()) return;
                SoftClipSite& site = clipSites[x - ws];
                (leading ? site.leading : site.trailing)[key].push_back(seg.read);
            };
        }
        walkSegmentFeatures(
            seg, ws, we, minBaseQual, [&](Locus x, const std::string& text) { sites[x - ws].addFeature(text, 1); },
            onClip);
    }
}

void selectFeatureSites(const std::vector<FeatureSite>& sites, std::vector<FeatureSite>& multiSites,
                        std::vector<FeatureSite>& singleSites, const FeatureGraphParam& params) {
    multiSites.clear();
    singleSites.clear();
    for (const FeatureSite& site : sites) {
        if (site.depth < params.minDepth) continue;
        // Adding the surviving features afresh renumbers them: if C is dropped from A, C, G, then
        // G moves from index 2 to 1. Choice vectors use these new indices.
        FeatureSite kept;
        kept.pos = site.pos;
        kept.refBase = site.refBase;
        kept.depth = site.depth;
        for (const Feature& f : site.features) {
            // The reference base is also one base and faces the substitution limits. Deletions and
            // insertions take the indel limits.
            const bool oneBase = f.seq.size() == 1;
            const int support = oneBase ? params.minSnpSupport : params.minIndelSupport;
            const double ratio = oneBase ? params.minSnpRatio : params.minIndelRatio;
            // Both limits must hold. With support 2 and ratio 0.01, a feature seen twice passes at
            // depth 150 but fails at depth 300, where it needs 3.
            if (f.count >= support && double(f.count) >= double(site.depth) * ratio) kept.addFeature(f.seq, f.count);
        }
        // A site left with no feature, or with just the reference base, is dropped because it
        // would change no haplotype.
        if (kept.features.size() >= 2) {
            multiSites.push_back(std::move(kept));
        } else if (kept.features.size() == 1 && kept.features[0].seq != std::string(1, kept.refBase)) {
            singleSites.push_back(std::move(kept));
        }
    }
}
