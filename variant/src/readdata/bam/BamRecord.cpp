/*
 * Manages the buffer of an alignment record and performs the whole-record work on it: filling,
 * copying, borrowing, byte swapping and CIGAR arithmetic. Name, CIGAR, bases, qualities and aux
 * data lie back to back in one block, and their offsets are recomputed from nameLength, cigarCount
 * and readLength on each access. Those fields must therefore be set before a part is written, and
 * old offsets taken before they change. Growth goes through reserveBamData and resizeBamData,
 * which keep capacity and slabData in step with the pointer so that releaseBamData can choose how
 * to give it back.
 */
#include "readdata/bam/BamRecord.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamDataSlabs.h"

// The default member values are in place before the assignment runs, so the release inside it sees
// a null buffer and does nothing.
BamRecord::BamRecord(BamRecord&& other) noexcept {
    *this = std::move(other);
}

BamRecord& BamRecord::operator=(BamRecord&& other) noexcept {
    if (this == &other) return *this;
    // The old buffer has to go back before data, capacity and slabData are overwritten, since the
    // release needs all three.
    releaseBamData(*this);
    tid = other.tid;
    pos = other.pos;
    bin = other.bin;
    mapq = other.mapq;
    nameLength = other.nameLength;
    flag = other.flag;
    cigarCount = other.cigarCount;
    readLength = other.readLength;
    mateTid = other.mateTid;
    matePos = other.matePos;
    insertSize = other.insertSize;
    auxLength = other.auxLength;
    dataLength = other.dataLength;
    capacity = other.capacity;
    end = other.end;
    data = other.data;
    slabData = other.slabData;
    // Ownership has moved, so the source must forget the pointer or its destructor would release
    // the same buffer again. Its core fields, such as tid and cigarCount, keep their old values.
    other.data = nullptr;
    other.slabData = false;
    other.capacity = 0;
    other.dataLength = 0;
    other.auxLength = 0;
    return *this;
}

// Copies the highest set bit into every lower position, then adds one. For 37: 36 is 100100 in
// binary, becomes 111111 (63), and 64 is returned. The decrement first keeps exact powers as they
// are, so 64 gives 64. Sizes above 2^31 wrap to 0; reserveBamData stops well short of that.
uint32_t roundUpPowerOfTwo(uint32_t size) {
    if (size <= 1) return size;
    --size;
    size |= size >> 1;
    size |= size >> 2;
    size |= size >> 4;
    size |= size >> 8;
    size |= size >> 16;
    return size + 1;
}

void releaseBamData(BamRecord& r) noexcept {
    if (r.slabData) {
        // The pool is told the buffer's size through capacity, so capacity must still describe the
        // slab at this point. That is why a slab buffer is replaced when resized, not relabelled.
        if (r.data) releaseSlabData(r.data, size_t(r.capacity));
    } else {
        std::free(r.data);
    }
    r.data = nullptr;
    r.slabData = false;
    r.capacity = 0;
}

int resizeBamData(BamRecord& r, size_t size) {
    if (size > size_t(INT32_MAX)) return -1;
    if (!r.slabData) {
        // A request for zero bytes is raised to one, because realloc may return null for size zero
        // and that would read as a failure. The result goes to a local first so that the old
        // buffer is kept when memory runs out. The pointer must be the record's own: a borrowed
        // one from viewBamRecord must not get here.
        auto* grown = static_cast<uint8_t*>(std::realloc(r.data, std::max<size_t>(size, 1)));
        if (!grown) return -1;
        r.data = grown;
        r.capacity = int32_t(size);
        return 0;
    }
    auto* own = static_cast<uint8_t*>(std::malloc(std::max<size_t>(size, 1)));
    if (!own) return -1;
    // The copy is bounded by both sizes, so shrinking drops the tail and growing reads no further
    // than the old capacity. It must come before the release, which hands the slab back.
    if (r.data) std::memcpy(own, r.data, std::min(size, size_t(std::max(r.capacity, 0))));
    releaseBamData(r);
    r.data = own;
    r.capacity = int32_t(size);
    return 0;
}

