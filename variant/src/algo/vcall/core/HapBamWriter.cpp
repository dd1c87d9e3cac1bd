/*
 * Sorts haplotype BAM records through a heap on their way to disk, in one of two roles chosen by
 * the worker flag. A worker copy collects records with add and brackets each shard with beginRange
 * and endRange, which returns where the records start in the part file and how many there are. The
 * main writer reads such a range back in merge, skips regions the previous range held and passes
 * the rest through its own heap. Ranges must be merged in genomic order, since each merge compares
 * against the regions, contig and shard end left by the last one.
 */
#include "algo/vcall/core/HapBamWriter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordOrder.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/SamHeaderText.h"

namespace {

// Heap order: the record that sorts first on top, of equal ones the first
// added.
bool laterRecord(const HapBamWriter::Queued& a, const HapBamWriter::Queued& b) {
    // The standard heap keeps its largest element in front, so the comparison is reversed:
    // "greater" here means "leaves later".
    const int order = compareBamRecords(*a.record, *b.record, false, BAM_COMPARE_SKIP_BIN);
    return order != 0 ? order > 0 : a.order > b.order;
}

bool regionBefore(const HapBamWriter::Region& a, const HapBamWriter::Region& b) {
    if (a.tid != b.tid) return a.tid < b.tid;
    return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// Must agree with regionBefore on what counts as equal, as merge sorts with one and removes
// duplicates with the other.
bool sameRegion(const HapBamWriter::Region& a, const HapBamWriter::Region& b) {
    return a.tid == b.tid && a.start == b.start && a.end == b.end;
}

// The ZH text of a worker record: "A<start>_<end>...".
const char* regionTag(const BamRecord& record) {
    const char* text = auxToString(getAuxTag(record, "ZH"));
    if (!text || text[0] != 'A') throw RuntimeError("Internal error: haplotype BAM record without ZH region tag");
    return text;
}

// For "A100_250_H3" on contig 2 this gives {2, 100, 250}: strtol stops at the character after each
// number. A text without an underscore gets end 0.
HapBamWriter::Region regionOf(const BamRecord& record) {
    const char* text = regionTag(record);
    const char* sep = std::strchr(text, '_');
    return {record.tid, int32_t(std::strtol(text + 1, nullptr, 10)),
            sep ? int32_t(std::strtol(sep + 1, nullptr, 10)) : 0};
}

}  // namespace

HapBamWriter::HapBamWriter(const BAMHeader& bamHeader, SamHeaderLines lines, const WriterOptions& options)
    : options(options) {
    // `lines` is a by-value copy, so these changes stay local. The read-group lines are
    // overwritten in every case, the header just when the caller left it null.
    lines.rgLines = bamHeader.rgLines;
    if (!lines.header) lines.header = &bamHeader;
    ownHeader = makeSamHeaderText(lines);
    header = ownHeader.get();
}

// Borrows the main writer's header and leaves ownHeader empty.
HapBamWriter::HapBamWriter(const BamRawHeader* header, const WriterOptions& options)
    : header(header), options(options), worker(true) {}

std::unique_ptr<HapBamWriter> HapBamWriter::cloneForWorker(const HapBamWriter& main) {
    return std::unique_ptr<HapBamWriter>(new HapBamWriter(main.header, main.options));
}

// Records still buffered belong to a run that failed; they are dropped. A
// worker's part is finished, as ranges of it may still wait for their merge.
HapBamWriter::~HapBamWriter() {
    // A destructor must not throw, so the result is discarded; close() is the call that reports a
    // failure.
    if (worker && output) (void)output->close();
}

void HapBamWriter::open(const std::string& path, const std::string& format, FAHandle* reference) {
    std::unique_ptr<ReadWriter> writer;
    BamWriter* part = nullptr;
    if (worker) {
        auto bam = std::make_unique<BamWriter>(path, options);
        // Keeps the concrete type at hand, because the range methods need tell and flushToFile.
        // The pointer does not own the writer; `output` does.
        part = bam.get();
        writer = std::move(bam);
    } else {
        writer = ReadWriter::create(path, reference, options, format);
    }
    writer->open(path.c_str(), header, worker ? 0 : 1, worker ? 0 : 1);
    // Members change after the open has succeeded, so a throw above leaves the previous state in
    // place. The merge history is reset because it describes another output.
    output = std::move(writer);
    partOutput = part;
    outputPath = path;
    range = HapBamRange{};
    lastRegions.clear();
    lastTid = -1;
    lastShardEnd = 0;
}

void HapBamWriter::add(std::unique_ptr<BamRecord> record) {
    // The running number breaks ties in laterRecord, as a heap alone does not keep the order of
    // equal records.
    heap.push_back({added++, std::move(record)});
    std::push_heap(heap.begin(), heap.end(), laterRecord);
}

void HapBamWriter::writeRecord(const BamRecord& record) {
    if (output->write(record) < 0)
        throw RuntimeError(errorMessage("Failed to write to %s: %s\n", outputPath.c_str(), output->getError()));
    ++range.records;
}

void HapBamWriter::flush(int32_t limit) {
    while (!heap.empty() && heap.front().record->pos < limit) {
        // pop_heap moves the first record to the back of the vector, where it can be moved out
        // before the slot is removed.
        std::pop_heap(heap.begin(), heap.end(), laterRecord);
        std::unique_ptr<BamRecord> record = std::move(heap.back().record);
        heap.pop_back();
        writeRecord(*record);
    }
}

bool HapBamWriter::crossesFromBefore(const Region& region, const HapBamRange& part) const {
    // With shards [0, 1000) and [1000, 2000), a region 950-1100 of the second is dropped if the
    // first wrote 940-1080, since 940 < 1100 and 950 < 1080. A region starting at 1000 or later
    // belongs to the second shard and is kept.
    if (!dropCrossingRegions || region.tid != lastTid || part.shardStart != lastShardEnd ||
        uint32_t(region.start) >= part.shardStart)
        return false;
    return std::any_of(lastRegions.begin(), lastRegions.end(), [&](const Region& r) {
        return r.tid == region.tid && r.start < region.end && region.start < r.end;
    });
}

// Unlike flush, this compares the contig too, as the main heap can hold records of an earlier
// contig. Records exactly at (tid, pos) stay, to be ordered against the incoming ones.
void HapBamWriter::writeBefore(int32_t tid, int32_t pos) {
    while (!heap.empty() &&
           (heap.front().record->tid < tid || (heap.front().record->tid == tid && heap.front().record->pos < pos))) {
        std::pop_heap(heap.begin(), heap.end(), laterRecord);
        std::unique_ptr<BamRecord> record = std::move(heap.back().record);
        heap.pop_back();
        writeRecord(*record);
    }
}

void HapBamWriter::beginRange(uint32_t shardStart, uint32_t shardEnd) {
    if (!partOutput) throw RuntimeError("Internal error: haplotype BAM range outside an open part");
    range = HapBamRange{partOutput->tell(), 0, shardStart, shardEnd};
}

HapBamRange HapBamWriter::endRange() {
    if (!partOutput) throw RuntimeError("Internal error: haplotype BAM range outside an open part");
    // The heap is drained before the file is flushed, so the returned count covers records a
    // reader can already find in the part.
    flush(INT32_MAX);
    if (partOutput->flushToFile() < 0)
        throw RuntimeError(errorMessage("Failed to write to %s: %s\n", outputPath.c_str(), output->getError()));
    HapBamRange done = range;
    // The next range starts where this one ended, with the same shard bounds until beginRange sets
    // new ones.
    range = HapBamRange{partOutput->tell(), 0, range.shardStart, range.shardEnd};
    return done;
}

int64_t HapBamWriter::partBytes() {
    // A BGZF virtual offset holds the compressed block's file position above its low 16 bits, so
    // the shift leaves compressed bytes. Without an open part the answer is 0.
    return partOutput ? partOutput->tell() >> 16 : 0;
}

void HapBamWriter::close() {
    if (!output) throw RuntimeError("Internal error: haplotype BAM writer closed while not open");
    flush(INT32_MAX);
    // Taking the writer out first means the object counts as closed even if finishing the file
    // fails, and the destructor will not close it again.
    std::unique_ptr<ReadWriter> writer = std::move(output);
    partOutput = nullptr;
    if (writer->close() < 0)
        throw RuntimeError(errorMessage("Failed to write to %s: %s\n", outputPath.c_str(), writer->getError()));
}

void HapBamWriter::merge(const std::string& path, const HapBamRange& part) {
    if (!output || worker) throw RuntimeError("Internal error: haplotype BAM merge needs the open main writer");
    // Returning here leaves the merge history alone, so the next range is compared with the last
    // one that had records.
    if (part.records == 0) return;
    // The worker may still be extending its part past this range.
    BAMImpl input(path);
    try {
        input.open("rp");
    } catch (const Exception& e) {
        throw RuntimeError(errorMessage("Failed to read %s: %s\n", path.c_str(), e.what()));
    }
    if (input.seek(part.begin) < 0)
        throw RuntimeError(errorMessage("Failed to read %s: %s\n", path.c_str(), input.getError()));
    // A region is merged whole from the first range that holds it.
    std::unique_ptr<BamRecord> record;
    std::vector<Region> regions;
    bool first = true;
    // Reading stops by count, not at end of file, because later ranges may follow in the same
    // part. Running out of records early is therefore an error.
    for (int64_t n = 0; n < part.records; ++n) {
        const int status = input.readRecord(record);
        if (status <= 0)
            throw RuntimeError(errorMessage("Failed to read %s: %s\n", path.c_str(),
                                            status < 0 ? input.getError() : "corrupted or truncated"));
        const Region region = regionOf(*record);
        // Noted before the drop test, so a dropped region still counts as held when the next range
        // is merged. Records of overlapping regions can alternate, so repeats may remain until the
        // sort below.
        if (regions.empty() || !sameRegion(regions.back(), region)) regions.push_back(region);
        if (std::binary_search(lastRegions.begin(), lastRegions.end(), region, regionBefore) ||
            crossesFromBefore(region, part))
            continue;
        // The range is sorted: what the earlier ranges left before its first
        // record goes out, the rest waits for the next range.
        if (first) writeBefore(record->tid, record->pos);
        first = false;
        add(std::move(record));
    }
    // The binary search in the next merge relies on this order.
    std::sort(regions.begin(), regions.end(), regionBefore);
    regions.erase(std::unique(regions.begin(), regions.end(), sameRegion), regions.end());
    lastRegions = std::move(regions);
    // Regions sort by contig first, so the last one has the highest contig.
    lastTid = lastRegions.empty() ? -1 : lastRegions.back().tid;
    lastShardEnd = part.shardEnd;
    (void)input.close();
}

void addZTag(BamRecord& record, const char* name, const char* value) {
    // The length includes the terminating zero byte, which is part of a Z value.
    if (appendAuxTag(record, name, 'Z', strlen(value) + 1, value) != 0) throw std::bad_alloc();
}
