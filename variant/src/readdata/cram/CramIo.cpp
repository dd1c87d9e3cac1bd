// CRAM format layer over the file's channel: ITF8/LTF8 integers, the file
// definition, container headers, blocks, slice headers and the EOF container.
#include "readdata/cram/CramInternal.h"

#include <fcntl.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "readdata/io/Crc32.h"
#include "readdata/io/IOHandle.h"

namespace {

// Reads bytes from the channel one at a time, keeping them for the CRC.
struct HeaderReader {
    explicit HeaderReader(IOHandle& ch) : channel(ch) {}
    IOHandle& channel;
    std::string bytes;
    bool failed = false;
    bool atEnd = false;

    // Returns the byte as 0 to 255, or -1. A read of 0 bytes sets atEnd as well as failed, while a
    // read error sets failed alone, so a caller can tell the two apart.
    int get() {
        uint8_t c;
        int64_t n = channel.read(&c, 1);
        if (n != 1) {
            if (n == 0) atEnd = true;
            failed = true;
            return -1;
        }
        bytes.push_back(static_cast<char>(c));
        return c;
    }
    // The leading one bits of the first byte give the number of further bytes, up to four, and its
    // remaining bits are the top of the value. Example: 0x81 0x2C has one further byte, so (0x81 &
    // 0x3F) << 8 | 0x2C = 300.
    bool itf8(int32_t& value) {
        int b0 = get();
        if (b0 < 0) return false;
        int extra = b0 < 0x80 ? 0 : b0 < 0xC0 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        uint32_t v = extra == 4 ? (b0 & 0x0F) : (b0 & (0x7F >> extra));
        for (int i = 0; i < extra; ++i) {
            int b = get();
            if (b < 0) return false;
            // The fifth byte gives only its low four bits, since 4 + 8 + 8 + 8 + 4 makes 32. So FF
            // FF FF FF 0F reads as 0xFFFFFFFF, which is -1.
            v = (i == 3) ? (v << 4 | (b & 0x0F)) : (v << 8 | b);
        }
        value = static_cast<int32_t>(v);
        return true;
    }
    bool ltf8(int64_t& value) {
        int b0 = get();
        if (b0 < 0) return false;
        int extra = 0;
        while (extra < 8 && (b0 << extra & 0x80)) ++extra;
        // With seven or eight further bytes the first byte is all prefix (0xFE or 0xFF) and adds
        // nothing; the value is then the 56 or 64 bits that follow.
        uint64_t v = extra >= 7 ? 0 : (b0 & (0x7F >> extra));
        for (int i = 0; i < extra; ++i) {
            int b = get();
            if (b < 0) return false;
            v = v << 8 | b;
        }
        value = static_cast<int64_t>(v);
        return true;
    }
    bool int32le(int32_t& value) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int b = get();
            if (b < 0) return false;
            // The cast comes before the shift because the fourth byte moves up 24 bits and could
            // reach the sign bit of an int.
            v |= uint32_t(b) << (8 * i);
        }
        value = static_cast<int32_t>(v);
        return true;
    }
};

int majorVersion(const CramFile* file) {
    return file->version >> 8;
}

void appendItf8(std::string& out, int32_t v) {
    char buf[5];
    // buf is filled while the length argument is evaluated, before append copies from it. Five
    // bytes is the longest ITF8 form; LTF8 needs up to nine.
    out.append(buf, cramPutItf8(buf, v));
}

void appendLtf8(std::string& out, int64_t v) {
    char buf[9];
    out.append(buf, cramPutLtf8(buf, v));
}

}  // namespace

// The members free the arena chunks, slices and metrics. queue holds plain pointers, so the
// records are not deleted through it.
CramContainer::~CramContainer() = default;

int cramItf8Size(int32_t value) {
    // The unsigned cast puts negative values in the five-byte class, so the contig numbers -1 and
    // -2 take five bytes each. The limits stand for 7, 14, 21 and 28 payload bits.
    uint32_t v = static_cast<uint32_t>(value);
    return v < 0x80 ? 1 : v < 0x4000 ? 2 : v < 0x200000 ? 3 : v < 0x10000000 ? 4 : 5;
}

