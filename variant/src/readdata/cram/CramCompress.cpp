// Block compression of the writer: htslib's encoder leaves every data block
// raw, and this layer compresses each one by the trial state of its data
// series (`CramMetrics`). The state lives in the file and is copied into
// each container, so containers can be compressed on any thread, each with
// the choices the file had when it was handed out.
//
// Trials per data series (tag blocks by content id): gzip, gzip run-length,
// rANS order 0 and 1 (bzip2 and lzma when enabled); the winner is remembered,
// and a new trial period starts every 50 blocks.
#include <bzlib.h>
#include <htscodecs/rANS_static.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "readdata/cram/CramApi.h"
#include "readdata/cram/CramInternal.h"

namespace {

// 10 and 11 serve as method numbers inside this code alone: cram_api_compress_container folds them
// into RANS0 and GZIP before a block is written, as a reader needs no hint of the order or
// strategy used.
constexpr int RAW = 0;
constexpr int GZIP = 1;
constexpr int BZIP2 = 2;
constexpr int LZMA = 3;
constexpr int RANS0 = 4;
constexpr int RANS1 = 10;
constexpr int GZIP_RLE = 11;
// The arrays sizes, lost and lossSum of CramMetrics are indexed by position in this list, while
// the bits of `methods` are indexed by method number. On equal sizes the earlier position wins,
// because the comparisons are strict.
constexpr int TRIAL_ORDER[CRAM_TRIAL_METHODS] = {GZIP_RLE, GZIP, RANS0, RANS1, BZIP2, LZMA};
constexpr int CONTENT_CORE = 5;
constexpr int CONTENT_EXTERNAL = 4;

const char* methodName(int method) {
    switch (method) {
        case RAW: return "RAW";
        case GZIP: return "GZIP";
        case BZIP2: return "BZIP2";
        case LZMA: return "LZMA";
        case RANS0: return "RANS0";
        case RANS1: return "RANS1";
        case GZIP_RLE: return "GZIP_RLE";
        default: return "?";
    }
}

// One libdeflate compressor per level and thread: allocating one costs more
// than compressing a small block. libdeflate takes the file's level as it
// stands.
libdeflate_compressor* deflater(int level) {
    // Slot 0 stays empty, as the level is clamped to 1..9 before the lookup. The destructor runs
    // when the thread ends and frees what that thread allocated, so callers must not free the
    // returned pointer.
    struct Cache {
        libdeflate_compressor* byLevel[10] = {};
        ~Cache() {
            for (auto* c : byLevel)
                if (c) libdeflate_free_compressor(c);
        }
    };
    thread_local Cache cache;
    level = std::min(std::max(level, 1), 9);
    if (!cache.byLevel[level]) cache.byLevel[level] = libdeflate_alloc_compressor(level);
    return cache.byLevel[level];
}

bool gzipFiltered(const uint8_t* in, size_t n, int level, std::string& out) {
    libdeflate_compressor* c = deflater(level);
    if (!c) return false;
    out.resize(std::max<size_t>(size_t(double(n) * 1.3), 4096));
    const size_t got = libdeflate_gzip_compress(c, in, n, out.data(), out.size());
    if (got == 0) {
        fputs("Deflate produced larger output than expected. Abort\n", stderr);
        return false;
    }
    out.resize(got);
    return true;
}

// The window argument 31 is zlib's 15-bit window plus 16, which asks for a gzip wrapper instead of
// a zlib one. The file's level plays no part here; Z_RLE looks for runs of one byte, so level 1 is
// fixed.
bool gzipRunLength(const uint8_t* in, size_t n, std::string& out) {
    z_stream z{};
    int r = deflateInit2(&z, 1, Z_DEFLATED, 31, 9, Z_RLE);
    if (r != Z_OK) {
        fprintf(stderr, "zlib deflateInit2 error: %s\n", z.msg ? z.msg : zError(r));
        return false;
    }
    out.resize(std::max<size_t>(size_t(double(n) * 1.3), 4096));
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    r = deflate(&z, Z_FINISH);
    const bool ok = r == Z_STREAM_END;
    // A single Z_FINISH call must end the stream. No output room left means the 1.3 bound was
    // passed. The messages and total_out are read before deflateEnd tears the stream down, and
    // deflateEnd also runs after a failure so that its memory is released.
    if (!ok) {
        if (z.avail_out == 0)
            fputs("Deflate produced larger output than expected. Abort\n", stderr);
        else
            fprintf(stderr, "zlib deflate error: %s\n", z.msg ? z.msg : zError(r));
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return ok;
}

// rans_compress hands back a malloc'd buffer, so it is copied into `out` and released with free.
bool ransData(const uint8_t* in, size_t n, int order, std::string& out) {
    unsigned int size = 0;
    unsigned char* packed = rans_compress(const_cast<unsigned char*>(in), static_cast<unsigned int>(n), &size, order);
    if (!packed) return false;
    out.assign(reinterpret_cast<char*>(packed), size);
    free(packed);
    return true;
}

bool bzip2Data(const uint8_t* in, size_t n, int level, std::string& out) {
    // One percent plus 600 bytes is the worst-case growth bzip2 documents: 1000 bytes get room for
    // 1610. `size` goes in as the capacity and comes back as the length written.
    unsigned int size = static_cast<unsigned int>(double(n) * 1.01) + 600;
    out.resize(size);
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, reinterpret_cast<char*>(const_cast<uint8_t*>(in)),
                                 static_cast<unsigned int>(n), std::min(std::max(level, 1), 9), 0, 30) != BZ_OK)
        return false;
    out.resize(size);
    return true;
}

