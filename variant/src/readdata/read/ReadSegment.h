// ReadSegment: the part of a read a variant caller works on (low-quality
// ends, clipped bases off the genome, adaptor read-through and bases outside
// the window cut away), the mate links between segments of overlapping pair
// reads with their quality caps, and the helper that takes mate pairs out of
// a read list for pileup algos. The helpers only one algo family uses live
// with it (algo/vcall/core/CallerSegments.h, algo/dedup/MateFix.h), over the
// layout helpers in ReadSegmentLayout.h. Segments, their vectors and name tables
// belong to the calling thread.
#pragma once

#include <cstdint>
#include <vector>

class Read;

// Switches of ReadSegment::init.
constexpr int SEGMENT_NO_SOFT_CLIPS = 1;  // leave out soft-clipped bases
constexpr int SEGMENT_CUT_ADAPTOR = 2;    // cut at the adaptor of well-defined pairs, no clips for others
constexpr int SEGMENT_NO_SHIFT = 4;       // keep a read whose good bases all lie in its leading clip in place

// A capIndel above this means the BI / BD values are not capped.
constexpr int SEGMENT_NO_INDEL_CAP = 221;

struct ReadSegment {
    const Read* read = nullptr;  // not owned
    int32_t readStart = 0, readEnd = 0;
    uint32_t refStart = 0, refEnd = 0;
    ReadSegment* mate = nullptr;  // set by the linking functions, always mutual
    int32_t overlapOffset = 0;    // start of the overlap, counted from readStart
    int32_t overlapLength = 0;
    uint32_t alnStart = 0, alnEnd = 0;  // alignment used to place the bases
    uint8_t capAgree = 20, capDisagree = 0, capIndel = 255;

    // Each init returns true with `seg` filled, or false when nothing of the
    // read remains (`seg` may be partly written then).
    // The full rule: quality trim at `minQual`, clips, adaptor, window.
    static bool init(const Read* read, uint32_t ws, uint32_t we, int minQual, ReadSegment& seg, int switches);
    // Only the window.
    static bool initPlain(const Read* read, uint32_t ws, uint32_t we, ReadSegment& seg);

    // Link two segments when they overlap (true), else leave both alone
    // (false). setMateOverlap places the overlap approximately;
    // setMateOverlapByCigar expects `b` to be a whole-read segment.
    static bool setMateOverlap(ReadSegment& a, ReadSegment& b, uint8_t capAgree, uint8_t capDisagree,
                               uint8_t capIndel);
    static bool setMateOverlapByCigar(ReadSegment& a, ReadSegment& b, uint8_t capAgree, uint8_t capDisagree,
                                      uint8_t capIndel);

    // The segment's readEnd - readStart values. Without a mate a pointer into
    // the read (the buffer is untouched); with one, the capped copy in
    // `buffer` (room for the segment's length).
    static const uint8_t* getQuals(uint8_t* buffer, const ReadSegment& seg);
    // The quality at absolute read offset `offset`, capped inside the overlap.
    static uint8_t getQualAt(const ReadSegment& seg, int32_t offset);
    // BI / BD texts (Phred + 33) of the segment: 'N' in `buffer` when the read
    // has none; capped to capIndel + 33 inside the overlap. Throws like the
    // read's getters on a bad value length.
    static const char* getInsQuals(char* buffer, const ReadSegment& seg);
    static const char* getDelQuals(char* buffer, const ReadSegment& seg);
};

// Order of reads that tie on position: forward strand first, then name,
// flag, mapq, mate tid, mate start and insert size. Only the sign counts.
int compareReads(const Read* a, const Read* b);
// refStart ascending (unsigned), then compareReads.
bool segmentLess(const ReadSegment& a, const ReadSegment& b);

// Replaces `segs` by the segments of `reads` that ReadSegment::init keeps,
// sorted by segmentLess.
void buildReadSegments(uint32_t ws, uint32_t we, int minQual, const std::vector<Read*>& reads,
                       std::vector<ReadSegment>& segs, int switches);
// The same with ReadSegment::initPlain.
void buildPlainReadSegments(uint32_t ws, uint32_t we, const std::vector<Read*>& reads,
                            std::vector<ReadSegment>& segs);

// Links mates inside `segs` with setMateOverlap: the first taking-part
// segment of a name waits for the next one. `segs` must not move afterwards.
void buildMateReadSegments(std::vector<ReadSegment>& segs, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel);

// Pairs for pileup algos: the pairs found are moved from `reads` (whose
// order is otherwise kept) to the end of `pairs`, earlier read first.
// Candidates with a mate starting before their own end; the first two of a name pair.
void removeMateOverlaps(std::vector<Read*>& reads, std::vector<Read*>& pairs);
