#include "readdata/read/ReadSegment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegmentLayout.h"

namespace segment_layout {

Op opAt(const Read& r, int32_t k) {
    CigarOp op = cigarOpAt(r.cigar, size_t(k));
    return {cigarOpCode(op), int64_t(cigarOpLength(op))};
}

bool isMatch(uint32_t code) {
    return code == CIGAR_MATCH || code == CIGAR_EQUAL || code == CIGAR_DIFF;
}

int64_t readLength(const Read& r) {
    return std::max(r.length, 0);
}

ClipLayout clipLayout(const Read& r) {
    ClipLayout c;
    c.softStart = r.start;
    int32_t k = 0;
    for (; k < r.cigarCount; ++k) {
        Op op = opAt(r, k);
        if (op.code == CIGAR_HARD_CLIP) continue;
        if (op.code != CIGAR_SOFT_CLIP) break;
        if (c.softStart < op.len) {
            c.dropped = std::max(c.dropped, op.len - c.softStart);
            c.softStart = 0;
        } else {
            c.softStart -= op.len;
        }
    }
    c.softEnd = r.end;
    for (int32_t j = r.cigarCount - 1; j >= k; --j) {
        Op op = opAt(r, j);
        if (op.code == CIGAR_HARD_CLIP) continue;
        if (op.code != CIGAR_SOFT_CLIP) break;
        c.softEnd += op.len;
    }
    return c;
}

int64_t startOffsetOf(const Read& r, int64_t alnStart, int64_t p, int64_t& moved) {
    int64_t pos = alnStart, off = 0;
    moved = p;
    for (int32_t k = 0; k < r.cigarCount; ++k) {
        Op op = opAt(r, k);
        if (isMatch(op.code)) {
            if (p < pos + op.len) return off + p - pos;
            pos += op.len, off += op.len;
        } else if (op.code == CIGAR_INS) {
            if (p == pos) return off;
            off += op.len;
        } else if (op.code == CIGAR_SOFT_CLIP) {
            off += op.len;
        } else if (op.code == CIGAR_DEL || op.code == CIGAR_REF_SKIP) {
            if (p < pos + op.len) {
                if (op.code == CIGAR_DEL) moved = pos + op.len;
                return off;
            }
            pos += op.len;
        }
    }
    return off + std::max<int64_t>(p - pos, 0);
}

int64_t endOffsetOf(const Read& r, int64_t alnStart, int64_t p, int64_t& moved) {
    int64_t pos = alnStart, off = 0, delEnd = -1, delLength = 0;
    moved = p;
    for (int32_t k = 0; k < r.cigarCount; ++k) {
        Op op = opAt(r, k);
        if (isMatch(op.code)) {
            if (p < pos + op.len) {
                off += p - pos;
                if (p == delEnd) moved = p - delLength;
                return off;
            }
            pos += op.len, off += op.len;
        } else if (op.code == CIGAR_INS || op.code == CIGAR_SOFT_CLIP) {
            off += op.len;
        } else if (op.code == CIGAR_DEL || op.code == CIGAR_REF_SKIP) {
            if (p < pos + op.len) {
                if (op.code == CIGAR_DEL) moved = pos;
                else if (p == delEnd) moved = p - delLength;
                return off;
            }
            pos += op.len;
            if (op.code == CIGAR_DEL) delEnd = pos, delLength = op.len;
        }
    }
    if (p == delEnd) moved = p - delLength;
    return off + std::max<int64_t>(p - pos, 0);
}

int64_t refPositionOf(const Read& r, int64_t o, const ClipLayout& c, int64_t alnStart, int64_t alnEnd) {
    const int64_t n = readLength(r);
    const int64_t leading = alnStart - c.softStart + c.dropped;
    if (o <= leading) return std::max<int64_t>(alnStart - (leading - o), 0);
    if (o >= n - (c.softEnd - alnEnd)) return c.softEnd - (n - o);
    int64_t pos = alnStart, off = 0;
    for (int32_t k = 0; k < r.cigarCount; ++k) {
        Op op = opAt(r, k);
        if (isMatch(op.code)) {
            if (o < off + op.len) return pos + o - off;
            pos += op.len, off += op.len;
        } else if (op.code == CIGAR_INS || op.code == CIGAR_SOFT_CLIP) {
            if (o < off + op.len) return pos;
            off += op.len;
        } else if (op.code == CIGAR_DEL || op.code == CIGAR_REF_SKIP) {
            pos += op.len;
        }
    }
    return pos;
}

bool fragmentDefined(const Read& r, int64_t s, int64_t e) {
    if (r.insertSize == 0) return false;
    if ((r.flag & (BAM_FPAIRED | BAM_FUNMAP | BAM_FMUNMAP)) != BAM_FPAIRED) return false;
    const bool reverse = r.flag & BAM_FREVERSE;
    if (reverse == bool(r.flag & BAM_FMREVERSE)) return false;
    return reverse ? int64_t(r.mateStart) + 1 < e : int64_t(r.insertSize) + int64_t(r.mateStart) >= s;
}

void store(ReadSegment& seg, const Read* read, int64_t readStart, int64_t readEnd, int64_t refStart, int64_t refEnd,
           int64_t alnStart, int64_t alnEnd) {
    seg.read = read;
    seg.readStart = int32_t(readStart);
    seg.readEnd = int32_t(readEnd);
    seg.refStart = uint32_t(refStart);
    seg.refEnd = uint32_t(refEnd);
    seg.mate = nullptr;
    seg.overlapOffset = 0;
    seg.overlapLength = 0;
    seg.alnStart = uint32_t(alnStart);
    seg.alnEnd = uint32_t(alnEnd);
    seg.capAgree = 20;
    seg.capDisagree = 0;
    seg.capIndel = 255;
}


bool hasMateBefore(const Read& r, uint32_t limit) {
    return r.mateStart != uint32_t(-1) && r.mateStart < limit;
}

void movePairs(std::vector<Read*>& reads, std::vector<Read*>& pairs,
               const std::vector<std::pair<size_t, size_t>>& found) {
    if (found.empty()) return;
    std::vector<bool> moved(reads.size(), false);
    for (auto [first, second] : found) {
        pairs.push_back(reads[first]);
        pairs.push_back(reads[second]);
        moved[first] = moved[second] = true;
    }
    size_t kept = 0;
    for (size_t i = 0; i < reads.size(); ++i)
        if (!moved[i]) reads[kept++] = reads[i];
    reads.resize(kept);
}
}  // namespace segment_layout

