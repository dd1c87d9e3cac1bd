// One joint segment of TNcnv: a stretch of one contig with the capture
// targets of a copy-ratio segment and the heterozygous sites of a SNP
// segment that lie in it, each as a half-open index range into its owner.
// Built by the joins of the two segmentations, merged by the small-segment
// and similar-segment merges, and fitted by the modellers.
//
// Errors: RuntimeError when two segments of different contigs are merged.
// No shared state; the owners must outlive the segment.
#pragma once

#include <cstdint>
#include <string>

class Segments;
struct CnvSegment;

struct AcnvSegment {
    // Over [start, end) of `contig`: the targets of `copyRatio` and the sites
    // of `snp` (either may be null) that lie in it.
    AcnvSegment(const std::string& contig, uint32_t start, uint32_t end, const CnvSegment* copyRatio,
                const CnvSegment* snp);

    // From left.start to right.end, with both index ranges joined (see
    // AcnvSegment.cpp). RuntimeError "Cannot merge two segements on two
    // contigs." when the contigs differ.
    static AcnvSegment merge(const AcnvSegment& left, const AcnvSegment& right);

    // Moves start and end to the content: inside the targets' span, widened
    // to the sites' span; only the sites' span without targets.
    void fitBounds();

    std::string contig;
    uint32_t start = 0;
    uint32_t end = 0;
    int32_t length = 0;               // end - start
    Segments* targetOwner = nullptr;  // the copy-ratio segmentation; not owned
    Segments* siteOwner = nullptr;    // the SNP segmentation; not owned
    int32_t targetCount = 0;
    int32_t siteCount = 0;
    int32_t targetFirst = -1;  // [targetFirst, targetLast) of targetOwner; -1, -1 when empty
    int32_t targetLast = -1;
    int32_t siteFirst = -1;  // [siteFirst, siteLast) of siteOwner; -1, -1 when empty
    int32_t siteLast = -1;
};
