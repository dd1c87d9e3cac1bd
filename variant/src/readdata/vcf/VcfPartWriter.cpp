/*
 * Turns VCF lines that arrive in any order into one sorted, indexed output. VcfPartWriter buffers
 * lines, and each flush sorts the buffer and appends it to a temporary part file, noting the byte
 * range it filled. Each range is sorted on its own, so mergeVcfParts reads every range as a
 * separate input and joins them with a k-way merge. mergeVcfFiles feeds whole files through the
 * same merge. copyVcfFilesInOrder is the shortcut for BGZF files whose records do not overlap: it
 * scans and indexes them first, and returns false before opening the output if a merge is needed.
 */
#include "readdata/vcf/VcfPartWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <queue>
#include <set>
#include <string_view>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/index/OpenGenomeIndex.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfRecordStream.h"

namespace {

// Least size of a text block in add(); a longer line gets a block of just its own size plus the
// NUL.
constexpr size_t TEXT_CHUNK = 1048576;

// Read once per process. Unset or a non-zero number keeps the part open across flushes, so one
// file collects several sorted ranges; "0" or text that is no number closes it after each flush,
// and the next flush asks for a new file.
bool oneFilePerWorker() {
    static const bool value = [] {
        const char* text = getenv("vcf_merge_one_file_per_worker");
        return !text || atoi(text) != 0;
    }();
    return value;
}

// The variable's presence counts, whatever its value. The merge then still reads and orders all
// records but writes no record lines.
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
    : name(std::move(name)),
      outputPath(std::move(outputPath)),
      tempDir(std::move(tempDir)),
      makeTemp(std::move(makeTemp)) {
    // `this->` is needed: the plain names are the parameters, which have already been moved from.
    if (this->tempDir.empty()) this->tempDir = directoryOf(this->outputPath);
}

// Does not flush: lines added since the last flush reach a part file only if close() is called
// first.
VcfPartWriter::~VcfPartWriter() = default;

// Copies the line, so the caller may reuse its buffer. The bytes are later written unchanged, so
// the line has to bring its own newline. Example: with 1048000 bytes used in a block of 1048576, a
// line of 600 needs 601 and starts a new block. Older blocks stay where they are, which keeps the
// text pointers in `entries` valid.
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
    // Without lines no temporary file is made and no empty range is recorded.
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
    // Equal positions are ordered by the line text, so the result does not depend on the order in
    // which lines were added. Only the entries move, not the text.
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
    // Seeking by 0 moves nothing and returns the current offset, taken after the flush so that it
    // covers all lines just written. A failure of either call ends up as -1.
    int64_t end = part->flush() == 0 ? part->seek(0, SEEK_CUR) : -1;
    if (end < 0) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s: %s\n", name.c_str(), partPath.c_str(), part->error_text()));
    }
    // Ranges of one file adjoin: a first flush may record 0 to 500 and the next 500 to 900. The
    // file as a whole need not be sorted, so the ranges must stay separate inputs of the merge.
    partChunks[partPath].emplace_back(chunkStart, end);
    chunkStart = end;
    if (!oneFilePerWorker()) closePart();
    buffered = 0;
    // The entries point into these blocks, so both are dropped together; the zero sizes match the
    // empty list.
    chunks.clear();
    chunkUsed = chunkSize = 0;
    entries.clear();
}

void VcfPartWriter::closePart() {
    if (!part) return;
    int rc = part->close();
    // The error text is copied before the reset destroys the handle it comes from. The handle is
    // dropped even on failure, so a second call does nothing.
    std::string text = rc < 0 ? part->error_text() : "";
    part.reset();
    chunkStart = 0;
    if (rc < 0) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s: %s\n", name.c_str(), partPath.c_str(), text.c_str()));
    }
}

// The flush must come first, since it may still open a part or append to the open one. Calling
// this again has no effect.
void VcfPartWriter::close() {
    flush();
    closePart();
}

