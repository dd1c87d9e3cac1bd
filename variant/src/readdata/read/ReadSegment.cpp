#include "readdata/read/ReadSegment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"

namespace {

struct Op {
    uint32_t code;
    int64_t len;
};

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

// Where the clipped bases of a read lie: the leading soft clip ends at the
// alignment start (bases that would lie before position 0 are dropped), the
// trailing one starts at the alignment end.
struct ClipLayout {
    int64_t softStart = 0;
    int64_t softEnd = 0;
    int64_t dropped = 0;  // leading bases before position 0
};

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

// Read offset of the first base at or after reference position p, walking
// the CIGAR from `alnStart` with offset 0. Inside a D or N: the first base
// after the gap (`moved` becomes the deletion's end for a D); an insertion
// standing exactly at p belongs to the range.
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

// Read offset past the last base before reference position p (exclusive
// end), walking from `alnStart`. Inserted and clipped bases passed on the way
// are included; inside a D or N: the offset before the gap (`moved` becomes
// a D's start); an end exactly at the end of a deletion moves back by its length.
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

// Reference position of read offset o in the layout [softStart, softEnd):
// clipped bases linearly before alnStart (dropped bases before position 0
// counted) and after alnEnd, aligned bases through the CIGAR; a base inside
// an insertion sits where the insertion stands.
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

// Both reads of the pair mapped, on different strands, and the mate placed
// so that the fragment has a well-defined end ([s, e) the read's alignment).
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

void link(ReadSegment& a, ReadSegment& b, int32_t length, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel) {
    a.mate = &b;
    b.mate = &a;
    a.overlapLength = b.overlapLength = length;
    a.capAgree = b.capAgree = capAgree;
    a.capDisagree = b.capDisagree = capDisagree;
    a.capIndel = b.capIndel = capIndel;
}

bool hasMateBefore(const Read& r, uint32_t limit) {
    return r.mateStart != uint32_t(-1) && r.mateStart < limit;
}

// Name table of the mate pairing: keyed by the name's content.
struct NameHash {
    size_t operator()(const char* s) const {
        size_t h = 0;
        for (; *s; ++s) h = 131 * h + size_t(int64_t(static_cast<signed char>(*s)));
        return h;
    }
};
struct NameEqual {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};
template <typename T>
using NameTable = std::unordered_map<const char*, T, NameHash, NameEqual>;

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

bool ReadSegment::initGenotyper(const Read* read, uint32_t ws, uint32_t we, uint32_t locus, int32_t distance,
                                int threshold, ReadSegment& seg) {
    const Read& r = *read;
    const int64_t n = readLength(r);
    const int64_t s = r.start, e = r.end;
    const ClipLayout c = clipLayout(r);
    // Bases are laid out without gaps from the soft start: position p holds
    // read offset p - softStart + skipped.
    const int64_t skipped = c.dropped;
    int64_t startBound = c.softStart, startSkip = skipped;
    int64_t usableLength = n, usableEnd = c.softEnd;
    if (fragmentDefined(r, s, e)) {
        if (r.flag & BAM_FREVERSE) {
            if (int64_t(r.mateStart) > s) {
                startSkip = skipped + int64_t(r.mateStart) - c.softStart;
                startBound = r.mateStart;
            }
        } else {
            const int64_t adaptorEnd = std::min<int64_t>(s + std::abs(int64_t(r.insertSize)), e);
            int64_t unused;
            usableLength = adaptorEnd >= e ? n - (c.softEnd - e) : endOffsetOf(r, s, adaptorEnd, unused);
            usableEnd = adaptorEnd;
        }
    }
    usableLength = std::clamp<int64_t>(usableLength, 0, n);

    int64_t candEnd, endOffset;
    if (we > c.softStart + 1 && we < c.softStart + usableLength - skipped) {
        endOffset = we - c.softStart + skipped;
        candEnd = refPositionOf(r, endOffset, c, s, e);
    } else {
        candEnd = usableEnd;
        endOffset = usableLength;
    }

    int64_t candStart, startOffset;
    if (ws <= c.softStart + 1 || ws >= candEnd) {
        candStart = startBound, startOffset = startSkip;
    } else if (ws < s || ws < startBound) {
        // Inside the leading clip, or before the adaptor start: keep that
        // start, skipping what lies before the window.
        candStart = startBound;
        startOffset = std::max(startSkip, ws < s ? ws - c.softStart + skipped : startSkip);
    } else {
        candStart = ws;
        if (candStart >= we) return false;
        int64_t unused;
        startOffset = startOffsetOf(r, s, ws, unused);
    }
    endOffset = std::min(endOffset, usableLength);
    startOffset = std::clamp<int64_t>(startOffset, 0, n);

    // Quality trim inside [startOffset, endOffset).
    const uint8_t* q = r.getQual();
    int64_t ts = startOffset, te = endOffset;
    while (ts < te && q[ts] <= threshold) ++ts;
    while (te > ts && q[te - 1] <= threshold) --te;
    if (ts >= te) return false;
    const int64_t mappedStart = refPositionOf(r, ts, c, s, e);
    const int64_t mappedEnd = refPositionOf(r, te, c, s, e);

    if (candEnd <= candStart) candStart = candEnd = mappedEnd;
    const int64_t cl = locus, d = distance;
    const bool startsNear = candStart >= cl - d && candStart <= cl + 1;
    const bool endsNear = candEnd > cl && candEnd <= cl + d + 1;
    int64_t refStart, refEnd, readStart, readEnd;
    if (!startsNear && !endsNear) {
        // The window edges, but never the low-quality ends trimmed above.
        refStart = std::max(candStart, mappedStart), refEnd = std::min(candEnd, mappedEnd);
        readStart = ts + (refStart - mappedStart);
        readEnd = te + (refEnd - mappedEnd);
        readStart = std::clamp(readStart, ts, te);
        readEnd = std::clamp(readEnd, readStart, te);
    } else {
        refStart = mappedStart, refEnd = mappedEnd;
        readStart = ts, readEnd = te;
    }
    if (readStart >= readEnd) return false;

    const int64_t pad = std::abs(d);
    refStart = std::max<int64_t>(refStart - pad, 0);
    refEnd += pad;
    if (r.cigarCount > 0) {
        Op first = opAt(r, 0), last = opAt(r, r.cigarCount - 1);
        if (mappedStart == s && first.code == CIGAR_INS) refStart = std::max<int64_t>(refStart - first.len, 0);
        if (mappedEnd == e && last.code == CIGAR_INS) refEnd += last.len;
    }
    seg.read = read;
    seg.readStart = int32_t(readStart);
    seg.readEnd = int32_t(readEnd);
    seg.refStart = uint32_t(refStart);
    seg.refEnd = uint32_t(refEnd);
    seg.mate = nullptr;
    seg.overlapOffset = 0;
    seg.overlapLength = 0;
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

void buildMateReadSegmentsTN(uint32_t ws, uint32_t we, const std::vector<Read*>& reads,
                             std::vector<ReadSegment>& segs, std::vector<int32_t>& mateIndex) {
    buildPlainReadSegments(ws, we, reads, segs);
    mateIndex.assign(segs.size(), -1);
    NameTable<int32_t> first;
    first.reserve(segs.size());
    for (size_t i = 0; i < segs.size(); ++i) {
        auto [it, fresh] = first.try_emplace(segs[i].read->name, int32_t(i));
        if (fresh) continue;
        mateIndex[i] = it->second;
        mateIndex[size_t(it->second)] = int32_t(i);
    }
}

void buildMateReadSegmentsTN2(std::vector<ReadSegment>& window, const std::vector<Read*>& reads,
                              std::deque<ReadSegment>& mates, uint8_t capAgree, uint8_t capDisagree,
                              uint8_t capIndel) {
    std::unordered_map<const Read*, size_t> segmentOf;
    segmentOf.reserve(window.size());
    for (size_t i = 0; i < window.size(); ++i) segmentOf.emplace(window[i].read, i);
    std::vector<const Read*> candidates;
    for (const Read* r : reads)
        if (hasMateBefore(*r, r->end)) candidates.push_back(r);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Read* a, const Read* b) { return std::strcmp(a->name, b->name) < 0; });
    auto wholeRead = [](const Read* r) {
        ReadSegment seg;
        store(seg, r, 0, readLength(*r), r->start, r->end, r->start, r->end);
        return seg;
    };
    for (size_t i = 1; i < candidates.size(); ++i) {
        const Read* r1 = candidates[i - 1];
        const Read* r2 = candidates[i];
        if (std::strcmp(r1->name, r2->name) != 0) continue;
        if (auto it = segmentOf.find(r1); it != segmentOf.end()) {
            mates.push_back(wholeRead(r2));
            ReadSegment::setMateOverlapByCigar(window[it->second], mates.back(), capAgree, capDisagree, capIndel);
        }
        if (auto it = segmentOf.find(r2); it != segmentOf.end()) {
            mates.push_back(wholeRead(r1));
            ReadSegment::setMateOverlapByCigar(window[it->second], mates.back(), capAgree, capDisagree, capIndel);
        }
    }
}

