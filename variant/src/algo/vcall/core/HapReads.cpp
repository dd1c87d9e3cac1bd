/*
 * Builds the two kinds of pseudo-reads that go to the haplotype BAM. Each constructor copies a
 * template Read through the base class and then replaces the alignment, bases and qualities.
 * RealignedRead builds its CIGAR in ownCigar first and calls takeBases last, which points the
 * inherited fields at that vector and at the source read's bases. Clips that do not fit their read
 * end in a RuntimeError from checkClip.
 */
#include "algo/vcall/core/HapReads.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "algo/assembler/haplotype/Haplotype.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/read/ReadSegment.h"

namespace {

constexpr uint8_t HAPLOTYPE_QUAL = 40;
constexpr uint8_t HAPLOTYPE_MAPQ = 60;
constexpr uint16_t HAPLOTYPE_FLAG = 0x40;

// The callers always give clips that fit the read; anything else is a bug.
void checkClip(bool ok, const char* what) {
    if (!ok) throw RuntimeError(std::string("Internal error: realigned read: ") + what);
}

// Appends an operation, joining it to a last one of the same kind.
void appendOp(std::vector<CigarOp>& ops, uint32_t length, uint32_t code) {
    // Joining matters when a soft clip is turned into a match next to a real one: 3M then 10M
    // becomes 13M.
    if (!ops.empty() && cigarOpCode(ops.back()) == code)
        ops.back() = makeCigarOp(cigarOpLength(ops.back()) + length, code);
    else
        ops.push_back(makeCigarOp(length, code));
}

// Both operations consume read bases and no reference, so neither the read length nor the span
// changes. With a single operation both pointers are the same, and the second pass finds a soft
// clip and does nothing.
void softClipEndInsertions(std::vector<CigarOp>& ops) {
    if (ops.empty()) return;
    for (CigarOp* op : {&ops.front(), &ops.back()})
        if (cigarOpCode(*op) == CIGAR_INS) *op = makeCigarOp(cigarOpLength(*op), CIGAR_SOFT_CLIP);
}

// Length of [a, a + n) inside [lo, hi).
int64_t overlap(int64_t a, int64_t n, int64_t lo, int64_t hi) {
    // For a = 95, n = 10 and [100, 200) this is 105 - 100 = 5; disjoint ranges give a negative
    // difference, raised to 0.
    return std::max<int64_t>(0, std::min(a + n, hi) - std::max(a, lo));
}

}  // namespace

HapRead::HapRead(const Haplotype& haplotype, const Read& templateRead) : Read(templateRead) {
    name = "HAPLOTYPE";
    bases = haplotype.bases;
    length = int32_t(haplotype.len);
    // The qualities live in this object, so the inherited pointer stays valid as long as the read;
    // bases and CIGAR remain the haplotype's.
    ownQuals.assign(size_t(length), HAPLOTYPE_QUAL);
    quals = ownQuals.data();
    mapq = HAPLOTYPE_MAPQ;
    flagBits = 0;
    flag = HAPLOTYPE_FLAG;
    start = mateStart = uint32_t(haplotype.loc.start);
    end = uint32_t(haplotype.loc.end);
    insertSize = 0;
    cigar = haplotype.cigar.data();
    cigarCount = int32_t(haplotype.cigar.size());
}

HapRead::~HapRead() = default;

RealignedRead::RealignedRead(ReadSegment& clip, uint32_t newStart, const std::vector<CigarOp>& newCigar,
                             int32_t hapIndex, bool softClipEnds)
    : Read(*clip.read), hapIndex(hapIndex) {
    start = end = newStart;
    for (CigarOp op : newCigar) {
        const uint32_t code = cigarOpCode(op), len = cigarOpLength(op);
        // With newStart 100, 2D5M becomes 5M at [102, 107). A deletion after any kept operation
        // stays in the CIGAR.
        if (ownCigar.empty() && code == CIGAR_DEL) {
            start += len;
            end += len;
            continue;
        }
        ownCigar.push_back(op);
        if (cigarCodeConsumesReference(code)) end += len;
    }
    if (softClipEnds) softClipEndInsertions(ownCigar);
    // Has to run before the clip is rewritten, as it needs the old read and offsets, and after the
    // last change to ownCigar.
    takeBases(*clip.read, clip.readStart, clip.readEnd);
    clip.read = this;
    clip.refStart = start;
    clip.refEnd = end;
    clip.readStart = 0;
    clip.readEnd = length;
}

