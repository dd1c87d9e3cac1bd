/*
 * Reads and writes BAM through one BGZF channel, which open() or clone() sets up. The stream is
 * sequential: readHeader or rewind consumes the header and leaves the channel at the first record,
 * after which readRecord delivers one record per call. A writer sets a header, calls writeHeader
 * and then writes records. The target count of the header, kept in tidLimit, bounds the tids that
 * readRecord accepts. Most failures are recorded with setError and returned as -1, while open,
 * clone, setIndex and flushTry throw.
 */
#include "readdata/bam/BAMImpl.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/OpenHandle.h"

// The helpers below copy bytes without swapping, and BAM stores its numbers little-endian, so a
// big-endian build would read and write wrong values.
static_assert(std::endian::native == std::endian::little, "the BAM codec assumes a little-endian host");

namespace {

constexpr int CODE_BAD_HEADER = 32;
constexpr int CODE_CORRUPT = 64;
constexpr int CODE_BAD_TID = 128;
constexpr int CODE_EMPTY_NAME = 256;
constexpr const char* TEXT_CORRUPT = "corrupted or truncated";

// Pieces in which header parts of a stated length are read, so a damaged
// count never allocates more than the file delivers plus one piece.
constexpr size_t BAM_HEADER_PIECE = size_t(1) << 20;

// Copies instead of casting the pointer, because the fields may sit at addresses that are not
// aligned for a 32-bit load.
int32_t getI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint32_t getU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void putU32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

class BAMFetchState : public BAMHandle::FetchState {
public:
    using FetchState::FetchState;
};

}  // namespace

BAMImpl::BAMImpl(std::string path) : BAMHandle(std::move(path), "BAM") {}

BAMImpl::BAMImpl(std::unique_ptr<IOHandle> inner, std::string path)
    : BAMHandle(std::move(inner), std::move(path), "BAM") {}

// A failed close goes unreported here, so a writer that must know its data arrived has to call
// close() itself first.
BAMImpl::~BAMImpl() {
    freeOwnedHeader();
    (void)close();
}

// Only a header made by readHeader is freed: its contents by freeBamRawHeader, the struct by
// delete to match the new there. A header lent through setHeader stays in place and untouched.
void BAMImpl::freeOwnedHeader() {
    if (header && ownsHeader) {
        freeBamRawHeader(header);
        delete header;
    }
    if (ownsHeader) header = nullptr;
    ownsHeader = 0;
}

// Falls back to the corruption code when the channel reports no error of its own, so the caller
// never records code 0 for a failure.
void BAMImpl::channelError() {
    if (!channel) return;
    int code = channel->error();
    setError(code ? code : CODE_CORRUPT, code ? channel->error_text() : TEXT_CORRUPT);
}

void BAMImpl::open(const char* mode) {
    // A channel handed to the constructor is used up by the first open; without one the path is
    // opened.
    std::unique_ptr<IOHandle> inner = std::move(inputChannel);
    if (!inner) {
        inner = openHandle(path, mode);
        if (!inner) throw RuntimeError(errorMessage("Failed to open %s: %s\n", path.c_str(), std::strerror(errno)));
    }
    // A growing part file has no end marker yet, so the end-of-file check is switched off for
    // modes such as "rp".
    const bool growing = mode && mode[0] == 'r' && std::strchr(mode, 'p');
    channel = std::make_unique<BGZFHandle>(std::move(inner), bgzfLevelFromMode(mode), !growing);
}

// After a failed close the channel is kept, so error state stays available and a later call, the
// destructor's included, tries again. Closing a handle that is not open succeeds.
int BAMImpl::close() {
    if (!channel) return 0;
    if (channel->close() < 0) {
        setError(channel->error(), channel->error_text());
        return -1;
    }
    channel.reset();
    return 0;
}