// The buffer has liblzma's own upper bound for a single-call encode, so lack of room is not an
// expected failure. Unlike the other coders, preset 0 is valid here, hence the clamp to 0..9.
bool lzmaData(const uint8_t* in, size_t n, int level, std::string& out) {
    out.resize(lzma_stream_buffer_bound(n));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(uint32_t(std::min(std::max(level, 0), 9)), LZMA_CHECK_CRC32, nullptr, in, n,
                                reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
        return false;
    out.resize(pos);
    return true;
}

// On false the contents of `out` mean nothing and must not be stored. RAW ends in the default
// branch too, so callers have to handle it themselves.
bool compressBy(int method, const uint8_t* in, size_t n, int level, std::string& out) {
    switch (method) {
        case GZIP: return gzipFiltered(in, n, level, out);
        case GZIP_RLE: return gzipRunLength(in, n, out);
        case RANS0: return ransData(in, n, 0, out);
        case RANS1: return ransData(in, n, 1, out);
        case BZIP2: return bzip2Data(in, n, level, out);
        case LZMA: return lzmaData(in, n, level, out);
        default: return false;
    }
}

// Bit number equals method number. Without options the set is 1<<1 | 1<<11 = 2050; rANS adds 16
// and 1024, giving 3090.
uint32_t requestedMethods(const CramFile* f) {
    uint32_t set = 1u << GZIP | 1u << GZIP_RLE;
    if (f->useRans) set |= 1u << RANS0 | 1u << RANS1;
    if (f->useBzip2) set |= 1u << BZIP2;
    if (f->useLzma) set |= 1u << LZMA;
    return set;
}

// A handicap on the slower methods, larger at low levels, so that they must win by a margin. At
// level 5 a GZIP total of 1000 counts as 1020 and loses to a GZIP_RLE total of 1010; above level 6
// size alone decides.
double levelWeight(int method, int level) {
    if (level > 6) return 1.0;
    const bool low = level <= 3;
    switch (method) {
        case RANS1: return low ? 1.02 : 1.01;
        case GZIP: return low ? 1.04 : 1.02;
        case BZIP2: return low ? 1.08 : 1.03;
        case LZMA: return low ? 1.1 : 1.05;
        default: return 1.0;
    }
}

// The end of a trial period: the method of the smallest weighted total is
// remembered; methods that keep losing by much are no longer tried.
void chooseMethod(CramMetrics& m, int level) {
    double weighted[CRAM_TRIAL_METHODS];
    int best = -1;
    for (int i = 0; i < CRAM_TRIAL_METHODS; ++i) {
        weighted[i] = double(m.sizes[i]) * levelWeight(TRIAL_ORDER[i], level);
        if (!(m.methods & 1u << TRIAL_ORDER[i])) continue;
        if (best < 0 || weighted[i] < weighted[best]) best = i;
    }
    if (best < 0) return;
    m.method = TRIAL_ORDER[best];
    for (int i = 0; i < CRAM_TRIAL_METHODS; ++i) {
        const uint32_t bit = 1u << TRIAL_ORDER[i];
        // Skips the winner, methods already switched off, and ties. As the winner keeps its bit,
        // the set cannot become empty here, which matters because 0 makes cramCompressBlockData
        // request the full set again.
        if (i == best || !(m.methods & bit) || !(weighted[i] > weighted[best])) continue;
        // Losses count from the fourth on, each adding its relative excess. A method 30% larger
        // than the best is dropped at its fourth loss; one 15% larger reaches 0.15 there and goes
        // at the fifth with 0.30. The test for a positive best avoids a division by zero.
        if (++m.lost[i] >= 4 && weighted[best] > 0) {
            m.lossSum[i] += weighted[i] / weighted[best] - 1;
            if (m.lossSum[i] >= 0.2) m.methods &= ~bit;
        }
    }
    // A win wipes the winner's record, so a method is dropped for losses since its last win.
    m.lost[best] = 0;
    m.lossSum[best] = 0;
}

}  // namespace