void cramAppendBlock(const CramFile* file, std::string& out, int method, int type, int32_t id, const char* data,
                     size_t size, int32_t rawSize) {
    // out may already hold other blocks, so the CRC has to start at this block's method byte and
    // not at the start of the string.
    const size_t from = out.size();
    out.push_back(static_cast<char>(method));
    out.push_back(static_cast<char>(type));
    appendItf8(out, id);
    // size is the stored length, rawSize the length after decompression. For method 0 they must be
    // equal, because cramReadRawBlock then takes rawSize as the number of stored bytes.
    appendItf8(out, static_cast<int32_t>(size));
    appendItf8(out, rawSize);
    out.append(data, size);
    if ((file->version >> 8) >= 3) cramPutLe32(out, crc32Fast(0, out.data() + from, out.size() - from));
}

void cramPutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// out needs room for five bytes. Each store into an unsigned char keeps the low eight bits, so the
// middle bytes need no mask. Example: 300 is 0x12C, falls in the two-byte class and gives 0x81
// 0x2C.
int cramPutItf8(char* out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    switch (cramItf8Size(value)) {
    case 1: o[0] = v; return 1;
    case 2: o[0] = (v >> 8) | 0x80; o[1] = v; return 2;
    case 3: o[0] = (v >> 16) | 0xC0; o[1] = v >> 8; o[2] = v; return 3;
    case 4: o[0] = (v >> 24) | 0xE0; o[1] = v >> 16; o[2] = v >> 8; o[3] = v; return 4;
    default:
        // The last byte holds four bits, not eight, hence the shifts of 28, 20, 12 and 4; the
        // decoders undo this with a final shift by 4.
        o[0] = 0xF0 | (v >> 28); o[1] = v >> 20; o[2] = v >> 12; o[3] = v >> 4; o[4] = v & 0x0F;
        return 5;
    }
}

int cramPutLtf8(char* out, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    // Counts the further bytes. A form with up to seven of them holds 7 * (extra + 1) bits; wider
    // values, negative ones included, take eight. Example: 300 does not fit in 7 bits but fits in
    // 14, so extra is 1.
    int extra = 0;
    while (extra < 8 && (extra == 7 ? v >> 56 : v >> (7 * (extra + 1)))) ++extra;
    if (extra == 8) {
        o[0] = 0xFF;
        for (int i = 0; i < 8; ++i) o[1 + i] = v >> (8 * (7 - i));
        return 9;
    }
    // The shift brings as many one bits into the low byte as there are further bytes: 1 gives
    // 0x80, 2 gives 0xC0, 7 gives 0xFE. The zero bit after them ends the count in the decoders.
    unsigned prefix = 0xFF00 >> extra & 0xFF;
    o[0] = static_cast<unsigned char>(prefix | (extra == 7 ? 0 : (v >> (8 * extra))));
    for (int i = 0; i < extra; ++i) o[1 + i] = v >> (8 * (extra - 1 - i));
    return extra + 1;
}

// value is written only on success, but p may already stand past the first byte when this returns
// false, so a caller has to give up on the range rather than try again from p.
bool cramGetItf8(const uint8_t*& p, const uint8_t* end, int32_t& value) {
    if (p >= end) return false;
    int b0 = *p++;
    int extra = b0 < 0x80 ? 0 : b0 < 0xC0 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    // Checked once for the whole number, so the loop below can read without testing each byte.
    if (end - p < extra) return false;
    uint32_t v = extra == 4 ? (b0 & 0x0F) : (b0 & (0x7F >> extra));
    for (int i = 0; i < extra; ++i) v = (i == 3) ? (v << 4 | (*p++ & 0x0F)) : (v << 8 | *p++);
    value = static_cast<int32_t>(v);
    return true;
}

bool cramGetLtf8(const uint8_t*& p, const uint8_t* end, int64_t& value) {
    if (p >= end) return false;
    int b0 = *p++;
    int extra = 0;
    while (extra < 8 && (b0 << extra & 0x80)) ++extra;
    if (end - p < extra) return false;
    uint64_t v = extra >= 7 ? 0 : (b0 & (0x7F >> extra));
    for (int i = 0; i < extra; ++i) v = v << 8 | *p++;
    value = static_cast<int64_t>(v);
    return true;
}

int cramFail(CramFile* file, int flags) {
    if (file) {
        // Flags add up until cramReadContainerHeader clears them. A zero errno leaves savedErrno
        // as it was, which is why callers that report damaged data set errno to 0 first: a
        // leftover code from an earlier call would otherwise be recorded as the cause.
        file->errorFlags |= flags;
        if (errno) file->savedErrno = errno;
    }
    return -1;
}