// Returns null when this handle is not open. The copy reads through its own duplicated channel,
// and its ownsHeader stays 0, so it does not free a header belonging to the parent.
std::unique_ptr<BAMHandle> BAMImpl::clone() {
    if (!channel) return nullptr;
    std::unique_ptr<IOHandle> copy = channel->dup();
    if (!copy || copy->error())
        throw RuntimeError(errorMessage("Failed to re-open %s: %s\n", path.c_str(),
                                        copy ? copy->error_text() : std::strerror(errno ? errno : EBADF)));
    auto result = std::make_unique<BAMImpl>(path);
    result->channel.reset(static_cast<BGZFHandle*>(copy.release()));
    result->attachToParent(*this);
    // The second choice serves a clone of a clone that holds no header itself but still carries
    // the limit.
    result->tidLimit = header ? header->targetCount : tidLimit;
    return result;
}

// Has an effect only on an open channel, so it must follow open(); the same goes for setReadAhead.
void BAMImpl::setBlockCallback(thread_coop* pool, BlockDoneFn callback, void* context, BudgetFn budget) {
    if (channel) (void)channel->set_async(pool, callback, context, budget);
}

void BAMImpl::setReadAhead(thread_coop* pool, int blocks) {
    if (channel) channel->setReadAhead(pool, blocks);
}

std::unique_ptr<BAMHandle::FetchState> BAMImpl::newFetchState() {
    return std::make_unique<BAMFetchState>(this);
}

// Collects everything in local containers first and fills `out` only once the whole header has
// been read, so a damaged file leaves `out` untouched. On success the channel stands at the first
// record.
int BAMImpl::parseHeader(BamRawHeader& out) {
    if (!channel) {
        setError(EBADF, std::strerror(EBADF));
        return -1;
    }
    if (channel->seek(0, SEEK_SET) < 0) {
        channelError();
        return -1;
    }
    // Reads exactly n bytes; false with the error recorded otherwise.
    auto readExact = [&](void* buf, size_t n) {
        int64_t got = n ? channel->read(buf, int64_t(n)) : 0;
        if (got == int64_t(n)) return true;
        if (got < 0 && channel->error())
            channelError();
        else
            setError(CODE_CORRUPT, TEXT_CORRUPT);
        return false;
    };
    // A stated length read piecewise into `text` (grown as the bytes arrive).
    auto readLong = [&](std::string& text, size_t n) {
        // For 2.5 MiB the loop reads pieces of 1, 1 and 0.5 MiB, and a file that ends early stops
        // it at the first short piece.
        text.clear();
        while (text.size() < n) {
            size_t piece = std::min(BAM_HEADER_PIECE, n - text.size());
            size_t at = text.size();
            text.resize(at + piece);
            if (!readExact(text.data() + at, piece)) return false;
        }
        return true;
    };

    uint8_t word[4];
    int64_t got = channel->read(word, 4);
    if (got < 0 && channel->error()) {
        channelError();
        return -1;
    }
    // A file shorter than four bytes, even an empty one, counts as a bad header rather than as a
    // truncated one.
    if (got != 4 || std::memcmp(word, "BAM\1", 4) != 0) {
        setError(CODE_BAD_HEADER, "Invalid BAM header");
        return -1;
    }
    if (!readExact(word, 4)) return -1;
    int32_t textLength = getI32(word);
    if (textLength < 0) {
        setError(CODE_CORRUPT, TEXT_CORRUPT);
        return -1;
    }
    std::string text;
    if (!readLong(text, size_t(textLength))) return -1;
    if (!readExact(word, 4)) return -1;
    int32_t targetCount = getI32(word);
    if (targetCount < 0) {
        setError(CODE_CORRUPT, TEXT_CORRUPT);
        return -1;
    }
    std::vector<std::string> names;
    std::vector<uint32_t> lengths;
    std::string name;
    for (int32_t i = 0; i < targetCount; ++i) {
        if (!readExact(word, 4)) return -1;
        int32_t nameLength = getI32(word);
        // The stored length includes the terminating NUL, so even an empty name has length 1.
        if (nameLength < 1) {
            setError(CODE_CORRUPT, TEXT_CORRUPT);
            return -1;
        }
        if (!readLong(name, size_t(nameLength)) || !readExact(word, 4)) return -1;
        names.emplace_back(name.c_str());  // up to its NUL
        lengths.push_back(getU32(word));
    }

    out.textLength = textLength;
    // The extra zeroed byte ends the text with a NUL, which the file does not promise.
    out.text = static_cast<char*>(std::calloc(size_t(textLength) + 1, 1));
    out.targetCount = targetCount;
    // At least one element is requested, because calloc may return null for zero elements and that
    // would be mistaken for lack of memory.
    out.targetNames = static_cast<char**>(std::calloc(names.empty() ? 1 : names.size(), sizeof(char*)));
    out.targetLengths = static_cast<uint32_t*>(std::calloc(names.empty() ? 1 : names.size(), sizeof(uint32_t)));
    if (!out.text || !out.targetNames || !out.targetLengths) {
        // With the count at zero no names are claimed while targetNames itself may be null.
        out.targetCount = 0;
        freeBamRawHeader(&out);
        setError(ENOMEM, std::strerror(ENOMEM));
        return -1;
    }
    if (textLength) std::memcpy(out.text, text.data(), size_t(textLength));
    for (size_t i = 0; i < names.size(); ++i) {
        out.targetNames[i] = strdup(names[i].c_str());
        out.targetLengths[i] = lengths[i];
        // The name slots not yet filled are null from calloc, so the partly built header can be
        // released as it is.
        if (!out.targetNames[i]) {
            freeBamRawHeader(&out);
            setError(ENOMEM, std::strerror(ENOMEM));
            return -1;
        }
    }
    if (channel->error()) {
        freeBamRawHeader(&out);
        channelError();
        return -1;
    }
    return 0;
}

