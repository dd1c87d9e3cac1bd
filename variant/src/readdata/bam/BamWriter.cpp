/*
 * Writes BAM output in two ways: BamWriter produces one BGZF stream, either a complete file or a
 * headerless part, and ParallelBamWriter joins such parts behind one header. Both track where each
 * record lands, so a .bai index can be built without reading the output again. A part hands its
 * index data over in memory, and the merge shifts those positions by the bytes already ahead of
 * the part. Complete files are written under an OutputFileGuard, which is told to keep them only
 * after data and index have been finished, while failures discard the output. The order is open,
 * write or merge, then close; merges must follow the output order, because each part is placed at
 * the current end.
 */
#include "readdata/bam/BamWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/AsyncWriteHelper.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFileGuard.h"

namespace {

// Length of the block compared with BGZF_EOF_BLOCK. Each part ends in one, and it has to come off
// before the next part is joined on, leaving a single one at the end of the whole output.
constexpr size_t EOF_SIZE = 28;
// Pending index entries are handed to a builder in batches of this size.
constexpr size_t INDEX_BATCH = 1024;
constexpr size_t COPY_PIECE = 16384;

// A writer channel that appends everything to a caller's string: the BGZF
// header block of the final output is built in memory, so no scratch file
// with a predictable name is ever created.
class StringWriter : public IOHandle {
public:
    // Keeps a reference, so the string must outlive the channel.
    explicit StringWriter(std::string& out) : IOHandle(true), out_(out) {}
    [[nodiscard]] std::unique_ptr<IOHandle> dup() override { return nullptr; }
    [[nodiscard]] std::unique_ptr<IOHandle> open(const std::string&, const char*) override { return nullptr; }
    int close() override { return 0; }
    [[nodiscard]] int64_t read(void*, int64_t) override { return refuse(); }
    [[nodiscard]] int64_t write(const void* buf, int64_t n) override {
        out_.append(static_cast<const char*>(buf), size_t(n));
        return n;
    }
    // Only the query for the current position is answered. The string is append-only, so real
    // repositioning is refused with EBADF.
    [[nodiscard]] int64_t seek(int64_t pos, int whence) override {
        if (whence == SEEK_CUR && pos == 0) return int64_t(out_.size());
        return refuse();
    }
    [[nodiscard]] int64_t read_until(void*, int64_t, int) override { return refuse(); }
    [[nodiscard]] int flush() override { return 0; }

private:
    int64_t refuse() {
        errorCode = EBADF;
        return -1;
    }
    std::string& out_;
};

// End position handed to the index. A nonzero stored end is used as it is; a record without CIGAR
// counts as one base, so pos 100 gives 101; otherwise the end is worked out from the CIGAR.
int32_t indexedEnd(const BamRecord& record) {
    if (record.end != 0) return record.end;
    if (record.cigarCount == 0) return record.pos + 1;
    return int32_t(bamRecordEnd(record, bamCigar(record)));
}

// Reads exactly n bytes at the current position of `fd`; a read that ends
// early (0) or fails throws naming the file and the offset reached.
void readFully(int fd, char* buffer, size_t n, const std::string& path, int64_t& offset) {
    while (n > 0) {
        // A read may deliver fewer bytes than asked for, hence the loop; an interrupted call has
        // consumed nothing and is simply repeated.
        ssize_t got = ::read(fd, buffer, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
            throw RuntimeError(errorMessage("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                                            path.c_str(), long(offset)));
        buffer += got;
        n -= size_t(got);
        offset += got;
    }
}

// True when the file ends with the standard BGZF end-of-file block.
bool endsWithEof(int fd, int64_t size) {
    unsigned char tail[EOF_SIZE];
    if (size < int64_t(EOF_SIZE)) return false;
    // pread leaves the descriptor's position alone, so a later copy of the same file still starts
    // at byte 0.
    if (::pread(fd, tail, EOF_SIZE, size - int64_t(EOF_SIZE)) != ssize_t(EOF_SIZE)) return false;
    return std::memcmp(tail, BGZF_EOF_BLOCK, EOF_SIZE) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------

BamIndexData::BamIndexData() = default;
BamIndexData::~BamIndexData() = default;

// An explicit option wins over the derived name even when its value is empty, and callers take an
// empty path as a request for no index.
std::string bamOutputIndexPath(const std::string& path, const WriterOptions& options) {
    auto it = options.find("output_index_file");
    if (it != options.end()) return it->second;
    return outputTakesIndex(path) ? path + ".bai" : "";
}

// ---------------------------------------------------------------------------

void openBamOutput(const std::string& path, std::unique_ptr<IOHandle> channel, const BamRawHeader* header,
                   int writeHeader, int level, std::unique_ptr<BAMImpl>& bam, const std::string& indexPath,
                   std::unique_ptr<BamIndex>& index, std::unique_ptr<BamIndexHelper>& indexHelper, int buildIndex,
                   std::unique_ptr<OutputFileGuard>* guard) {
    // A complete file goes under a temporary name until it is finished; a
    // part file is written where its caller created it.
    const bool part = !channel && path != "-" && !writeHeader;
    // `guard` is dereferenced here, so it may be null only when the caller passes a channel or
    // opens a part.
    if (!channel && !part) {
        *guard = std::make_unique<OutputFileGuard>(path);
        channel = (*guard)->openChannel();
        if (!channel) throw RuntimeError(errorMessage("Failed to open %s: %s\n", path.c_str(), std::strerror(errno)));
    }
    bam = channel ? std::make_unique<BAMImpl>(std::move(channel), path) : std::make_unique<BAMImpl>(path);
    char mode[16];
    // A negative level leaves the choice to the library with plain "w"; level 6 gives "w6".
    if (level < 0)
        std::snprintf(mode, sizeof mode, "w");
    else
        std::snprintf(mode, sizeof mode, "w%d", level);
    bam->open(mode);
    // Taken only once the file has been opened, so an open that throws leaves the caller's part
    // file without a guard.
    if (part && guard) *guard = std::make_unique<OutputFileGuard>(path, OutputFileGuard::InPlace{});
    // Headerless output stops here without an index of its own; BamWriter then collects the
    // entries for whoever joins the parts.
    if (!header || !writeHeader) return;

    // The header is only lent for this one call and detached again before the status is looked at,
    // so `bam` does not keep a pointer to an object it does not own.
    bam->setHeader(const_cast<BamRawHeader*>(header));
    int status = bam->writeHeader();
    bam->setHeader(nullptr);
    if (status < 0) throw RuntimeError(errorMessage("Failed to write to %s: %s\n", path.c_str(), bam->getError()));
    if (!buildIndex) return;
    if (!contigLengthsFitBai(header))
        throw RuntimeError(errorMessage("Failed to create bam index, contig length out of range\n"));
    index = std::make_unique<BamIndex>(indexPath, header->targetCount);
    if (guard) index->writeBeside(guard->get());
    // The position after the header is where the first record can start, so it must be read after
    // writeHeader. The helper is built on *index, which therefore has to exist first.
    indexHelper = std::make_unique<BamIndexHelper>(*index, uint64_t(bam->tell()), index->no_coor, &index->no_coor);
}

// Adds a part's index data to `builder`, moved by `shift`. BGZF virtual offsets hold the block's
// file position above the low 16 bits, so a shift of bytes << 16 moves the block and keeps the
// place inside it. With 1000 bytes ahead of the part, block 500 offset 20 (32768020) becomes block
// 1500 offset 20 (98304020).
void mergeBamIndexData(BamIndexBaseHelper& builder, BamIndexData* data, uint64_t shift) {
    if (!data) return;
    // flushIndexEntries empties the entry list into the builder, so a finished part with a builder
    // has no loose entries left to add.
    if (data->builder) {
        builder.merge_one(*data->builder, data->builder->baseTid, shift, 1);
        return;
    }
    for (const IndexEntry& e : data->entries)
        if (builder.bi_add(e.tid, e.pos, e.end, uint16_t(e.flag), uint64_t(e.voffset) + shift, nullptr) == -2)
            throw RuntimeError(errorMessage("Failed to add read to bam index\n"));
}

// ---------------------------------------------------------------------------

BamWriter::BamWriter(std::string path_, const WriterOptions& options_) : ReadWriter(std::move(path_), options_) {}

BamWriter::~BamWriter() {
    if (!outputOpen) return;
    // An output that was never closed is incomplete; say so unless a failure
    // was already reported (a failed write, or an exception on its way).
    if (errorCode == 0 && errorText.empty() && std::uncaught_exceptions() == 0)
        fputs(errorMessage("Output %s was not finished\n", outputPath.c_str()), stderr);
    abandon();
}

// Drops the output without reporting anything, which is why results are ignored. The callbacks are
// withdrawn before the channel is closed, and the channel is closed before the guard discards the
// file. errorCode and errorText stay untouched, so a caller can store the reason first and still
// read it afterwards.
void BamWriter::abandon() {
    if (bam) {
        if (asyncPool) (void)bam->bgzf()->set_async(nullptr, nullptr, nullptr, nullptr);
        (void)bam->close();
        bam.reset();
    }
    indexHelper.reset();
    index.reset();
    asyncPool = nullptr;
    asyncBIData.clear();
    outputOpen = false;
    if (outputGuard) outputGuard->discard();
    outputGuard.reset();
}

void BamWriter::open(const char* path_, const BamRawHeader* header_, int writeHeader_, int buildIndex_) {
    openOutput(nullptr, path_, header_, writeHeader_, buildIndex_);
}

// Passing 0 for the header flag makes this a part: no header is written, no index file is made,
// and close() leaves the index data in `data`.
void BamWriter::openPart(std::unique_ptr<IOHandle> channel, const char* name, const BamRawHeader* header_,
                         int buildIndex_) {
    openOutput(std::move(channel), name, header_, 0, buildIndex_);
}

// Resets all state of an earlier output before opening the new one. An output still open is
// reported and dropped, never finished silently. A null `path_` falls back to the path given at
// construction.
void BamWriter::openOutput(std::unique_ptr<IOHandle> channel, const char* path_, const BamRawHeader* header_,
                           int writeHeader_, int buildIndex_) {
    if (outputOpen) {
        fputs(errorMessage("Output %s was not finished\n", outputPath.c_str()), stderr);
        abandon();
    }
    ReadWriter::open(path_, header_, writeHeader_, buildIndex_);
    header = header_;
    writeHeader = writeHeader_;
    outputPath = path_ ? path_ : path;
    errorCode = 0;
    errorText.clear();
    data.reset();
    // A complete file without a place for its index gets none.
    indexPath = writeHeader ? bamOutputIndexPath(outputPath, options) : std::string();
    // Parts are exempt: they have no index path either, but still collect index data for the
    // merge.
    if (writeHeader && indexPath.empty()) buildIndex = 0;

    indexData.entries.clear();
    indexData.builder.reset();
    asyncBIData.clear();
    asyncPool = nullptr;
    index.reset();
    indexHelper.reset();

    // Set before the attempt; if opening throws, abandon() clears it again together with whatever
    // was already created.
    outputOpen = true;
    try {
        openBamOutput(outputPath, std::move(channel), header, writeHeader, level, bam, indexPath, index, indexHelper,
                      buildIndex, &outputGuard);
    } catch (...) {
        abandon();
        throw;
    }
}

void BamWriter::setAsync(thread_coop* pool) {
    // A pool without threads, or a channel that cannot compress in parallel,
    // leaves the writer compressing on its own thread.
    if (!bam || !pool || pool->threadCount() < 1) return;
    // asyncPool is set only when the channel accepted the pool, because write() uses it to decide
    // whether a position is final or provisional. Opening an output clears it, so this must be
    // called again after each open.
    if (bam->bgzf()->set_async(pool, &BamWriter::onBlockWritten, this, &BamWriter::asyncBudget) == 1) asyncPool = pool;
}

int64_t BamWriter::tell() {
    return bam ? bam->tell() : -1;
}

// A failure is recorded but does not drop the output; that is left to the caller or the
// destructor.
int BamWriter::flushToFile() {
    if (!bam) {
        errorCode = EBADF;
        errorText = "output is not open";
        return -1;
    }
    if (bam->bgzf()->flush_to_source() < 0) {
        errorCode = bam->bgzf()->error();
        errorText = bam->bgzf()->error_text();
        return -1;
    }
    return 0;
}

// Callback that reads the memory budget from the options. A nonzero flag, a missing option or text
// without leading digits all give 0.
int64_t BamWriter::asyncBudget(void* context, int flag) {
    if (flag != 0) return 0;
    auto* self = static_cast<BamWriter*>(context);
    auto it = self->options.find("async_pool_mem");
    return it == self->options.end() ? 0 : std::strtoll(it->second.c_str(), nullptr, 10);
}

// Turns provisional positions into real ones once a block has reached the output. Entries wait in
// write order, so the loop can stop at the first one beyond `from`. With from 1000 and to 5000,
// entries at 980 and 1000 become 4980 and 5000, while one at 1020 waits for a later call.
void BamWriter::onBlockWritten(void* context, int64_t from, int64_t to) {
    auto* self = static_cast<BamWriter*>(context);
    if (!self->buildIndex) return;
    auto& pending = self->asyncBIData;
    while (!pending.empty() && pending.front().voffset <= from) {
        IndexEntry e = pending.front();
        pending.pop_front();
        e.voffset = to + e.voffset - from;
        self->indexData.entries.push_back(e);
    }
    if (self->indexData.entries.size() >= INDEX_BATCH) self->flushIndexEntries(-1);
}

int BamWriter::write(const BamRecord& record) {
    if (!bam) {
        errorCode = EBADF;
        errorText = "output is not open";
        return -1;
    }
    // A rejected record leaves neither bytes nor an index entry behind.
    if (checkRecord(record) < 0) return -1;
    try {
        // Must come before the position is taken: it may end the current block, and the index
        // needs the place where this record itself will start.
        bam->flushTry(36 + record.dataLength);
        if (buildIndex) {
            IndexEntry e;
            e.tid = record.tid;
            e.pos = record.pos;
            e.end = indexedEnd(record);
            e.flag = record.flag;
            // With a pool the final file position is unknown until the block has been compressed,
            // so the entry waits in asyncBIData for onBlockWritten. Without one, tell() is already
            // final and the entry goes straight into the batch.
            if (asyncPool) {
                e.voffset = bam->bgzf()->voffset();
                asyncBIData.push_back(e);
            } else {
                e.voffset = bam->tell();
                indexData.entries.push_back(e);
                if (indexData.entries.size() >= INDEX_BATCH) flushIndexEntries(-1);
            }
        }
    } catch (const Exception& e) {
        // Keep the failure, so an unfinished output is not reported twice.
        errorCode = EIO;
        errorText = e.what();
        throw;
    }
    if (bam->writeRecord(record) < 0) {
        errorCode = bam->getErrno();
        errorText = bam->getError();
        // A message must be present, since the destructor takes an empty text with code 0 to mean
        // that no failure was reported yet.
        if (errorText.empty()) errorText = "write failed";
        return -1;
    }
    return 0;
}

// Empties the batch into a builder. A complete file uses its index's helper; a part has none and
// gets a partial builder of its own. `end` is -1 while more records may follow, and a positive
// value finishes the part's builder.
void BamWriter::flushIndexEntries(int64_t end) {
    if (!buildIndex) return;
    BamIndexHelper* builder = indexHelper.get();
    if (!builder) {
        if (!indexData.builder && !indexData.entries.empty()) {
            const IndexEntry& first = indexData.entries.front();
            // The builder starts at the 16384-base window holding the first record: position 40000
            // gives 32768. Records without a position (negative) start at 0.
            int32_t windowStart = first.pos < 0 ? 0 : first.pos & ~int32_t(16383);
            indexData.builder = std::make_unique<BamIndexHelper>(first.tid, windowStart);
        }
        builder = indexData.builder.get();
        // A part that never received an indexed record ends up without a builder, which the merge
        // accepts.
        if (!builder) return;
    }
    for (const IndexEntry& e : indexData.entries)
        if (builder->bi_add(e.tid, e.pos, e.end, uint16_t(e.flag), uint64_t(e.voffset), nullptr) == -2)
            throw RuntimeError(errorMessage("Failed to add read to bam index\n"));
    indexData.entries.clear();
    // Only a part's builder is finished here; the helper of a complete file is finished in
    // close(), with a different end position.
    if (end > 0 && builder == indexData.builder.get()) builder->finish(uint64_t(end), true);
}

// The error has to be copied out first, because abandon() destroys `bam`. It may therefore be
// called only while `bam` still exists.
int BamWriter::fail() {
    errorCode = bam->getErrno();
    errorText = bam->getError();
    if (errorText.empty()) errorText = "close failed";
    abandon();
    return -1;
}

// Returns -1 for a failed flush, channel close or final keep, but rethrows index failures, so
// callers must handle both. Closing an output that is not open succeeds without effect.
int BamWriter::close() {
    if (!outputOpen) return 0;
    if (bam->flush() < 0) return fail();
    // Read after the flush, when no record data is pending, and before the close, after which the
    // channel can no longer be asked.
    const int64_t end = bam->tell();
    if (bam->close() < 0) return fail();
    bam.reset();
    asyncPool = nullptr;
    // An entry still waiting holds only a provisional position and would send index lookups to the
    // wrong place, so the whole output is given up.
    if (!asyncBIData.empty()) {
        errorCode = EIO;
        errorText = "index entries were left without their block position";
        abandon();
        return -1;
    }
    try {
        flushIndexEntries(end);
        if (buildIndex && writeHeader) {
            mergeBamIndexData(*indexHelper, &indexData, 0);
            // The index of a complete file ends behind the end-of-file block: 28 is added to the
            // block position and the low 16 bits are cleared. Data ending at byte 5000 gives 5028
            // << 16.
            indexHelper->finish((uint64_t(end) + (uint64_t(EOF_SIZE) << 16)) & ~uint64_t(0xFFFF), false);
            indexHelper->close();
            indexHelper.reset();
            index->save();
            index.reset();
        } else if (buildIndex) {
            // A part passes its index data on through `data`, to be merged with the shift known
            // only when the parts are joined.
            auto handed = std::make_unique<BamIndexData>();
            handed->entries = std::move(indexData.entries);
            handed->builder = std::move(indexData.builder);
            indexData.entries.clear();
            data = std::move(handed);
        }
    } catch (...) {
        abandon();
        throw;
    }
    try {
        // Last step on purpose: the output is kept only after its data has been closed and its
        // index saved.
        if (outputGuard) outputGuard->keep();
    } catch (const Exception& e) {
        errorCode = EIO;
        errorText = e.what();
        abandon();
        return -1;
    }
    outputGuard.reset();
    outputOpen = false;
    return 0;
}

// ---------------------------------------------------------------------------

ParallelBamWriter::ParallelBamWriter(std::string path_, const WriterOptions& options_)
    : ParallelReadWriter(std::move(path_), options_) {}

// A closed output has neither stream nor writer, so nothing happens here.
ParallelBamWriter::~ParallelBamWriter() {
    if (!out && !writer) return;
    // Closing here would end a possibly short output as if it were complete:
    // an unclosed output is removed instead.
    if (!failed && std::uncaught_exceptions() == 0)
        fputs(errorMessage("Output %s was not finished\n", path.c_str()), stderr);
    discard();
}

// The writer is stopped before the stream it writes to is closed, and the stream is closed before
// the guard discards the file. Every pointer is cleared, so a second call does nothing.
void ParallelBamWriter::discard() {
    if (writer) writer->abandon();
    writer.reset();
    if (out) std::fclose(out);
    out = nullptr;
    indexHelper.reset();
    index.reset();
    if (outputGuard) outputGuard->discard();
    outputGuard.reset();
}

// Writes directly to the stream, so it must not run while the asynchronous writer has buffers
// queued: open() uses it before that writer exists, close() after it has finished.
void ParallelBamWriter::writeOut(const void* bytes, size_t n) {
    if (n && std::fwrite(bytes, 1, n, out) != n)
        throw InvalidArgument(errorMessage("Failed to write to file %s, %s\n", path.c_str(), std::strerror(errno)));
}

void ParallelBamWriter::open(const BamRawHeader* header) {
    if (out || writer) throw RuntimeError(errorMessage("Output %s is already open\n", path.c_str()));
    failed = false;
    written = 0;
    merged = claimed = false;
    indexPath = bamOutputIndexPath(path, options);
    try {
        // The header as a complete BGZF file in memory, with the output's
        // index starting right after it.
        std::string headerBytes;
        std::unique_ptr<BAMImpl> bam;
        // The guard may be null because a channel is supplied. The real output file is created
        // further down, so a header that fails to build leaves no file behind.
        openBamOutput(path, std::make_unique<StringWriter>(headerBytes), header, 1, level, bam, indexPath, index,
                      indexHelper, indexPath.empty() ? 0 : 1, nullptr);
        if (bam->close() < 0)
            throw RuntimeError(errorMessage("Failed to write to %s: %s\n", path.c_str(), bam->getError()));
        bam.reset();
        if (headerBytes.size() < EOF_SIZE ||
            std::memcmp(headerBytes.data() + headerBytes.size() - EOF_SIZE, BGZF_EOF_BLOCK, EOF_SIZE) != 0)
            throw RuntimeError(errorMessage("Corrupted file %s\n", path.c_str()));
        // The end-of-file block is cut off and saved for close(). Header bytes of length 1028 give
        // written = 1000, and the last 28 bytes go to `eof`.
        written = int64_t(headerBytes.size() - EOF_SIZE);
        std::memcpy(eof, headerBytes.data() + written, EOF_SIZE);

        outputGuard = std::make_unique<OutputFileGuard>(path);
        out = outputGuard->openStream("w");
        if (!out)
            throw InvalidArgument(errorMessage("Failed to open file %s, %s\n", path.c_str(), std::strerror(errno)));
        if (index) index->writeBeside(outputGuard.get());
        writeOut(headerBytes.data(), size_t(written));
        writer = std::make_unique<AsyncWriteHelper>(out, path);
    } catch (...) {
        failed = true;
        discard();
        throw;
    }
}

// Lets the first part be written straight into the output behind the header, which saves copying
// it. Works once and only before any merge; a null result means the part needs a file of its own.
std::unique_ptr<IOHandle> ParallelBamWriter::claimFirstPart() {
    if (!out || merged || claimed) return nullptr;
    struct stat st;
    if (::fstat(fileno(out), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // The header goes first; the part's writer has a descriptor of its own.
    if (std::fflush(out) != 0) {
        failed = true;
        throw RuntimeError(errorMessage("Failed to write to file %s, %s\n", path.c_str(), std::strerror(errno)));
    }
    // Positioned writes go where the stream would write next: not into a
    // file that held bytes before ours or that appends.
    const int flags = ::fcntl(fileno(out), F_GETFL);
    // Linux appends even positioned writes when O_APPEND is set, and a position other than
    // `written` means the file does not start with our header.
    if (flags < 0 || (flags & O_APPEND) || ::lseek(fileno(out), 0, SEEK_CUR) != off_t(written)) return nullptr;
    // With a duplicate, the part's writer can close its descriptor while `out` stays open.
    const int fd = ::fcntl(fileno(out), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    claimed = true;
    return POSIXIOHandle::writerAt(fd, written);
}

// Accounts for a part whose bytes are already in place, using the file size to learn its length.
// With a 1000-byte header and a file of 51028 bytes, the part holds 50000 bytes of data and
// `written` becomes 51000.
void ParallelBamWriter::mergeInPlace(Result& result) {
    if (!claimed || merged) throw RuntimeError(errorMessage("Corrupted file %s\n", path.c_str()));
    const int fd = fileno(out);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw RuntimeError(errorMessage("Failed to get stat for file %s: %s\n", path.c_str(), std::strerror(errno)));
    // The part's writer closed it with its end-of-file block (the output's
    // descriptor is write-only, so the block is not read back).
    const int64_t size = st.st_size;
    if (size < written + int64_t(EOF_SIZE)) throw RuntimeError(errorMessage("Corrupted file %s\n", path.c_str()));
    // The shift needs the old `written`, the place where the part begins, so this comes before the
    // update below.
    if (indexHelper)
        mergeBamIndexData(*indexHelper, dynamic_cast<BamIndexData*>(result.data.get()), uint64_t(written) << 16);
    // What follows overwrites the part's end-of-file block.
    written = size - int64_t(EOF_SIZE);
    // The part was written through another descriptor at explicit positions, so the stream has to
    // be moved to the new end itself.
    if (::fseeko(out, off_t(written), SEEK_SET) != 0)
        throw RuntimeError(errorMessage("Failed to write to file %s, %s\n", path.c_str(), std::strerror(errno)));
}

// Appends one part at `written` and removes its file. After a failure the part file stays on disk
// and `failed` is set, but the output itself is only dropped by close() or the destructor.
void ParallelBamWriter::merge(std::unique_ptr<Result> result) {
    if (!result) return;
    if (!out) throw RuntimeError(errorMessage("Output %s is not open\n", path.c_str()));
    const std::string& part = result->path;
    try {
        if (result->inPlace) {
            mergeInPlace(*result);
            merged = true;
            return;
        }
        // A part ahead of the claimed one would land on its bytes.
        if (claimed && !merged) throw RuntimeError(errorMessage("Corrupted file %s\n", path.c_str()));
        // Set before any byte is copied, so claimFirstPart can no longer hand out a place that
        // this part is about to fill.
        merged = true;
        int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw RuntimeError(errorMessage("Failed to open file %s: %s\n", part.c_str(), std::strerror(errno)));
        struct FdCloser {
            int fd;
            ~FdCloser() { ::close(fd); }
        } closer{fd};
        struct stat st;
        if (::fstat(fd, &st) != 0)
            throw RuntimeError(
                errorMessage("Failed to get stat for file %s: %s\n", part.c_str(), std::strerror(errno)));
        const int64_t size = st.st_size;
        // Only the part's own end-of-file block may be dropped.
        if (!endsWithEof(fd, size)) throw RuntimeError(errorMessage("Corrupted file %s\n", part.c_str()));

        if (indexHelper)
            mergeBamIndexData(*indexHelper, dynamic_cast<BamIndexData*>(result->data.get()), uint64_t(written) << 16);

        int64_t remaining = size - int64_t(EOF_SIZE);
        int64_t offset = 0;
        // Once the kernel copy is refused, later parts skip the attempt. This also keeps the order
        // intact: a kernel copy is tried only while no earlier part has used the queue, so it
        // cannot overtake buffers still waiting there.
        if (kernelCopy && remaining > 0) kernelCopy = copyInKernel(fd, part, remaining, offset);
        while (remaining > 0) {
            AsyncWriteHelper::Buffer* b = writer->take();
            const size_t n = size_t(std::min<int64_t>(remaining, b->capacity));
            try {
                readFully(fd, b->data.get(), n, part, offset);
            } catch (...) {
                // An unqueued buffer still belongs to this method and must go back to the writer.
                writer->giveBack(b);
                throw;
            }
            b->length = int(n);
            writer->queue(b);
            remaining -= int64_t(n);
        }
        // Counts bytes handed over, not bytes already on disk, since queued buffers may still be
        // waiting. Later index shifts depend on this sum being exact.
        written += size - int64_t(EOF_SIZE);
    } catch (...) {
        failed = true;
        throw;
    }
    ::unlink(part.c_str());
}

// Copies with copy_file_range and moves `remaining` and `offset` along. False is returned only
// before the first byte, so the buffered copy can start from the beginning; any later error
// throws, because part of the data is already in the output.
bool ParallelBamWriter::copyInKernel(int fd, const std::string& part, int64_t& remaining, int64_t& offset) {
    // Everything written through the stream goes first: the copy writes at
    // the descriptor's position.
    if (std::fflush(out) != 0)
        throw RuntimeError(errorMessage("Failed to write to file %s, %s\n", path.c_str(), std::strerror(errno)));
    const int outFd = fileno(out);
    loff_t from = offset;
    while (remaining > 0) {
        // The source uses the explicit offset `from` and its descriptor does not move; the null
        // output offset makes the kernel write at, and advance, the output's own position.
        const ssize_t n = ::copy_file_range(fd, &from, outFd, nullptr, size_t(remaining), 0);
        if (n < 0 && errno == EINTR) continue;
        // EBADF is included because Linux reports it for an output opened for appending.
        if (n < 0 && offset == 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
            return false;  // not between these files: the buffered copy does it
        if (n < 0)
            throw RuntimeError(errorMessage("Failed to write to file %s, %s\n", path.c_str(), std::strerror(errno)));
        // Zero means the part ended earlier than its size promised; without this check the loop
        // would never finish.
        if (n == 0)
            throw RuntimeError(errorMessage("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                                            part.c_str(), long(offset)));
        remaining -= n;
        offset += n;
    }
    return true;
}

void ParallelBamWriter::close() {
    if (!out && !writer && !index) return;
    try {
        // The claimed part's reads never reached the output.
        if (claimed && !merged) throw RuntimeError(errorMessage("Output %s was not finished\n", path.c_str()));
        if (writer) {
            // Queued buffers must reach the stream before the end-of-file block, or that block
            // would land in the middle of the data.
            writer->finish();
            writer.reset();
        }
        if (out) {
            // The index ends where the data ends, just before the end-of-file block.
            if (indexHelper) indexHelper->finish(uint64_t(written) << 16, false);
            writeOut(eof, EOF_SIZE);
            FILE* stream = out;
            // Cleared before fclose, since a stream may not be closed twice and discard() would
            // close it again after a failure.
            out = nullptr;
            if (std::fclose(stream) != 0)
                throw RuntimeError(errorMessage("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno)));
        }
        if (indexHelper) {
            indexHelper->close();
            indexHelper.reset();
        }
        if (index) {
            index->save();
            index.reset();
        }
    } catch (...) {
        failed = true;
        discard();
        throw;
    }
    if (outputGuard) outputGuard->keep();
    outputGuard.reset();
}
