// The writer side: the header container, the record queue of the container
// being filled, encoding (the file's long-lived stream encoder, or a private
// htslib writer per container, each into an anonymous memory file), whole and
// body-only container writes, index data.
#include "readdata/cram/CramApi.h"

// Our record header before htslib's: sam.h defines BAM_F* as macros.
// clang-format off
#include "readdata/bam/BamRecord.h"
// clang-format on

#include <fcntl.h>
#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "readdata/io/IOHandle.h"
#include "readdata/cram/CramInternal.h"
#include "readdata/cram/CramRef.h"

namespace {

constexpr size_t ARENA_CHUNK = 2097152;

std::string makeBlock(const CramFile* f, int method, int type, int32_t id, const std::string& data, int32_t rawSize) {
    std::string b;
    cramAppendBlock(f, b, method, type, id, data.data(), data.size(), rawSize);
    return b;
}

bool gzipData(const std::string& in, int level, std::string& out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 31, 9, Z_FILTERED) != Z_OK) return false;
    out.resize(deflateBound(&z, in.size()) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return r == Z_STREAM_END;
}

BamRecord* arenaCopy(CramFile* f, CramContainer& c, const BamRecord& r) {
    size_t need = sizeof(BamRecord) + size_t(r.dataLength);
    need = (need + 15) & ~size_t(15);
    if (c.arena.empty() || c.arenaUsed + need > c.arenaSize) {
        size_t size = std::max(ARENA_CHUNK, need);
        if (size == ARENA_CHUNK && !f->spareArena.empty()) {
            c.arena.push_back(std::move(f->spareArena.back()));
            f->spareArena.pop_back();
        } else {
            c.arena.emplace_back(new char[size]);
        }
        c.arenaSize = size;
        c.arenaUsed = 0;
    }
    char* at = c.arena.back().get() + c.arenaUsed;
    c.arenaUsed += need;
    auto* copy = new (at) BamRecord;
    copy->tid = r.tid;
    copy->pos = r.pos;
    copy->bin = r.bin;
    copy->mapq = r.mapq;
    copy->nameLength = r.nameLength;
    copy->flag = r.flag;
    copy->cigarCount = r.cigarCount;
    copy->readLength = r.readLength;
    copy->mateTid = r.mateTid;
    copy->matePos = r.matePos;
    copy->insertSize = r.insertSize;
    copy->auxLength = r.auxLength;
    copy->dataLength = r.dataLength;
    copy->capacity = r.dataLength;
    copy->end = r.end;
    // The data lives in the arena: the record never frees it.
    copy->data = reinterpret_cast<uint8_t*>(at + sizeof(BamRecord));
    std::memcpy(copy->data, r.data, r.dataLength);
    return copy;
}

std::unique_ptr<CramContainer> newContainer(CramFile* f, int32_t refId) {
    auto c = std::make_unique<CramContainer>();
    c->readsPerSlice = f->readsPerSlice;
    c->slicesPerContainer = f->slicesPerContainer;
    c->maxRecords = f->readsPerSlice * f->slicesPerContainer;
    c->counter = f->recordCounter;
    c->currentRef = refId;
    return c;
}

void closeSlice(CramFile* f, CramContainer& c) {
    if (!c.openSlice) return;
    c.sliceCounts.push_back(c.sliceRecords);
    ++c.slicesFilled;
    f->lastSliceSize = c.sliceRecords;
    c.openSlice = false;
}

int64_t recordEndOf(const BamRecord& r) {
    if (r.end > 0) return r.end;
    if (r.cigarCount == 0) return r.pos + 1;
    return bamRecordEnd(r, bamCigar(r));
}

int toBam1(const BamRecord& r, bam1_t* b) {
    int nameLength = r.nameLength;
    int extra = (4 - nameLength % 4) % 4;
    size_t need = size_t(r.dataLength) + extra;
    if (b->m_data < need) {
        auto* grown = static_cast<uint8_t*>(realloc(b->data, need));
        if (!grown) return -1;
        b->data = grown;
        b->m_data = need;
    }
    std::memcpy(b->data, r.data, nameLength);
    std::memset(b->data + nameLength, 0, extra);
    std::memcpy(b->data + nameLength + extra, r.data + nameLength, r.dataLength - nameLength);
    b->l_data = static_cast<int>(need);
    b->core.tid = r.tid;
    b->core.pos = r.pos;
    b->core.bin = r.bin;
    b->core.qual = r.mapq;
    b->core.l_extranul = static_cast<uint8_t>(extra);
    b->core.l_qname = static_cast<uint16_t>(nameLength + extra);
    b->core.flag = r.flag;
    b->core.n_cigar = r.cigarCount;
    b->core.l_qseq = r.readLength;
    b->core.mtid = r.mateTid;
    b->core.mpos = r.matePos;
    b->core.isize = r.insertSize;
    return 0;
}

