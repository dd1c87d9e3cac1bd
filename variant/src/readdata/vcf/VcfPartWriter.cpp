#include "readdata/vcf/VcfPartWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <queue>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfRecordStream.h"

namespace {

constexpr size_t TEXT_CHUNK = 1048576;

bool oneFilePerWorker() {
    static const bool value = [] {
        const char* text = getenv("vcf_merge_one_file_per_worker");
        return !text || atoi(text) != 0;
    }();
    return value;
}

bool skipWrite() {
    static const bool value = getenv("VcfMergeSkipWrite") != nullptr;
    return value;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

VcfPartWriter::VcfPartWriter(std::string name, std::string outputPath, std::string tempDir, VcfTempMaker makeTemp)
    : name(std::move(name)), outputPath(std::move(outputPath)), tempDir(std::move(tempDir)),
      makeTemp(std::move(makeTemp)) {
    if (this->tempDir.empty()) this->tempDir = directoryOf(this->outputPath);
}

VcfPartWriter::~VcfPartWriter() = default;

void VcfPartWriter::add(int32_t contig, int32_t pos, const char* line, int32_t length) {
    size_t need = static_cast<size_t>(length) + 1;
    if (chunks.empty() || chunkUsed + need > chunkSize) {
        chunkSize = std::max(TEXT_CHUNK, need);
        chunks.push_back(std::make_unique<char[]>(chunkSize));
        chunkUsed = 0;
    }
    char* copy = chunks.back().get() + chunkUsed;
    memcpy(copy, line, static_cast<size_t>(length));
    copy[length] = '\0';
    chunkUsed += need;
    entries.push_back(Entry{contig, pos, length, copy});
    buffered += static_cast<int64_t>(need);
    if (buffered >= flushThreshold) flush();
}

void VcfPartWriter::flush() {
    if (entries.empty()) return;
    if (!part) {
        partPath = makeTemp(tempDir, outputPath);
        part = openHandleAuto(partPath, "w");
        if (!part) {
            throw RuntimeError(
                errorMessage("%s: Cannot not open file %s, %s", name.c_str(), partPath.c_str(), strerror(errno)));
        }
        chunkStart = 0;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.contig != b.contig) return a.contig < b.contig;
        if (a.pos != b.pos) return a.pos < b.pos;
        return strcmp(a.text, b.text) < 0;
    });
    for (const Entry& entry : entries) {
        if (part->write(entry.text, entry.length) != entry.length) {
            throw RuntimeError(errorMessage("%s: Failed to write to file %s: %s\n", name.c_str(), partPath.c_str(),
                                            part->error_text()));
        }
    }
    int64_t end = part->flush() == 0 ? part->seek(0, SEEK_CUR) : -1;
    if (end < 0) {
        throw RuntimeError(errorMessage("%s: Failed to write to file %s: %s\n", name.c_str(), partPath.c_str(),
                                        part->error_text()));
    }
    partChunks[partPath].emplace_back(chunkStart, end);
    chunkStart = end;
    if (!oneFilePerWorker()) closePart();
    buffered = 0;
    chunks.clear();
    chunkUsed = chunkSize = 0;
    entries.clear();
}

void VcfPartWriter::closePart() {
    if (!part) return;
    int rc = part->close();
    std::string text = rc < 0 ? part->error_text() : "";
    part.reset();
    chunkStart = 0;
    if (rc < 0) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s: %s\n", name.c_str(), partPath.c_str(), text.c_str()));
    }
}

void VcfPartWriter::close() {
    flush();
    closePart();
}

namespace {

// One group stream with its current record, ordered for the output queue.
struct GroupCursor {
    VcfRecordStream* stream;
    VcfRecordStream::Record* record = nullptr;
};

struct CursorGreater {
    bool operator()(const GroupCursor* a, const GroupCursor* b) const {
        return vcfRecordLess(*b->record, *a->record);
    }
};

void readFirstHeader(const std::string& path, VCFHeader& header) {
    std::unique_ptr<IOHandle> in = openHandleAuto(path, "r");
    if (!in) throw RuntimeError(errorMessage("Failed to open file %s: %s", path.c_str(), strerror(errno)));
    // A false result without a channel error is a header without samples.
    (void)header.read(*in);
    if (in->error()) {
        throw RuntimeError(errorMessage("Failed to read file %s: %s", path.c_str(), in->error_text()));
    }
}

}  // namespace

