/*
 * Writes VCF text and adds the span and output position of each record to a contig index, saved
 * beside the file. A writer either begins contigs and writes records itself, or hands out clones
 * that fill temp files and merges their ranges and contig indexes in order. With asynchronous
 * compression a record's final position is unknown at write time, so IndexQueue holds its entry
 * until the block is out and must be drained before the contig index is finished. close() ends the
 * output, then saves the index. mergeFile() joins finished partial files under one header.
 */
#include "readdata/vcf/VCFWriter.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/OpenGenomeIndex.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/OutputFileGuard.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

// ---- IndexQueue ----

bool VCFWriter::IndexQueue::add(int32_t start, int32_t end) {
    if (!ci) return true;
    if (!executor) {
        // The current position is the end of the record just written, so its bytes must have gone
        // out before.
        int64_t position = out->seek(0, SEEK_CUR);
        if (position < 0) return false;
        ci->add(static_cast<uint32_t>(start), static_cast<uint32_t>(end), position);
        return true;
    }
    // With a pool the block's place in the file is not known yet; the stream position is kept and
    // converted in onBlockWritten().
    q.push_back(Entry{start, end, out->voffset()});
    return true;
}

// Asking for the position is relied on to finish the pending blocks, whose callbacks empty the
// queue. Entries left after it count as a failure, since the contig index would lack them.
bool VCFWriter::IndexQueue::flush() {
    if (q.empty()) return true;
    if (out->seek(0, SEEK_CUR) < 0) return false;
    return q.empty();
}

// The output keeps a pointer to this queue, so the queue must stay in place while the output
// lives. If the pool is not accepted, executor stays as it was and add() goes on indexing at once.
int VCFWriter::IndexQueue::setAsync(thread_coop* pool) {
    int accepted = out->set_async(pool, &IndexQueue::onBlockWritten, this, nullptr);
    if (accepted > 0) executor = pool;
    return accepted;
}

// Entries are in write order, so the loop stops at the first one that ends behind this block. An
// entry keeps its distance from the block end: stream position 900, with a block ending at 1000 in
// the stream and at F in the file, is indexed at F - 100.
void VCFWriter::IndexQueue::onBlockWritten(void* queue, int64_t blockStreamEnd, int64_t blockFileEnd) {
    auto* self = static_cast<IndexQueue*>(queue);
    while (!self->q.empty() && self->q.front().position <= blockStreamEnd) {
        const Entry& entry = self->q.front();
        if (self->ci) {
            self->ci->add(static_cast<uint32_t>(entry.start), static_cast<uint32_t>(entry.end),
                          blockFileEnd + entry.position - blockStreamEnd);
        }
        self->q.pop_front();
    }
}

bool VCFWriter::IndexQueue::lastQueuedStart(int32_t& start) const {
    if (q.empty()) return false;
    start = q.back().start;
    return true;
}

// ---- RecordScope ----

VCFWriter::RecordScope::~RecordScope() noexcept(false) {
    // indexRecord() may throw, hence noexcept(false). During unwinding it is skipped: a second
    // exception would end the process, and the record may be incomplete.
    if (std::uncaught_exceptions() == 0) writer.indexRecord(start, end);
}

int64_t VCFWriter::RecordScope::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int64_t written = handleVprintf(*writer.out, format, args);
    va_end(args);
    return written;
}

// ---- VCFWriter ----

VCFWriter::VCFWriter(std::string writerName) : name(std::move(writerName)) {
    param.type = "vcf";
}

VCFWriter::~VCFWriter() {
    // Blocks still being compressed call back into the index queue: end the
    // output while the queue and the contig index live (a writer dropped on
    // a failure without close()).
    out.reset();
}

int64_t VCFWriter::tell() {
    return out ? out->seek(0, SEEK_CUR) : -1;
}