// The file's options on a new htslib encoder; false when one is refused.
bool configureEncoder(const CramFile* f, cram_fd* fd, const CramContainer* c) {
    char version[16];
    snprintf(version, sizeof version, "%d.%d", f->version >> 8, f->version & 0xFF);
    int ok = cram_set_option(fd, CRAM_OPT_VERSION, version) == 0;
    ok &= cram_set_option(fd, CRAM_OPT_SEQS_PER_SLICE, c->readsPerSlice) == 0;
    ok &= cram_set_option(fd, CRAM_OPT_SLICES_PER_CONTAINER, std::max(1, c->slicesPerContainer)) == 0;
    ok &= cram_set_option(fd, CRAM_OPT_BASES_PER_SLICE, INT_MAX / 2) == 0;
    ok &= cram_set_option(fd, CRAM_OPT_MULTI_SEQ_PER_SLICE, c->multiRef ? 1 : 0) == 0;
    ok &= cram_set_option(fd, CRAM_OPT_EMBED_REF, f->embedRef) == 0;
    ok &= cram_set_option(fd, CRAM_OPT_NO_REF, f->noRef) == 0;
    ok &= cram_set_option(fd, CRAM_OPT_USE_BZIP2, f->useBzip2) == 0;
    ok &= cram_set_option(fd, CRAM_OPT_USE_LZMA, f->useLzma) == 0;
    ok &= cram_set_option(fd, CRAM_OPT_USE_RANS, f->useRans) == 0;
    if (!f->referencePath.empty()) ok &= cram_set_option(fd, CRAM_OPT_REFERENCE, f->referencePath.c_str()) == 0;
    return ok != 0;
}

// htslib's encoders leave every block raw: this layer compresses them.
constexpr const char* ENCODER_MODE = "wc0";

// Takes an encoded container read back by `scratch` (header and body parsed,
// the channel anywhere) into `c`: headers, compression header, slice data.
// -1 when the bytes or the record count do not fit.
int adoptEncoded(CramFile& scratch, CramContainer& got, CramContainer* c) {
    int64_t body = got.offset + got.headerLength;
    int32_t first = 0;
    for (size_t i = 0; i < got.slices.size(); ++i) {
        CramSlice& s = got.slices[i];
        s.firstRecord = first;
        first += s.records;
        s.data.resize(s.dataSize);
        if (scratch.channel->seek(body + s.landmark + int64_t(s.headerBlock.size()), SEEK_SET) < 0 ||
            scratch.channel->read(s.data.data(), s.dataSize) != s.dataSize)
            return -1;
    }
    const int32_t expected = c->fedRecords >= 0 ? c->fedRecords : int32_t(c->queue.size());
    if (first != expected || got.records != first) return -1;
    c->length = got.length;
    c->refId = got.refId;
    c->start = got.start;
    c->span = got.span;
    c->records = got.records;
    c->bases = got.bases;
    c->blocks = got.blocks;
    c->landmarks = got.landmarks;
    c->multiRef = got.multiRef;
    c->compressionHeader = std::move(got.compressionHeader);
    c->compressionHeaderSize = got.compressionHeaderSize;
    c->slices = std::move(got.slices);
    c->slicesKnown = true;
    c->encoded = true;
    return 0;
}

// The stream keeps its memory file below this size by starting over.
constexpr int64_t STREAM_RESTART_BYTES = int64_t(1) << 30;

// htslib's encoder loads the whole contig of its records into its reference
// table. Every part of a parallel run has its own streams, so on long
// contigs each part would load (and hold) its own copy of the contig: the
// streams of one contig share one table instead, loaded once. One table per
// contig, since a table keeps only its last loaded sequence once no
// container uses it. The table of a contig no stream uses any more stays for
// a while (the next part on it is usually about to start).
constexpr int64_t SHARED_REF_MIN_LENGTH = int64_t(1) << 20;
constexpr size_t SHARED_REF_IDLE = 2;

// A holder is an encoder that never gets records; its table is the one
// shared (htslib counts the encoders using a table and frees it with the
// last). Counting is not locked inside htslib: every change of a shared
// table's users (attaching a stream, closing one, closing the holder) and
// the holder's creation happen under the table mutex. Headers are never
// written to a shared table (that rebuilds it): a stream attaches after its
// own header is written, to a table built for the same contig list.
struct SharedRef {
    int memfd = -1;
    htsFile* holder = nullptr;
    int32_t users = 0;
    uint64_t idleSince = 0;
};

