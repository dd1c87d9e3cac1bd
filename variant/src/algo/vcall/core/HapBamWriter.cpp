#include "algo/vcall/core/HapBamWriter.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordOrder.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/OpenAlignmentFile.h"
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

// Records still buffered belong to a run that failed; they are dropped.
HapBamWriter::~HapBamWriter() = default;

void HapBamWriter::open(const std::string& path, const std::string& format, FAHandle* reference) {
    std::unique_ptr<ReadWriter> writer;
    if (worker) {
        writer = std::make_unique<BamWriter>(path, options);
    } else {
        writer = ReadWriter::create(path, reference, options, format);
    }
    writer->open(path.c_str(), header, 1, worker ? 0 : 1);
    output = std::move(writer);
    outputPath = path;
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
}

void HapBamWriter::flush(int32_t limit) {
    while (!heap.empty() && heap.front()->pos < limit) {
        std::pop_heap(heap.begin(), heap.end(), laterRecord);
        std::unique_ptr<BamRecord> record = std::move(heap.back());
        heap.pop_back();
        writeRecord(*record);
    }
}

void HapBamWriter::close() {
    if (!output) throw RuntimeError("Internal error: haplotype BAM writer closed while not open");
    if (worker) flush(INT32_MAX);
    std::unique_ptr<ReadWriter> writer = std::move(output);
    if (writer->close() < 0)
        throw RuntimeError(errorMessage("Failed to write to %s: %s\n", outputPath.c_str(), writer->getError()));
}

void HapBamWriter::merge(const std::string& path) {
    if (!output || worker) throw RuntimeError("Internal error: haplotype BAM merge needs the open main writer");
    std::unique_ptr<BAMHandle> input;
    try {
        input = openAlignmentFile(path, nullptr, false);
    } catch (const Exception& e) {
        throw RuntimeError(errorMessage("Failed to read %s: %s\n", path.c_str(), e.what()));
    }
    if (input->readHeader() < 0)
        throw RuntimeError(errorMessage("Failed to read %s: %s\n", path.c_str(), input->getError()));
    std::unique_ptr<BamRecord> record;
    bool skipping = true, any = false;
    int32_t lastTid = 0, lastEnd = 0;
    int status;
    while ((status = input->readRecord(record)) > 0) {
        any = true;
        lastTid = record->tid;
        lastEnd = regionEnd(*record);
        if (skipping && record->tid == lastMergedTid) {
            if (regionStart(*record) < lastMergedEnd) continue;
            skipping = false;
        }
        writeRecord(*record);
    }
    if (status < 0) throw RuntimeError(errorMessage("Failed to read %s: %s\n", path.c_str(), input->getError()));
    if (any) {
        lastMergedTid = lastTid;
        lastMergedEnd = lastEnd;
    }
    std::remove(path.c_str());
    (void)input->close();
}