using namespace segment_layout;

namespace {

void link(ReadSegment& a, ReadSegment& b, int32_t length, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel) {
    a.mate = &b;
    b.mate = &a;
    a.overlapLength = b.overlapLength = length;
    a.capAgree = b.capAgree = capAgree;
    a.capDisagree = b.capDisagree = capDisagree;
    a.capIndel = b.capIndel = capIndel;
}

}  // namespace

// --- Construction -------------------------------------------------------------------

bool ReadSegment::init(const Read* read, uint32_t ws, uint32_t we, int minQual, ReadSegment& seg, int switches) {
    const Read& r = *read;
    const int64_t n = readLength(r);
    const uint8_t* q = r.getQual();
    int64_t qs = n, qe = 0;
    for (int64_t i = 0; i < n; ++i)
        if (q[i] >= minQual) {
            qs = i;
            break;
        }
    for (int64_t i = n; i > 0; --i)
        if (q[i - 1] >= minQual) {
            qe = i;
            break;
        }
    if (qs >= qe) return false;

    ClipLayout c = clipLayout(r);
    qs = std::max(qs, c.dropped);
    const int64_t s = r.start, e = r.end;
    int64_t alnStart = s, alnEnd = e;
    // Every good base in the leading clip: move the layout so that the last
    // good base sits just before the alignment start.
    if (!(switches & SEGMENT_NO_SHIFT) && c.softStart + qe < s) {
        const int64_t shift = s - c.softStart - qe;
        c.softStart += shift, c.softEnd += shift, alnStart += shift, alnEnd += shift;
    }
    const bool fragment = fragmentDefined(r, s, e);
    int64_t lo = c.softStart, hi = c.softEnd;
    if ((switches & SEGMENT_NO_SOFT_CLIPS) || ((switches & SEGMENT_CUT_ADAPTOR) && !fragment))
        lo = alnStart, hi = alnEnd;
    if ((switches & SEGMENT_CUT_ADAPTOR) && fragment) {
        if (r.flag & BAM_FREVERSE) {
            lo = std::max<int64_t>(lo, r.mateStart);
        } else {
            hi = std::min<int64_t>(hi, lo + std::abs(int64_t(r.insertSize)));
        }
    }
    int64_t refStart = std::max<int64_t>(lo, ws), refEnd = std::min<int64_t>(hi, we);
    if (refStart >= refEnd) return false;

    int64_t readStart;
    if (refStart <= alnStart) {
        readStart = refStart - c.softStart;
    } else if (refStart >= alnEnd) {
        readStart = n + refStart - c.softEnd;
    } else {
        readStart = startOffsetOf(r, alnStart, refStart, refStart);
    }
    if (readStart < qs) {
        readStart = qs;
        refStart = refPositionOf(r, qs, c, alnStart, alnEnd);
    }
    if (refStart >= refEnd) return false;

    int64_t readEnd;
    if (refEnd <= alnStart) {
        readEnd = refEnd - c.softStart;
    } else if (refEnd >= alnEnd) {
        readEnd = n + refEnd - c.softEnd;
    } else {
        readEnd = endOffsetOf(r, alnStart, refEnd, refEnd);
    }
    if (qe < readEnd) {
        readEnd = qe;
        refEnd = refPositionOf(r, qe, c, alnStart, alnEnd);
    }
    // A CIGAR that does not match the read's length must not reach past it.
    readStart = std::clamp<int64_t>(readStart, 0, n);
    readEnd = std::clamp<int64_t>(readEnd, 0, n);
    if (readStart >= readEnd) return false;
    store(seg, read, readStart, readEnd, refStart, refEnd, alnStart, alnEnd);
    return true;
}