void closeHolder(SharedRef& e) {
    if (e.holder) (void)hts_close(e.holder);
    if (e.memfd >= 0) ::close(e.memfd);
    e.holder = nullptr;
    e.memfd = -1;
}

struct SharedRefTable {
    std::mutex mutex;
    std::map<std::string, SharedRef> entries;
    uint64_t clock = 0;
};

// Never destroyed: threads may still be closing streams while the process
// exits.
SharedRefTable& sharedRefs() {
    static SharedRefTable* table = new SharedRefTable;
    return *table;
}

bool shareEligible(const CramFile* f, int32_t tid) {
    if (tid < 0 || f->noRef || f->embedRef || f->referencePath.empty() || !f->header) return false;
    if (tid >= sam_hdr_nref(f->header)) return false;
    return sam_hdr_tid2len(f->header, tid) >= SHARED_REF_MIN_LENGTH;
}

// The table's key: the FASTA, the header's contig list (the table is indexed
// in that order) and the contig.
std::string sharedRefKey(const CramFile* f, int32_t tid) {
    std::string key = f->referencePath;
    key += '\n';
    const int n = sam_hdr_nref(f->header);
    for (int i = 0; i < n; ++i) {
        const char* name = sam_hdr_tid2name(f->header, i);
        key += name ? name : "";
        key += '\t';
        key += std::to_string(sam_hdr_tid2len(f->header, i));
        key += '\n';
    }
    key += '#';
    key += std::to_string(tid);
    return key;
}

bool openHolder(CramFile* f, const CramContainer* c, SharedRef& e) {
    e.memfd = memfd_create("cram-ref", MFD_CLOEXEC);
    if (e.memfd < 0) return false;
    int out = dup(e.memfd);
    hFILE* h = out >= 0 ? hdopen(out, "w") : nullptr;
    if (!h) {
        if (out >= 0) ::close(out);
        closeHolder(e);
        return false;
    }
    e.holder = hts_hopen(h, f->fileName.c_str(), ENCODER_MODE);
    if (!e.holder) {
        if (hclose(h) != 0) errno = EIO;
        closeHolder(e);
        return false;
    }
    if (!configureEncoder(f, e.holder->fp.cram, c) || sam_hdr_write(e.holder, f->header) != 0) {
        closeHolder(e);
        return false;
    }
    return true;
}

// Attaches a stream whose header is written to its contig's shared table.
// A failure leaves the stream with its own table.
void attachSharedRef(CramFile* f, const CramContainer* c, CramStream& s, int32_t tid) {
    std::string key = sharedRefKey(f, tid);
    SharedRefTable& table = sharedRefs();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.entries.find(key);
    if (it == table.entries.end()) {
        SharedRef e;
        if (!openHolder(f, c, e)) return;
        it = table.entries.emplace(key, e).first;
    }
    refs_t* refs = cram_get_refs(it->second.holder);
    if (!refs || cram_set_option(s.writer->fp.cram, CRAM_OPT_SHARED_REF, refs) != 0) return;
    ++it->second.users;
    s.sharedKey = std::move(key);
    s.sharedTid = tid;
}

// Lowers a shared table's users; keeps the most recently idle tables.
// Caller holds the table mutex.
void releaseSharedRef(SharedRefTable& table, const std::string& key) {
    auto it = table.entries.find(key);
    if (it == table.entries.end() || --it->second.users > 0) return;
    it->second.idleSince = ++table.clock;
    for (;;) {
        size_t idle = 0;
        auto oldest = table.entries.end();
        for (auto e = table.entries.begin(); e != table.entries.end(); ++e) {
            if (e->second.users > 0) continue;
            ++idle;
            if (oldest == table.entries.end() || e->second.idleSince < oldest->second.idleSince) oldest = e;
        }
        if (idle <= SHARED_REF_IDLE) return;
        closeHolder(oldest->second);
        table.entries.erase(oldest);
    }
}