// Call it right after the record's bytes, because the current position is taken as the record's
// end. The error state is checked first, so a write whose result was ignored still fails here.
void VCFWriter::indexRecord(int32_t start, int32_t end) {
    if (out->error()) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()));
    }
    if (!queue.add(start, end)) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()));
    }
    if (start < end) lastStart = start;
}

void VCFWriter::writeRecord(const VCFRecord& record, const std::vector<std::string>& samples, int32_t start,
                            int32_t end) {
    record.write(*out, samples);
    indexRecord(start, end);
}

// The text goes out as it is and must bring its own newline.
void VCFWriter::writeLine(const char* text, size_t length, int32_t start, int32_t end) {
    if (out->write(text, static_cast<int64_t>(length)) != static_cast<int64_t>(length)) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()));
    }
    indexRecord(start, end);
}

void VCFWriter::open(const std::string& outputPath) {
    std::unique_ptr<IOHandle> handle;
    std::unique_ptr<OutputFileGuard> outputGuard;
    // A child's temp file is opened through the parent's handle when there is one; it gets neither
    // a guard nor an index of its own.
    if (child) {
        handle = parentOut ? parentOut->open(outputPath, "w") : openHandleAuto(outputPath, "w");
    } else {
        outputGuard = std::make_unique<OutputFileGuard>(outputPath);
        handle = outputGuard->openChannelAuto();
    }
    if (!handle)
        throw RuntimeError(errorMessage("%s: Failed to open output file %s\n", name.c_str(), outputPath.c_str()));
    path = outputPath;
    out = std::move(handle);
    lastStart = -1;
    if (!child) {
        guard = std::move(outputGuard);
        ownedIndex = openGenomeIndex(outputPath, param);
        index = ownedIndex.get();
    }
}

// No genome index is made, so on a fresh writer beginContig() must not follow; records are written
// without being indexed and close() saves no index.
bool VCFWriter::openUnindexed(const std::string& outputPath) {
    auto outputGuard = std::make_unique<OutputFileGuard>(outputPath);
    std::unique_ptr<IOHandle> handle = outputGuard->openChannelAuto();
    if (!handle) {
        // Destroying the guard may change errno, which should still tell the caller why the open
        // failed.
        const int error = errno;
        outputGuard.reset();
        errno = error;
        return false;
    }
    path = outputPath;
    out = std::move(handle);
    lastStart = -1;
    guard = std::move(outputGuard);
    return true;
}

void VCFWriter::writeHeader(VCFHeader& header) {
    if (!header.write(*out) || out->error()) {
        throw RuntimeError(errorMessage("%s: Failed to write vcf header to file %s, %s\n", name.c_str(), path.c_str(),
                                        out->error_text()));
    }
}

// The clone borrows out and index as raw pointers, so the parent must be open before the call and
// stay open while the clone opens files or begins contigs.
std::unique_ptr<VCFWriter> VCFWriter::clone() {
    auto copy = std::make_unique<VCFWriter>(name);
    copy->param = param;
    copy->child = true;
    copy->parentOut = out.get();
    copy->index = index;
    return copy;
}

void VCFWriter::beginContig(const std::string& contig) {
    if (ci) {
        // A writer that writes several contigs itself finishes the open one.
        if (!queue.flush()) {
            throw RuntimeError(
                errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()));
        }
        // The queue is empty now, so no late entry can land in the next contig's index.
        finishContig();
    }
    ci = index->newContigIndex(contig);
    int64_t position = tell();
    if (position < 0) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()));
    }
    ci->begin(position);
    lastStart = -1;
}

// Hands the contig's index to the result instead of adding it to the genome index; the parent
// joins it in merge(). Without an open contig the result gets null, which merge() treats as having
// no worker part.
void VCFWriter::endContig(Result& result) {
    if (!queue.flush()) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()));
    }
    if (ci) ci->finish();
    result.ci = std::move(ci);
}

int VCFWriter::setAsync(thread_coop* pool) {
    return queue.setAsync(pool);
}

