/*
 * Adapts the CRAM file layer to the BAMHandle interface, turning its return codes into recorded
 * errors or exceptions. open creates the CramFile that nearly all other methods work on; options,
 * reference, index and header are then attached to it, and close gives it up. Positions are
 * virtual offsets, the container's file offset shifted left by 16 bits plus a slice number, and
 * tell and seek must agree on the value that means "after the last slice". A fetch first narrows
 * the layer's range, then lets the common fetch code move through seekTo.
 */
#include "readdata/cram/CRAMImpl.h"

// Our record header before htslib's: sam.h defines BAM_F* as macros.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/CramOptionsHelp.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/cram/CramApi.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramInternal.h"
#include "readdata/cram/CramRef.h"

namespace {

// Bits of modeFlags. MODE_OWNS_HEADER says that header was made by readHeader and must be freed
// here, not by the caller.
enum : int { MODE_WRITE = 1, MODE_OWNS_HEADER = 2 };

// These tables decide both which keys are accepted and in which order setOptions applies them.
const char* const READ_OPTIONS[] = {"verbose", "decode_md", "ignore_md5", "ignore_crc32"};
const char* const WRITE_OPTIONS[] = {
    "verbose", "prefix",     "reads_per_slice", "slices_per_container", "bases_per_container", "embed_ref",
    "no_ref",  "compressor", "version",         "multi_ref_per_slice",  "compression_level"};

void freeHeader(BamRawHeader*& header) {
    freeBamRawHeader(header);
    delete header;
    header = nullptr;
}

}  // namespace

CRAMImpl::CRAMImpl(std::string path) : BAMHandle(std::move(path), "CRAM") {}

CRAMImpl::CRAMImpl(std::unique_ptr<IOHandle> channel, std::string path)
    : BAMHandle(std::move(channel), std::move(path), "CRAM") {}

// Any close error is dropped here, so a writer that needs to know of a failed last container must
// call close itself. A second close finds null pointers and does nothing more to the file.
CRAMImpl::~CRAMImpl() {
    (void)close();
}

void CRAMImpl::open(const char* mode) {
    // Set before the file is opened because setOptions picks its option table by this bit.
    if (mode[0] != 'r') modeFlags |= MODE_WRITE;
    // Cleared so that a failure without a system error is reported as corrupted or truncated, not
    // with a leftover errno.
    errno = 0;
    if (inputChannel) {
        // A failed open leaves the channel with its caller, so inputChannel gives it up only after
        // success; otherwise it would be closed twice or not at all.
        fd = cram_api_open_channel(inputChannel.get(), path.c_str(), mode);
        if (fd) (void)inputChannel.release();  // the file owns it now
    } else {
        fd = cram_api_open(path.c_str(), mode);
    }
    if (!fd)
        throw RuntimeError(errorMessage("Failed to open cram file %s: %s\n", path.c_str(),
                                        errno ? strerror(errno) : "corrupted or truncated file"));
    if (cram_api_set_option(fd, "slices_per_container", 1) < 0)
        throw RuntimeError(errorMessage("Failed to set cram option %s = %d\n", "slices_per_container", 1));
}

int32_t CRAMImpl::contigCount() const {
    return fd ? int32_t(fd->refNames.size()) : -1;
}

// Relies on the caller setting errno to 0 before the layer call; otherwise an older error would be
// recorded as the cause.
void CRAMImpl::noteWriteError() {
    if (errno)
        setError(errno, strerror(errno));
    else
        setError(32, "cram write error");
}

int CRAMImpl::close() {
    refCache = nullptr;
    int result = 0;
    if (fd) {
        errno = 0;
        // The layer frees the file record whether or not the close succeeds.
        if (cram_api_close(fd) < 0) {
            noteWriteError();
            result = -1;
        }
        fd = nullptr;
    }
    // The child cache goes after the file is closed, because the file record of a clone points to
    // it.
    CramRef::destroy(ownRefCache);
    ownRefCache = nullptr;
    if ((modeFlags & MODE_OWNS_HEADER) && header) freeHeader(header);
    // Cleared even if no header was freed, so a later header is not taken for an owned one.
    modeFlags &= ~MODE_OWNS_HEADER;
    return result;
}