// Closes a stream's encoder (the result of hts_close). htslib encodes the
// container it still holds when it is closed, and closing drops the
// stream's use of a shared table, so that close would hold the table mutex
// through a whole encode. Instead a record of no contig (`f` given) ends
// the last container first, encoded like any other; the stream then moves
// to an empty table of its own, under the mutex, and is closed outside it:
// the record's container needs no reference and is skipped when read back.
int closeStreamWriter(CramStream& s, CramFile* f) {
    htsFile* w = s.writer;
    s.writer = nullptr;
    if (!w) return 0;
    if (s.sharedKey.empty()) return hts_close(w);
    bool pushed = false;
    if (f && f->header && s.record &&
        bam_set1(s.record, 1, "*", 4, -1, -1, 0, 0, nullptr, -1, -1, 0, 0, nullptr, nullptr, 0) >= 0 &&
        sam_write1(w, f->header, s.record) >= 0) {
        pushed = true;
        s.sentinel = true;
    }
    htsFile* spare = nullptr;
    if (pushed) {
        hFILE* h = hopen("/dev/null", "w");
        spare = h ? hts_hopen(h, "/dev/null", "wc") : nullptr;
        if (h && !spare && hclose(h) != 0) errno = EIO;
    }
    refs_t* empty = spare ? cram_get_refs(spare) : nullptr;
    SharedRefTable& table = sharedRefs();
    std::unique_lock<std::mutex> lock(table.mutex);
    int closed = 0;
    if (empty) {
        // Only this thread uses the spare's table.
        (void)cram_set_option(w->fp.cram, CRAM_OPT_SHARED_REF, empty);
    } else {
        closed = hts_close(w);
        w = nullptr;
    }
    releaseSharedRef(table, s.sharedKey);
    lock.unlock();
    s.sharedKey.clear();
    s.sharedTid = -2;
    if (spare) (void)hts_close(spare);
    if (w) closed = hts_close(w);
    return closed;
}

int openStream(CramFile* f, std::unique_ptr<CramStream>& slot, const CramContainer* c) {
    auto s = std::make_unique<CramStream>();
    s->memfd = memfd_create("cram-stream", MFD_CLOEXEC);
    if (s->memfd < 0) return cramFail(f, CRAM_ERR_IO);
    int out = dup(s->memfd);
    hFILE* h = out >= 0 ? hdopen(out, "w") : nullptr;
    if (!h) {
        if (out >= 0) ::close(out);
        return cramFail(f, CRAM_ERR_IO);
    }
    s->writer = hts_hopen(h, f->fileName.c_str(), ENCODER_MODE);
    if (!s->writer) {
        if (hclose(h) != 0) errno = EIO;
        return cramFail(f, CRAM_ERR_LIB);
    }
    s->record = bam_init1();
    s->readsPerSlice = c->readsPerSlice;
    {
        std::lock_guard<std::mutex> lock(f->encoderMutex);
        if (!s->record || !configureEncoder(f, s->writer->fp.cram, c) || sam_hdr_write(s->writer, f->header) != 0 ||
            hflush(h) != 0)
            return cramFail(f, CRAM_ERR_LIB);
        const int32_t tid = c->queue.empty() ? -2 : c->queue.front()->tid;
        if (shareEligible(f, tid)) attachSharedRef(f, c, *s, tid);
    }
    struct stat st {};
    if (fstat(s->memfd, &st) != 0) return cramFail(f, CRAM_ERR_IO);
    s->readPos = st.st_size;
    slot = std::move(s);
    return 0;
}

// Takes back every complete container the encoder has written since the
// last call, matching them to the pending containers in order.
int collectStream(CramFile* f, CramStream& s, std::vector<CramContainer*>& done) {
    struct stat st {};
    if (fstat(s.memfd, &st) != 0) return cramFail(f, CRAM_ERR_IO);
    if (st.st_size <= s.readPos) return 0;
    // The encoder's descriptor shares the memory file's offset.
    int in = cramOwnDescriptor(s.memfd);
    if (in < 0) return cramFail(f, CRAM_ERR_IO);
    CramFile scratch;
    scratch.channel = std::make_unique<POSIXIOHandle>(in, false);
    scratch.version = f->version;
    scratch.mode = 'r';
    int result = 0;
    while (result == 0 && s.readPos < st.st_size) {
        std::unique_ptr<CramContainer> got;
        if (cramSeek(&scratch, s.readPos) < 0 || !(got = cramReadContainerHeader(&scratch)) ||
            cramReadContainerBody(&scratch, *got, true) < 0) {
            result = -1;
            break;
        }
        const int64_t end = got->offset + got->headerLength + got->length;
        if (got->records > 0 && s.pending.empty() && s.sentinel && got->records == 1) {
            s.sentinel = false;  // the closing record's own container
        } else if (got->records > 0) {
            // Every container htslib closes is one that was fed, in order.
            if (s.pending.empty() || adoptEncoded(scratch, *got, s.pending.front()) < 0) {
                result = -1;
                break;
            }
            done.push_back(s.pending.front());
            s.pending.pop_front();
        }
        s.readPos = end;
    }
    (void)scratch.channel->close();
    if (result < 0) return cramFail(f, CRAM_ERR_CRAM);
    // Give back the memory of what was taken.
    const int64_t spent = s.readPos & ~int64_t(65535);
    if (spent > 0) (void)fallocate(s.memfd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, spent);
    return 0;
}