void VCFWriter::flushToFile() {
    if (out->flush_to_source() < 0) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()));
    }
}

// A BGZF virtual offset holds the compressed block's address above its low 16 bits. For offset 500
// in the block at 131072 the result is 131072: the block being filled is not counted.
int64_t VCFWriter::fileBytes() {
    const bool bgzf = out->voffset() >= 0;
    const int64_t position = tell();
    if (position < 0) return -1;
    return bgzf ? position >> 16 : position;
}

void VCFWriter::finishContig() {
    if (!ci) return;
    ci->finish();
    // A contig without records is dropped, unless the index is sharded.
    if (ci->count > 0 || param.sharded) {
        index->addContigIndex(std::move(ci));
    }
    ci.reset();
    lastStart = -1;
}

// Needs an open contig, which merge() provides. offsetMap records where the copied bytes landed,
// so that the worker's offsets can be turned into output offsets when its index is added.
void VCFWriter::copy(IOHandle& source, const GenomeIndex::ContigIndex& sourceIndex) {
    OffsetMap offsetMap;
    int rc = out->copy_range(source, sourceIndex.firstOffset, sourceIndex.lastOffset, &offsetMap);
    if (rc == -1) throw RuntimeError(errorMessage("%s: Incompatible temp file format\n", name.c_str()));
    if (rc == -2) {
        throw RuntimeError(errorMessage("%s: Failed to read from temp file, %s\n", name.c_str(), source.error_text()));
    }
    if (rc < 0) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()));
    }
    ci->addIndex(sourceIndex, offsetMap);
}

// For workers on chr1, chr1 and chr2 the first call begins chr1, the second appends to it, and the
// third finishes chr1 and begins chr2. A null result, or one without a contig index, just finishes
// the open contig. source may be null when the worker has no records.
void VCFWriter::merge(const Result* result, IOHandle* source) {
    const GenomeIndex::ContigIndex* worker = result ? result->ci.get() : nullptr;
    if (worker && ci && ci->name == worker->name) {
        if (worker->count > 0) copy(*source, *worker);
        return;
    }
    finishContig();
    if (!worker) return;
    ci = index->newContigIndex(worker->name);
    int64_t position = tell();
    if (position < 0) {
        throw RuntimeError(
            errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()));
    }
    ci->begin(position);
    if (worker->count > 0) copy(*source, *worker);
}

void VCFWriter::mergeTempFile(const Result* result, const std::string& tempPath) {
    // The worker may still be extending its part past this result's range.
    std::unique_ptr<IOHandle> source = out->open(tempPath, "rp");
    if (!source) {
        throw RuntimeError(
            errorMessage("%s: Failed to open temp file %s, %s\n", name.c_str(), tempPath.c_str(), strerror(errno)));
    }
    merge(result, source.get());
}

void VCFWriter::close() {
    if (out) {
        if (!child) {
            // The queue must be empty before the contig index is finished.
            if (!queue.flush()) {
                throw RuntimeError(errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(),
                                                out->error_text()));
            }
            merge(nullptr, nullptr);
        }
        int rc = out->close();
        if (rc < 0) {
            throw RuntimeError(errorMessage("%s: Failed to close output file %s, %s\n", name.c_str(), path.c_str(),
                                            out->error_text()));
        }
        out.reset();
        // A later open() starts without the pool, until setAsync() is called again.
        queue.executor = nullptr;
    }
    if (child) return;
    if (ownedIndex) {
        // Outputs that are no regular file (/dev/null, a pipe) get no index.
        if ((!guard || guard->takesIndex()) && !ownedIndex->save(path, guard.get())) {
            throw RuntimeError(errorMessage("%s: failed to save index for file %s\n", name.c_str(), path.c_str()));
        }
        ownedIndex.reset();
        index = nullptr;
    }
    // keep() comes last: an exception from flushing, closing or saving the index leaves the guard
    // without it.
    if (guard) guard->keep();
    guard.reset();
}