// Parses into a new object before releasing the old header, so a failed read leaves the previous
// header and tid limit in force.
int BAMImpl::readHeader() {
    auto* parsed = new BamRawHeader;
    if (parseHeader(*parsed) < 0) {
        delete parsed;
        return -1;
    }
    freeOwnedHeader();
    header = parsed;
    ownsHeader = 1;
    tidLimit = header->targetCount;
    return 0;
}

// The new header stays the caller's property. Passing the header already held keeps its ownership
// as it is; freeing it here would leave a dangling pointer. Null turns off the upper tid check.
void BAMImpl::setHeader(BamRawHeader* newHeader) {
    if (newHeader != header) freeOwnedHeader();
    header = newHeader;
    tidLimit = header ? header->targetCount : -1;
}

// Mirrors the layout parseHeader reads: magic, text length, text, target count, then name length,
// name and length of each target. After a failed write, `ok` skips the remaining ones.
int BAMImpl::writeHeader() {
    if (!channel || !header) {
        setError(EINVAL, std::strerror(EINVAL));
        return -1;
    }
    uint8_t word[4];
    bool ok = channel->write("BAM\1", 4) == 4;
    putU32(word, uint32_t(header->textLength));
    ok = ok && channel->write(word, 4) == 4;
    if (header->textLength > 0) ok = ok && channel->write(header->text, header->textLength) == header->textLength;
    putU32(word, uint32_t(header->targetCount));
    ok = ok && channel->write(word, 4) == 4;
    for (int32_t i = 0; ok && i < header->targetCount; ++i) {
        // A missing name is written as an empty one, and the length counts the NUL: "chr1" gives
        // 5, a missing name 1.
        const char* name = header->targetNames && header->targetNames[i] ? header->targetNames[i] : "";
        uint32_t nameLength = uint32_t(std::strlen(name) + 1);
        putU32(word, nameLength);
        ok = channel->write(word, 4) == 4 && channel->write(name, nameLength) == int64_t(nameLength);
        putU32(word, header->targetLengths ? header->targetLengths[i] : 0);
        ok = ok && channel->write(word, 4) == 4;
    }
    // Flushing here brings channel failures out before the first record is written.
    if (channel->flush() < 0 || !ok) {
        channelError();
        return -1;
    }
    return 0;
}

// Parses the header again just to move past it; the result is thrown away, so the held header and
// tidLimit do not change.
int BAMImpl::rewind() {
    BamRawHeader scratch;
    int result = parseHeader(scratch);
    if (result == 0) freeBamRawHeader(&scratch);
    return result;
}

