/*
 * Fills a read's fields from a BAM record and answers position questions by walking its CIGAR.
 * setBam borrows the record's name, CIGAR and quality pointers, and the later functions work from
 * those fields without changing them. The walks that map positions keep a reference cursor from
 * the read's start and a read cursor from 0, and each operation moves the cursors it consumes. To
 * visit blocks, init sets the window, clipShortFragment may then narrow it, and next is called
 * until it returns false.
 */
#include "readdata/read/Read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "readdata/bam/BAMHeader.h"
#include "readdata/read/ReadFlagWord.h"

Read::~Read() = default;

const char* Read::getSeq() const {
    return bases;
}

const uint8_t* Read::getQual() const {
    return quals;
}

const char* Read::getBaseInsertionQual() const {
    return nullptr;
}

const char* Read::getBaseDeletionQual() const {
    return nullptr;
}

void Read::addDefaultIndelQuals() {}

void Read::toBam(BamRecord& target) const {
    const size_t nameChars = name ? std::strlen(name) : 0;
    // Bases and qualities come through the virtual getters, so a derived class can supply them in
    // its own way. A negative result is reported as lack of memory.
    if (setBamRecord(target, name, nameChars, flag, tid, int32_t(start), int32_t(end), mapq, uint16_t(cigarCount),
                     cigar, mateTid, int32_t(mateStart), insertSize, length, getSeq(), getQual(), 0, nullptr) < 0)
        throw std::bad_alloc();
    target.end = int32_t(end);
}

bool Read::viewBam(BamRecord& /*view*/) const {
    return false;
}

void Read::setBam(const BamRecord& record) {
    tid = record.tid;
    start = uint32_t(record.pos);
    // A cached end of 0 means it is not known. It is then worked out from the CIGAR, or set one
    // past the start without operations: pos 99 gives end 100.
    if (record.end != 0) {
        end = uint32_t(record.end);
    } else if (record.cigarCount == 0) {
        end = uint32_t(record.pos + 1);
    } else {
        end = uint32_t(bamRecordEnd(record, bamCigar(record)));
    }
    mateTid = record.mateTid;
    mateStart = uint32_t(record.matePos);
    mapq = record.mapq;
    flag = record.flag;
    insertSize = record.insertSize;
    // This assigns the whole byte, so Malformed can only be or-ed in afterwards. The contig test
    // below also relies on tid and end being set already.
    flagBits = calcReadFlagBits(record);
    if (!readGroup) {
        flagBits |= READ_BITS_MALFORMED;
    } else if (readGroup->header && tid >= 0) {
        // A tid outside the contig table is as bad as an end past the contig.
        const auto& contigs = readGroup->header->contigs;
        if (size_t(tid) >= contigs.size() || int64_t(end) > int64_t(contigs[size_t(tid)].length))
            flagBits |= READ_BITS_MALFORMED;
    }
    length = record.readLength;
    cigarCount = record.cigarCount;
    name = bamName(record);
    cigar = bamCigar(record);
    quals = bamQual(record);
    // Drops the letters of an earlier record, which would not belong to the new one.
    bases = nullptr;
}

namespace {

const char* contigNameOf(const ReadGroup* group, int32_t tid) {
    if (!group || !group->header || tid < 0) return nullptr;
    const auto& contigs = group->header->contigs;
    return size_t(tid) < contigs.size() ? contigs[size_t(tid)].name : nullptr;
}

}  // namespace

const char* Read::contigName() const {
    return contigNameOf(readGroup, tid);
}

const char* Read::mateContigName() const {
    return contigNameOf(readGroup, mateTid);
}

uint32_t Read::getSoftStart() const {
    // Signed 64-bit, so clips reaching before the contig go negative instead of wrapping: start 3
    // with 5S gives -2, returned as 0.
    int64_t softStart = start;
    for (int32_t k = 0; k < cigarCount; ++k) {
        CigarOp op = cigarOpAt(cigar, size_t(k));
        if (cigarOpCode(op) == CIGAR_HARD_CLIP) continue;
        if (cigarOpCode(op) != CIGAR_SOFT_CLIP) break;
        softStart -= cigarOpLength(op);
    }
    return softStart < 0 ? 0 : uint32_t(softStart);
}