// --- Pairs for pileup algos ---------------------------------------------------------

namespace {

// Appends the pairs `found` (indexes into `reads`, earlier read first) to
// `pairs` and removes their reads from `reads`, keeping the others' order.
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

}  // namespace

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

void removeMateOverlapsVErad(std::vector<Read*>& reads, std::vector<Read*>& pairs) {
    NameTable<size_t> waiting;
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = *reads[i];
        if (!(r.flag & BAM_FPAIRED)) continue;
        auto [it, fresh] = waiting.try_emplace(r.name, i);
        if (fresh) continue;
        if (r.start < reads[it->second]->end) {
            found.emplace_back(it->second, i);
            waiting.erase(it);
        } else {
            // The key points at the waiting read's name: replace both.
            waiting.erase(it);
            waiting.emplace(r.name, i);
        }
    }
    movePairs(reads, pairs, found);
}

void removeMateOverlapsDedup(std::vector<Read*>& reads, std::vector<Read*>& pairs, uint32_t mask) {
    NameTable<size_t> waiting;
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = *reads[i];
        if (!(r.flag & BAM_FPAIRED) || (r.flagWord() & mask)) continue;
        auto [it, fresh] = waiting.try_emplace(r.name, i);
        if (fresh) continue;
        found.emplace_back(it->second, i);
        waiting.erase(it);
    }
    movePairs(reads, pairs, found);
}