// ---- mergeFile ----

namespace {

constexpr int VCF_HEADER_PIECE = 1023;

// 0-based POS of a data line, -1 when it has none.
int64_t lineStart(const std::string& line) {
    // A line starting with chr1, a tab and 101 gives 100. POS 0 or a field without digits gives
    // -1.
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return -1;
    char* stop = nullptr;
    long long pos = strtoll(line.c_str() + tab + 1, &stop, 10);
    if (stop == line.c_str() + tab + 1 || pos <= 0) return -1;
    return pos - 1;
}

// Reads one whole line at the handle's position; false at the end or on error.
bool readLine(IOHandle& in, std::string& line) {
    line.clear();
    char piece[4096];
    for (;;) {
        int64_t n = in.read_until(piece, sizeof piece, '\n');
        // A last line without a newline is still returned at the end of the data; after a read
        // error the part collected so far is not.
        if (n <= 0) return !line.empty() && n == 0;
        line.append(piece, static_cast<size_t>(n));
        if (piece[n - 1] == '\n') return true;
    }
}

// Position of `name` in the header's contig lines, else in the index's
// contig list; -1 when unlisted.
int64_t contigRank(const std::vector<std::string>& header, const std::vector<Contig>& contigs,
                   const std::string& name) {
    for (size_t k = 0; k < header.size(); ++k)
        if (name == header[k]) return static_cast<int64_t>(k);
    // Once the header lists contigs it alone decides: a name missing there is unlisted even if the
    // index knows it.
    if (!header.empty()) return -1;
    for (size_t k = 0; k < contigs.size(); ++k)
        if (contigs[k].name && name == contigs[k].name) return static_cast<int64_t>(k);
    return -1;
}

// True when `piece` can be joined into `target` (same kind; same linear bin
// width once the target holds records).
bool joinable(const GenomeIndex::ContigIndex& target, const GenomeIndex::ContigIndex& piece) {
    if (typeid(target) != typeid(piece)) return false;
    const auto* a = dynamic_cast<const LinearChrIndex*>(&target);
    const auto* b = dynamic_cast<const LinearChrIndex*>(&piece);
    return !a || !b || a->count == 0 || a->binWidth == b->binWidth;
}

}  // namespace

void VCFWriter::recordStarts(IOHandle& in, const std::string& partialPath, const GenomeIndex::ContigIndex& range,
                             int64_t& first, int64_t& last) {
    auto readFailed = [&]() {
        return RuntimeError(
            errorMessage("%s: Failed to read from file %s, %s\n", name.c_str(), partialPath.c_str(), in.error_text()));
    };
    bool bgzf = out->voffset() >= 0 || lastComponentEndsInGz(path);
    std::string line;
    if (in.seek(range.firstOffset, SEEK_SET) < 0 || !readLine(in, line)) throw readFailed();
    first = lineStart(line);
    // The last line is looked for in the tail of the range (its last BGZF
    // block or last 64 KiB); when it started earlier the range is read through.
    int64_t tailStart = bgzf ? std::max(range.firstOffset, range.lastOffset & ~int64_t{0xffff})
                             : std::max(range.firstOffset, range.lastOffset - 65536);
    // A BGZF range ending at offset 300 of a block that starts after firstOffset gives a 300-byte
    // tail from that block's start. A plain range from 0 to 200000 gives the 65536 bytes from
    // 134464. A BGZF range ending exactly on a block start gives 0 and is read through.
    int64_t tailLength = bgzf ? (range.lastOffset & 0xffff) - (tailStart & 0xffff) : range.lastOffset - tailStart;
    if (tailLength > 0 && (!bgzf || (tailStart >> 16) == (range.lastOffset >> 16))) {
        std::string tail(static_cast<size_t>(tailLength), '\0');
        if (in.seek(tailStart, SEEK_SET) >= 0 && in.read(tail.data(), tailLength) == tailLength &&
            tail.back() == '\n') {
            // Searching from the last byte but one skips the newline that ends the last line. If
            // none is found, the last line began before the tail, unless the tail is the whole
            // range.
            size_t newline = tail.size() >= 2 ? tail.rfind('\n', tail.size() - 2) : std::string::npos;
            if (newline != std::string::npos || tailStart == range.firstOffset) {
                last = lineStart(newline == std::string::npos ? tail : tail.substr(newline + 1));
                return;
            }
        }
    }
    if (in.seek(range.firstOffset, SEEK_SET) < 0) throw readFailed();
    last = first;
    while (in.seek(0, SEEK_CUR) < range.lastOffset && readLine(in, line)) last = lineStart(line);
}