uint32_t Read::getSoftEnd() const {
    uint32_t softEnd = end;
    // Walks from the last operation: for 90M8S2H ending at 190, 2H is passed over, 8S gives 198
    // and M stops the loop.
    for (int32_t k = cigarCount - 1; k >= 0; --k) {
        CigarOp op = cigarOpAt(cigar, size_t(k));
        if (cigarOpCode(op) == CIGAR_HARD_CLIP) continue;
        if (cigarOpCode(op) != CIGAR_SOFT_CLIP) break;
        softEnd += cigarOpLength(op);
    }
    return softEnd;
}

// The first loop finds the operation holding the window start, the second goes on from there to
// the window end. For a read at 100 with 5S10M3I10M, the window [105, 110) gives offsets [10, 18):
// five aligned bases and the three inserted after them. The window [110, 120) starts at 18, so
// neighbouring windows do not share the insertion.
bool getAlignment(const Read& read, uint32_t ws, uint32_t we, int32_t& readStart, int32_t& readEnd) {
    if (read.start >= we || ws >= read.end) return false;
    const int32_t count = read.cigarCount;
    int64_t f = 0;
    // Reference positions still to pass before the window start; 0 when the read starts inside the
    // window.
    int64_t e = int64_t(std::max(ws, read.start)) - read.start;
    int64_t refPos = read.start;
    int64_t first = -1;
    int32_t k = 0;
    // Read offset of the first base at or after the window start.
    for (; k < count; ++k) {
        CigarOp op = cigarOpAt(read.cigar, size_t(k));
        uint32_t code = cigarOpCode(op);
        int64_t len = cigarOpLength(op);
        if (code > CIGAR_DIFF) continue;
        if (code == CIGAR_INS || code == CIGAR_SOFT_CLIP) {
            f += len;
        } else if (code == CIGAR_MATCH || code == CIGAR_EQUAL || code == CIGAR_DIFF) {
            if (e < len) {
                first = f + e;
                break;
            }
            e -= len, refPos += len, f += len;
        } else if (code == CIGAR_DEL || code == CIGAR_REF_SKIP) {
            if (e < len) {
                // The window starts inside a deletion or skip, so the first base is the one
                // following it.
                first = f;
                break;
            }
            e -= len, refPos += len;
        }
    }
    // The CIGAR ran out before the window start was reached, as it does with no operations; the
    // remaining distance is counted as if each position had a base.
    if (first < 0) first = f + e;
    // Read offset past the last base before the window end; bases inserted
    // after a covered position belong to it.
    int64_t h = int64_t(std::min(read.end, we)) - refPos;
    int64_t last = -1;
    // Starts at the operation where the first loop stopped. That operation has not been added to f
    // or refPos, so h is measured from its beginning.
    for (; k < count; ++k) {
        CigarOp op = cigarOpAt(read.cigar, size_t(k));
        uint32_t code = cigarOpCode(op);
        int64_t len = cigarOpLength(op);
        if (code > CIGAR_DIFF) continue;
        if (code == CIGAR_MATCH || code == CIGAR_EQUAL || code == CIGAR_DIFF) {
            if (h < len) {
                last = f + h;
                break;
            }
            h -= len, f += len;
        } else if (code == CIGAR_DEL || code == CIGAR_REF_SKIP) {
            if (h < len) {
                last = f;
                break;
            }
            h -= len;
        } else if (code == CIGAR_INS || code == CIGAR_SOFT_CLIP) {
            f += len;
        }
    }
    // The usual way out when the window reaches the read's end: 10M5S leaves h at 0 and f at 15,
    // the trailing clip included.
    if (last < 0) last = f + h;
    // A CIGAR that consumes more bases than the read has (a Malformed read)
    // must not give offsets past the read.
    const int64_t n = std::max(read.length, 0);
    first = std::clamp<int64_t>(first, 0, n);
    // The lower bound is first, so the range can become empty but not reversed.
    last = std::clamp<int64_t>(last, first, n);
    readStart = int32_t(first);
    readEnd = int32_t(last);
    return true;
}