int cramReadFileDefinition(CramFile* file) {
    int64_t n = file->channel->read(file->fileDefinition, 26);
    if (n != 26) {
        // Only a failed read has an error code to pass on; a file shorter than 26 bytes is
        // reported with errno 0.
        errno = n < 0 ? file->channel->errorCode : 0;
        return cramFail(file, CRAM_ERR_IO);
    }
    if (std::memcmp(file->fileDefinition, "CRAM", 4) != 0) return cramFail(file, CRAM_ERR_HEADER);
    int major = file->fileDefinition[4], minor = file->fileDefinition[5];
    if (major >= 4) {
        fprintf(stderr, "CRAM version number mismatch\nExpected 1.x, 2.x or 3.x, got %d.%d\n", major, minor);
        return cramFail(file, CRAM_ERR_HEADER);
    }
    // 3.0 becomes 0x300 and 2.1 becomes 0x201. This has to be set before a container is read,
    // since the layout of container, block and slice headers depends on it.
    file->version = major << 8 | minor;
    file->firstContainerOffset += 26;
    file->lastSliceSize = 0;
    file->definitionWritten = true;
    return 0;
}

// On success the channel stands at the first byte of the body, where cramReadContainerBody expects
// it. Field order and widths must match cramEncodeContainerHeader.
std::unique_ptr<CramContainer> cramReadContainerHeader(CramFile* file) {
    IOHandle& ch = *file->channel;
    auto c = std::make_unique<CramContainer>();
    c->offset = ch.seek(0, SEEK_CUR);
    // Cleared on entry so that a null result without flags can mean the end of the file.
    file->errorFlags = 0;
    file->endState = 0;
    HeaderReader in(ch);
    int major = majorVersion(file);
    bool ok = major == 1 ? in.itf8(c->length) : in.int32le(c->length);
    if (!ok) {
        if (!in.atEnd || !in.bytes.empty()) {
            // A length cut short is damage, not the end of the file.
            cramFail(file, CRAM_ERR_IO);
            return nullptr;
        }
        // For version 2.0 an end at a container boundary gives 1 without looking for a marker.
        // Other versions give 1 only if lastWasEof is set, and 2 when the data stopped without an
        // EOF container.
        if (file->version == 0x200) file->endState = 1;
        else file->endState = file->lastWasEof ? 1 : 2;
        return nullptr;
    }
    int32_t nLandmarks = 0;
    ok = in.itf8(c->refId) && in.itf8(c->start) && in.itf8(c->span) && in.itf8(c->records);
    // 1.x stores neither counter nor bases, so both stay 0. 2.x stores the counter in 32 bits,
    // hence the local variable; 3.x stores 64.
    if (ok && major == 2) {
        int32_t counter = 0;
        ok = in.itf8(counter) && in.ltf8(c->bases);
        c->counter = counter;
    } else if (ok && major >= 3) {
        ok = in.ltf8(c->counter) && in.ltf8(c->bases);
    }
    ok = ok && in.itf8(c->blocks) && in.itf8(nLandmarks) && nLandmarks >= 0 && nLandmarks < (1 << 24);
    for (int32_t i = 0; ok && i < nLandmarks; ++i) {
        int32_t l = 0;
        ok = in.itf8(l);
        c->landmarks.push_back(l);
    }
    if (ok && major >= 3) {
        // Computed before the stored value is read, because int32le adds those four bytes to
        // in.bytes too and the checksum does not cover itself.
        uint32_t computed = crc32Fast(0, in.bytes.data(), in.bytes.size());
        int32_t stored = 0;
        ok = in.int32le(stored);
        c->crc = static_cast<uint32_t>(stored);
        if (ok && !file->ignoreCrc32 && computed != c->crc) {
            fprintf(stderr, "Container header CRC32 failure\n");
            ok = false;
        }
    }
    if (!ok || c->length < 0) {
        errno = 0;
        cramFail(file, CRAM_ERR_IO);
        return nullptr;
    }
    // Includes the CRC for 3.x, so offset + headerLength is the start of the body, from which
    // length and landmarks are measured.
    c->headerLength = static_cast<int32_t>(in.bytes.size());
    if (c->refId == -2) {
        c->multiRef = true;
    } else {
        // Unplaced reads have refId -1 as well, so the record count and start value are needed to
        // tell the marker apart. It is returned like other containers; the next call, finding no
        // bytes, turns the flag into the end state.
        file->lastWasEof = c->refId == -1 && c->records == 0 && c->start == CRAM_EOF_START;
    }
    ++file->counters.containers;
    return c;
}