// Positions the channel at the first record without a tid, using the BAI to skip the placed ones.
// Fails when no BamIndex is attached or the handle is not open.
int BAMImpl::seekUnmapped() {
    auto* bai = dynamic_cast<BamIndex*>(index);
    if (!bai || !channel) return -1;
    auto [offset, exact] = unplacedStart(*bai, false);
    // An exact but unset offset means the index knows of no placed reads to skip, so reading
    // starts right after the header.
    if (exact && offset == BAI_UNSET) return rewind();
    uint64_t target = offset;
    if (!exact) {
        if (channel->seek(int64_t(offset), SEEK_SET) < 0) {
            channelError();
            return -1;
        }
        std::unique_ptr<BamRecord> scratch;
        // The position is taken before each read, so when a record with tid -1 turns up, `target`
        // still points at its start. If the file ends first, it points at the end.
        target = uint64_t(tell());
        while (readRecord(scratch) > 0 && scratch->tid >= 0) target = uint64_t(tell());
        // The loop ends alike on a read error, the end of the file and an unplaced record; only
        // the error code tells them apart.
        if (errorCode) return -1;
    }
    if (channel->seek(int64_t(target), SEEK_SET) < 0) {
        channelError();
        return -1;
    }
    return 0;
}

// Fills the caller's slot, allocating a record only when it is empty, so one slot can serve a
// whole loop. After -1 the slot may hold a partly filled record that must not be used.
int BAMImpl::readRecord(std::unique_ptr<BamRecord>& slot) {
    if (!channel) {
        setError(EBADF, std::strerror(EBADF));
        return -1;
    }
    if (!slot) slot = std::make_unique<BamRecord>();
    BamRecord& r = *slot;
    uint8_t fixed[36];
    int64_t got = channel->read(fixed, sizeof fixed);
    // The file may end only between records; 1 to 35 bytes here mean truncation.
    if (got == 0) return 0;
    auto corrupt = [&]() {
        if (got < 0 && channel->error())
            channelError();
        else
            setError(CODE_CORRUPT, TEXT_CORRUPT);
        return -1;
    };
    if (got != int64_t(sizeof fixed)) return corrupt();
    const int32_t blockSize = getI32(fixed);
    // The block size does not count its own four bytes but does count the 32 bytes of core fields
    // after it, so at least one data byte must follow.
    if (blockSize <= 32) return corrupt();
    r.tid = getI32(fixed + 4);
    r.pos = getI32(fixed + 8);
    const uint32_t binMqNl = getU32(fixed + 12);
    r.bin = uint16_t(binMqNl >> 16);
    r.mapq = uint8_t(binMqNl >> 8);
    r.nameLength = uint8_t(binMqNl);
    const uint32_t flagNc = getU32(fixed + 16);
    r.flag = uint16_t(flagNc >> 16);
    r.cigarCount = uint16_t(flagNc);
    r.readLength = getI32(fixed + 20);
    r.mateTid = getI32(fixed + 24);
    r.matePos = getI32(fixed + 28);
    r.insertSize = getI32(fixed + 32);
    // The name length includes the NUL, so 1 would be an empty name.
    if (r.nameLength < 2) {
        setError(CODE_EMPTY_NAME, "empty query name");
        return -1;
    }
    r.dataLength = blockSize - 32;
    // The parts the core fields describe must fit into the data.
    const int64_t described =
        int64_t(r.nameLength) + 4 * int64_t(r.cigarCount) + (int64_t(r.readLength) + 1) / 2 + int64_t(r.readLength);
    if (r.readLength < 0 || described > r.dataLength) {
        // Zeroed on each of these failures so that the record does not claim data that was never
        // loaded.
        r.dataLength = 0;
        return corrupt();
    }
    if (reserveBamData(r, size_t(r.dataLength)) < 0) {
        r.dataLength = 0;
        return corrupt();
    }
    got = channel->read(r.data, r.dataLength);
    if (got != r.dataLength) {
        r.dataLength = 0;
        return corrupt();
    }
    // What remains after name, CIGAR, bases and qualities is aux data. With a name length of 8,
    // one CIGAR operation and 5 bases, 8 + 4 + 3 + 5 = 20 bytes are described, so 50 data bytes
    // leave 30.
    r.auxLength = int32_t(r.dataLength - described);
    r.end = r.cigarCount ? int32_t(bamRecordEnd(r, bamCigar(r))) : r.pos + 1;
    // Below -1 always, at or past the target count when a header is held.
    auto outOfBound = [&](int32_t tid) { return tid < -1 || (tidLimit >= 0 && tid >= tidLimit); };
    // Checked after the data is loaded because the message needs the read name. A tid of -1
    // passes, as it marks an unplaced read or mate.
    if (outOfBound(r.tid) || outOfBound(r.mateTid)) {
        const int32_t bad = outOfBound(r.tid) ? r.tid : r.mateTid;
        fprintf(stderr, "Corrupt bam: read %s has out of bound tid %d in bam file %s\n", bamName(r), bad, path.c_str());
        setError(CODE_BAD_TID, "out of bound tid");
        return -1;
    }
    return blockSize + 4;
}