uint32_t alignBlockKind(uint32_t code) {
    switch (code) {
    case CIGAR_MATCH:
    case CIGAR_EQUAL:
    case CIGAR_DIFF: return ALIGN_BLOCK_MATCH;
    case CIGAR_INS: return ALIGN_BLOCK_INS;
    case CIGAR_DEL: return ALIGN_BLOCK_DEL;
    case CIGAR_SOFT_CLIP: return ALIGN_BLOCK_SOFT_CLIP;
    // Kind 0 matches no mask, so next passes over a hard clip, and a neighbouring block sees 0 on
    // that side.
    case CIGAR_HARD_CLIP: return 0;
    default: return ALIGN_BLOCK_OTHER;
    }
}

void AlignmentBlockIterator::init(const Read& read, AlignmentBlockIterator& it, uint32_t ws, uint32_t we,
                                  uint32_t mask) {
    // A read outside the window ends up with winStart >= winEnd, which callers such as
    // PileupWindow::walk test before they call next.
    it.winStart = std::max(ws, read.start);
    it.winEnd = std::min(read.end, we);
    it.opMask = mask;
    it.opIndex = 0;
    it.refEnd = read.start;
    it.readEnd = 0;
    it.opChar = 0;
    it.opLength = 0;
    it.opBit = 0;
    it.prevBit = 0;
    it.nextBit = 0;
}

bool AlignmentBlockIterator::next(const Read& read, AlignmentBlockIterator& it) {
    if (it.opIndex >= read.cigarCount) return false;
    // Equality is let in so that an insertion or soft clip lying exactly at the window end is
    // still found.
    while (it.refEnd <= it.winEnd) {
        const uint32_t d = it.refEnd;
        const int32_t e = it.readEnd;
        // Taken from every operation passed, selected or not, so prevBit names the neighbour in
        // the CIGAR and not the block returned last.
        it.prevBit = it.opBit;
        it.nextBit = 0;
        it.refStart = d;
        it.readStart = e;
        const CigarOp op = cigarOpAt(read.cigar, size_t(it.opIndex++));
        const uint32_t code = cigarOpCode(op);
        const uint32_t len = cigarOpLength(op);
        const bool query = cigarCodeConsumesQuery(code);
        it.opChar = cigarCodeLetter(code);
        it.opLength = len;
        const uint32_t c = cigarCodeConsumesReference(code) ? d + len : d;
        it.refEnd = c;
        it.readEnd = query ? e + int32_t(len) : e;
        it.opBit = alignBlockKind(code);
        // A reference-consuming operation ending exactly at the window start
        // lies outside; a zero-length one there (I, S) is inside.
        if ((it.opMask & it.opBit) && c >= it.winStart && (c == d || c != it.winStart)) {
            // The block begins before the window: 10M from 100 with winStart 105 gets readStart
            // moved by 5. A deletion has no bases, so its read offset stays. The part cut off is
            // of the same kind, hence prevBit.
            if (d < it.winStart) {
                if (query) it.readStart += int32_t(it.winStart - d);
                it.prevBit = it.opBit;
                it.refStart = it.winStart;
            }
            if (c > it.winEnd) {
                if (query) it.readEnd -= int32_t(c - it.winEnd);
                it.refEnd = it.winEnd;
                it.nextBit = it.opBit;
                // Ends the walk. refEnd was just pulled back to winEnd, which the loop condition
                // would accept, and both cursors now hold cut values that no further operation may
                // start from.
                it.opIndex = read.cigarCount;
                // False for an operation that starts right at the window end, since nothing of it
                // is left after the cut.
                return it.refStart < it.winEnd || it.readStart < it.readEnd;
            }
            if (it.opIndex < read.cigarCount)
                it.nextBit = alignBlockKind(cigarOpCode(cigarOpAt(read.cigar, size_t(it.opIndex))));
            return it.refStart < it.refEnd || it.readStart < it.readEnd;
        }
        if (it.opIndex >= read.cigarCount) return false;
    }
    return false;
}

