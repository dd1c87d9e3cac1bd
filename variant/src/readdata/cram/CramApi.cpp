// Open, close, options, errors, headers, record reading and writing of the
// CRAM layer. Records are decoded by an htslib reader that runs in step with
// this layer's own container walk and reads a memory file into which the
// layer copies, through its channel, the container to decode; they are
// encoded by htslib writers into
// anonymous memory files (CramWrite.cpp), whose containers this layer then
// renumbers and writes through its own channel.
#include "readdata/cram/CramApi.h"

// Our record header before htslib's: sam.h defines BAM_F* as macros.
#include "readdata/bam/BamRecord.h"

#include <fcntl.h>
#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "readdata/bam/BamRawHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/IOHandleC.h"
#include "readdata/cram/CramInternal.h"
#include "readdata/cram/CramRef.h"

namespace {

// The version holds the major number in the high byte: 0x201 gives 2 and 0x300 gives 3.
int majorOf(const CramFile* f) {
    return f->version >> 8;
}

// htslib looks reference sequences up by MD5 on the network when REF_PATH is
// unset; this layer always names the FASTA, so point REF_PATH somewhere local.
void keepReferenceLookupLocal() {
    // Runs once because setenv must not race with other threads that open files. The last argument
    // 0 keeps a REF_PATH that is already set.
    static std::once_flag once;
    std::call_once(once, [] { setenv("REF_PATH", "/nonexistent-cram-ref-path/%s", 0); });
}

// "/data/a.cram" gives "a.cram"; a name without a slash comes back unchanged.
std::string baseName(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Copies the channel's bytes [begin, end) to the same offsets of the
// decoder's memory file; the channel is left where it stood, since the
// layer's own container walk goes on from there.
int feedBytes(CramFile* f, int64_t begin, int64_t end) {
    // Any positive write raises feedExtent and sets decoderStale, even when a later step fails, so
    // the next positioning knows that the decoder's buffer may be out of date.
    IOHandle& ch = *f->channel;
    const int64_t back = ch.seek(0, SEEK_CUR);
    if (back < 0 || ch.seek(begin, SEEK_SET) < 0) {
        errno = ch.errorCode;
        return cramFail(f, CRAM_ERR_IO);
    }
    int result = 0;
    char buf[65536];
    for (int64_t at = begin; at < end && result == 0;) {
        const int64_t n = ch.read(buf, std::min<int64_t>(sizeof buf, end - at));
        if (n <= 0) {
            // A file cut short inside the container.
            errno = n < 0 ? ch.errorCode : 0;
            result = cramFail(f, CRAM_ERR_IO);
            break;
        }
        for (int64_t done = 0; done < n;) {
            // pwrite may take fewer bytes than asked, hence the loop. It writes at the given
            // offset and leaves the descriptor's own file position alone.
            const ssize_t w = pwrite(f->feedFd, buf + done, size_t(n - done), at + done);
            if (w <= 0) {
                result = cramFail(f, CRAM_ERR_IO);
                break;
            }
            done += w;
            f->feedExtent = std::max(f->feedExtent, at + done);
            f->decoderStale = true;
        }
        at += n;
    }
    // The position is restored after a failed copy as well, and the first failure stays the one
    // reported.
    if (ch.seek(back, SEEK_SET) < 0 && result == 0) {
        errno = ch.errorCode;
        result = cramFail(f, CRAM_ERR_IO);
    }
    return result;
}

// The decoder's memory file with the file definition and header container.
int createFeed(CramFile* f) {
    f->feedFd = memfd_create("cram-input", MFD_CLOEXEC);
    if (f->feedFd < 0) return cramFail(f, CRAM_ERR_IO);
    // The bytes keep their original offsets, so an offset in the CRAM file is valid in the memory
    // file too.
    return feedBytes(f, 0, f->firstContainerOffset);
}

// Puts container `c` into the memory file (unless it is there) and gives
// back every whole page that holds neither it nor the header, so the file
// keeps one container at a time. 0 or -1.
int feedContainer(CramFile* f, const CramContainer& c) {
    const int64_t begin = c.offset, end = c.offset + c.headerLength + c.length;
    if (begin == f->fedBegin && end == f->fedEnd) return 0;
    // On failure the noted range is left as it is, so the next call for this container copies it
    // again.
    if (feedBytes(f, begin, end) < 0) return -1;
    static const int64_t page = sysconf(_SC_PAGESIZE);
    auto punch = [f](int64_t from, int64_t to) {
        // KEEP_SIZE leaves the file length alone. The result can be ignored, because a hole that
        // was not made costs only memory.
        if (from < to) (void)fallocate(f->feedFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
    };
    auto pageUp = [](int64_t at) { return (at + page - 1) / page * page; };
    // Rounding inward spares pages shared with the header or the container. With 4096-byte pages,
    // a header ending at 5000 and a container from 20000 to 30000, the first hole is 8192 to 16384
    // and the second starts at 32768.
    punch(pageUp(f->firstContainerOffset), begin / page * page);
    punch(pageUp(end), pageUp(f->feedExtent));
    f->fedBegin = begin;
    f->fedEnd = end;
    return 0;
}

// A reader of the memory file for htslib, with a file offset of its own
// (the decoder it replaces stays open until the reference table moved over).
hFILE* openDecoderStream(CramFile* f) {
    keepReferenceLookupLocal();
    // Made on first use, when firstContainerOffset must already be known, since it sets how much
    // of the header is copied.
    if (f->feedFd < 0 && createFeed(f) < 0) return nullptr;
    const int fd = cramOwnDescriptor(f->feedFd);
    if (fd < 0) return nullptr;
    hFILE* h = hdopen(fd, "r");
    // When hdopen fails the descriptor still belongs to this function.
    if (!h) ::close(fd);
    return h;
}

// Decoders of one file and its clones share one table of loaded reference
// sequences, and htslib counts the decoders using a table without a lock:
// every decoder that may share one joins it or closes under this mutex.
// Never destroyed: clones may still be closing while the process exits.
std::mutex& sharedDecoderRefs() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Pass false for reference when the decoder has joined a shared table of sequences; naming the
// FASTA again would load the reference anew.
void applyDecoderOptions(CramFile* f, bool reference = true) {
    if (!f->decoder) return;
    cram_fd* fd = f->decoder->fp.cram;
    (void)cram_set_option(fd, CRAM_OPT_DECODE_MD, f->decodeMd);
    (void)cram_set_option(fd, CRAM_OPT_IGNORE_MD5, f->ignoreMd5);
    (void)cram_set_option(fd, CRAM_OPT_REQUIRED_FIELDS, f->requiredFields);
    if (reference && !f->referencePath.empty())
        (void)cram_set_option(fd, CRAM_OPT_REFERENCE, f->referencePath.c_str());
}

// Opens (or reopens, sharing the loaded reference sequences) the decoder.
int openDecoder(CramFile* f) {
    hFILE* h = openDecoderStream(f);
    // An error already recorded while filling the memory file is kept and not replaced by a
    // general one.
    if (!h) return f->errorFlags ? -1 : cramFail(f, CRAM_ERR_IO);
    htsFile* d = hts_hopen(h, f->fileName.c_str(), "r");
    if (!d) {
        // hts_hopen takes over the stream only when it succeeds, so it is closed here.
        if (hclose(h) != 0) errno = EIO;
        return cramFail(f, CRAM_ERR_IO);
    }
    if (!d->is_cram) {
        (void)hts_close(d);
        return cramFail(f, CRAM_ERR_HEADER);
    }
    refs_t* shared = nullptr;
    {
        std::lock_guard<std::mutex> lock(sharedDecoderRefs());
        shared = f->decoder ? cram_get_refs(f->decoder) : nullptr;
        // The new decoder joins the table before the old one closes. The other way round the user
        // count could drop to zero and htslib would free the loaded sequences.
        if (shared) (void)cram_set_option(d->fp.cram, CRAM_OPT_SHARED_REF, shared);
        if (f->decoder) (void)hts_close(f->decoder);
    }
    f->decoder = d;
    // Read for the first decoder only. A reopened one goes on with the same header object, which
    // f->header usually points to as well.
    if (!f->decoderHeader) f->decoderHeader = sam_hdr_read(d);
    if (!f->decoderHeader) return cramFail(f, CRAM_ERR_HEADER);
    // A reopened decoder keeps the reference sequences already loaded.
    applyDecoderOptions(f, shared == nullptr);
    // decoderNext is the offset of the container the decoder would read next, or -1 while it
    // stands inside one.
    f->decoderNext = f->firstContainerOffset;
    return 0;
}

void rebuildReferenceList(CramFile* f) {
    // Both lists are indexed by reference id, so they must be rebuilt whenever the header is
    // replaced.
    f->refNames.clear();
    f->refLengths.clear();
    if (!f->header) return;
    int n = sam_hdr_nref(f->header);
    for (int i = 0; i < n; ++i) {
        f->refNames.emplace_back(sam_hdr_tid2name(f->header, i));
        f->refLengths.push_back(sam_hdr_tid2len(f->header, i));
    }
}

// Reads the header container with this layer's own walk, to learn where the
// first data container starts.
int skipHeaderContainer(CramFile* f) {
    // In version 1 the header is not a container but a 4-byte little-endian length and the text. A
    // length of 1000 after the 26-byte file definition puts the first container at 26 + 4 + 1000 =
    // 1030.
    if (majorOf(f) == 1) {
        uint8_t len[4];
        if (f->channel->read(len, 4) != 4) return cramFail(f, CRAM_ERR_IO);
        int64_t n = len[0] | len[1] << 8 | len[2] << 16 | int64_t(len[3]) << 24;
        f->firstContainerOffset += n + 4;
        return cramSeek(f, f->firstContainerOffset);
    }
    auto c = cramReadContainerHeader(f);
    if (!c) return cramFail(f, CRAM_ERR_IO);
    // Takes the header container out of the statistics, which are meant for data containers.
    --f->counters.containers;
    f->firstContainerOffset = c->offset + c->headerLength + c->length;
    return cramSeek(f, f->firstContainerOffset);
}

// The end is exclusive and 0-based: position 99 with cigar 50M gives 149. A record without cigar
// counts as one base long.
int64_t bam1End(const bam1_t* b) {
    return b->core.n_cigar ? bam_endpos(b) : b->core.pos + 1;
}

int toBamRecord(CramFile* f, const bam1_t* b, BamRecord& r) {
    // htslib pads the name with extra NULs to a multiple of four bytes, and BamRecord stores it
    // without them. "read1" has an l_qname of 8 with 2 extra NULs, so nameLength is 6 and the data
    // shrinks by 2 bytes.
    int extra = b->core.l_extranul;
    int nameLength = b->core.l_qname - extra;
    size_t needed = size_t(b->l_data) - extra;
    if (reserveBamData(r, needed) < 0) return cramFail(f, CRAM_ERR_MEMORY);
    r.tid = b->core.tid;
    r.pos = static_cast<int32_t>(b->core.pos);
    r.mapq = b->core.qual;
    r.nameLength = static_cast<uint8_t>(nameLength);
    r.flag = b->core.flag;
    r.cigarCount = static_cast<uint16_t>(b->core.n_cigar);
    r.readLength = b->core.l_qseq;
    r.mateTid = b->core.mtid;
    r.matePos = static_cast<int32_t>(b->core.mpos);
    r.insertSize = static_cast<int32_t>(b->core.isize);
    std::memcpy(r.data, b->data, nameLength - 1);
    r.data[nameLength - 1] = 0;
    // Reads from behind the padded name but writes right behind the short one, which closes the
    // gap.
    std::memcpy(r.data + nameLength, b->data + b->core.l_qname, b->l_data - b->core.l_qname);
    r.dataLength = static_cast<int32_t>(needed);
    r.end = static_cast<int32_t>(bam1End(b));
    // Needs pos and end, so it comes after both are set.
    r.bin = bamRegionToBin(r.pos, r.end);
    return 0;
}

void enterSlice(CramFile* f) {
    CramContainer& c = *f->current;
    // A container whose slice list is empty or used up adds nothing to the counters.
    if (f->sliceOrdinal < static_cast<int32_t>(c.slices.size())) {
        ++f->counters.slices;
        f->counters.reads += c.slices[f->sliceOrdinal].records;
    }
}

// Moves the reader into container `c` (header and slices read), slice 0.
int enterContainer(CramFile* f, std::unique_ptr<CramContainer> c) {
    // The container just left is kept in previous, and the cursors start again at zero before the
    // slice is counted and the decoder moved.
    if (f->current) f->previous = std::move(f->current);
    f->current = std::move(c);
    f->containerCursor = 0;
    f->sliceOrdinal = 0;
    f->sliceCursor = 0;
    enterSlice(f);
    return cramDecoderPosition(f, *f->current);
}

void noteMissingEof(CramFile* f) {
    if (f->endState == 2) fprintf(stderr, "Warning: CRAM file %s has no EOF container\n", f->fileName.c_str());
}

// The next container to read records from; 1 found, 0 end, -1 failure.
int nextContainer(CramFile* f) {
    for (;;) {
        // Once the range has run out this stays true, so further reads return the end without
        // touching the channel.
        if (f->outOfContainers) return 0;
        int64_t position = f->channel->seek(0, SEEK_CUR);
        std::unique_ptr<CramContainer> c;
        if (f->range.refId != -2) {
            CramStepOutcome o = cramRangeStep(f, position, c);
            // A skipped container moves the walk on, so the position is asked for afresh in each
            // round.
            if (o == CramStepOutcome::Skip) continue;
            if (o == CramStepOutcome::Error) return -1;
            if (o != CramStepOutcome::Found) {
                f->outOfContainers = true;
                f->endState = 1;
                return 0;
            }
            // The range step reads only the header.
            if (!c->slicesKnown && cramReadContainerBody(f, *c, false) < 0) return -1;
        } else {
            c = cramReadContainerHeader(f);
            if (!c) {
                // A null container is a failure only if an error was recorded; otherwise the data
                // has ended.
                if (f->errorFlags) return -1;
                noteMissingEof(f);
                return 0;
            }
            if (cramReadContainerBody(f, *c, false) < 0) return -1;
        }
        // Containers without records, such as the EOF container, are passed over, so the caller
        // finds at least one record in the container it enters.
        if (c->records == 0) continue;
        if (enterContainer(f, std::move(c)) < 0) return -1;
        return 1;
    }
}

}  // namespace

CramFile::~CramFile() {
    if (scratch) bam_destroy1(scratch);
    if (decoder) {
        std::lock_guard<std::mutex> lock(sharedDecoderRefs());
        (void)hts_close(decoder);
    }
    // After opening for reading, both pointers name one object, which must be destroyed once only.
    if (decoderHeader && decoderHeader != header) sam_hdr_destroy(decoderHeader);
    if (header) sam_hdr_destroy(header);
    if (feedFd >= 0) ::close(feedFd);
}

// ---- Decoder positioning ----

int cramDecoderPosition(CramFile* f, const CramContainer& c) {
    if (feedContainer(f, c) < 0) return -1;
    // In sequential reading the decoder often stands at this offset already, but it can stay there
    // only if no new bytes were copied since.
    if (!f->decoderStale && f->decoderNext == c.offset) return 0;
    // Inside a container the decoder cannot be moved: it starts over.
    if (f->decoderNext < 0 && openDecoder(f) < 0) return -1;
    cram_fd* fd = f->decoder->fp.cram;
    // htslib serves a seek inside its read buffer from the buffer, which may
    // hold the hole (or the end of the file) where new bytes now are: a seek
    // past the end of the memory file empties it first.
    if (f->decoderStale) {
        if (cram_seek(fd, f->feedExtent + 1, SEEK_SET) < 0) return cramFail(f, CRAM_ERR_IO);
        f->decoderStale = false;
    }
    if (cram_seek(fd, c.offset, SEEK_SET) < 0) return cramFail(f, CRAM_ERR_IO);
    f->decoderNext = c.offset;
    return 0;
}

// One record of the current container into f->scratch; 0 or -1.
int cramDecoderRead(CramFile* f) {
    CramContainer& c = *f->current;
    // Stays -1 unless the container's last record is read below, so leaving a container early, or
    // a failed read, forces a new decoder at the next positioning.
    f->decoderNext = -1;
    int r = sam_read1(f->decoder, f->decoderHeader, f->scratch);
    if (r < 0) {
        // Drops a leftover system error, so that the failure is not blamed on an unrelated errno.
        errno = 0;
        return cramFail(f, CRAM_ERR_IO);
    }
    ++f->containerCursor;
    ++f->sliceCursor;
    // The slice changes as soon as its last record is out, but not at the end of the container,
    // where no slice follows. With two slices of 100 records, record 100 moves to ordinal 1 and
    // record 200 leaves it there.
    if (f->sliceOrdinal < int32_t(c.slices.size()) && f->sliceCursor >= c.slices[f->sliceOrdinal].records &&
        f->containerCursor < c.records) {
        ++f->sliceOrdinal;
        f->sliceCursor = 0;
        enterSlice(f);
    }
    // The decoder has used up the container and stands at the start of the next, so sequential
    // reading needs no reopening.
    if (f->containerCursor >= c.records) f->decoderNext = c.offset + c.headerLength + c.length;
    return 0;
}

int cramDecodeSlice(CramFile* f, CramContainer& c, int32_t ordinal, std::vector<CramRecordSpan>& out) {
    out.clear();
    if (cramDecoderPosition(f, c) < 0) return -1;
    int32_t before = 0;
    // A slice cannot be decoded alone, so the records before it are read and dropped. For slices
    // of 100, 100 and 50 records, ordinal 2 gives before = 200 and count = 50, and 250 records are
    // decoded.
    for (int32_t i = 0; i < ordinal && i < int32_t(c.slices.size()); ++i) before += c.slices[i].records;
    int32_t count = ordinal < int32_t(c.slices.size()) ? c.slices[ordinal].records : 0;
    // The records are read straight from the decoder under a stand-in
    // container, so the reader's own position is left alone.
    std::unique_ptr<CramContainer> keep = std::move(f->current);
    int32_t keepCursor = f->containerCursor, keepOrdinal = f->sliceOrdinal, keepSliceCursor = f->sliceCursor;
    CramStatCounters keepCounters = f->counters;
    // Has no slice list, so cramDecoderRead neither changes slices nor counts any while it runs on
    // it.
    auto probe = std::make_unique<CramContainer>();
    probe->offset = c.offset;
    probe->headerLength = c.headerLength;
    probe->length = c.length;
    probe->records = c.records;
    f->current = std::move(probe);
    f->containerCursor = 0;
    f->sliceOrdinal = 0;
    f->sliceCursor = 0;
    int result = 0;
    for (int32_t i = 0; i < before + count; ++i) {
        if (cramDecoderRead(f) < 0) {
            result = -1;
            break;
        }
        if (i >= before) {
            const bam1_t* b = f->scratch;
            out.push_back(CramRecordSpan{b->core.tid, b->core.pos, bam1End(b)});
        }
    }
    // Restored after a failure too, together with the counters, so the extra decoding does not
    // show in the statistics.
    f->current = std::move(keep);
    f->containerCursor = keepCursor;
    f->sliceOrdinal = keepOrdinal;
    f->sliceCursor = keepSliceCursor;
    f->counters = keepCounters;
    return result;
}

// ---- File and options ----

bool cram_api_is_cram(const char* path) {
    IOHandle* ch = ioh_open(path, "r");
    if (!ch) return false;
    char buf[26];
    int64_t n = ioh_read(buf, 1, 26, ch);
    ioh_close(ch);
    // A file shorter than the 26-byte file definition is not accepted, even if it starts with the
    // right four letters.
    return n == 26 && std::memcmp(buf, "CRAM", 4) == 0;
}

CramFile* cram_api_open(const char* path, const char* mode) {
    if (!path || !mode || !*mode) return nullptr;
    char channelMode[3] = {mode[0], 0, 0};
    // The channel gets only the direction and the binary mark: "wc9" opens it with "wb", and the
    // level digit is read later from the full mode.
    if (mode[1] == 'b' || mode[1] == 'c') channelMode[1] = 'b';
    IOHandle* ch = ioh_open(path, channelMode);
    if (!ch) return nullptr;
    CramFile* f = cram_api_open_channel(ch, path, mode);
    if (!f) {
        // Closing the channel can change errno, which the caller uses for its message.
        int saved = errno;
        ioh_close(ch);
        errno = saved;
    }
    return f;
}

CramFile* cram_api_open_channel(IOHandle* channel, const char* name, const char* mode) {
    // On every failure, this one included, the channel still belongs to the caller. On success the
    // file owns it.
    if (!channel || !name || !mode) return nullptr;
    auto f = std::make_unique<CramFile>();
    f->channel.reset(channel);
    f->mode = mode[0] == 'w' ? 'w' : 'r';
    f->fileName = name;
    for (const char* m = mode; *m; ++m) {
        // Only the first digit counts, so the level from the mode lies between 0 and 9.
        if (*m >= '0' && *m <= '9') {
            f->compressionLevel = *m - '0';
            break;
        }
    }
    f->prefix = baseName(f->fileName);
    bool ok = true;
    if (f->mode == 'r') {
        errno = 0;
        // The order matters: the definition gives the version, which decides how the header is
        // skipped, and that yields the offset openDecoder needs to fill the memory file.
        ok = cramReadFileDefinition(f.get()) == 0 && skipHeaderContainer(f.get()) == 0;
        if (ok) {
            f->scratch = bam_init1();
            ok = openDecoder(f.get()) == 0;
        }
        if (ok) {
            // The file and the decoder share this header object; the destructor and
            // cram_api_set_header check for that.
            f->header = f->decoderHeader;
            rebuildReferenceList(f.get());
            f->endState = 1;
            f->useRans = majorOf(f.get()) >= 3;
        }
    } else {
        std::memcpy(f->fileDefinition, "CRAM", 4);
        // The file id is the base name: no path of this machine goes into the file.
        strncpy(reinterpret_cast<char*>(f->fileDefinition + 6), f->prefix.c_str(), 20);
        // Version 3.0 unless the version option changes it.
        f->version = 0x300;
    }
    if (!ok) {
        // Without this, destroying the file would also destroy a channel that the caller still
        // owns.
        f->channel.release();
        return nullptr;
    }
    return f.release();
}

int cram_api_close(CramFile* f) {
    if (!f) return -1;
    int result = 0;
    if (f->mode == 'w') {
        // Records still being gathered are flushed first, then the finished containers are
        // drained, then the EOF container is written, so that it comes last. A failed step does
        // not stop the later ones but makes the result -1.
        if (f->filling && cram_api_flush(f) < 0) result = -1;
        if (cram_api_stream_drain(f) < 0) result = -1;
        // A file without a file definition is a part file of container
        // bodies: it gets no EOF container.
        if (f->definitionWritten && cramWriteEof(f) < 0) result = -1;
        if (f->channel && f->channel->flush() < 0) result = -1;
    }
    if (f->channel) {
        // A close error matters only for a writer, whose last bytes may be lost; a reader already
        // has its data.
        if (f->channel->close() < 0 && f->mode == 'w') result = -1;
        f->channel.reset();
    }
    if (f->mode == 'r') {
        // A clone adds its counters to the file it came from, which must therefore still exist
        // when the clone closes. Only a file that is no clone prints the totals.
        if (f->parentCounters) {
            // Clones of one file close on their own threads.
            static std::mutex foldMutex;
            std::lock_guard<std::mutex> lock(foldMutex);
            CramStatCounters& p = *f->parentCounters;
            p.reads += f->counters.reads;
            p.skipped += f->counters.skipped;
            p.dropped += f->counters.dropped;
            p.containers += f->counters.containers;
            p.slices += f->counters.slices;
            p.rewind_slices += f->counters.rewind_slices;
        } else if (const char* v = getenv("cram_dumpstat"); v && atoi(v) != 0) {
            const CramStatCounters& s = f->counters;
            fprintf(stderr,
                    "cram stat: total %ld/%ld/%ld containers/slices/rewind_slices %ld/%ld/%ld reads/skipped/dropped %s\n",
                    long(s.containers), long(s.slices), long(s.rewind_slices), long(s.reads), long(s.skipped),
                    long(s.dropped), f->fileName.c_str());
        }
    }
    delete f;
    return result;
}

CramFile* cram_api_clone(CramFile* f, const char* name) {
    // Only readers can be cloned, since a writer's unfinished containers have no second copy.
    if (!f || f->mode != 'r') return nullptr;
    IOHandle* dup = ioh_dup(f->channel.get());
    if (!dup) return nullptr;
    // Goes through the whole open again, so the clone has its own header, memory file and decoder
    // and can be read on another thread.
    CramFile* c = cram_api_open_channel(dup, name, "r");
    if (!c) {
        ioh_close(dup);
        return nullptr;
    }
    // The clone takes over the same index entries without loading an index of its own.
    c->index = f->index;
    c->indexCount = f->indexCount;
    c->verbose = f->verbose;
    c->decodeMd = f->decodeMd;
    c->ignoreMd5 = f->ignoreMd5;
    c->ignoreCrc32 = f->ignoreCrc32;
    // A clone of a clone counts into the file both came from, which
    // outlives them.
    c->parentCounters = f->parentCounters ? f->parentCounters : &f->counters;
    c->ref = f->ref;
    c->referencePath = f->referencePath;
    refs_t* shared = nullptr;
    {
        std::lock_guard<std::mutex> lock(sharedDecoderRefs());
        // Sharing the table saves loading the reference once per clone. If there is none, the
        // clone is given the FASTA path below.
        shared = cram_get_refs(f->decoder);
        if (shared) (void)cram_set_option(c->decoder->fp.cram, CRAM_OPT_SHARED_REF, shared);
    }
    applyDecoderOptions(c, shared == nullptr);
    return c;
}

int cram_api_set_option(CramFile* f, const char* name, ...) {
    // Names and codes only; the type of the argument depends on the code. "version" and "prefix"
    // take a C string, "range" a CramRange pointer and the others an int, and a wrong type is
    // undefined behaviour.
    static const struct {
        const char* name;
        int code;
    } TABLE[] = {{"verbose", CRAM_OPTION_VERBOSE},
                 {"decode_md", CRAM_OPTION_DECODE_MD},
                 {"ignore_md5", CRAM_OPTION_IGNORE_MD5},
                 {"reads_per_slice", CRAM_OPTION_READS_PER_SLICE},
                 {"slices_per_container", CRAM_OPTION_SLICES_PER_CONTAINER},
                 {"range", CRAM_OPTION_RANGE},
                 {"embed_ref", CRAM_OPTION_EMBED_REF},
                 {"no_ref", CRAM_OPTION_NO_REF},
                 {"use_bzip2", CRAM_OPTION_USE_BZIP2},
                 {"use_rans", CRAM_OPTION_USE_RANS},
                 {"use_lzma", CRAM_OPTION_USE_LZMA},
                 {"multi_ref_per_slice", CRAM_OPTION_MULTI_REF},
                 {"version", CRAM_OPTION_VERSION},
                 {"prefix", CRAM_OPTION_PREFIX},
                 {"ignore_crc32", CRAM_OPTION_IGNORE_CRC32},
                 {"compression_level", CRAM_OPTION_COMPRESSION_LEVEL}};
    if (!name) return -1;
    for (const auto& row : TABLE) {
        if (std::strcmp(row.name, name) == 0) {
            va_list args;
            va_start(args, name);
            int r = cram_set_voption_code(f, row.code, args);
            va_end(args);
            return r;
        }
    }
    return -1;
}

int cram_set_option_code(CramFile* f, int code, ...) {
    va_list args;
    va_start(args, code);
    int r = cram_set_voption_code(f, code, args);
    va_end(args);
    return r;
}

int cram_set_voption_code(CramFile* f, int code, va_list args) {
    if (!f) return -1;
    switch (code) {
    case CRAM_OPTION_VERBOSE: f->verbose = va_arg(args, int); return 0;
    // The decoder exists since opening, so a changed value must be handed on to it; options that
    // only this layer uses are just stored.
    case CRAM_OPTION_DECODE_MD: f->decodeMd = va_arg(args, int); applyDecoderOptions(f); return 0;
    case CRAM_OPTION_IGNORE_MD5: f->ignoreMd5 = va_arg(args, int); applyDecoderOptions(f); return 0;
    case CRAM_OPTION_READS_PER_SLICE: f->readsPerSlice = va_arg(args, int); return 0;
    case CRAM_OPTION_SLICES_PER_CONTAINER: f->slicesPerContainer = va_arg(args, int); return 0;
    case CRAM_OPTION_EMBED_REF: f->embedRef = va_arg(args, int); return 0;
    case CRAM_OPTION_NO_REF: f->noRef = va_arg(args, int); return 0;
    case CRAM_OPTION_USE_BZIP2: f->useBzip2 = va_arg(args, int); return 0;
    case CRAM_OPTION_USE_RANS: f->useRans = va_arg(args, int); return 0;
    case CRAM_OPTION_USE_LZMA: f->useLzma = va_arg(args, int); return 0;
    case CRAM_OPTION_MULTI_REF: f->multiRefMode = va_arg(args, int); return 0;
    case CRAM_OPTION_IGNORE_CRC32: f->ignoreCrc32 = va_arg(args, int); return 0;
    case CRAM_OPTION_COMPRESSION_LEVEL: f->compressionLevel = va_arg(args, int); return 0;
    case CRAM_OPTION_REQUIRED_FIELDS: f->requiredFields = va_arg(args, int); applyDecoderOptions(f); return 0;
    case CRAM_OPTION_PREFIX: {
        const char* p = va_arg(args, const char*);
        if (!p) return -1;
        f->prefix = p;
        return 0;
    }
    case CRAM_OPTION_VERSION: {
        const char* text = va_arg(args, const char*);
        int major = 0, minor = 0;
        if (!text || sscanf(text, "%d.%d", &major, &minor) != 2) {
            fprintf(stderr, "Malformed version string %s\n", text ? text : "(null)");
            return -1;
        }
        // "2.1" becomes 2 << 8 | 1 = 0x201, the same form majorOf takes apart.
        int v = major << 8 | minor;
        if (v != 0x100 && v != 0x200 && v != 0x201 && v != 0x300) {
            fprintf(stderr, "Unknown version string; use 1.0, 2.0, 2.1 or 3.0\n");
            return -1;
        }
        f->version = v;
        // rANS came with version 3, so a change of version also resets this choice, whatever was
        // set before.
        f->useRans = major >= 3;
        return 0;
    }
    // The argument is taken and ignored.
    case CRAM_OPTION_SHARED_REF: (void)va_arg(args, void*); return 0;
    case CRAM_OPTION_RANGE: {
        const CramRange* r = va_arg(args, const CramRange*);
        if (!r || f->mode != 'r') return -1;
        f->range = *r;
        // A refId of -2 means no range: reading goes on unfiltered from where it stands, without a
        // seek.
        if (r->refId == -2) return 0;
        // Needs an attached index. When no entry is found the call fails before anything is moved,
        // but the new range is already stored.
        const CramIndexEntry* e = cram_index_query(f->index, f->indexCount, r->refId, r->start);
        if (!e) return -1;
        // The container being read belongs to the old position, and the end marks would stop
        // nextContainer at once, so both are cleared before the seek.
        cramDropCurrent(f);
        f->outOfContainers = false;
        f->endState = 0;
        if (cramSeek(f, e->containerOffset) < 0) return -1;
        return 0;
    }
    default: fprintf(stderr, "Unknown CRAM option code %d\n", code); return -1;
    }
}

int cram_api_error_flags(const CramFile* f) {
    return f ? f->errorFlags.load() : 0;
}

const char* cram_api_error_text(const CramFile* f) {
    if (!f) return "usage error";
    // Several bits can be set at once; the order of the tests decides which one is named, with
    // input and output errors first.
    int e = f->errorFlags;
    if (e & CRAM_ERR_IO) return f->savedErrno ? strerror(f->savedErrno) : "corrupted or truncated file";
    if (e & CRAM_ERR_HEADER) return "corrupted or invalid header";
    if (e & CRAM_ERR_LIB) return "lib error";
    if (e & CRAM_ERR_MEMORY) return "out of memory";
    if (e & CRAM_ERR_USAGE) return "usage error";
    if (e & CRAM_ERR_NO_REF) return "missing reference";
    if (e & CRAM_ERR_CRAM) return "cram error";
    if (f->savedErrno) return strerror(f->savedErrno);
    return f->mode == 'r' ? "cram read error" : "cram write error";
}

const CramStatCounters* cram_api_stats(const CramFile* f) {
    return f ? &f->counters : nullptr;
}

int cram_api_end_state(const CramFile* f) {
    return f ? f->endState : 0;
}

// ---- Headers ----

sam_hdr_t* cram_api_header(CramFile* f) {
    return f ? f->header : nullptr;
}

sam_hdr_t* cram_api_read_header(CramFile* f) {
    // Opening for reading has already parsed the header, so there is nothing left to read and the
    // result is the same object cram_api_header gives.
    return f ? f->header : nullptr;
}

int cram_api_set_header(CramFile* f, sam_hdr_t* header) {
    if (!f || !header) return -1;
    if (f->header && f->header != header) {
        // The old header may be shared with the decoder, whose pointer would dangle after the
        // destroy below.
        if (f->decoderHeader == f->header) f->decoderHeader = nullptr;
        sam_hdr_destroy(f->header);
    }
    // From here the file owns the header and destroys it; after a failure it is still the
    // caller's.
    f->header = header;
    rebuildReferenceList(f);
    return 0;
}

BamRawHeader* cram_api_header_to_bam(sam_hdr_t* header) {
    if (!header) return nullptr;
    auto* h = new BamRawHeader;
    const char* text = sam_hdr_str(header);
    size_t len = sam_hdr_length(header);
    h->text = static_cast<char*>(malloc(len + 1));
    if (text) std::memcpy(h->text, text, len);
    h->text[len] = 0;
    h->textLength = static_cast<int32_t>(len);
    h->targetCount = sam_hdr_nref(header);
    // At least one entry is asked for, because calloc of size zero may return null.
    h->targetNames = static_cast<char**>(calloc(h->targetCount ? h->targetCount : 1, sizeof(char*)));
    h->targetLengths = static_cast<uint32_t*>(calloc(h->targetCount ? h->targetCount : 1, sizeof(uint32_t)));
    for (int i = 0; i < h->targetCount; ++i) {
        h->targetNames[i] = strdup(sam_hdr_tid2name(header, i));
        h->targetLengths[i] = static_cast<uint32_t>(sam_hdr_tid2len(header, i));
    }
    return h;
}

sam_hdr_t* cram_api_header_from_bam(const BamRawHeader* header) {
    if (!header) return nullptr;
    // A header without text is parsed as an empty one. The caller must free the result or pass it
    // to cram_api_set_header.
    return sam_hdr_parse(header->text ? header->textLength : 0, header->text ? header->text : "");
}

void cram_api_free_header(sam_hdr_t* header) {
    if (header) sam_hdr_destroy(header);
}

void cram_api_set_reference(CramFile* f, CramRef* reference) {
    if (!f) return;
    f->ref = reference;
    if (reference && reference->reference()) {
        // The path is remembered because a decoder reopened later without a shared table has to
        // load the FASTA again.
        f->referencePath = reference->reference()->path();
        applyDecoderOptions(f);
    }
}

// ---- Reading ----

int cram_api_next_record(CramFile* f, BamRecord& record) {
    if (!f || f->mode != 'r') return -1;
    for (;;) {
        // cram_api_skip_to_unmapped leaves a record it has read but not used in f->scratch; it is
        // delivered before anything new is decoded.
        if (f->pendingRecord) {
            f->pendingRecord = false;
        } else {
            if (!f->current || f->containerCursor >= f->current->records) {
                int r = nextContainer(f);
                // The end and a failure both give -1 here; callers tell them apart by
                // cram_api_error_flags.
                if (r <= 0) return -1;
            }
            if (cramDecoderRead(f) < 0) return -1;
        }
        const bam1_t* b = f->scratch;
        if (f->range.refId != -2) {
            int32_t tid = b->core.tid;
            if (f->range.refId >= 0) {
                // range.start is 1-based and the record's exclusive end equals its last base
                // counted from 1, so they compare directly. For a query from 0-based 100, start is
                // 101: a record ending at 100 is skipped, one ending at 101 is kept. The range's
                // end is not tested here.
                if ((tid >= 0 && tid < f->range.refId) || (tid == f->range.refId && bam1End(b) < f->range.start)) {
                    ++f->counters.skipped;
                    continue;
                }
                if (tid != f->range.refId) {
                    // A later reference (or reads without one) ends the range.
                    f->endState = 1;
                    f->outOfContainers = true;
                    f->pendingRecord = false;
                    cramDropCurrent(f);
                    return -1;
                }
            } else if (tid >= 0) {
                // With a negative range other than -2 only reads without a reference are wanted.
                ++f->counters.skipped;
                continue;
            }
        }
        if (toBamRecord(f, b, record) < 0) return -1;
        return 0;
    }
}

int cram_api_set_range(CramFile* f, int32_t refId, int32_t start, int32_t end) {
    if (!f) return 0;
    // Stores the window without seeking; a refId of -1 is turned into -2, so unplaced reads are
    // not filtered.
    f->range.refId = refId == -1 ? -2 : refId;
    // Turns the 0-based half-open query into a 1-based closed one: 100 to 200 becomes 101 to 200.
    f->range.start = start + 1;
    f->range.end = end;
    return 0;
}

int cram_api_seek_voffset(CramFile* f, int64_t voffset) {
    // The upper bits are the container's file offset, the low 16 bits the slice number inside it.
    return cram_seek_to_slice(f, voffset >> 16, static_cast<int32_t>(voffset & 0xFFFF), 0);
}

int64_t cram_api_tell_voffset(CramFile* f) {
    if (!f) return -1;
    if (f->mode == 'r' && f->current) {
        int32_t ordinal = f->sliceOrdinal;
        // Just past the last record of a slice, the next record comes from the next slice.
        if (ordinal < int32_t(f->current->slices.size()) && f->sliceCursor >= f->current->slices[ordinal].records)
            ++ordinal;
        if (f->containerCursor >= f->current->records) {
            // A finished container is reported as the start of the next one, slice 0.
            // CRAMImpl::tell answers that case itself where it needs the old container.
            return (f->current->offset + f->current->headerLength + f->current->length) << 16;
        }
        return f->current->offset << 16 | ordinal;
    }
    // Without a current container, and for a writer, the channel's own position stands in, with
    // slice 0.
    return f->channel->seek(0, SEEK_CUR) << 16;
}

int64_t cram_api_tell(CramFile* f) {
    return f && f->channel ? f->channel->seek(0, SEEK_CUR) : -1;
}

int cram_api_skip_to_unmapped(CramFile* f) {
    if (!f) return -1;
    BamRecord scratch;
    for (;;) {
        // Reaching the end without finding such a read is no error and gives 0; the next read then
        // reports the end.
        if (cram_api_next_record(f, scratch) < 0) return f->errorFlags ? -1 : 0;
        if (scratch.tid < 0) {
            // The read that was looked for has already been decoded, so it is put back for the
            // next cram_api_next_record; otherwise the first unplaced read would be lost.
            f->pendingRecord = true;
            return 0;
        }
    }
}