int reserveBamData(BamRecord& r, size_t needed) {
    if (needed <= size_t(std::max(r.capacity, 0))) return 0;
    // The size fields are i32: larger records cannot be described.
    if (needed > 0x40000000u) return -1;
    // Rounding up spares repeated small growths: 300 bytes give a capacity of 512. The limit above
    // is itself a power of two, so the rounded size still fits an int32_t.
    return resizeBamData(r, roundUpPowerOfTwo(uint32_t(needed)));
}

// Tries the smallest bins (2^14 bases) first and moves to wider ones until both ends share a bin;
// 0 is the bin spanning everything. The quotients are the first bin number of each level: 4681,
// 585, 73, 9 and 1. [100000, 100100) lies in window 6 of the finest level and gives 4687; [16000,
// 17000) crosses a 2^14 border and gives 585. An empty range at -1 gives 4680.
uint16_t bamRegionToBin(int64_t beg, int64_t end) {
    if (end <= beg) end = beg + 1;
    --end;
    if (beg >> 14 == end >> 14) return uint16_t(((1 << 15) - 1) / 7 + (beg >> 14));
    if (beg >> 17 == end >> 17) return uint16_t(((1 << 12) - 1) / 7 + (beg >> 17));
    if (beg >> 20 == end >> 20) return uint16_t(((1 << 9) - 1) / 7 + (beg >> 20));
    if (beg >> 23 == end >> 23) return uint16_t(((1 << 6) - 1) / 7 + (beg >> 23));
    if (beg >> 26 == end >> 26) return uint16_t(((1 << 3) - 1) / 7 + (beg >> 26));
    return 0;
}

// Back steps add nothing and take nothing off, so 5M2B5M gives 10: bases covered twice are stored
// twice until removeBackOps merges them. That makes the sum comparable with readLength.
int64_t queryLength(const BamRecord& r, const CigarOp* cigar) {
    int64_t total = 0;
    for (size_t k = 0; k < r.cigarCount; ++k) {
        CigarOp op = cigarOpAt(cigar, k);
        if (cigarOpCode(op) != CIGAR_BACK && cigarCodeConsumesQuery(cigarOpCode(op))) total += cigarOpLength(op);
    }
    return total;
}

// Back steps are ignored here too, so 5M2B5M gives 10 although the alignment spans 8 reference
// bases. Use bamRecordEnd where the true span matters.
int64_t referenceLength(const BamRecord& r, const CigarOp* cigar) {
    int64_t total = 0;
    for (size_t k = 0; k < r.cigarCount; ++k) {
        CigarOp op = cigarOpAt(cigar, k);
        if (cigarOpCode(op) != CIGAR_BACK && cigarCodeConsumesReference(cigarOpCode(op))) total += cigarOpLength(op);
    }
    return total;
}

const char* bamRecordFault(const BamRecord& r, int32_t targetCount) {
    // -1 becomes 0 and every index below it a huge number: one compare each.
    if (uint32_t(r.tid) + 1u > uint32_t(targetCount) || uint32_t(r.mateTid) + 1u > uint32_t(targetCount))
        return "contig index out of range";
    const CigarOp* cigar = bamCigar(r);
    uint32_t codes = 0;
    uint64_t query = 0;
    for (size_t k = 0; k < r.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(cigar, k);
        const uint32_t code = cigarOpCode(op);
        // Codes are gathered as one bit each and tested once after the loop, which keeps branches
        // out of it.
        codes |= 1u << code;
        // Zero minus the query bit is either all ones or zero, so the length is kept or dropped
        // without a branch. The 64-bit sum cannot overflow with at most 65535 operations of 28-bit
        // length.
        query += uint64_t(cigarOpLength(op)) & (0 - uint64_t(CIGAR_CONSUMES >> (2 * code) & 1));
    }
    if (codes >> (CIGAR_BACK + 1)) return "unknown CIGAR operation";
    if (!(r.flag & BAM_FUNMAP) && r.readLength > 0 && r.cigarCount > 0 && query != uint64_t(r.readLength))
        return "CIGAR and query sequence lengths differ";
    return nullptr;
}