void VCFWriter::mergeFile(const std::string& partialPath) {
    bool outputEmpty = tell() == 0;
    std::unique_ptr<GenomeIndex> loaded = index->clone();
    if (!loaded->load(partialPath)) {
        throw OpenFailure(errorMessage("%s: Failed to load index for file %s\n", name.c_str(), partialPath.c_str()));
    }
    // The first file always gives the header, even without records.
    if (loaded->records == 0 && !outputEmpty) return;
    // While the output has no records, its own index is replaced by a clone of this file's, so
    // that their kinds agree in joinable() below. A borrowed index is left alone. The index
    // pointer must follow, since the old object is destroyed.
    if (index->records == 0 && !ci && index == ownedIndex.get()) {
        ownedIndex = loaded->clone();
        index = ownedIndex.get();
    }
    std::unique_ptr<IOHandle> in = out->open(partialPath, "r");
    if (!in) throw OpenFailure(errorMessage("%s: Failed to open file %s\n", name.c_str(), partialPath.c_str()));

    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    char piece[VCF_HEADER_PIECE];
    std::vector<std::string> fileContigs;
    bool lineStartNext = true;
    bool inCommandLine = false;
    bool readFailed = false;
    for (;;) {
        int64_t at = in->seek(0, SEEK_CUR);
        char first = 0;
        if (lineStartNext) {
            int64_t n = in->read(&first, 1);
            if (n < 0) readFailed = true;
            if (n <= 0) break;
            // One byte is read to see whether the header goes on, then read again with its line. A
            // failed seek back also enters this branch, and the second seek tells it from the
            // normal end.
            if (first != '#' || in->seek(at, SEEK_SET) < 0) {
                if (in->seek(at, SEEK_SET) < 0) readFailed = true;
                break;
            }
        }
        int64_t n = in->read_until(piece, VCF_HEADER_PIECE, '\n');
        if (n <= 0) {
            readFailed = n < 0;
            break;
        }
        if (lineStartNext) {
            // Set at line starts only, so the later pieces of a long command line keep the mark.
            inCommandLine = n >= 22 && memcmp(piece, COMMAND_LINE_PREFIX, 22) == 0;
            if (n > 13 && memcmp(piece, "##contig=<ID=", 13) == 0) {
                // The ID ends at the first comma, bracket or newline:
                // "##contig=<ID=chr1,length=1000>" gives chr1.
                std::string_view id(piece + 13, static_cast<size_t>(n - 13));
                fileContigs.emplace_back(id.substr(0, id.find_first_of(",>\n")));
            }
        }
        if (outputEmpty && out->write(piece, n) != n) {
            EVP_MD_CTX_free(md);
            throw RuntimeError(
                errorMessage("%s: Failed to write to file %s, %s\n", name.c_str(), path.c_str(), out->error_text()));
        }
        // The command line is copied with the first header but left out of the digest, so files
        // from different commands can still match.
        if (!inCommandLine) EVP_DigestUpdate(md, piece, static_cast<size_t>(n));
        lineStartNext = piece[n - 1] == '\n';
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(md, digest, &digestLength);
    EVP_MD_CTX_free(md);
    if (readFailed) {
        throw RuntimeError(
            errorMessage("%s: Failed to read from file %s, %s\n", name.c_str(), partialPath.c_str(), in->error_text()));
    }
    std::vector<unsigned char> fileDigest(digest, digest + digestLength);
    // The first file sets the digest and contig order for later ones. A mismatch throws before
    // records of this file are copied.
    if (headerDigest.empty()) {
        headerDigest = fileDigest;
        headerContigs = std::move(fileContigs);
    } else if (headerDigest != fileDigest) {
        throw RuntimeError(errorMessage("%s: Inconsistent header in file %s\n", name.c_str(), partialPath.c_str()));
    }

    std::vector<Contig> order = loaded->contigs;
    for (const Contig& contig : order) {
        GenomeIndex::ContigIndex* part = loaded->getContigIndex(contig.name);
        if (!part) continue;
        // Gives the contig index back on each way out of the iteration: the skip of an empty part,
        // a throw or the normal end.
        struct Release {
            GenomeIndex& owner;
            GenomeIndex::ContigIndex* part;
            ~Release() { owner.releaseContigIndex(part); }
        } release{*loaded, part};
        if (part->count <= 0) continue;
        // Partial files must come in contig and position order with indexes
        // that join: anything else would give an unsorted output or a
        // broken index.
        int64_t first = -1, last = -1;
        recordStarts(*in, partialPath, *part, first, last);
        bool sameContig = ci && ci->name == part->name;
        if (sameContig) {
            // Equal starts pass, as records may share a position: after lastStart 499 a first
            // record at 499 is accepted and one at 498 is refused. The message shows the 1-based
            // position.
            if (first < lastStart) {
                throw RuntimeError(errorMessage("%s: File %s is not in position order at %s:%lld\n", name.c_str(),
                                                partialPath.c_str(), part->name.c_str(),
                                                static_cast<long long>(first + 1)));
            }
        } else {
            // A contig that already has its index was finished and cannot be taken up again.
            // Listed contigs must also keep their order: with chr2 open, chr1 is refused and chr3
            // accepted. An unlisted contig has rank -1 and passes this second test.
            auto known = index->contigMap.find(part->name);
            int64_t rank = contigRank(headerContigs, index->contigs, part->name);
            int64_t currentRank = ci ? contigRank(headerContigs, index->contigs, ci->name) : -1;
            if ((known != index->contigMap.end() && known->second) || (rank >= 0 && rank < currentRank)) {
                throw RuntimeError(errorMessage("%s: File %s is not in contig order at %s\n", name.c_str(),
                                                partialPath.c_str(), part->name.c_str()));
            }
        }
        // A new contig has no index in the output yet, so an empty one is made just to learn its
        // kind.
        std::unique_ptr<GenomeIndex::ContigIndex> probe = sameContig ? nullptr : index->newContigIndex(part->name);
        if (!joinable(sameContig ? *ci : *probe, *part)) {
            throw RuntimeError(errorMessage("%s: Index of file %s does not match the output index\n", name.c_str(),
                                            partialPath.c_str()));
        }
        // The view below lends `part` to merge without handing it over.
        Result view;
        // view only borrows the pointer, which Release hands back later. Both exits below must
        // call release(), or the destructor of view would delete the object first.
        view.ci.reset(part);
        try {
            merge(&view, in.get());
        } catch (...) {
            (void)view.ci.release();
            throw;
        }
        (void)view.ci.release();
        // Comes after merge(), which sets lastStart back to -1 when it finishes the previous
        // contig. The next partial file is tested against this value.
        lastStart = std::max(lastStart, last);
    }
}

// a.vcf.gz gives a.vcf.gz.tbi and a.vcf gives a.vcf.idx. The test is case-sensitive, and the
// suffix is added to the full name.
std::string indexPathOf(const std::string& path) {
    const bool gz = path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    return path + (gz ? ".tbi" : ".idx");
}
