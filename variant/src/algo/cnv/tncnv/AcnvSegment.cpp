/*
 * Cuts the probes of a copy-ratio and a SNP segment down to one interval, joins neighbouring
 * intervals and fits their bounds to what they hold. Probes are kept as index ranges into the
 * owner's target list, so a merge widens a range and copies no probe. The site ranges can later
 * become the segments of a segmentation again, which works only for the one they index.
 */
#include "algo/cnv/tncnv/AcnvSegment.h"

#include <algorithm>
#include <vector>

#include "algo/cnv/segment/Segments.h"
#include "base/Exception.h"

namespace {

struct IndexRange {
    int32_t first = -1;
    int32_t last = -1;
    int32_t count() const { return first < 0 ? 0 : last - first; }
};

// The probes of `segment` in [start, end): a probe ending at or before
// start is passed over, the scan stops at the first one starting at or
// after end. With `byPosition` a probe counts as the one position of its
// start (a site).
IndexRange probesWithin(const CnvSegment* segment, uint32_t start, uint32_t end, bool byPosition) {
    IndexRange range;
    if (!segment) return range;
    const std::vector<CnvTarget*>& probes = segment->owner->targets;
    for (int32_t i = segment->start; i < segment->end; ++i) {
        const CnvTarget& probe = *probes[size_t(i)];
        if (probe.start >= end) break;
        // A target across a cut belongs to both pieces: [100, 200) cut at 150 is found in [50,
        // 150) and in [150, 300). A site falls in one piece only, the one that holds its start.
        if (byPosition ? probe.start < start : probe.end <= start) continue;
        if (range.first < 0) range.first = i;
        range.last = i + 1;
    }
    return range;
}

// The right range has to follow the left one in the same owner. The outer ends are taken rather
// than the counts added, so a target shared by both sides counts once: [3, 6) and [5, 9) give [3,
// 9), six targets and not seven.
IndexRange joinRanges(IndexRange left, IndexRange right) {
    if (left.count() == 0) return right;
    if (right.count() == 0) return left;
    return {left.first, right.last};
}

}  // namespace

AcnvSegment::AcnvSegment(const std::string& contig, uint32_t start, uint32_t end, const CnvSegment* copyRatio,
                         const CnvSegment* snp)
    : contig(contig),
      start(start),
      end(end),
      length(int32_t(end - start)),
      targetOwner(copyRatio ? copyRatio->owner : nullptr),
      siteOwner(snp ? snp->owner : nullptr) {
    const IndexRange targets = probesWithin(copyRatio, start, end, false);
    targetFirst = targets.first;
    targetLast = targets.last;
    targetCount = targets.count();
    const IndexRange sites = probesWithin(snp, start, end, true);
    siteFirst = sites.first;
    siteLast = sites.last;
    siteCount = sites.count();
}

AcnvSegment AcnvSegment::merge(const AcnvSegment& left, const AcnvSegment& right) {
    if (left.contig != right.contig) throw RuntimeError("Cannot merge two segements on two contigs.");
    AcnvSegment merged = left;
    merged.end = right.end;
    merged.length = int32_t(merged.end - merged.start);
    // The ranges joined below index one list, so where both sides have an owner it has to be the
    // same one.
    if (!merged.targetOwner) merged.targetOwner = right.targetOwner;
    if (!merged.siteOwner) merged.siteOwner = right.siteOwner;
    const IndexRange targets = joinRanges({left.targetFirst, left.targetLast}, {right.targetFirst, right.targetLast});
    merged.targetFirst = targets.first;
    merged.targetLast = targets.last;
    merged.targetCount = targets.count();
    const IndexRange sites = joinRanges({left.siteFirst, left.siteLast}, {right.siteFirst, right.siteLast});
    merged.siteFirst = sites.first;
    merged.siteLast = sites.last;
    merged.siteCount = sites.count();
    return merged;
}

void AcnvSegment::fitBounds() {
    const bool hasSites = siteCount > 0;
    if (targetCount > 0) {
        const std::vector<CnvTarget*>& targets = targetOwner->targets;
        start = std::max(start, targets[size_t(targetFirst)]->start);
        end = std::min(end, targets[size_t(targetLast) - 1]->end);
    }
    if (hasSites) {
        const std::vector<CnvTarget*>& sites = siteOwner->targets;
        const uint32_t first = sites[size_t(siteFirst)]->start;
        const uint32_t last = sites[size_t(siteLast) - 1]->end;
        // Sites can only widen bounds that targets have set: targets over [200, 800) and sites
        // over [150, 901) give [150, 901).
        if (targetCount > 0) {
            start = std::min(start, first);
            end = std::max(end, last);
        } else {
            start = first;
            end = last;
        }
    }
    length = int32_t(end - start);
}

void Segments::replaceSegments(const std::vector<AcnvSegment>& jointSegments) {
    segments.clear();
    for (const AcnvSegment& joint : jointSegments) {
        if (joint.siteCount > 0) {
            segments.push_back(
                std::make_unique<CnvSegment>(joint.contig, joint.siteFirst, joint.siteLast, this, nullptr));
        } else {
            // A placeholder keeps entry k in step with jointSegments[k]. Its bounds are -1 and -1,
            // so loops from start to end skip it.
            auto empty = std::make_unique<CnvSegment>(this);
            empty->contig = joint.contig;
            empty->start = joint.siteFirst;
            empty->end = joint.siteLast;
            empty->count = 0;
            segments.push_back(std::move(empty));
        }
    }
}