bool ReadSegment::initPlain(const Read* read, uint32_t ws, uint32_t we, ReadSegment& seg) {
    const Read& r = *read;
    const int64_t n = readLength(r);
    int64_t refStart = std::max(ws, r.start), refEnd = std::min(we, r.end);
    if (refStart >= refEnd) return false;
    int64_t readStart = startOffsetOf(r, r.start, refStart, refStart);
    if (refStart >= refEnd) return false;
    int64_t readEnd = endOffsetOf(r, r.start, refEnd, refEnd);
    readStart = std::clamp<int64_t>(readStart, 0, n);
    readEnd = std::clamp<int64_t>(readEnd, readStart, n);
    store(seg, read, readStart, readEnd, refStart, refEnd, r.start, r.end);
    return true;
}

// --- Mate links ---------------------------------------------------------------------

bool ReadSegment::setMateOverlap(ReadSegment& a, ReadSegment& b, uint8_t capAgree, uint8_t capDisagree,
                                 uint8_t capIndel) {
    if (b.refStart >= a.refEnd || b.refEnd <= a.refStart) return false;
    ReadSegment& early = b.refStart < a.refStart ? b : a;
    ReadSegment& late = &early == &a ? b : a;
    const int64_t p = late.refStart;
    const int64_t earlyLength = early.readEnd - early.readStart;
    const int64_t lateLength = late.readEnd - late.readStart;
    int64_t offset;
    if (p == early.refStart) {
        offset = 0;
    } else if (p <= early.alnStart) {
        offset = p - early.refStart;
    } else if (p >= early.alnEnd) {
        offset = (p - int64_t(early.refEnd)) + earlyLength;
    } else {
        int64_t unused;
        offset = startOffsetOf(*early.read, early.alnStart, p, unused) - early.readStart;
    }
    offset = std::clamp<int64_t>(offset, 0, std::max<int64_t>(earlyLength, 0));
    const int64_t length = std::max<int64_t>(std::min(earlyLength - offset, lateLength), 0);
    early.overlapOffset = int32_t(offset);
    late.overlapOffset = 0;
    link(a, b, int32_t(length), capAgree, capDisagree, capIndel);
    return true;
}