// `length` and `data` replace the record's own data, while the core fields still come from `r`, so
// its name length and counts must describe `data`.
int BAMImpl::writeRawRecord(const BamRecord& r, int32_t length, const uint8_t* data) {
    if (r.nameLength < 2) {
        setError(CODE_EMPTY_NAME, "output empty query name");
        return -1;
    }
    if (!channel || length < 0) {
        setError(EINVAL, std::strerror(EINVAL));
        return -1;
    }
    uint8_t fixed[36];
    putU32(fixed, uint32_t(length) + 32);
    putU32(fixed + 4, uint32_t(r.tid));
    putU32(fixed + 8, uint32_t(r.pos));
    // Bin 4681, mapping quality 60 and name length 8 pack to 0x12493C08, which readRecord splits
    // again by shifting.
    putU32(fixed + 12, uint32_t(r.bin) << 16 | uint32_t(r.mapq) << 8 | r.nameLength);
    putU32(fixed + 16, uint32_t(r.flag) << 16 | r.cigarCount);
    putU32(fixed + 20, uint32_t(r.readLength));
    putU32(fixed + 24, uint32_t(r.mateTid));
    putU32(fixed + 28, uint32_t(r.matePos));
    putU32(fixed + 32, uint32_t(r.insertSize));
    // Must come before the first write, so that a record too big for the space left starts in a
    // fresh block.
    if (channel->flushTry(length + 36) < 0) return -1;
    if (channel->write(fixed, 36) != 36 || (length && channel->write(data, length) != length) || channel->error())
        return -1;
    return length + 36;
}

// Channel failures in writeRawRecord are left in the channel, so they are copied into this handle
// here.
int BAMImpl::writeRecord(const BamRecord& record) {
    int result = writeRawRecord(record, record.dataLength, record.data);
    if (result < 0 && channel && channel->error()) setError(channel->error(), channel->error_text());
    return result;
}

int64_t BAMImpl::tell() {
    if (!channel) return 0;
    return channel->seek(0, SEEK_CUR);
}

// Unlike most calls, a failure is only returned, not recorded in this handle.
int BAMImpl::seek(int64_t voffset) {
    if (!channel) return -1;
    return channel->seek(voffset, SEEK_SET) < 0 ? -1 : 0;
}

int BAMImpl::flush() {
    if (!channel) return 0;
    if (channel->flush() < 0) {
        channelError();
        return -1;
    }
    return 0;
}

// The check uses the header held at this moment, so the header should be set before the index.
void BAMImpl::setIndex(std::unique_ptr<BamIndexBase> newIndex) {
    BAMHandle::setIndex(std::move(newIndex));
    if (!contigLengthsFitBai(header))
        throw RuntimeError(
            errorMessage("Failed to create bam index for BAM file %s, contig length out of range\n", path.c_str()));
}

// Counts come from the index alone, without reading records, so 0 can also mean that no BAI is
// attached.
int64_t BAMImpl::countReads() {
    auto* bai = dynamic_cast<BamIndex*>(index);
    return bai ? int64_t(bai->countReads()) : 0;
}

void BAMImpl::flushTry(int n) {
    if (!channel || channel->flushTry(n) < 0)
        throw RuntimeError(errorMessage("Failed to write to %s: %s\n", path.c_str(),
                                        channel ? channel->error_text() : std::strerror(EBADF)));
}
