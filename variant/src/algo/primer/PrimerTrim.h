// The record-level steps of primer trimming, shared by both read transforms
// and the template facade. All work on one record in place on the calling
// thread; the record object keeps its identity.
#pragma once

#include <cstdint>

#include "readdata/bam/BamRecord.h"

class ReadLite;

// Query bases to trim at the start (front) and at the end (back).
struct PrimerCounts {
    int64_t front = 0;
    int64_t back = 0;
};

// The bases of `record` (seen through `read`, for its start and soft clips)
// that lie before `insertStart` when `ends` has bit 1 and at or after
// `insertEnd` when it has bit 2; soft-clipped bases count as placed.
PrimerCounts countPrimerBases(const BamRecord& record, const ReadLite& read, uint32_t insertStart, uint32_t insertEnd,
                              int ends);

// Removes `front` and `back` query bases by `clipMode` (ClipMode): low_bq
// sets their qualities to `lowQual`; soft and hard rewrite start and CIGAR
// (dropping NM and MD; hard also cuts the bases, qualities and BI, BD and
// OQ texts), and unmap a record left without aligned bases. The record must
// have a CIGAR whose query length is its read length. Throws std::bad_alloc.
void trimPrimerBases(BamRecord& record, int64_t front, int64_t back, int clipMode, uint8_t lowQual);

// Unmaps the record where it stands: CIGAR removed, flag 0x4 set and 0x2
// cleared, mapping quality 0, the bin and cached end of the base at its start.
void unmapRecordInPlace(BamRecord& record);