namespace {

// Read offset of reference position p walking the read's CIGAR from its
// start (I and S advance; inside a D or N the offset at the gap); p at the
// read's end gives the bases up to the trailing soft clip.
int64_t cigarOffsetOf(const Read& r, int64_t p) {
    int64_t pos = r.start, off = 0;
    for (int32_t k = 0; k < r.cigarCount; ++k) {
        Op op = opAt(r, k);
        if (isMatch(op.code)) {
            if (p < pos + op.len) return off + p - pos;
            pos += op.len, off += op.len;
        } else if (op.code == CIGAR_INS || op.code == CIGAR_SOFT_CLIP) {
            off += op.len;
        } else if (op.code == CIGAR_DEL || op.code == CIGAR_REF_SKIP) {
            if (p < pos + op.len) return off;
            pos += op.len;
        }
    }
    int32_t leading, trailing;
    getSoftClipLengths(r, leading, trailing);
    return off - trailing;
}

}  // namespace

bool ReadSegment::setMateOverlapByCigar(ReadSegment& a, ReadSegment& b, uint8_t capAgree, uint8_t capDisagree,
                                        uint8_t capIndel) {
    const Read& ra = *a.read;
    const Read& rb = *b.read;
    if (ra.start >= rb.end || rb.start >= ra.end) return false;
    const int64_t p = std::max(ra.start, rb.start);
    int64_t offA = cigarOffsetOf(ra, p), offB = cigarOffsetOf(rb, p);
    const int64_t endA = cigarOffsetOf(ra, ra.end), endB = cigarOffsetOf(rb, rb.end);
    const int64_t shortfall = std::max<int64_t>({a.readStart - offA, b.readStart - offB, 0});
    offA += shortfall, offB += shortfall;
    const int64_t length =
        std::min(std::min<int64_t>(endA, a.readEnd) - offA, std::min<int64_t>(endB, b.readEnd) - offB);
    if (length <= 0) return false;
    a.overlapOffset = int32_t(offA - a.readStart);
    b.overlapOffset = int32_t(offB - b.readStart);
    link(a, b, int32_t(length), capAgree, capDisagree, capIndel);
    return true;
}

// --- Qualities ----------------------------------------------------------------------

namespace {

uint8_t capped(const ReadSegment& seg, const char* bases, const char* mateBases, int32_t k, int32_t i, uint8_t q) {
    const ReadSegment& m = *seg.mate;
    const int64_t mk = int64_t(m.readStart) + m.overlapOffset + i;
    if (mk < m.readStart || mk >= m.readEnd) return q;
    const uint8_t cap = bases[seg.readStart + k] == mateBases[mk] ? seg.capAgree : seg.capDisagree;
    return std::min(q, cap);
}

const char* cappedIndelQuals(char* buffer, const ReadSegment& seg, const char* text) {
    const int32_t n = std::max(seg.readEnd - seg.readStart, 0);
    const char* values = text ? text + seg.readStart : buffer;
    if (!text) std::memset(buffer, 'N', size_t(n));
    if (!seg.mate || seg.capIndel > SEGMENT_NO_INDEL_CAP) return values;
    if (values != buffer) std::memcpy(buffer, values, size_t(n));
    const char cap = char(seg.capIndel + 33);
    for (int32_t i = 0; i < seg.overlapLength; ++i) {
        const int32_t k = seg.overlapOffset + i;
        if (k < 0 || k >= n) break;
        buffer[k] = std::min(buffer[k], cap);
    }
    return buffer;
}

}  // namespace