void CRAMImpl::setReference(FAHandle* ref) {
    reference = ref;
    if (!ref) return;
    refCache = CramRef::get(ref);
    cram_api_set_reference(fd, refCache);
}

bool CRAMImpl::setOptions(const std::map<std::string, std::string>& options) {
    const bool write = (modeFlags & MODE_WRITE) != 0;
    const char* prefix = write ? "cram_write_options" : "cram_read_options";
    std::vector<std::string> table;
    if (write)
        table.assign(std::begin(WRITE_OPTIONS), std::end(WRITE_OPTIONS));
    else
        table.assign(std::begin(READ_OPTIONS), std::end(READ_OPTIONS));
    std::string unknown;
    for (const auto& [key, value] : options) {
        // These two keys are accepted but stand in neither table, so the loop below passes them by
        // without effect.
        bool known = key == "bam_compression" || key == "async_pool_mem";
        for (const auto& name : table) known = known || key == name;
        if (known) continue;
        if (!unknown.empty()) unknown += ", ";
        unknown += key;
    }
    if (!unknown.empty()) {
        printCramOptionsHelp(write);
        throw InvalidArgument(errorMessage("%s: Unknown option keys: %s\n", prefix, unknown.c_str()));
    }
    // Runs in table order, not in the map's key order. So "version" comes after "compressor", and
    // version 2.1 switches rans off even if the compressor value names it.
    for (const auto& key : table) {
        auto it = options.find(key);
        if (it == options.end()) continue;
        const std::string& value = it->second;
        if (key == "compressor") {
            std::vector<std::string> pieces;
            splitToStrings(value.c_str(), "+", pieces);
            for (const auto& piece : pieces) {
                int r = 0;
                // Needs no option of its own. For "gzip+bzip2" only the bzip2 switch is set.
                if (piece == "gzip")
                    r = 0;
                else if (piece == "bzip2")
                    r = cram_api_set_option(fd, "use_bzip2", 1);
                else if (piece == "lzma")
                    r = cram_api_set_option(fd, "use_lzma", 1);
                else if (piece == "rans")
                    r = cram_api_set_option(fd, "use_rans", 1);
                else
                    r = -1;
                if (r < 0)
                    throw InvalidArgument(
                        errorMessage("%s: Invalid %s value %s\n", prefix, "compressor", piece.c_str()));
            }
            continue;
        }
        int r = 0;
        std::string text = value;
        if (key == "version" || key == "prefix") {
            r = cram_api_set_option(fd, key.c_str(), value.c_str());
        } else {
            // A key given without a value counts as switched on.
            if (text.empty()) text = "1";
            r = cram_api_set_option(fd, key.c_str(), std::atoi(text.c_str()));
        }
        // bases_per_container is the writer's own limit: the layer has no such option.
        if (r < 0 && key == "bases_per_container") r = 0;
        if (r < 0) throw InvalidArgument(errorMessage("%s: Invalid %s value %s\n", prefix, key.c_str(), text.c_str()));
    }
    return true;
}

std::unique_ptr<BAMHandle> CRAMImpl::clone() {
    if (!fd) return nullptr;
    auto copy = std::make_unique<CRAMImpl>(path);
    copy->fd = cram_api_clone(fd, path.c_str());
    if (!copy->fd)
        throw RuntimeError(errorMessage("Failed to clone cram file %s: %s\n", path.c_str(), cram_api_error_text(fd)));
    // Only the write bit is taken over. Without MODE_OWNS_HEADER, closing the clone frees no
    // header unless the clone reads one itself.
    copy->modeFlags = modeFlags & MODE_WRITE;
    copy->attachToParent(*this);
    // The clone reads references through a child cache of its own.
    copy->reference = nullptr;
    // Only the cache is handed over: the decoder already shares the source's
    // loaded reference sequences, and reloading them here would race with
    // other clones.
    if (CramRef* from = refCache ? refCache : ownRefCache) copy->fd->ref = copy->ownRefCache = CramRef::clone(from);
    return copy;
}

std::unique_ptr<BAMHandle::FetchState> CRAMImpl::newFetchState() {
    return std::make_unique<CRAMImpl::FetchState>(this);
}

