// HapBamWriter: the haplotype BAM output of the haplotype callers. The algo
// owns the main writer on the final path; each engine owns a worker copy
// that writes its shards' records, one range per shard, to a header-less
// BAM part file through a position-ordered heap, so records of overlapping
// active regions leave in coordinate order. The main writer appends each
// range in genomic order (merge), dropping the leading records of a region
// the previous range already wrote. Who removes a part is the caller's
// business (algo/vcall/caller/HapBamParts.h).
//
// Every record given to a worker copy carries the Z tag ZH, "A<region
// start>_<region end>..." (the callers write "A%u_%u_H%d").
#pragma once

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
// `begin`.
struct HapBamRange {
    int64_t begin = 0;
    int64_t records = 0;
};

class HapBamWriter {
public:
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
    // Worker copy: starts a shard's range at the end of the open part.
    void beginRange();
    // Worker copy: writes all buffered records and flushes them through to
    // the part, so the merge can read the range while this copy goes on.
    // Throws RuntimeError as flush.
    HapBamRange endRange();
    // Worker copy: compressed bytes in the open part.
    int64_t partBytes();
    // A worker copy writes all buffered records first; then the file (and
    // index) is finished. Throws RuntimeError as flush. Must be open.
    void close();
    // Main writer: appends `range` of the worker part at `path` minus the
    // leading records of a region already written; nothing for an empty
    // range. The part may still be growing. Throws RuntimeError "Failed to
    // read %s: %s\n" or "Failed to write to %s: %s\n".
    void merge(const std::string& path, const HapBamRange& range);

    bool isOpen() const { return output != nullptr; }
    size_t buffered() const { return heap.size(); }
    const BamRawHeader* bamHeader() const { return header; }

private:
    HapBamWriter(const BamRawHeader* header, const WriterOptions& options);
    void writeRecord(const BamRecord& record);

    std::vector<std::unique_ptr<BamRecord>> heap;
    BamRawHeaderPtr ownHeader;  // the main writer's
    const BamRawHeader* header = nullptr;
    WriterOptions options;
    std::unique_ptr<ReadWriter> output;
    BamWriter* partOutput = nullptr;  // a worker copy's `output`
    HapBamRange range;                // a worker copy's current range
    std::string outputPath;
    bool worker = false;
    int32_t lastMergedTid = -2;
    int32_t lastMergedEnd = 0;
};
