// HapBamWriter: the haplotype BAM output of the haplotype callers. The algo
// owns the main writer on the final path; each engine owns a worker copy
// that writes its shards' records, one range per shard, to a header-less
// BAM part file through a position-ordered heap, so records of overlapping
// active regions leave in coordinate order (equal records in the order they
// came). The main writer appends each range in genomic order (merge),
// dropping the records of a region the previous range already wrote. Who
// removes a part is the caller's business (algo/vcall/caller/HapBamParts.h).
//
// Every record given to a worker copy carries the Z tag ZH, "A<region
// start>_<region end>..." (the callers write "A%u_%u_H%d").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/ReadWriter.h"

class BAMHeader;
class BamWriter;
class FAHandle;
struct BamRecord;
struct SamHeaderLines;

// One shard's records in a worker's part file: they start at virtual offset
// `begin`; the shard is [shardStart, shardEnd) of its contig.
struct HapBamRange {
    int64_t begin = 0;
    int64_t records = 0;
    uint32_t shardStart = 0;
    uint32_t shardEnd = 0;
};

// Appends the Z tag `name` ("ZH", "ZR") holding `value` to `record`;
// throws std::bad_alloc when the record cannot grow. Any thread.
void addZTag(BamRecord& record, const char* name, const char* value);

class HapBamWriter {
public:
    // A record in the heap with the count of records added before it, so
    // records that compare equal leave in the order they came.
    struct Queued {
        uint64_t order;
        std::unique_ptr<BamRecord> record;
    };
    // A region of the records merged: contig and ZH start and end.
    struct Region {
        int32_t tid, start, end;
    };

    // The main writer: the output header from `lines` with the read-group
    // lines of `header` (the caller's program line already added).
    HapBamWriter(const BAMHeader& header, SamHeaderLines lines, const WriterOptions& options);
    // A worker copy of `main`: shares its header (which must outlive it),
    // empty heap, not open.
    static std::unique_ptr<HapBamWriter> cloneForWorker(const HapBamWriter& main);
    // A worker copy still open finishes its part (the ranges handed over stay
    // readable); the main writer drops what it buffered.
    virtual ~HapBamWriter();
    HapBamWriter(const HapBamWriter&) = delete;
    HapBamWriter& operator=(const HapBamWriter&) = delete;

    // Opens `path`: a worker copy writes a header-less BAM part file in place
    // (the caller created it), the main writer the output in `format` ("bam"
    // or "cram", CRAM against `reference`) with its index. Throws
    // RuntimeError when it cannot be created.
    void open(const std::string& path, const std::string& format = "bam", FAHandle* reference = nullptr);
    // Takes a record into the heap.
    void add(std::unique_ptr<BamRecord> record);
    // Writes and frees the buffered records whose position is below `limit`,
    // in record order. Throws RuntimeError "Failed to write to %s: %s\n".
    void flush(int32_t limit);
    // Worker copy: starts the range of shard [shardStart, shardEnd) at the
    // end of the open part.
    void beginRange(uint32_t shardStart, uint32_t shardEnd);
    // Worker copy: writes all buffered records and flushes them through to
    // the part, so the merge can read the range while this copy goes on.
    // Throws RuntimeError as flush.
    HapBamRange endRange();
    // Worker copy: compressed bytes in the open part.
    int64_t partBytes();
    // All buffered records are written first; then the file (and index) is
    // finished. Throws RuntimeError as flush. Must be open.
    void close();
    // Main writer: appends `range` of the worker part at `path` minus the
    // records of a region the previous range held: a region the same as one
    // of it or, when the previous shard ends where this one starts, one that
    // starts before this shard and overlaps one of it (both shards work on
    // a region across their boundary; the first one's is kept); nothing for
    // an empty range. The part may still be growing. Regions of neighbouring shards
    // overlap, so the range's records are buffered until the next range
    // (or close) shows which of them come before it. Throws RuntimeError
    // "Failed to read %s: %s\n" or "Failed to write to %s: %s\n".
    void merge(const std::string& path, const HapBamRange& range);

    // Main writer: whether merge also drops the records of a region that
    // crosses into the shard from before and overlaps one of the previous
    // range (callers whose shards both work on such a region). Callers that
    // make each region in one shard only drop records of the same region.
    bool dropCrossingRegions = true;

    bool isOpen() const { return output != nullptr; }
    size_t buffered() const { return heap.size(); }
    const BamRawHeader* bamHeader() const { return header; }

private:
    HapBamWriter(const BamRawHeader* header, const WriterOptions& options);
    void writeRecord(const BamRecord& record);
    // Whether `region` of `part` starts in the previous shard, which ends
    // where this one starts and wrote a region overlapping it: the two
    // shards' takes on one region across their boundary.
    bool crossesFromBefore(const Region& region, const HapBamRange& part) const;
    // Writes the buffered records before (tid, pos), in record order.
    void writeBefore(int32_t tid, int32_t pos);

    std::vector<Queued> heap;
    uint64_t added = 0;
    BamRawHeaderPtr ownHeader;  // the main writer's
    const BamRawHeader* header = nullptr;
    WriterOptions options;
    std::unique_ptr<ReadWriter> output;
    BamWriter* partOutput = nullptr;  // a worker copy's `output`
    HapBamRange range;                // a worker copy's current range
    std::string outputPath;
    bool worker = false;
    // The regions of the last range merged, sorted: their records in the
    // next range are the copies a worker wrote of a region that crosses
    // into its shard.
    std::vector<Region> lastRegions;
    int32_t lastTid = -1;  // the contig and shard end of the last range merged
    uint32_t lastShardEnd = 0;
};