// Encodes and writes a whole container from the layer's own paths: through
// the stream when it can, else after everything the stream still holds.
int layerFlush(CramFile* f, std::unique_ptr<CramContainer> c);
// Compresses (`encode`: encodes and compresses) a container of the layer's
// own writing with the file's metrics, which then take the container's.
int compressWithFile(CramFile* f, CramContainer* c, bool encode);

}  // namespace

void cram_api_release_shared_refs() {
    SharedRefTable& table = sharedRefs();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (auto it = table.entries.begin(); it != table.entries.end();) {
        if (it->second.users > 0) {
            ++it;
            continue;
        }
        closeHolder(it->second);
        it = table.entries.erase(it);
    }
}

CramStream::~CramStream() {
    (void)closeStreamWriter(*this, nullptr);
    if (record) bam_destroy1(record);
    if (memfd >= 0) ::close(memfd);
    for (CramContainer* c : pending) delete c;
}

bool cram_api_stream_eligible(const CramFile* f, const CramContainer* c) {
    return f && c && f->mode == 'w' && f->header && !c->multiRef && c->slicesPerContainer <= 1 && !c->queue.empty();
}

int cram_api_stream_container(CramFile* f, CramContainer* c, std::vector<CramContainer*>& done) {
    if (!f || !c) return -1;
    std::unique_ptr<CramStream>& stream = f->stream;
    if (stream) {
        // htslib ends a container by itself only at a reference change or
        // when it is full; any other boundary starts a new encoder.
        const CramStream& s = *stream;
        const CramContainer* last = s.pending.empty() ? nullptr : s.pending.back();
        bool natural = c->readsPerSlice == s.readsPerSlice && s.readPos < STREAM_RESTART_BYTES;
        if (natural && last) natural = last->fedLastTid != c->queue.front()->tid || last->fedRecords >= s.readsPerSlice;
        // A stream on a shared table holds its contig only; a stream that
        // reaches a long contig starts over to share that contig's table.
        const int32_t tid = c->queue.front()->tid;
        if (natural && tid != s.lastTid && (s.sharedTid >= 0 || shareEligible(f, tid))) natural = false;
        if (!natural && cram_api_stream_finish(f, done) < 0) {
            delete c;
            return -1;
        }
    }
    if (!stream && openStream(f, stream, c) < 0) {
        delete c;
        return -1;
    }
    CramStream& s = *stream;
    s.pending.push_back(c);
    int ok = 1;
    for (size_t i = 0; ok && i < c->queue.size(); ++i)
        ok = toBam1(*c->queue[i], s.record) == 0 && sam_write1(s.writer, f->header, s.record) >= 0;
    c->fedRecords = int32_t(c->queue.size());
    c->fedLastTid = c->queue.back()->tid;
    s.lastTid = c->fedLastTid;
    // htslib holds its own copies now. The index entries of slices without
    // a reference are made from the records, so those keep them.
    if (ok && c->fedLastTid >= 0 && c->queue.front()->tid >= 0) {
        for (auto& chunk : c->arena)
            if (f->spareArena.size() < 8) f->spareArena.push_back(std::move(chunk));
        std::vector<std::unique_ptr<char[]>>().swap(c->arena);
        std::vector<BamRecord*>().swap(c->queue);
        c->arenaUsed = c->arenaSize = 0;
    }
    if (!ok || hflush(cram_fd_get_fp(s.writer->fp.cram)) != 0 || collectStream(f, s, done) < 0) {
        stream.reset();
        return cramFail(f, CRAM_ERR_LIB);
    }
    return 0;
}

int cram_api_stream_finish(CramFile* f, std::vector<CramContainer*>& done) {
    if (!f || !f->stream) return 0;
    std::unique_ptr<CramStream> s = std::move(f->stream);
    const int closed = closeStreamWriter(*s, f);
    std::vector<CramContainer*> back;
    if (closed != 0 || collectStream(f, *s, back) < 0 || !s->pending.empty()) {
        for (CramContainer* c : back) delete c;
        return cramFail(f, CRAM_ERR_LIB);
    }
    done.insert(done.end(), back.begin(), back.end());
    return 0;
}