namespace {

// One group stream with its current record, ordered for the output queue.
struct GroupCursor {
    // Not owned; the `streams` vector of mergeVcfParts keeps it alive.
    VcfRecordStream* stream;
    VcfRecordStream::Record* record = nullptr;
};

// A priority_queue puts its greatest element on top, so the arguments are swapped to bring the
// smallest record there.
struct CursorGreater {
    bool operator()(const GroupCursor* a, const GroupCursor* b) const { return vcfRecordLess(*b->record, *a->record); }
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
    // Declared before the handles because they keep its address, so it is destroyed after them.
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

    // Two worker threads count for one group, with at least one group. Example: 8 threads give 4
    // groups; 10 inputs then make (10 + 3) / 4 = 3 per group, so the streams get 3, 3, 3 and 1
    // inputs. With 9 inputs there are just three streams.
    size_t groups = static_cast<size_t>(std::max(1, workerThreads / 2));
    size_t perGroup = (inputs.size() + groups - 1) / groups;
    std::vector<std::unique_ptr<VcfRecordStream>> streams;
    std::vector<GroupCursor> cursors;
    for (size_t at = 0; perGroup > 0 && at < inputs.size(); at += perGroup) {
        std::vector<VcfHandle*> group;
        for (size_t i = at; i < std::min(inputs.size(), at + perGroup); ++i) group.push_back(inputs[i].get());
        streams.push_back(std::make_unique<AsyncAggregateVcfRecordStream>(group));
    }
    // The queue holds pointers to these elements, so the vector must not reallocate while it is
    // filled.
    cursors.reserve(streams.size());
    // Frees the current records on every way out, exceptions included. Being declared after
    // `cursors`, it runs while that vector still exists.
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
        // The cursor leaves the queue before its record changes, because the heap order depends on
        // that record. It returns only if its stream has another one.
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
            // record.pos is 1-based and the writer takes a 0-based start: POS 101 becomes 100.
            int32_t start = record.pos - 1;
            writer.writeLine(record.text, static_cast<size_t>(record.length), start,
                             vcfRecordEnd(record.text, start, record.refLength));
        }
        if (top->stream->next(&top->record)) queue.push(top);
    }
    streams.clear();
    // The loop closes a contig when the next one begins, so the last one is closed here. Without
    // records none was opened.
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
    // Each file becomes one range, so it must already be sorted. A path listed twice gets two
    // ranges, and its records are merged twice.
    for (const std::string& file : files) parts[file].emplace_back(0, -1);
    mergeVcfParts(name, contigs, parts, outputPath, header, workerThreads, pool);
}