std::string cramEncodeContainerHeader(const CramFile* file, const CramContainer& c) {
    std::string out;
    int major = majorVersion(file);
    if (major == 1) appendItf8(out, c.length);
    else cramPutLe32(out, static_cast<uint32_t>(c.length));
    appendItf8(out, c.multiRef ? -2 : c.refId);
    appendItf8(out, c.multiRef ? 0 : c.start);
    appendItf8(out, c.multiRef ? 0 : c.span);
    appendItf8(out, c.records);
    if (major == 2) {
        appendItf8(out, static_cast<int32_t>(c.counter));
        appendLtf8(out, c.bases);
    } else if (major >= 3) {
        appendLtf8(out, c.counter);
        appendLtf8(out, c.bases);
    }
    appendItf8(out, c.blocks);
    appendItf8(out, static_cast<int32_t>(c.landmarks.size()));
    for (int32_t l : c.landmarks) appendItf8(out, l);
    // The checksum covers all bytes before it, so it comes last, and length and landmarks must be
    // final when this function is called.
    if (major >= 3) cramPutLe32(out, crc32Fast(0, out.data(), out.size()));
    return out;
}

int cramReadRawBlock(CramFile* file, std::string& bytes, int& contentType, size_t& dataOffset, int32_t& rawSize,
                     int& method) {
    HeaderReader in(*file->channel);
    int m = in.get();
    int type = in.get();
    int32_t id = 0, compSize = 0, uncompSize = 0;
    if (m < 0 || type < 0 || !in.itf8(id) || !in.itf8(compSize) || !in.itf8(uncompSize) || compSize < 0 ||
        uncompSize < 0) {
        errno = 0;
        return cramFail(file, CRAM_ERR_IO);
    }
    int32_t dataSize = m == 0 ? uncompSize : compSize;
    // Taken while in.bytes holds just the block header; the move below hands that buffer to the
    // caller and the data is read in behind it.
    dataOffset = in.bytes.size();
    bytes = std::move(in.bytes);
    bytes.resize(dataOffset + dataSize);
    if (dataSize > 0 && file->channel->read(bytes.data() + dataOffset, dataSize) != dataSize) {
        errno = 0;
        return cramFail(file, CRAM_ERR_IO);
    }
    if (majorVersion(file) >= 3) {
        uint8_t crcBytes[4];
        if (file->channel->read(crcBytes, 4) != 4) {
            errno = 0;
            return cramFail(file, CRAM_ERR_IO);
        }
        uint32_t stored = crcBytes[0] | crcBytes[1] << 8 | crcBytes[2] << 16 | uint32_t(crcBytes[3]) << 24;
        if (!file->ignoreCrc32 && crc32Fast(0, bytes.data(), bytes.size()) != stored) {
            fprintf(stderr, "Block CRC32 failure\n");
            errno = 0;
            return cramFail(file, CRAM_ERR_IO);
        }
        // Kept so that bytes.size() is the block's full size on disk, which cramReadContainerBody
        // records for the compression header and slice headers.
        bytes.append(reinterpret_cast<const char*>(crcBytes), 4);
    }
    contentType = type;
    rawSize = uncompSize;
    method = m;
    return 0;
}

bool cramBlockContent(const std::string& bytes, size_t dataOffset, int method, int32_t rawSize, std::string& out) {
    size_t dataEnd = bytes.size();
    // Blocks read from 3.x files carry their CRC after the data.
    if (method == 0) {
        // rawSize, not the rest of the string, sets the length, which leaves out a trailing CRC.
        // Too little data gives a shorter string and so false.
        out.assign(bytes, dataOffset, rawSize);
        return out.size() == size_t(rawSize);
    }
    if (method != 1) return false;
    out.assign(rawSize, '\0');
    z_stream z{};
    // Adding 32 to the window size of 15 lets zlib detect a gzip or zlib header by itself.
    if (inflateInit2(&z, 15 + 32) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + dataOffset));
    z.avail_in = static_cast<uInt>(dataEnd - dataOffset);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(rawSize);
    int r = inflate(&z, Z_FINISH);
    // A block that yields fewer than rawSize bytes is refused, whichever code inflate returned.
    bool ok = (r == Z_STREAM_END || r == Z_BUF_ERROR || r == Z_OK) && z.total_out == uLong(rawSize);
    inflateEnd(&z);
    return ok;
}

