/*
 * Builds reads whose name, bases, qualities and CIGAR live in the store, while the Read itself
 * holds only pointers to them. Adding a read first stores these buffers and then points the Read
 * at them; a segment in turn points at the Read. Reads and segments are therefore valid only while
 * the store lives, and it must not be moved, because read groups are pointed to inside the object.
 */
#include "algo/onco/tnregion/TnRegionReads.h"

TnRegionReads::TnRegionReads() {
    groups_[0].sampleIndex = TUMOR;
    groups_[1].sampleIndex = NORMAL;
}

const Read* TnRegionReads::add(const std::string& name, int32_t sample, uint32_t start, const std::string& bases,
                               uint8_t mapq, uint8_t flagBits) {
    texts_.push_back(name);
    // This pointer survives the next push_back because a deque does not relocate its elements when
    // it grows at the end.
    const char* readName = texts_.back().c_str();
    texts_.push_back(bases);
    quals_.emplace_back(bases.size(), 30);
    cigars_.push_back({makeCigarOp(uint32_t(bases.size()), CIGAR_MATCH)});
    auto read = std::make_unique<Read>();
    read->name = readName;
    read->bases = texts_.back().c_str();
    read->quals = quals_.back().data();
    read->length = int32_t(bases.size());
    read->mapq = mapq;
    read->flagBits = flagBits;
    read->tid = 0;
    read->start = start;
    // The end is exclusive: 50 bases at 100 end at 150.
    read->end = start + uint32_t(bases.size());
    read->cigar = cigars_.back().data();
    read->cigarCount = 1;
    read->readGroup = sample >= 0 ? &groups_[sample] : nullptr;
    reads_.push_back(std::move(read));
    return reads_.back().get();
}

ReadSegment TnRegionReads::segment(const Read* read) {
    ReadSegment seg;
    seg.read = read;
    seg.readStart = 0;
    seg.readEnd = read->length;
    seg.refStart = read->start;
    seg.refEnd = read->end;
    return seg;
}

ReadSegment TnRegionReads::segmentOf(const std::string& name, int32_t sample, uint32_t start, int32_t length,
                                     uint8_t mapq, uint8_t flagBits) {
    return segment(add(name, sample, start, std::string(size_t(length), 'A'), mapq, flagBits));
}