int CRAMImpl::readHeader() {
    // The layer parses the header when it opens a file for reading. The raw copy made from it
    // belongs to this object, the parsed one stays with the file.
    sam_hdr_t* parsed = cram_api_header(fd);
    if (!parsed) parsed = cram_api_read_header(fd);
    if (!parsed) {
        setError(cram_api_error_flags(fd), cram_api_error_text(fd));
        return -1;
    }
    BamRawHeader* converted = cram_api_header_to_bam(parsed);
    if (!converted) {
        setError(CRAM_ERR_MEMORY, "out of memory");
        return -1;
    }
    // The old header is freed only once the new one exists, so a failed call leaves the handle as
    // it was.
    if ((modeFlags & MODE_OWNS_HEADER) && header) freeHeader(header);
    header = converted;
    modeFlags |= MODE_OWNS_HEADER;
    return 0;
}

int CRAMImpl::writeHeader() {
    sam_hdr_t* parsed = cram_api_header_from_bam(header);
    if (!parsed) {
        setError(32, "cram write error");
        return -1;
    }
    errno = 0;
    int r = cram_api_write_header(fd, parsed);
    // The parsed form was made for this call only, so it is freed whether or not the write
    // succeeded.
    cram_api_free_header(parsed);
    if (r < 0) noteWriteError();
    return r;
}

int CRAMImpl::rewind() {
    // The header comes from the file record; only the position moves.
    if (!fd) return -1;
    atEnd = 0;
    // The shift leaves the low 16 bits zero, which means slice 0 of the first data container.
    return cram_api_seek_voffset(fd, fd->firstContainerOffset << 16);
}

int CRAMImpl::seekUnmapped() {
    if (!index) {
        setError(CRAM_ERR_USAGE, "index not loaded");
        return -1;
    }
    BamChunkList chunks;
    int n = index->queryChunks(-1, 0, 0, chunks);
    // No unplaced reads is not an error: atEnd makes readRecord return 0 until seek or rewind
    // clears it.
    if (chunks.empty() || chunks[0].begin == UINT64_MAX) {
        atEnd = 1;
        return 0;
    }
    ++stats.seeks;
    ++stats.fseeks;
    if (seek(int64_t(chunks[0].begin)) < 0)
        throw RuntimeError(errorMessage("Failed to read %s: %s\n", path.c_str(), "corrupted or truncated"));
    // The chunk can begin with placed reads, so the layer reads on to the first one without a
    // reference.
    if (cram_api_skip_to_unmapped(fd) < 0) {
        setError(cram_api_error_flags(fd), cram_api_error_text(fd));
        return -1;
    }
    return n < 0 ? n : 0;
}

int CRAMImpl::readRecord(std::unique_ptr<BamRecord>& slot) {
    if (atEnd) return 0;
    if (!slot) slot = std::make_unique<BamRecord>();
    int r = cram_api_next_record(fd, *slot);
    if (r >= 0) {
        BamRecord& b = *slot;
        // What remains after name, cigar, packed bases and qualities is the tags. With 200 data
        // bytes, a 10-byte name, one cigar operation and 101 bases it is 200 - 10 - 4 - 51 - 101 =
        // 34.
        b.auxLength = b.dataLength - b.nameLength - 4 * b.cigarCount - (b.readLength + 1) / 2 - b.readLength;
        return 1;
    }
    int flags = cram_api_error_flags(fd);
    // The layer returns a negative value at the end of the data too; only the error flags tell the
    // end from a failure.
    if (flags == 0) return 0;
    setError(flags, cram_api_error_text(fd));
    return r;
}

int CRAMImpl::writeRecord(const BamRecord& record) {
    // The length counts the closing NUL, so 1 is an empty name.
    if (record.nameLength < 2) {
        setError(64, "output empty query name");
        return -1;
    }
    errno = 0;
    if (cram_api_put_record(fd, record) < 0) {
        noteWriteError();
        return -1;
    }
    return 0;
}

int64_t CRAMImpl::tell() {
    if (!fd) return 0;
    // Past the last record of a container the position is "after its last
    // slice" (offset << 16 | slice count), not the next container's start:
    // a record of the last slice then still lies inside that slice's index
    // chunk, which ends at (offset << 16) + slice count.
    const CramContainer* c = fd->mode == 'r' ? fd->current.get() : nullptr;
    // A container at offset 1000 with one slice, fully read, gives 1000 * 65536 + 1 = 65536001.
    if (c && c->records > 0 && fd->containerCursor >= c->records && !c->slices.empty())
        return c->offset << 16 | int64_t(c->slices.size());
    return cram_api_tell_voffset(fd);
}