RealignedRead::RealignedRead(bool softClipEnds, const ReadSegment& clip) : Read(*clip.read) {
    const Read& read = *clip.read;
    // Signed 64-bit positions let a leading soft clip reach below 0: a read at 3 with 5S is walked
    // from -2.
    int64_t s = clip.refStart, e = clip.refEnd;
    const int64_t rs = clip.readStart, re = clip.readEnd;
    checkClip(rs >= 0 && rs < re && re <= read.length, "clip outside the read");
    int64_t refPos = read.start, readPos = 0;
    bool walked = false;  // an operation other than H has been walked
    for (int32_t k = 0; k < read.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(read.cigar, size_t(k));
        uint32_t code = cigarOpCode(op);
        const int64_t len = cigarOpLength(op);
        if (code == CIGAR_HARD_CLIP) continue;
        // Both ends must be passed, so an insertion right at the reference end is still taken
        // while clip bases remain.
        if (refPos >= e && readPos >= re) break;
        if (code == CIGAR_SOFT_CLIP) {
            if (walked && e > refPos) {
                // For 10M5S at 100 and a clip ending at read offset 15, the end must be 110 + 15 -
                // 10 = 115; the five clipped bases then count as matches.
                checkClip(e == refPos + re - readPos, "clip end inside a trailing soft clip");
                code = CIGAR_MATCH;
            } else if (!walked && s < int64_t(read.start)) {
                code = CIGAR_MATCH;
                // The clipped bases are laid out directly before the read's start. With 5S at 100
                // they begin at 95, so a clip from read offset 2 must start at 97.
                refPos = int64_t(read.start) - len;
                const int64_t projected = refPos + rs;
                if (projected < s) {
                    checkClip(e < s + len, "clip reaches past a leading soft clip");
                    // The span moves left as a whole, keeping its length, to where its first base
                    // falls. With 5S at 100 and offsets 0 to 4, [97, 101) becomes [95, 99), giving
                    // 4M.
                    e -= s - projected;
                    s = projected;
                } else {
                    checkClip(projected == s, "clip start does not fit a leading soft clip");
                }
            }
        }
        walked = true;
        const bool onRef = cigarCodeConsumesReference(code), onRead = cigarCodeConsumesQuery(code);
        // Operations on the reference are cut by the reference span, insertions and remaining soft
        // clips by the read offsets. Operations that consume neither, such as padding, give 0 and
        // vanish.
        const int64_t inside = onRef ? overlap(refPos, len, s, e) : onRead ? overlap(readPos, len, rs, re) : 0;
        if (inside > 0) appendOp(ownCigar, uint32_t(inside), code);
        // Positions advance by the full length, even if just a part was inside the clip.
        if (onRef) refPos += len;
        if (onRead) readPos += len;
    }
    if (softClipEnds) softClipEndInsertions(ownCigar);
    start = uint32_t(s);
    end = uint32_t(e);
    takeBases(read, int32_t(rs), int32_t(re));
}

RealignedRead::~RealignedRead() = default;

void RealignedRead::takeBases(const Read& source, int32_t readStart, int32_t readEnd) {
    checkClip(readStart >= 0 && readStart <= readEnd && readEnd <= source.length, "clip outside the read");
    bases = source.getSeq() + readStart;
    quals = source.getQual() + readStart;
    length = readEnd - readStart;
    // The pointer goes straight into the vector, so ownCigar must not grow or change afterwards.
    cigar = ownCigar.data();
    cigarCount = int32_t(ownCigar.size());
}

void RealignedRead::toBam(BamRecord& target) const {
    // The base conversion comes first, because the tag is appended to the record it fills.
    Read::toBam(target);
    if (readGroup && readGroup->id) {
        if (appendAuxTag(target, "RG", 'Z', std::strlen(readGroup->id) + 1, readGroup->id) < 0) throw std::bad_alloc();
    }
}