bool cramParseSliceHeader(const CramFile* file, const std::string& content, CramSlice& s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(content.data());
    const uint8_t* end = p + content.size();
    int major = majorVersion(file);
    int32_t n = 0;
    bool ok = cramGetItf8(p, end, s.refId) && cramGetItf8(p, end, s.start) && cramGetItf8(p, end, s.span) &&
              cramGetItf8(p, end, s.records);
    if (ok && major == 2) {
        int32_t counter = 0;
        ok = cramGetItf8(p, end, counter);
        s.counter = counter;
    } else if (ok && major >= 3) {
        ok = cramGetLtf8(p, end, s.counter);
    }
    ok = ok && cramGetItf8(p, end, s.blocks) && cramGetItf8(p, end, n) && n >= 0 && n < (1 << 20);
    s.contentIds.clear();
    for (int32_t i = 0; ok && i < n; ++i) {
        int32_t id = 0;
        ok = cramGetItf8(p, end, id);
        s.contentIds.push_back(id);
    }
    // 1.x has neither field, so embedRef and md5 keep what the slice already held.
    if (major >= 2) {
        ok = ok && cramGetItf8(p, end, s.embedRef) && end - p >= 16;
        if (ok) {
            std::memcpy(s.md5, p, 16);
            p += 16;
        }
    }
    // What is left is kept unparsed, so that cramEncodeSliceHeaderBlock can put it back byte for
    // byte.
    if (ok) s.tags.assign(reinterpret_cast<const char*>(p), end - p);
    return ok;
}

// The result may differ in size from the block that was read: a 3.x counter going from 127 to 128
// grows from one byte to two, and a gzip header comes back raw. Landmarks and container length
// then have to move with it; the slice itself is not changed here.
std::string cramEncodeSliceHeaderBlock(const CramFile* file, const CramSlice& s) {
    std::string content;
    int major = majorVersion(file);
    appendItf8(content, s.refId);
    appendItf8(content, s.start);
    appendItf8(content, s.span);
    appendItf8(content, s.records);
    if (major == 2) appendItf8(content, static_cast<int32_t>(s.counter));
    else if (major >= 3) appendLtf8(content, s.counter);
    appendItf8(content, s.blocks);
    appendItf8(content, static_cast<int32_t>(s.contentIds.size()));
    for (int32_t id : s.contentIds) appendItf8(content, id);
    if (major >= 2) {
        appendItf8(content, s.embedRef);
        content.append(reinterpret_cast<const char*>(s.md5), 16);
    }
    content += s.tags;
    std::string block;
    cramAppendBlock(file, block, 0, 2, 0, content.data(), content.size(), static_cast<int32_t>(content.size()));
    return block;
}

