#include "algo/vcall/core/HapBamWriter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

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

// Heap order: the record that sorts first on top.
bool laterRecord(const std::unique_ptr<BamRecord>& a, const std::unique_ptr<BamRecord>& b) {
    return compareBamRecords(*a, *b, false, BAM_COMPARE_SKIP_BIN) > 0;
}

// The ZH text of a worker record: "A<start>_<end>...".
const char* regionTag(const BamRecord& record) {
    const char* text = auxToString(getAuxTag(record, "ZH"));
    if (!text || text[0] != 'A') throw RuntimeError("Internal error: haplotype BAM record without ZH region tag");
    return text;
}

int32_t regionStart(const BamRecord& record) {
    return int32_t(std::strtol(regionTag(record) + 1, nullptr, 10));
}

int32_t regionEnd(const BamRecord& record) {
    const char* text = regionTag(record);
    const char* sep = std::strchr(text, '_');
    return sep ? int32_t(std::strtol(sep + 1, nullptr, 10)) : 0;
}

}  // namespace

HapBamWriter::HapBamWriter(const BAMHeader& bamHeader, SamHeaderLines lines, const WriterOptions& options)
    : options(options) {
    lines.rgLines = bamHeader.rgLines;
    if (!lines.header) lines.header = &bamHeader;
    ownHeader = makeSamHeaderText(lines);
    header = ownHeader.get();
}

HapBamWriter::HapBamWriter(const BamRawHeader* header, const WriterOptions& options)
    : header(header), options(options), worker(true) {}

std::unique_ptr<HapBamWriter> HapBamWriter::cloneForWorker(const HapBamWriter& main) {
    return std::unique_ptr<HapBamWriter>(new HapBamWriter(main.header, main.options));
}

// Records still buffered belong to a run that failed; they are dropped. A
// worker's part is finished, as ranges of it may still wait for their merge.
HapBamWriter::~HapBamWriter() {
    if (worker && output) (void)output->close();
}

void HapBamWriter::open(const std::string& path, const std::string& format, FAHandle* reference) {
    std::unique_ptr<ReadWriter> writer;
    BamWriter* part = nullptr;
    if (worker) {
        auto bam = std::make_unique<BamWriter>(path, options);
        part = bam.get();
        writer = std::move(bam);
    } else {
        writer = ReadWriter::create(path, reference, options, format);
    }
    writer->open(path.c_str(), header, worker ? 0 : 1, worker ? 0 : 1);
    output = std::move(writer);
    partOutput = part;
    outputPath = path;
    range = HapBamRange{};
    lastMergedTid = -2;
    lastMergedEnd = 0;
}

void HapBamWriter::add(std::unique_ptr<BamRecord> record) {
    heap.push_back(std::move(record));
    std::push_heap(heap.begin(), heap.end(), laterRecord);
}

void HapBamWriter::writeRecord(const BamRecord& record) {
    if (output->write(record) < 0)
        throw RuntimeError(errorMessage("Failed to write to %s: %s\n", outputPath.c_str(), output->getError()));
    ++range.records;
}

void HapBamWriter::flush(int32_t limit) {
    while (!heap.empty() && heap.front()->pos < limit) {
        std::pop_heap(heap.begin(), heap.end(), laterRecord);
        std::unique_ptr<BamRecord> record = std::move(heap.back());
        heap.pop_back();
        writeRecord(*record);
    }
}

void HapBamWriter::beginRange() {
    if (!partOutput) throw RuntimeError("Internal error: haplotype BAM range outside an open part");
    range = HapBamRange{partOutput->tell(), 0};
}

HapBamRange HapBamWriter::endRange() {
    if (!partOutput) throw RuntimeError("Internal error: haplotype BAM range outside an open part");
    flush(INT32_MAX);
    if (partOutput->flushToFile() < 0)
        throw RuntimeError(errorMessage("Failed to write to %s: %s\n", outputPath.c_str(), output->getError()));
    HapBamRange done = range;
    range = HapBamRange{partOutput->tell(), 0};
    return done;
}

int64_t HapBamWriter::partBytes() {
    return partOutput ? partOutput->tell() >> 16 : 0;
}

void HapBamWriter::close() {
    if (!output) throw RuntimeError("Internal error: haplotype BAM writer closed while not open");
    if (worker) flush(INT32_MAX);
    std::unique_ptr<ReadWriter> writer = std::move(output);
    partOutput = nullptr;
    if (writer->close() < 0)
        throw RuntimeError(errorMessage("Failed to write to %s: %s\n", outputPath.c_str(), writer->getError()));
}

void HapBamWriter::merge(const std::string& path, const HapBamRange& part) {
    if (!output || worker) throw RuntimeError("Internal error: haplotype BAM merge needs the open main writer");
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
    std::unique_ptr<BamRecord> record;
    bool skipping = true;
    for (int64_t n = 0; n < part.records; ++n) {
        const int status = input.readRecord(record);
        if (status <= 0)
            throw RuntimeError(errorMessage("Failed to read %s: %s\n", path.c_str(),
                                            status < 0 ? input.getError() : "corrupted or truncated"));
        if (skipping && record->tid == lastMergedTid) {
            if (regionStart(*record) < lastMergedEnd) continue;
            skipping = false;
        }
        writeRecord(*record);
    }
    lastMergedTid = record->tid;
    lastMergedEnd = regionEnd(*record);
    (void)input.close();
}