namespace {

// One input of copyVcfFilesInOrder after its scan: the contig indexes of its
// records (in file order), its first and last record, and the first record
// of the next file, which no record of this one may reach.
struct ScannedFile {
    std::string path;
    // One index per contig: the scan refuses a file that returns to an earlier contig.
    std::vector<std::unique_ptr<GenomeIndex::ContigIndex>> pieces;
    int32_t firstContig = -1;
    int32_t firstPos = 0;
    // -1 lies before every contig, so a file's first record passes the order check.
    int32_t lastContig = -1;
    int32_t lastPos = 0;
    // The last file has no successor, and this value lets all its records pass the bound check.
    int32_t boundContig = INT32_MAX;
    int32_t boundPos = 0;
    bool copyable = false;
};

// Strictly before: for equal positions it is false both ways. Contig 0 at 500 comes before contig
// 1 at 10.
bool recordBefore(int32_t contigA, int32_t posA, int32_t contigB, int32_t posB) {
    return contigA != contigB ? contigA < contigB : posA < posB;
}

// Reads the records of `file.path` into its contig indexes (`firstOnly`: up
// to its first record); false when the file is no BGZF file, holds a line
// that a merge would drop, refuse or reorder against the file's order, or a
// record at the bound, and once `stop` is set.
bool scanSortedFile(ScannedFile& file, const std::map<std::string, int32_t, std::less<>>& contigMap,
                    const std::vector<Contig>& contigs, const GenomeIndex& kind, bool firstOnly,
                    const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_relaxed)) return false;
    std::unique_ptr<IOHandle> in = openHandleAuto(file.path, "r");
    if (!in || in->voffset() < 0) return false;
    std::vector<char> line(static_cast<size_t>(vcfMaxLen()));
    std::unique_ptr<GenomeIndex::ContigIndex> piece;
    bool inHeader = true;
    for (uint32_t records = 1;; ++records) {
        // Taken before the line is read, as the index of a new contig must begin where its first
        // line starts.
        const int64_t start = in->seek(0, SEEK_CUR);
        size_t length = 0;
        for (;;) {
            // One byte is kept free for the NUL set below. A line that fills the buffer without a
            // newline is continued after doubling it, up to vcfMaxRecordSize().
            const int64_t room = static_cast<int64_t>(line.size() - length) - 1;
            const int64_t n = in->read_until(line.data() + length, room, '\n');
            if (n < 0 || start < 0) return false;
            length += static_cast<size_t>(n);
            if (n == 0 || line[length - 1] == '\n') break;
            if (static_cast<int64_t>(line.size()) >= vcfMaxRecordSize()) return false;
            line.resize(std::min<size_t>(2 * line.size(), static_cast<size_t>(vcfMaxRecordSize())));
        }
        if (length == 0) break;
        // A last line without its newline would run into whatever follows it in the output.
        if (line[length - 1] != '\n') return false;
        line[length] = '\0';
        const char* text = line.data();
        if (text[0] == '#') {
            if (!inHeader) return false;
            continue;
        }
        inHeader = false;
        const char* tab1 = static_cast<const char*>(memchr(text, '\t', length));
        const char* tab2 = tab1 ? strchr(tab1 + 1, '\t') : nullptr;
        const char* tab3 = tab2 ? strchr(tab2 + 1, '\t') : nullptr;
        if (!tab3) return false;
        auto found = contigMap.find(std::string_view(text, static_cast<size_t>(tab1 - text)));
        if (found == contigMap.end()) return false;
        const int32_t contig = found->second;
        const long pos = strtol(tab1 + 1, nullptr, 10);
        if (pos <= 0 || pos > INT32_MAX) return false;
        if (firstOnly) {
            file.firstContig = contig;
            file.firstPos = static_cast<int32_t>(pos);
            return true;
        }
        // Repeated positions within the file pass, but a record equal to the bound does not. With
        // a bound of contig 2 at 500, a record at 499 is accepted and one at 500 refuses the file.
        // The stop flag is looked at on every 4096th line, headers counted.
        if (recordBefore(contig, static_cast<int32_t>(pos), file.lastContig, file.lastPos) ||
            !recordBefore(contig, static_cast<int32_t>(pos), file.boundContig, file.boundPos) ||
            (records % 4096 == 0 && stop.load(std::memory_order_relaxed)))
            return false;
        if (contig != file.lastContig) {
            if (piece) {
                piece->finish();
                file.pieces.push_back(std::move(piece));
            }
            piece = kind.newContigIndex(contigs[static_cast<size_t>(contig)].name);
            piece->begin(start);
            if (file.firstContig < 0) {
                file.firstContig = contig;
                file.firstPos = static_cast<int32_t>(pos);
            }
        }
        file.lastContig = contig;
        file.lastPos = static_cast<int32_t>(pos);
        const int32_t first = file.lastPos - 1;
        const int64_t end = in->seek(0, SEEK_CUR);
        if (end < 0) return false;
        // The REF length is measured up to the next tab or newline: in "chr1 101 . ACG" with tabs
        // between, `first` is 100 and the length 3. `end` is the offset just after this line.
        piece->add(static_cast<uint32_t>(first),
                   static_cast<uint32_t>(vcfRecordEnd(text, first, static_cast<int32_t>(strcspn(tab3 + 1, "\t\n")))),
                   end);
    }
    if (piece) {
        piece->finish();
        file.pieces.push_back(std::move(piece));
    }
    return in->error() == 0 && in->close() == 0;
}

}  // namespace