// Runs forward over the CIGAR, adding reference lengths, and takes back what each back step
// re-covers. With pos 100, 5M2B5M goes 105, 103, 108.
int64_t bamRecordEnd(const BamRecord& r, const CigarOp* cigar) {
    const size_t n = r.cigarCount;
    int64_t end = r.pos;
    for (size_t k = 0; k < n; ++k) {
        CigarOp op = cigarOpAt(cigar, k);
        uint32_t code = cigarOpCode(op);
        int64_t len = cigarOpLength(op);
        if (code != CIGAR_BACK) {
            if (cigarCodeConsumesReference(code)) end += len;
            continue;
        }
        // A back step at the end has nothing after it to re-place, so it does not shorten the
        // alignment. removeBackOps drops it in the same way.
        if (k + 1 == n) break;
        if (k == 0) {
            end = r.pos;
            continue;
        }
        // Walk back over the operations before the back step until it has
        // stepped back `len` query bases; the reference passed meanwhile is
        // taken off the end.
        int64_t u = 0, v = 0;
        bool stopped = false;
        for (size_t m = k; m-- > 0;) {
            CigarOp prev = cigarOpAt(cigar, m);
            uint32_t pc = cigarOpCode(prev);
            int64_t pl = cigarOpLength(prev);
            if (cigarCodeConsumesQuery(pc)) {
                if (u + pl >= len) {
                    // u counts query bases stepped over so far and v the reference bases passed
                    // with them; the last operation is used in part. For 5M3D2M4B the walk passes
                    // 2M and 3D (u = 2, v = 5), then needs 2 more from 5M, so 7 comes off the end.
                    end -= v + (cigarCodeConsumesReference(pc) ? len - u : 0);
                    stopped = true;
                    break;
                }
                u += pl;
            }
            if (cigarCodeConsumesReference(pc)) v += pl;
        }
        // The step reaches back past the first query base, so the end falls back to the start
        // position.
        if (!stopped) end = r.pos;
    }
    return end;
}

// With a null name table, any tid from 0 up gives "INVALID_TID".
const char* contigNameForTid(const char* const* names, int32_t count, int32_t tid) {
    if (tid < 0) return "*";
    if (tid < count && names) return names[tid];
    return "INVALID_TID";
}

// The target position comes from nameLength, cigarCount and readLength, so these must be set and
// the buffer large enough before the call.
void encodeBamSeq(BamRecord& r, const char* bases, bool reverseComplement) {
    const size_t n = size_t(std::max(r.readLength, 0));
    uint8_t* seq = bamSeq(r);
    // setBamSeqCode keeps the other half of the byte it writes. Clearing first leaves the unused
    // low half of the last byte zero for an odd length, so equal sequences have equal bytes.
    std::memset(seq, 0, (n + 1) / 2);
    if (reverseComplement && (r.flag & BAM_FREVERSE)) {
        for (size_t i = 0; i < n; ++i) setBamSeqCode(seq, i, BAM_COMPLEMENT_CODES[uint8_t(bases[n - 1 - i])]);
    } else {
        for (size_t i = 0; i < n; ++i) setBamSeqCode(seq, i, BAM_BASE_CODES[uint8_t(bases[i])]);
    }
}

// Complementing happens on output while the index runs backwards, so the stored bases are
// untouched. For a record with the reverse flag set, this yields the read in its original strand
// direction.
void decodeBamSeq(const BamRecord& r, char* out, bool reverseComplement) {
    const size_t n = size_t(std::max(r.readLength, 0));
    const uint8_t* seq = bamSeq(r);
    if (reverseComplement && (r.flag & BAM_FREVERSE)) {
        for (size_t i = 0; i < n; ++i) out[i] = BASE_COMPLEMENT_LETTERS[bamSeqCode(seq, n - 1 - i)];
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = BASE_LETTERS[bamSeqCode(seq, i)];
    }
}