void clipShortFragment(const Read& read, AlignmentBlockIterator& it, int32_t longest) {
    const int32_t t = read.insertSize;
    if (t == 0 || t > longest) return;
    // Needs a paired read with both itself and its mate mapped; the next test asks for opposite
    // strands.
    if (!(read.flag & 0x1) || (read.flag & 0xC)) return;
    if (bool(read.flag & 0x10) == bool(read.flag & 0x20)) return;
    if (!(read.flag & 0x10)) {
        if (int64_t(read.mateStart) + t >= int64_t(read.start)) {
            // A forward read is cut at its start plus the insert size: start 100 and size 60 give
            // 160, even if the read runs to 200. The 64-bit sum keeps the negation and the
            // addition from overflowing, and the minimum means the window never grows.
            const int64_t end = int64_t(read.start) + (t < 0 ? -int64_t(t) : int64_t(t));
            it.winEnd = uint32_t(std::min<int64_t>(it.winEnd, end));
        }
    } else if (read.end > read.mateStart + 1) {
        // A reverse read loses what lies before its mate's start: spanning [80, 180) with the mate
        // at 100, it counts from 100.
        it.winStart = std::max(it.winStart, read.mateStart);
    }
}


void getSoftClipLengths(const Read& read, int32_t& leading, int32_t& trailing) {
    leading = trailing = 0;
    for (int32_t k = 0; k < read.cigarCount; ++k) {
        CigarOp op = cigarOpAt(read.cigar, size_t(k));
        if (cigarOpCode(op) == CIGAR_HARD_CLIP) continue;
        if (cigarOpCode(op) != CIGAR_SOFT_CLIP) break;
        leading += int32_t(cigarOpLength(op));
    }
    // Runs independently of the loop above, so a CIGAR of 10S alone gives 10 on both sides.
    for (int32_t k = read.cigarCount - 1; k >= 0; --k) {
        CigarOp op = cigarOpAt(read.cigar, size_t(k));
        if (cigarOpCode(op) == CIGAR_HARD_CLIP) continue;
        if (cigarOpCode(op) != CIGAR_SOFT_CLIP) break;
        trailing += int32_t(cigarOpLength(op));
    }
}

void getHardClipLengths(const Read& read, int32_t& first, int32_t& last) {
    first = last = 0;
    if (read.cigarCount <= 0) return;
    CigarOp op = cigarOpAt(read.cigar, 0);
    if (cigarOpCode(op) == CIGAR_HARD_CLIP) first = int32_t(cigarOpLength(op));
    if (read.cigarCount < 2) return;
    op = cigarOpAt(read.cigar, size_t(read.cigarCount - 1));
    if (cigarOpCode(op) == CIGAR_HARD_CLIP) last = int32_t(cigarOpLength(op));
}

void countClippedQualBases(const Read& read, int32_t& leading, int32_t& trailing, int minQual) {
    leading = trailing = 0;
    if (read.cigarCount <= 0) return;
    int32_t lead, trail;
    getSoftClipLengths(read, lead, trail);
    const int32_t n = std::max(read.length, 0);
    // Clips longer than the read are cut to its length, which keeps the indexes below within the
    // qualities. With length 0 neither loop runs and q is not read.
    lead = std::min(lead, n);
    trail = std::min(trail, n);
    const uint8_t* q = read.getQual();
    for (int32_t i = 0; i < lead; ++i) leading += q[i] >= minQual;
    for (int32_t i = n - trail; i < n; ++i) trailing += q[i] >= minQual;
}

std::string cigarOpsToString(int32_t count, const CigarOp* cigar) {
    std::string text;
    // A 32-bit length has at most ten digits, so with the letter and the terminator 12 bytes are
    // enough.
    char buffer[16];
    for (int32_t k = 0; k < count; ++k) {
        CigarOp op = cigarOpAt(cigar, size_t(k));
        std::snprintf(buffer, sizeof buffer, "%u%c", cigarOpLength(op), cigarCodeLetter(cigarOpCode(op)));
        text += buffer;
    }
    return text;
}

std::string cigarToString(const std::vector<CigarOp>& cigar) {
    return cigarOpsToString(int32_t(cigar.size()), cigar.data());
}

std::string readCigarToString(const Read& read) {
    return cigarOpsToString(read.cigarCount, read.cigar);
}