int CRAMImpl::seek(int64_t voffset) {
    atEnd = 0;
    int64_t offset = voffset >> 16;
    int32_t slice = int32_t(voffset & 0xFFFF);
    // "After the last slice" of the current container is the next container.
    const CramContainer* c = fd->current.get();
    // The counterpart of tell: 65536001 splits into offset 1000 and slice 1, and as that container
    // has one slice, reading goes on at the container behind it. It can be resolved only while
    // that container is still the current one.
    if (c && c->offset == offset && !c->slices.empty() && slice >= int32_t(c->slices.size())) {
        offset = c->offset + c->headerLength + c->length;
        slice = 0;
    }
    return cram_seek_to_slice(fd, offset, slice, 0);
}

int CRAMImpl::flush() {
    errno = 0;
    if (cram_api_flush(fd) < 0) {
        noteWriteError();
        return -1;
    }
    return 0;
}

void CRAMImpl::setIndex(std::unique_ptr<BamIndexBase> newIndex) {
    // Taken before the move, which leaves newIndex empty. An index of another kind gives null and
    // is kept by the base class only.
    auto* cramIndex = dynamic_cast<CramIndex*>(newIndex.get());
    BAMHandle::setIndex(std::move(newIndex));
    if (cramIndex && cramIndex->entries()) cram_api_attach_index(fd, cramIndex->entries(), cramIndex->entryCount());
}

void CRAMImpl::checkReferenceLayout() const {
    const auto* cramIndex = dynamic_cast<const CramIndex*>(index);
    if (!reference || !cramIndex || !fd) return;
    for (size_t tid = 0; tid < fd->refNames.size(); ++tid) {
        // Contigs without records are passed over, so a fault on an unused contig stops nothing.
        if (!cramIndex->hasRecordsOn(int32_t(tid))) continue;
        const std::string fault = reference->checkLayout(fd->refNames[tid].c_str());
        if (!fault.empty()) throw RuntimeError(fault);
    }
}

void CRAMImpl::setHeader(BamRawHeader* newHeader) {
    // Setting the same pointer again must neither free it nor drop the ownership bit.
    if (newHeader != header && (modeFlags & MODE_OWNS_HEADER) && header) freeHeader(header);
    if (newHeader != header) modeFlags &= ~MODE_OWNS_HEADER;
    header = newHeader;
    if (!newHeader) return;
    sam_hdr_t* parsed = cram_api_header_from_bam(newHeader);
    // On success the file owns the parsed header; on failure it is still ours and is freed here.
    if (!parsed || cram_api_set_header(fd, parsed) < 0) {
        cram_api_free_header(parsed);
        setError(CRAM_ERR_HEADER, "corrupted or invalid header");
    }
}

// ---- FetchState ----

void CRAMImpl::FetchState::fetch(int32_t tid, int32_t beg, int32_t end, int32_t minimum) {
    auto* cram = static_cast<CRAMImpl*>(handle);
    (void)cram_api_set_range(cram->fd, tid == -1 ? -2 : tid, beg, end);
    // The range must be set first, since records the common fetch reads are already filtered by
    // it. A tid of -1 was passed on as -2, the value for no range.
    BAMHandle::FetchState::fetch(tid, beg, end, minimum);
}

int CRAMImpl::FetchState::seekTo(uint64_t v) {
    const uint64_t old = uint64_t(handle->tell());
    ++handle->stats.seeks;
    if (handle->seek(int64_t(v)) < 0)
        throw RuntimeError(
            errorMessage("Failed to read %s: %s\n", handle->inputPath().c_str(), "corrupted or truncated"));
    // Counts a real file seek only when the offsets differ above the low 16 bits, that is, when
    // the container changes. From slice 1 to slice 0 of one container the XOR is 1 and only seeks
    // grows.
    if ((old ^ v) >= 0x10000) ++handle->stats.fseeks;
    return 0;
}