const uint8_t* ReadSegment::getQuals(uint8_t* buffer, const ReadSegment& seg) {
    const uint8_t* q = seg.read->getQual() + seg.readStart;
    if (!seg.mate) return q;
    const int32_t n = std::max(seg.readEnd - seg.readStart, 0);
    std::memcpy(buffer, q, size_t(n));
    const char* bases = seg.read->getSeq();
    const char* mateBases = seg.mate->read->getSeq();
    for (int32_t i = 0; i < seg.overlapLength; ++i) {
        const int32_t k = seg.overlapOffset + i;
        if (k < 0 || k >= n) break;
        buffer[k] = capped(seg, bases, mateBases, k, i, buffer[k]);
    }
    return buffer;
}

uint8_t ReadSegment::getQualAt(const ReadSegment& seg, int32_t offset) {
    const uint8_t q = seg.read->getQual()[offset];
    if (!seg.mate) return q;
    const int32_t i = offset - seg.readStart - seg.overlapOffset;
    if (i < 0 || i >= seg.overlapLength || offset >= seg.readEnd) return q;
    return capped(seg, seg.read->getSeq(), seg.mate->read->getSeq(), offset - seg.readStart, i, q);
}

const char* ReadSegment::getInsQuals(char* buffer, const ReadSegment& seg) {
    return cappedIndelQuals(buffer, seg, seg.read->getBaseInsertionQual());
}

const char* ReadSegment::getDelQuals(char* buffer, const ReadSegment& seg) {
    return cappedIndelQuals(buffer, seg, seg.read->getBaseDeletionQual());
}

// --- Lists --------------------------------------------------------------------------

int compareReads(const Read* a, const Read* b) {
    const bool ra = a->flag & BAM_FREVERSE, rb = b->flag & BAM_FREVERSE;
    if (ra != rb) return ra ? 1 : -1;
    if (int c = std::strcmp(a->name, b->name)) return c;
    auto sign = [](int64_t x, int64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = sign(a->flag, b->flag)) return c;
    if (int c = sign(a->mapq, b->mapq)) return c;
    if (int c = sign(a->mateTid, b->mateTid)) return c;
    if (int c = sign(a->mateStart, b->mateStart)) return c;
    return sign(a->insertSize, b->insertSize);
}

bool segmentLess(const ReadSegment& a, const ReadSegment& b) {
    if (a.refStart != b.refStart) return a.refStart < b.refStart;
    return compareReads(a.read, b.read) < 0;
}

void buildReadSegments(uint32_t ws, uint32_t we, int minQual, const std::vector<Read*>& reads,
                       std::vector<ReadSegment>& segs, int switches) {
    segs.clear();
    segs.reserve(reads.size());
    ReadSegment seg;
    for (const Read* r : reads)
        if (ReadSegment::init(r, ws, we, minQual, seg, switches)) segs.push_back(seg);
    std::stable_sort(segs.begin(), segs.end(), segmentLess);
}

void buildPlainReadSegments(uint32_t ws, uint32_t we, const std::vector<Read*>& reads,
                            std::vector<ReadSegment>& segs) {
    segs.clear();
    segs.reserve(reads.size());
    ReadSegment seg;
    for (const Read* r : reads)
        if (ReadSegment::initPlain(r, ws, we, seg)) segs.push_back(seg);
    std::stable_sort(segs.begin(), segs.end(), segmentLess);
}

void buildMateReadSegments(std::vector<ReadSegment>& segs, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel) {
    NameTable<ReadSegment*> waiting;
    waiting.reserve(segs.size());
    for (ReadSegment& seg : segs) {
        if (!hasMateBefore(*seg.read, seg.refEnd)) continue;
        auto [it, fresh] = waiting.try_emplace(seg.read->name, &seg);
        if (fresh) continue;
        ReadSegment::setMateOverlap(*it->second, seg, capAgree, capDisagree, capIndel);
        waiting.erase(it);
    }
}

// --- Pairs for pileup algos ---------------------------------------------------------

void removeMateOverlaps(std::vector<Read*>& reads, std::vector<Read*>& pairs) {
    NameTable<size_t> waiting;
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = *reads[i];
        if (!hasMateBefore(r, r.end)) continue;
        auto [it, fresh] = waiting.try_emplace(r.name, i);
        if (fresh) continue;
        found.emplace_back(it->second, i);
        waiting.erase(it);
    }
    movePairs(reads, pairs, found);
}