// Needs offset and headerLength as cramReadContainerHeader set them. After a failure the list may
// hold the slices read so far, and slicesKnown is not set by this call.
int cramReadContainerBody(CramFile* file, CramContainer& c, bool keepCompressionHeader) {
    int64_t bodyStart = c.offset + c.headerLength;
    std::string bytes, content;
    int type = 0, method = 0;
    size_t dataOffset = 0;
    int32_t rawSize = 0;
    c.slices.clear();
    // A container without slices has its body skipped whole, and its empty list counts as known.
    if (c.length == 0 || c.landmarks.empty()) {
        c.slicesKnown = true;
        return cramSeek(file, bodyStart + c.length);
    }
    if (cramReadRawBlock(file, bytes, type, dataOffset, rawSize, method) < 0) return -1;
    if (type != 1) {
        errno = 0;
        return cramFail(file, CRAM_ERR_IO);
    }
    // Taken before the move below; without keepCompressionHeader the size is all that remains of
    // the block.
    c.compressionHeaderSize = static_cast<int64_t>(bytes.size());
    if (keepCompressionHeader) c.compressionHeader = std::move(bytes);
    for (size_t i = 0; i < c.landmarks.size(); ++i) {
        int64_t sliceStart = bodyStart + c.landmarks[i];
        // After a slice header the channel stands at that slice's data blocks, so reaching the
        // next landmark takes a seek. The first slice can follow the compression header directly
        // and then needs none.
        if (file->channel->seek(0, SEEK_CUR) != sliceStart && cramSeek(file, sliceStart) < 0) return -1;
        CramSlice s;
        s.landmark = c.landmarks[i];
        if (cramReadRawBlock(file, s.headerBlock, type, dataOffset, rawSize, method) < 0) return -1;
        if (type != 2 && type != 3) {
            fprintf(stderr, "Unexpected block of type %s\n", type == 0 ? "FILE_HEADER" : type == 1 ? "COMPRESSION_HEADER"
                                                             : type == 4 ? "EXTERNAL" : type == 5 ? "CORE" : "?");
            errno = 0;
            return cramFail(file, CRAM_ERR_IO);
        }
        if (!cramBlockContent(s.headerBlock, dataOffset, method, rawSize, content) ||
            !cramParseSliceHeader(file, content, s)) {
            errno = 0;
            return cramFail(file, CRAM_ERR_IO);
        }
        // Noted apart from headerBlock, which may later be replaced by a re-encoded one of another
        // size while the source still holds this one.
        s.sourceHeaderSize = static_cast<int64_t>(s.headerBlock.size());
        int64_t dataStart = file->channel->seek(0, SEEK_CUR);
        // The data blocks: the next slice's landmark or the container end.
        int64_t sliceEnd = i + 1 < c.landmarks.size() ? bodyStart + c.landmarks[i + 1] : bodyStart + c.length;
        // Example: bodyStart 1030, landmarks 200 and 700, length 1200. The first slice starts at
        // 1230; with a 60-byte header block its data runs from 1290 to 1730, so 440 bytes. A
        // negative result means that landmarks are out of order or a header runs past the next
        // boundary.
        s.dataSize = sliceEnd - dataStart;
        if (s.dataSize < 0) {
            errno = 0;
            return cramFail(file, CRAM_ERR_IO);
        }
        c.slices.push_back(std::move(s));
    }
    c.slicesKnown = true;
    return cramSeek(file, bodyStart + c.length);
}

int cramWriteBytes(CramFile* file, const void* data, size_t length) {
    if (length == 0) return 0;
    if (file->channel->write(data, static_cast<int64_t>(length)) != static_cast<int64_t>(length)) {
        // The channel's own code goes first; errno is the fallback when the channel has none.
        errno = file->channel->errorCode ? file->channel->errorCode : errno;
        return cramFail(file, CRAM_ERR_IO);
    }
    return 0;
}

int cramSeek(CramFile* file, int64_t offset) {
    IOHandle& ch = *file->channel;
    if (ch.seek(offset, SEEK_SET) >= 0) return 0;
    // When the channel cannot seek, such as on a pipe, a forward move is made by reading and
    // dropping bytes. A backward move fails.
    int64_t here = ch.seek(0, SEEK_CUR);
    if (here < 0 || offset < here) return cramFail(file, CRAM_ERR_IO);
    char buf[65536];
    for (int64_t left = offset - here; left > 0;) {
        // The last piece is cut to what is left, so the channel stops exactly at offset: 100000
        // bytes are read as 65536 and 34464.
        int64_t n = ch.read(buf, left < int64_t(sizeof buf) ? left : int64_t(sizeof buf));
        if (n <= 0) {
            errno = 0;
            return cramFail(file, CRAM_ERR_IO);
        }
        left -= n;
    }
    return 0;
}

int cramOwnDescriptor(int fd) {
    char path[64];
    // Opening the /proc entry gives a new open file description that starts at offset 0. This
    // works on Linux only, and the caller has to close the descriptor.
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

int cramWriteEof(CramFile* file) {
    static const uint8_t EOF3[38] = {0x0f, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0, 0x45, 0x4f, 0x46,
                                     0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0xbd, 0xd9, 0x4f, 0x00, 0x01, 0x00,
                                     0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0xee, 0x63, 0x01, 0x4b};
    static const uint8_t EOF2[30] = {0x0b, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f, 0xe0,
                                     0x45, 0x4f, 0x46, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                     0x01, 0x00, 0x06, 0x06, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};
    // The bytes are written as they stand, so a change to cramEncodeContainerHeader or
    // cramAppendBlock does not reach them.
    if (majorVersion(file) >= 3) return cramWriteBytes(file, EOF3, sizeof EOF3);
    return cramWriteBytes(file, EOF2, sizeof EOF2);
}
