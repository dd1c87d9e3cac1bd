// HapBamWriter: the haplotype BAM output of the haplotype callers. The algo
// owns the main writer on the final path; each engine owns a worker copy
// that writes one shard's records to a temporary BAM through a
// position-ordered heap, so records of overlapping active regions leave in
// coordinate order. The main writer appends each worker file in genomic
// order (merge), dropping the leading records of a region the previous file
// already wrote, and deletes it.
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
class FAHandle;
struct BamRecord;
struct SamHeaderLines;

class HapBamWriter {
public:
    // The main writer: the output header from `lines` with the read-group
    // lines of `header` (the caller's program line already added).
    HapBamWriter(const BAMHeader& header, SamHeaderLines lines, const WriterOptions& options);
    // A worker copy of `main`: shares its header (which must outlive it),
    // empty heap, not open.
    static std::unique_ptr<HapBamWriter> cloneForWorker(const HapBamWriter& main);
    virtual ~HapBamWriter();
    HapBamWriter(const HapBamWriter&) = delete;
    HapBamWriter& operator=(const HapBamWriter&) = delete;

    // Opens `path` (with its index for the main writer only): a worker copy
    // writes BAM, the main writer `format` ("bam" or "cram", CRAM against
    // `reference`). Throws RuntimeError when it cannot be created.
    void open(const std::string& path, const std::string& format = "bam", FAHandle* reference = nullptr);
    // Takes a record into the heap.
    void add(std::unique_ptr<BamRecord> record);
    // Writes and frees the buffered records whose position is below `limit`,
    // in record order. Throws RuntimeError "Failed to write to %s: %s\n".
    void flush(int32_t limit);
    // A worker copy writes all buffered records first; then the file (and
    // index) is finished. Throws RuntimeError as flush. Must be open.
    void close();
    // Main writer: appends the worker file at `path` minus the leading
    // records of a region already written, then deletes it. Throws
    // RuntimeError "Failed to read %s: %s\n" or "Failed to write to %s: %s\n".
    void merge(const std::string& path);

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
    std::string outputPath;
    bool worker = false;
    int32_t lastMergedTid = -2;
    int32_t lastMergedEnd = 0;
};