int cram_api_write_header(CramFile* f, sam_hdr_t* header) {
    if (!f || !header || f->mode != 'w') return -1;
    if (header != f->header) {
        sam_hdr_t* copy = sam_hdr_dup(header);
        if (!copy || cram_api_set_header(f, copy) < 0) return cramFail(f, CRAM_ERR_MEMORY);
    }
    header = f->header;
    int major = f->version >> 8;
    if (!f->definitionWritten) {
        f->fileDefinition[4] = static_cast<uint8_t>(major);
        f->fileDefinition[5] = static_cast<uint8_t>(f->version & 0xFF);
        if (cramWriteBytes(f, f->fileDefinition, 26) < 0) return -1;
        f->definitionWritten = true;
    }
    if (major == 1 && sam_hdr_count_lines(header, "RG") == 0)
        (void)sam_hdr_add_line(header, "RG", "ID", "UNKNOWN", "SM", "UNKNOWN", nullptr);
    if (!f->noRef && !f->refNames.empty() && addReferenceTags(f, header) < 0) return cramFail(f, CRAM_ERR_NO_REF);
    const char* text = sam_hdr_str(header);
    size_t len = sam_hdr_length(header);
    std::string content;
    cramPutLe32(content, static_cast<uint32_t>(len));
    if (text) content.append(text, len);
    if (major == 1) {
        if (cramWriteBytes(f, content.data(), content.size()) < 0) return -1;
    } else {
        CramContainer c;
        std::vector<std::string> blocks;
        if (major >= 3 && f->compressionLevel > 0) {
            std::string packed;
            if (!gzipData(content, f->compressionLevel, packed)) {
                fprintf(stderr, "Compression failed!\n");
                return cramFail(f, CRAM_ERR_LIB);
            }
            blocks.push_back(makeBlock(f, 1, 0, 0, packed, static_cast<int32_t>(content.size())));
        } else {
            if (major < 3) content.append(10000, '\0');
            blocks.push_back(makeBlock(f, 0, 0, 0, content, static_cast<int32_t>(content.size())));
        }
        c.landmarks.push_back(0);
        if (major >= 3) {
            int32_t pad = std::min<int32_t>(static_cast<int32_t>(blocks[0].size() / 2), 10000);
            c.landmarks.push_back(static_cast<int32_t>(blocks[0].size()));
            blocks.push_back(makeBlock(f, 0, 0, 0, std::string(pad, '\0'), pad));
        }
        c.blocks = static_cast<int32_t>(blocks.size());
        for (const auto& b : blocks) c.length += static_cast<int32_t>(b.size());
        std::string head = cramEncodeContainerHeader(f, c);
        if (cramWriteBytes(f, head.data(), head.size()) < 0) return -1;
        for (const auto& b : blocks)
            if (cramWriteBytes(f, b.data(), b.size()) < 0) return -1;
    }
    if (f->channel->flush() < 0) {
        errno = f->channel->errorCode;
        return cramFail(f, CRAM_ERR_IO);
    }
    return 0;
}

int cram_api_put_record(CramFile* f, const BamRecord& r) {
    if (!f || f->mode != 'w') return -1;
    if (!f->filling) f->filling = newContainer(f, -2);
    CramContainer* c = f->filling.get();
    bool newSlice =
        !c->openSlice || c->sliceRecords >= c->readsPerSlice || (r.tid != c->currentRef && c->currentRef >= -1);
    if (newSlice) {
        int32_t bound = c->readsPerSlice / 4 + 10;
        if (f->multiRefMode == 1) {
            c->multiRef = true;
        } else if (f->multiRefMode == -1 && !c->multiRef && c->openSlice && r.tid != c->currentRef &&
                   c->sliceRecords < bound && f->lastSliceSize != 0 && f->lastSliceSize < bound && !f->embedRef) {
            c->multiRef = true;
            if (f->verbose && !c->verboseNoted) fprintf(stderr, "Multi-ref enabled for this container\n");
            c->verboseNoted = true;
        }
        if (c->multiRef && f->version >= 0x200 && c->openSlice && c->sliceRecords < c->readsPerSlice) {
            // joins the open slice
        } else {
            if (c->currentRef == -2) c->currentRef = r.tid;
            closeSlice(f, *c);
            if (c->slicesFilled >= c->slicesPerContainer || (r.tid != c->currentRef && !c->multiRef)) {
                if (f->verbose)
                    fprintf(stderr, "Flush container %d/%d..%d\n", c->currentRef, c->firstBase, c->lastBase);
                if (layerFlush(f, std::move(f->filling)) < 0) return -1;
                f->filling = newContainer(f, r.tid);
                c = f->filling.get();
            }
            c->openSlice = true;
            c->sliceRecords = 0;
            if (c->queue.empty()) c->firstBase = r.pos + 1;
        }
        c->currentRef = r.tid;
    }
    c->queue.push_back(arenaCopy(f, *c, r));
    c->lastBase = std::max<int32_t>(c->lastBase, r.pos + 1);
    ++c->sliceRecords;
    ++f->recordCounter;
    return 0;
}