void mergeVcfParts(const std::string& name, const std::vector<Contig>& contigs, const VcfPartMap& parts,
                   const std::string& outputPath, VCFHeader* header, int workerThreads, thread_coop* pool) {
    VcfDroppedLines dropped;
    std::vector<std::unique_ptr<VcfHandle>> files;
    std::vector<std::unique_ptr<VcfHandle>> inputs;
    for (const auto& [path, ranges] : parts) {
        files.push_back(std::make_unique<VcfHandle>(name, contigs, path, &dropped));
        for (const auto& [start, end] : ranges) inputs.push_back(files.back()->range(start, end));
    }

    VCFWriter writer(name);
    writer.open(outputPath);
    if (pool) (void)writer.setAsync(pool);
    writer.genomeIndex()->setContigs(contigs);
    if (header) {
        writer.writeHeader(*header);
    } else if (!parts.empty()) {
        VCFHeader first;
        readFirstHeader(parts.begin()->first, first);
        writer.writeHeader(first);
    }

    size_t groups = static_cast<size_t>(std::max(1, workerThreads / 2));
    size_t perGroup = (inputs.size() + groups - 1) / groups;
    std::vector<std::unique_ptr<VcfRecordStream>> streams;
    std::vector<GroupCursor> cursors;
    for (size_t at = 0; perGroup > 0 && at < inputs.size(); at += perGroup) {
        std::vector<VcfHandle*> group;
        for (size_t i = at; i < std::min(inputs.size(), at + perGroup); ++i) group.push_back(inputs[i].get());
        streams.push_back(std::make_unique<AsyncAggregateVcfRecordStream>(group));
    }
    cursors.reserve(streams.size());
    struct FreeRecords {
        std::vector<GroupCursor>& cursors;
        ~FreeRecords() {
            for (GroupCursor& cursor : cursors) VcfRecordStream::freeRecord(cursor.record);
        }
    } freeRecords{cursors};
    std::priority_queue<GroupCursor*, std::vector<GroupCursor*>, CursorGreater> queue;
    for (auto& stream : streams) {
        cursors.push_back(GroupCursor{stream.get()});
        if (stream->next(&cursors.back().record)) queue.push(&cursors.back());
    }

    int32_t currentContig = -1;
    VCFWriter::Result result;
    bool skip = skipWrite();
    while (!queue.empty()) {
        GroupCursor* top = queue.top();
        queue.pop();
        const VcfRecordStream::Record& record = *top->record;
        if (record.contig != currentContig) {
            if (currentContig >= 0) {
                writer.endContig(result);
                if (result.ci) writer.genomeIndex()->addContigIndex(std::move(result.ci));
            }
            currentContig = record.contig;
            writer.beginContig(contigs[static_cast<size_t>(currentContig)].name);
        }
        if (!skip) {
            int32_t start = record.pos - 1;
            writer.writeLine(record.text, static_cast<size_t>(record.length), start,
                             vcfRecordEnd(record.text, start, record.refLength));
        }
        if (top->stream->next(&top->record)) queue.push(top);
    }
    streams.clear();
    if (currentContig >= 0) {
        writer.endContig(result);
        if (result.ci) writer.genomeIndex()->addContigIndex(std::move(result.ci));
    }
    writer.close();
    dropped.report(name);
}

void mergeVcfFiles(const std::string& name, const std::vector<Contig>& contigs, const std::vector<std::string>& files,
                   const std::string& outputPath, VCFHeader* header, int workerThreads, thread_coop* pool) {
    VcfPartMap parts;
    for (const std::string& file : files) parts[file].emplace_back(0, -1);
    mergeVcfParts(name, contigs, parts, outputPath, header, workerThreads, pool);
}