// Fails or throws before the first field is written, then sets the core fields ahead of the data,
// because the offset helpers read them. The input pointers must not point into this record's own
// buffer, which may move when it grows.
int setBamRecord(BamRecord& r, const char* name, size_t nameLength, uint16_t flag, int32_t tid, int32_t pos,
                 int32_t end, uint8_t mapq, uint16_t cigarCount, const CigarOp* cigar, int32_t mateTid, int32_t matePos,
                 int32_t insertSize, int32_t readLength, const char* bases, const uint8_t* quals, int32_t auxLength,
                 const uint8_t* aux) {
    size_t nameChars = name ? strnlen(name, nameLength) : 0;
    if (nameChars > BAM_MAX_READ_NAME)
        throw RuntimeError(errorMessage("Read name %.*s... is too long: %zu characters, at most %zu are allowed\n", 40,
                                        name, nameChars, BAM_MAX_READ_NAME));
    if (readLength < 0 || auxLength < 0 || (auxLength > 0 && !aux) || (cigarCount > 0 && !cigar)) return -1;
    const size_t seqBytes = (size_t(readLength) + 1) / 2;
    // The extra byte is the name's terminator. A 7-letter name, 1 operation, 5 bases and no aux
    // data need 8 + 4 + 3 + 5 = 20 bytes.
    const size_t total = nameChars + 1 + 4 * size_t(cigarCount) + seqBytes + size_t(readLength) + size_t(auxLength);
    if (reserveBamData(r, total) < 0) return -1;
    r.dataLength = int32_t(total);
    r.auxLength = auxLength;
    r.tid = tid;
    r.pos = pos;
    r.bin = bamRegionToBin(pos, end);
    r.mapq = mapq;
    // The terminator is counted, and the name limit of 254 keeps the sum within one byte.
    r.nameLength = uint8_t(nameChars + 1);
    r.flag = flag;
    r.cigarCount = cigarCount;
    r.readLength = readLength;
    r.mateTid = mateTid;
    r.matePos = matePos;
    r.insertSize = insertSize;
    if (nameChars) std::memcpy(r.data, name, nameChars);
    r.data[nameChars] = 0;
    if (cigarCount) std::memcpy(r.data + bamCigarOffset(r), cigar, 4 * size_t(cigarCount));
    if (bases) {
        encodeBamSeq(r, bases, false);
    } else {
        // Without bases, both halves of each byte are set to N, so the record still has readLength
        // bases.
        std::memset(bamSeq(r), BASE_CODE_N << 4 | BASE_CODE_N, seqBytes);
    }
    if (quals) {
        std::memcpy(bamQual(r), quals, size_t(readLength));
    } else {
        std::memset(bamQual(r), 0xFF, size_t(readLength));
    }
    if (auxLength) std::memcpy(r.data + bamAuxOffset(r), aux, size_t(auxLength));
    return 0;
}

namespace {

// Leaves out the length, capacity, pointer and cached end fields, since the three callers treat
// those differently.
void copyCore(BamRecord& dst, const BamRecord& src) {
    dst.tid = src.tid;
    dst.pos = src.pos;
    dst.bin = src.bin;
    dst.mapq = src.mapq;
    dst.nameLength = src.nameLength;
    dst.flag = src.flag;
    dst.cigarCount = src.cigarCount;
    dst.readLength = src.readLength;
    dst.mateTid = src.mateTid;
    dst.matePos = src.matePos;
    dst.insertSize = src.insertSize;
}

}  // namespace

// The copy gets a malloc buffer of just the used bytes, even when the source lives in a slab, so
// it does not depend on the pool.
std::unique_ptr<BamRecord> duplicateBamRecord(const BamRecord& r) {
    auto copy = std::make_unique<BamRecord>();
    copyCore(*copy, r);
    copy->auxLength = r.auxLength;
    copy->dataLength = r.dataLength;
    size_t bytes = size_t(std::max(r.dataLength, 0));
    copy->data = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1)));
    if (!copy->data) return nullptr;
    copy->capacity = int32_t(bytes);
    if (bytes) std::memcpy(copy->data, r.data, bytes);
    copy->end = 0;
    return copy;
}