CramContainer* cram_api_current_container(CramFile* f) {
    return f ? f->filling.get() : nullptr;
}

void cram_api_detach_container(CramFile* f) {
    if (f) (void)f->filling.release();
}

int cram_api_prepare_container(CramFile* f, CramContainer* c) {
    if (!f || !c) return -1;
    closeSlice(f, *c);
    if (!f->noRef && f->referencePath.empty()) {
        for (const BamRecord* r : c->queue)
            if (r->tid >= 0) return cramFail(f, CRAM_ERR_NO_REF);
    }
    // Without M5 on its @SQ lines htslib digests every reference sequence in
    // full for each encoder it opens; the digests come from the process cache.
    // Done here, on the writer's thread, before any encoding task reads the
    // header. A failure leaves the digests to htslib.
    if (!f->encoderDigests && !f->noRef && f->header && f->ref && !f->refNames.empty()) {
        f->encoderDigests = true;
        (void)addReferenceTags(f, f->header, false);
    }
    return 0;
}

int cram_api_encode_container(CramFile* f, CramContainer* c) {
    if (!f || !c || !f->header) return -1;
    c->slices.clear();
    if (c->queue.empty()) {
        c->encoded = true;
        return 0;
    }
    int memfd = memfd_create("cram-container", MFD_CLOEXEC);
    if (memfd < 0) return cramFail(f, CRAM_ERR_IO);
    int keep = dup(memfd);
    hFILE* h = keep >= 0 ? hdopen(memfd, "w") : nullptr;
    if (!h) {
        ::close(memfd);
        if (keep >= 0) ::close(keep);
        return cramFail(f, CRAM_ERR_IO);
    }
    htsFile* w = hts_hopen(h, f->fileName.c_str(), ENCODER_MODE);
    if (!w) {
        if (hclose(h) != 0) errno = EIO;
        ::close(keep);
        return cramFail(f, CRAM_ERR_LIB);
    }
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(f->encoderMutex);
        ok = configureEncoder(f, w->fp.cram, c) && sam_hdr_write(w, f->header) == 0;
    }
    bam1_t* b = bam_init1();
    for (size_t i = 0; ok && i < c->queue.size(); ++i)
        ok = toBam1(*c->queue[i], b) == 0 && sam_write1(w, f->header, b) >= 0;
    bam_destroy1(b);
    if (hts_close(w) != 0) ok = false;
    if (!ok) {
        ::close(keep);
        return cramFail(f, CRAM_ERR_LIB);
    }
    // Read the encoded container back with this layer's own walk.
    CramFile scratch;
    scratch.channel = std::make_unique<POSIXIOHandle>(keep, false);
    scratch.version = f->version;
    scratch.mode = 'r';
    int result = 0;
    std::unique_ptr<CramContainer> got;
    if (cramSeek(&scratch, 26) < 0) result = -1;
    if (result == 0) {
        auto head = cramReadContainerHeader(&scratch);
        if (!head || cramSeek(&scratch, head->offset + head->headerLength + head->length) < 0) result = -1;
    }
    if (result == 0) {
        got = cramReadContainerHeader(&scratch);
        if (!got || cramReadContainerBody(&scratch, *got, true) < 0) result = -1;
    }
    if (result == 0) {
        // One container per call: the options above never let htslib split it.
        const int64_t end = got->offset + got->headerLength + got->length;
        auto next = cramSeek(&scratch, end) < 0 ? nullptr : cramReadContainerHeader(&scratch);
        if (!next || next->records != 0) result = -1;
    }
    if (result == 0) result = adoptEncoded(scratch, *got, c);
    (void)scratch.channel->close();
    if (result < 0) return cramFail(f, CRAM_ERR_CRAM);
    return cram_api_compress_container(f, c);
}

int cram_api_write_container(CramFile* f, CramContainer* c, int whole) {
    if (!f || !c || !c->encoded) return -1;
    // The metrics served the compression; a part's kept container needs none.
    c->metrics.reset();
    if (c->records == 0) return 0;
    cramRenumber(f, *c, c->counter);
    if (whole) return cramWriteContainerFrom(f, *c, nullptr);
    c->offset = f->channel->seek(0, SEEK_CUR);
    if (cramWriteBytes(f, c->compressionHeader.data(), c->compressionHeader.size()) < 0) return -1;
    c->compressionHeaderSize = static_cast<int64_t>(c->compressionHeader.size());
    std::string().swap(c->compressionHeader);
    for (CramSlice& s : c->slices) {
        if (cramWriteBytes(f, s.data.data(), s.data.size()) < 0) return -1;
        s.dataSize = static_cast<int64_t>(s.data.size());
        std::string().swap(s.data);
    }
    if (f->channel->flush() < 0) {
        errno = f->channel->errorCode;
        return cramFail(f, CRAM_ERR_IO);
    }
    return 0;
}