// Returns the method used, with the result in `out`, or a failure. On RAW `out` is left as it was,
// so the caller has to copy the input itself; such blocks do not advance the trial counters
// either.
int cramCompressBlockData(CramFile* f, CramMetrics& m, const uint8_t* in, size_t n, std::string& out) {
    const int level = f->compressionLevel;
    if (level <= 0 || n == 0) return RAW;
    // The short circuit keeps nextTrial still while a trial runs. After a trial sets it to 50, the
    // next 49 blocks use the remembered method and the one after them, which brings it to 0, opens
    // a new trial.
    if (m.trial == 0 && --m.nextTrial > 0) {
        if (!compressBy(m.method, in, n, level, out)) return cramFail(f, CRAM_ERR_LIB);
        return m.method;
    }
    if (m.methods == 0) m.methods = requestedMethods(f);
    // A trial spans two blocks; the second one finds trial at 1 and skips this reset. Halving the
    // totals lets older periods fade: a sum of 8000 enters the new period as 4000.
    if (m.nextTrial <= 0) {
        m.trial = 2;
        m.nextTrial = 50;
        for (int64_t& s : m.sizes) s /= 2;
    }
    int kept = -1;
    std::string attempt;
    for (int i = 0; i < CRAM_TRIAL_METHODS; ++i) {
        const int method = TRIAL_ORDER[i];
        if (!(m.methods & 1u << method)) continue;
        // A method that fails is charged more than twice the input, 2000 for a 500-byte block, so
        // it is unlikely to be remembered.
        int64_t size = 2 * int64_t(n) + 1000;
        if (compressBy(method, in, n, level, attempt)) {
            size = int64_t(attempt.size());
            // `kept < 0` must be tested first, as `out` may still hold the previous block. This
            // block is stored by plain size, whereas chooseMethod weighs the totals, so the two
            // may pick different methods.
            if (kept < 0 || size < int64_t(out.size())) {
                kept = method;
                out.swap(attempt);
            }
        }
        m.sizes[i] += size;
    }
    if (--m.trial <= 0) {
        m.trial = 0;
        chooseMethod(m, level);
    }
    if (kept < 0) return cramFail(f, CRAM_ERR_LIB);
    return kept;
}

// Walks the serialized blocks of each slice and writes a new byte string beside it. `s.data` is
// replaced after its last block, because `p`, `end` and `data` point into it until then.
int cram_api_compress_container(CramFile* f, CramContainer* c) {
    if (!f || !c) return -1;
    if (!c->metrics) c->metrics = std::make_unique<CramMetricsSet>();
    // From major version 3 on, a block ends with a 4-byte CRC that is not part of its size field.
    const bool crc = (f->version >> 8) >= 3;
    std::string packed, rebuilt;
    for (CramSlice& s : c->slices) {
        const auto* p = reinterpret_cast<const uint8_t*>(s.data.data());
        const uint8_t* end = p + s.data.size();
        rebuilt.clear();
        rebuilt.reserve(s.data.size() / 2);
        while (p < end) {
            const uint8_t* head = p;
            if (end - p < 2) return cramFail(f, CRAM_ERR_CRAM);
            const int method = p[0];
            const int type = p[1];
            p += 2;
            int32_t id = 0, size = 0, rawSize = 0;
            // Checked before `p` moves on, so a damaged size can neither step backwards nor run
            // past the slice.
            if (!cramGetItf8(p, end, id) || !cramGetItf8(p, end, size) || !cramGetItf8(p, end, rawSize) || size < 0 ||
                end - p < int64_t(size) + (crc ? 4 : 0))
                return cramFail(f, CRAM_ERR_CRAM);
            const uint8_t* data = p;
            p += size + (crc ? 4 : 0);
            // Blocks that are already compressed, and types other than external and core, are
            // copied whole, from head to CRC.
            if (method != RAW || (type != CONTENT_EXTERNAL && type != CONTENT_CORE)) {
                rebuilt.append(reinterpret_cast<const char*>(head), size_t(p - head));
                continue;
            }
            int chosen = cramCompressBlockData(f, c->metrics->forBlock(id), data, size_t(size), packed);
            if (chosen < 0) return -1;
            if (chosen == RAW) packed.assign(reinterpret_cast<const char*>(data), size_t(size));
            if (f->verbose)
                fprintf(stderr, "Compressed block ID %d from %d to %d by method %s\n", id, rawSize,
                        int(packed.size()), methodName(chosen));
            const int stored = chosen == RANS1 ? RANS0 : chosen == GZIP_RLE ? GZIP : chosen;
            cramAppendBlock(f, rebuilt, stored, type, id, packed.data(), packed.size(), rawSize);
        }
        s.data.swap(rebuilt);
        s.dataSize = int64_t(s.data.size());
    }
    // The slices moved: landmarks and length follow their new sizes.
    int64_t at = int64_t(c->compressionHeader.size());
    for (size_t i = 0; i < c->slices.size(); ++i) {
        CramSlice& s = c->slices[i];
        // Landmarks count from the start of the compression header. With a 300-byte header and a
        // first slice of 40 + 1000 bytes, the slices lie at 300 and 1340; the final value of `at`
        // is the container's length.
        s.landmark = int32_t(at);
        if (i < c->landmarks.size()) c->landmarks[i] = int32_t(at);
        at += int64_t(s.headerBlock.size()) + s.dataSize;
    }
    c->length = int32_t(at);
    return 0;
}