int copyBamRecord(BamRecord& dst, const BamRecord& src) {
    if (&dst == &src) return 0;
    size_t bytes = size_t(std::max(src.dataLength, 0));
    // Growing comes before any field is changed, so on failure dst is still a consistent record.
    if (reserveBamData(dst, bytes) < 0) return -1;
    if (bytes) std::memcpy(dst.data, src.data, bytes);
    copyCore(dst, src);
    dst.auxLength = src.auxLength;
    dst.dataLength = src.dataLength;
    dst.end = src.end;
    return 0;
}

// Any buffer the view holds is released first. A view that still borrows must therefore have its
// data cleared before it is reused here, or the lender's buffer would be freed. The view must not
// be src itself, and must not be resized while it borrows.
void viewBamRecord(BamRecord& view, const BamRecord& src) {
    releaseBamData(view);
    copyCore(view, src);
    view.auxLength = src.auxLength;
    view.dataLength = src.dataLength;
    view.end = src.end;
    view.capacity = 0;
    view.data = src.data;
}

namespace {

void swapBytes(uint8_t* p, size_t n) {
    std::reverse(p, p + n);
}

// Works on a local copy, so the source bytes keep their order and may be unaligned.
uint32_t loadU32(const uint8_t* p, bool swapped) {
    uint8_t b[4];
    std::memcpy(b, p, 4);
    if (swapped) swapBytes(b, 4);
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

}  // namespace

// The core fields of the record must already be in host order, as they give the CIGAR position and
// count.
void swapBamEndian(const BamRecord& r, int32_t dataLength, uint8_t* data, bool toHost) {
    const size_t length = size_t(std::max(dataLength, 0));
    size_t offset = bamCigarOffset(r);
    for (size_t k = 0; k < r.cigarCount && offset + 4 <= length; ++k, offset += 4) swapBytes(data + offset, 4);
    uint8_t* p = data + std::min(bamAuxOffset(r), length);
    uint8_t* end = data + length;
    while (p < end) {
        size_t size = auxTagSize(p, end);
        // An array with a foreign-order count may come back with size zero, so it is let through
        // if its fixed part is there: 2 name bytes, type, element type and a 4-byte count, 8 in
        // all. Any other zero size ends the walk.
        if (size == 0 && !(end - p >= 8 && p[2] == 'B')) return;
        uint8_t* value = p + 3;
        // Clearing bit 0x20 folds lower case into upper, so signed and unsigned integer types
        // share one case. Single-byte and text values fall to the default and need no swap.
        switch (p[2] & ~0x20) {
            case 'S':
                swapBytes(value, 2);
                break;
            case 'I':
            case 'F':
                swapBytes(value, 4);
                break;
            case 'D':
                swapBytes(value, 8);
                break;
            case 'B': {
                // The walk cannot size an array whose count is in the other
                // byte order: read the count in the order the data is in.
                const uint64_t count = loadU32(value + 1, toHost);
                const size_t elem = auxArrayElementSize(value[0]);
                // Computed in 64 bits so that a huge count cannot wrap before the bounds check.
                // Three 2-byte elements give 8 + 6 = 14.
                const uint64_t bytes = 8 + count * elem;
                if (bytes > uint64_t(end - p)) return;
                size = size_t(bytes);
                swapBytes(value + 1, 4);
                if (elem > 1)
                    for (uint64_t e = 0; e < count; ++e) swapBytes(value + 5 + elem * e, elem);
                break;
            }
            default:
                break;
        }
        p += size;
    }
}

// Compacts bases and qualities towards the front in one pass, building the new CIGAR beside it,
// then closes the gaps in the buffer. 5M2B5M with 10 stored bases becomes 8M with 8 bases.
int removeBackOps(BamRecord& r) {
    if (r.flag & BAM_FUNMAP) return 0;
    const size_t n = r.cigarCount;
    const CigarOp* cigar = bamCigar(r);
    bool hasBack = false;
    for (size_t k = 0; k < n; ++k) hasBack |= cigarOpCode(cigarOpAt(cigar, k)) == CIGAR_BACK;
    if (!hasBack) return 0;
    // A CIGAR whose query length differs from the bases would move bases
    // that are not there.
    if (cigarOpCode(cigarOpAt(cigar, 0)) == CIGAR_BACK || queryLength(r, cigar) != r.readLength) {
        r.flag |= BAM_FUNMAP;
        return -1;
    }
    uint8_t* seq = bamSeq(r);
    uint8_t* qual = bamQual(r);
    // Remembered now because merging two missing qualities with differing bases writes 0 over the
    // 0xFF marker; it is put back at the end.
    const bool noQuals = r.readLength > 0 && qual[0] == 0xFF;
    std::vector<CigarOp> ops;
    ops.reserve(n);
    // i reads from the stored bases, j writes to the merged ones, and positions below endJ already
    // hold a base from before the last back step. j is never ahead of i, so the in-place move does
    // not overwrite unread bases.
    int64_t i = 0, j = 0, endJ = -1;
    for (size_t k = 0; k < n; ++k) {
        CigarOp op = cigarOpAt(cigar, k);
        uint32_t code = cigarOpCode(op);
        int64_t len = cigarOpLength(op);
        if (code == CIGAR_BACK) {
            if (k + 1 == n) break;
            if (len > j) {
                r.flag |= BAM_FUNMAP;
                return -1;
            }
            // Shorten the new CIGAR from its end by `len` query bases.
            int64_t u = 0;
            size_t keep = ops.size();
            // The query lengths in ops sum to j, so the step checked above is found within them.
            // Operations passed on the way, deletions included, are cut off: 5M3D2M with a step of
            // 4 leaves 3M.
            for (size_t m = ops.size(); m-- > 0;) {
                uint32_t c = cigarOpCode(ops[m]);
                int64_t l = cigarOpLength(ops[m]);
                if (!cigarCodeConsumesQuery(c)) continue;
                if (u + l >= len) {
                    int64_t left = l - (len - u);
                    ops[m] = makeCigarOp(uint32_t(left), c);
                    keep = left ? m + 1 : m;
                    break;
                }
                u += l;
            }
            ops.resize(keep);
            endJ = j;
            j -= len;
            continue;
        }
        ops.push_back(op);
        if (!cigarCodeConsumesQuery(code)) continue;
        if (i != j) {
            for (int64_t b = 0; b < len; ++b) {
                const size_t from = size_t(i + b), to = size_t(j + b);
                uint8_t base = bamSeqCode(seq, from);
                uint8_t q = qual[from];
                if (j + b < endJ) {
                    uint8_t oldBase = bamSeqCode(seq, to);
                    uint8_t oldQ = qual[to];
                    // Where two bases disagree, the higher quality wins and the difference is
                    // kept: A at 30 against C at 20 leaves A at 10. On a tie the earlier base
                    // stays with quality 0. Agreeing bases keep the larger quality.
                    if (oldBase != base) {
                        if (oldQ < q) {
                            setBamSeqCode(seq, to, base);
                            qual[to] = uint8_t(q - oldQ);
                        } else {
                            qual[to] = uint8_t(oldQ - q);
                        }
                    } else {
                        qual[to] = std::max(oldQ, q);
                    }
                } else {
                    setBamSeqCode(seq, to, base);
                    qual[to] = q;
                }
            }
        }
        i += len;
        j += len;
    }
    // Merge neighbours of the same code, dropping empty operations.
    std::vector<CigarOp> merged;
    merged.reserve(ops.size());
    for (CigarOp op : ops) {
        if (cigarOpLength(op) == 0) continue;
        if (!merged.empty() && cigarOpCode(merged.back()) == cigarOpCode(op)) {
            merged.back() = makeCigarOp(cigarOpLength(merged.back()) + cigarOpLength(op), cigarOpCode(op));
        } else {
            merged.push_back(op);
        }
    }
    // Rebuild in place: every part moves down, in order.
    const size_t oldSeq = bamSeqOffset(r), oldQual = bamQualOffset(r), oldAux = bamAuxOffset(r);
    const size_t auxBytes = size_t(r.dataLength) > oldAux ? size_t(r.dataLength) - oldAux : 0;
    const size_t newLength = size_t(j);
    for (size_t k = 0; k < merged.size(); ++k) setCigarOpAt(bamCigar(r), k, merged[k]);
    const size_t newSeq = bamCigarOffset(r) + 4 * merged.size();
    const size_t seqBytes = (newLength + 1) / 2;
    std::memmove(r.data + newSeq, r.data + oldSeq, seqBytes);
    // An odd length leaves half a byte that may hold an old base; it is cleared as encodeBamSeq
    // would leave it.
    if (newLength & 1) r.data[newSeq + seqBytes - 1] &= 0xF0;
    const size_t newQual = newSeq + seqBytes;
    std::memmove(r.data + newQual, r.data + oldQual, newLength);
    if (noQuals && newLength) r.data[newQual] = 0xFF;
    std::memmove(r.data + newQual + newLength, r.data + oldAux, auxBytes);
    r.cigarCount = uint16_t(merged.size());
    r.readLength = int32_t(newLength);
    r.dataLength = int32_t(newQual + newLength + auxBytes);
    return 0;
}

// A lone = or X becomes M as well, and other neighbours are not joined: 5=1X4=2I gives 10M2I. The
// write index does not pass the read index, so the result never needs more than count words.
size_t foldCigarMatches(const CigarOp* cigar, size_t count, CigarOp* out) {
    size_t n = 0;
    bool lastMatch = false;
    for (size_t k = 0; k < count; ++k) {
        CigarOp op = cigarOpAt(cigar, k);
        uint32_t code = cigarOpCode(op);
        bool match = code == CIGAR_MATCH || code == CIGAR_EQUAL || code == CIGAR_DIFF;
        if (match && lastMatch) {
            out[n - 1] = makeCigarOp(cigarOpLength(out[n - 1]) + cigarOpLength(op), CIGAR_MATCH);
        } else {
            out[n++] = match ? makeCigarOp(cigarOpLength(op), CIGAR_MATCH) : op;
        }
        lastMatch = match;
    }
    return n;
}

// Each line writes a mate bit and reads an own bit, which no line changes, so their order does not
// matter and a second call has no effect.
void syncMateFlags(uint16_t& a, uint16_t& b) {
    b = uint16_t((b & ~BAM_FMUNMAP) | ((a & BAM_FUNMAP) ? BAM_FMUNMAP : 0));
    a = uint16_t((a & ~BAM_FMUNMAP) | ((b & BAM_FUNMAP) ? BAM_FMUNMAP : 0));
    b = uint16_t((b & ~BAM_FMREVERSE) | ((a & BAM_FREVERSE) ? BAM_FMREVERSE : 0));
    a = uint16_t((a & ~BAM_FMREVERSE) | ((b & BAM_FREVERSE) ? BAM_FMREVERSE : 0));
}

// Measures between the 5' ends: the start of a forward read, the last base of a reverse one. A
// forward read at 100 and a reverse mate ending at 250 give 249 - 100 + 1 = 150, and -150 with the
// reads exchanged. Equal 5' ends give 0.
int64_t calcTemplateLength(int32_t tidA, uint16_t flagA, int64_t startA, int64_t endA, int32_t tidB, uint16_t flagB,
                           int64_t startB, int64_t endB) {
    if (tidA != tidB || (flagA & BAM_FUNMAP) || (flagB & BAM_FUNMAP)) return 0;
    int64_t fiveA = (flagA & BAM_FREVERSE) ? endA - 1 : startA;
    int64_t fiveB = (flagB & BAM_FREVERSE) ? endB - 1 : startB;
    if (fiveB > fiveA) return fiveB - fiveA + 1;
    if (fiveB < fiveA) return fiveB - fiveA - 1;
    return 0;
}

int64_t calcPairTemplateLength(const BamRecord& a, const BamRecord& b) {
    // The end is worked out afresh from the CIGAR, so the cached end field need not be filled.
    auto endOf = [](const BamRecord& r) { return r.cigarCount ? bamRecordEnd(r, bamCigar(r)) : int64_t(r.pos) + 1; };
    return calcTemplateLength(a.tid, a.flag, a.pos, endOf(a), b.tid, b.flag, b.pos, endOf(b));
}