// Two passes decide: the first finds each file's first record, which gives the order and the
// bounds, and the second checks and indexes all records. Until both succeed, nothing is written
// and false is returned; from the opening of the output on, faults throw instead.
bool copyVcfFilesInOrder(const std::string& name, const std::vector<Contig>& contigs,
                         const std::vector<std::string>& files, const std::string& outputPath, VCFHeader* header,
                         thread_coop* pool) {
    if (files.empty() || !lastComponentEndsInGz(outputPath)) return false;
    std::map<std::string, int32_t, std::less<>> contigMap;
    for (size_t i = 0; i < contigs.size(); ++i) contigMap[contigs[i].name] = static_cast<int32_t>(i);
    VCFWriter writer(name);
    // Serves as a factory here, so that the scans build contig indexes of the kind that the
    // output's name calls for.
    const std::unique_ptr<GenomeIndex> kind = openGenomeIndex(outputPath, writer.param);
    // The k-way merge keys its inputs by path, so its header is that of the
    // first path in byte order, as here; a path given twice is left to it.
    const std::set<std::string> paths(files.begin(), files.end());
    if (paths.size() != files.size()) return false;
    // Sized once and never grown, since the scan tasks and `order` refer to its elements.
    std::vector<ScannedFile> scanned(paths.size());
    size_t k = 0;
    for (const std::string& path : paths) scanned[k++].path = path;
    // The first records first: files that overlap end their scans early.
    std::atomic<bool> stop{false};
    auto scanAll = [&](bool firstOnly) {
        std::vector<std::future<void>> scans;
        for (ScannedFile& file : scanned) {
            auto scan = [&file, &contigMap, &contigs, &kind, &stop, firstOnly] {
                file.copyable = scanSortedFile(file, contigMap, contigs, *kind, firstOnly, stop);
                if (!file.copyable) stop.store(true);
            };
            if (pool && pool->threadCount() > 0) {
                scans.push_back(pool->submit(scan));
            } else {
                scan();
            }
        }
        // All tasks must finish before the result is read and the next step changes the files they
        // refer to.
        for (std::future<void>& scan : scans) scan.get();
        return !stop.load();
    };
    if (!scanAll(true)) return false;
    std::vector<ScannedFile*> order;
    // Files without records are left out of the copy, but they stay in `scanned` and can still
    // supply the header.
    for (ScannedFile& file : scanned)
        if (file.firstContig >= 0) order.push_back(&file);
    std::sort(order.begin(), order.end(), [](const ScannedFile* a, const ScannedFile* b) {
        return recordBefore(a->firstContig, a->firstPos, b->firstContig, b->firstPos);
    });
    // If the first records are at contig 0, 100 and contig 0, 900, the first file is bound by 900.
    // Two files starting at the same position are left to the merge.
    for (size_t i = 1; i < order.size(); ++i) {
        if (!recordBefore(order[i - 1]->firstContig, order[i - 1]->firstPos, order[i]->firstContig, order[i]->firstPos))
            return false;
        order[i - 1]->boundContig = order[i]->firstContig;
        order[i - 1]->boundPos = order[i]->firstPos;
    }
    if (!scanAll(false)) return false;

    writer.open(outputPath);
    writer.genomeIndex()->setContigs(contigs);
    if (header) {
        writer.writeHeader(*header);
    } else {
        VCFHeader first;
        readFirstHeader(scanned.front().path, first);
        writer.writeHeader(first);
    }
    for (ScannedFile* file : order) {
        std::unique_ptr<IOHandle> in = writer.output()->open(file->path, "r");
        if (!in) {
            throw RuntimeError(
                errorMessage("%s: Cannot not open file %s, %s", name.c_str(), file->path.c_str(), strerror(errno)));
        }
        // The indexes were built by the second scan, so each contig's piece is handed over with
        // the open input, in file order, without parsing the lines again here.
        for (std::unique_ptr<GenomeIndex::ContigIndex>& piece : file->pieces) {
            VCFWriter::Result view;
            view.ci = std::move(piece);
            writer.merge(&view, in.get());
        }
    }
    writer.close();
    return true;
}
