// The reads of the haplotype BAM output: HapRead, an assembled haplotype as a
// pseudo-read named HAPLOTYPE, and RealignedRead, an input read with a new
// alignment (to a haplotype, or its own alignment cut to a read clip). Both
// copy every field of a template Read and point at texts others own, as
// each constructor says; neither may be copied.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/read/Read.h"

class Haplotype;
struct ReadSegment;

class HapRead : public Read {
public:
    // The haplotype as a read: name "HAPLOTYPE", its bases, CIGAR and span,
    // qualities 40, mapping quality 60, flag 0x40, mate start = start,
    // insert size 0; tid, mate tid and read group from `templateRead`. The
    // haplotype must outlive the read.
    HapRead(const Haplotype& haplotype, const Read& templateRead);
    ~HapRead() override;
    HapRead(const HapRead&) = delete;
    HapRead& operator=(const HapRead&) = delete;

private:
    std::vector<uint8_t> ownQuals;
};

class RealignedRead : public Read {
public:
    // The clip's bases placed at `newStart` with `newCigar`: leading
    // deletions are dropped (the start moves right by them); with
    // `softClipEnds` a first and a last insertion become soft clips. The
    // clip is rewritten to describe the new read (read = this, offsets 0 to
    // the new length, the new reference span). The clip's read must outlive
    // this read.
    RealignedRead(ReadSegment& clip, uint32_t newStart, const std::vector<CigarOp>& newCigar, int32_t hapIndex,
                  bool softClipEnds);
    // The clip's read with its own alignment cut to the clip (haplotype
    // index -1). Soft clips the clip reaches into count as aligned bases.
    // Throws RuntimeError when the clip does not fit the read's alignment.
    RealignedRead(bool softClipEnds, const ReadSegment& clip);
    ~RealignedRead() override;
    RealignedRead(const RealignedRead&) = delete;
    RealignedRead& operator=(const RealignedRead&) = delete;

    // Base conversion plus the Z tag RG (the read group's ID) when the read
    // has a read group. Throws std::bad_alloc when memory runs out.
    void toBam(BamRecord& target) const override;

    int32_t hapIndex = -1;  // haplotype the read is aligned to, -1 for none

private:
    // Points the bases and qualities at the clip's read from `readStart` on
    // and installs the CIGAR.
    void takeBases(const Read& source, int32_t readStart, int32_t readEnd);

    std::vector<CigarOp> ownCigar;
};