void cram_api_free_container(CramContainer* c) {
    delete c;
}

int cram_api_slice_count(const CramContainer* c) {
    if (!c) return 0;
    if (c->slicesKnown) return static_cast<int>(c->slices.size());
    return c->slicesFilled;
}

bool cram_api_container_full(const CramContainer* c) {
    return c && int32_t(c->queue.size()) >= c->maxRecords;
}

int cram_api_slice_entry(CramFile* f, CramContainer* c, int32_t ordinal, int32_t* refId, int32_t* start, int32_t* span,
                         int32_t* landmark, int32_t* size, int32_t* cursor) {
    if (!f || !c || ordinal < 0 || ordinal >= int32_t(c->slices.size())) return -1;
    const CramSlice& s = c->slices[ordinal];
    *landmark = s.landmark;
    *size = (ordinal + 1 < int32_t(c->slices.size()) ? c->slices[ordinal + 1].landmark : c->length) - s.landmark;
    if (s.refId >= 0) {
        *refId = s.refId;
        *start = s.start - 1;
        *span = s.span;
        return 0;
    }
    int32_t k = *cursor;
    if (k >= s.records || s.firstRecord + s.records > int32_t(c->queue.size())) return -1;
    const BamRecord* head = c->queue[s.firstRecord + k];
    int64_t first = head->pos + 1, last = recordEndOf(*head);
    int32_t j = k;
    while (j < s.records && c->queue[s.firstRecord + j]->tid == head->tid) {
        last = std::max(last, recordEndOf(*c->queue[s.firstRecord + j]));
        ++j;
    }
    *refId = head->tid;
    *start = static_cast<int32_t>(first - 1);
    *span = static_cast<int32_t>(last - first + 1);
    *cursor = j;
    return j < s.records ? 1 : 0;
}

void cram_api_save_metrics(CramFile* f, CramContainer* c) {
    if (!f || !c) return;
    c->metrics = std::make_unique<CramMetricsSet>(f->metrics);
}

int cram_api_settle_metrics(CramFile* f, CramContainer* c) {
    if (!f || !c || !c->metrics) return -1;
    int32_t lastSlice = c->slices.empty() ? 0 : c->slices.back().records;
    if (c->slices.size() <= 1 && lastSlice < c->readsPerSlice / 2) return -1;
    if (c->metrics->series[12].trial > 0) return -1;
    f->metrics = *c->metrics;
    return 0;
}

int cram_api_flush(CramFile* f) {
    if (!f) return -1;
    if (f->mode != 'w') return 0;
    if (f->filling && layerFlush(f, std::move(f->filling)) < 0) return -1;
    return cram_api_stream_drain(f);
}

int cram_api_stream_drain(CramFile* f) {
    if (!f) return 0;
    std::vector<CramContainer*> done;
    int result = cram_api_stream_finish(f, done);
    for (CramContainer* d : done) {
        if (result == 0 && (compressWithFile(f, d, false) < 0 || cram_api_write_container(f, d, 1) < 0))
            result = -1;
        delete d;
    }
    return result;
}

namespace {

int compressWithFile(CramFile* f, CramContainer* c, bool encode) {
    cram_api_save_metrics(f, c);
    if ((encode ? cram_api_encode_container(f, c) : cram_api_compress_container(f, c)) < 0) return -1;
    f->metrics = *c->metrics;
    return 0;
}

int layerFlush(CramFile* f, std::unique_ptr<CramContainer> c) {
    if (cram_api_prepare_container(f, c.get()) < 0) return -1;
    std::vector<CramContainer*> done;
    int result = 0;
    const bool streamed = cram_api_stream_eligible(f, c.get());
    if (streamed)
        result = cram_api_stream_container(f, c.release(), done);
    else
        result = cram_api_stream_finish(f, done);
    for (CramContainer* d : done) {
        if (result == 0 && (compressWithFile(f, d, false) < 0 || cram_api_write_container(f, d, 1) < 0))
            result = -1;
        delete d;
    }
    if (result < 0 || streamed) return result;
    if (compressWithFile(f, c.get(), true) < 0) return -1;
    return cram_api_write_container(f, c.get(), 1);
}

}  // namespace
