/*
 * Builds new reads out of parts of existing ones and keeps track of how far a piece reaches.
 * Cutting a section between N operations and clipping the ends of a piece both work out a CIGAR, a
 * start and a range of query bases, pass the CIGAR through normalizeClipCigar and leave the record
 * to makePieceRead. A clip is requested by moving clipStart or clipEnd inward and carried out by
 * applyClip, which replaces the piece's read and sets the spans anew.
 */
#include "algo/rnasplit/ReadPiece.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "readdata/bam/BamAux.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/Read.h"

namespace {

bool isClip(uint32_t code) {
    return code == CIGAR_SOFT_CLIP || code == CIGAR_HARD_CLIP;
}

std::vector<CigarOp> readOps(const Read& read) {
    std::vector<CigarOp> ops(size_t(std::max(read.cigarCount, 0)));
    for (size_t k = 0; k < ops.size(); ++k) ops[k] = cigarOpAt(read.cigar, k);
    return ops;
}

// The S and H lengths of the clip run at each end of a CIGAR; the trailing
// run never reuses operations of the leading one (a lone "10S" is leading).
struct ClipLengths {
    int64_t leadSoft = 0, leadHard = 0, trailSoft = 0, trailHard = 0;
};

// Over `count` operations read through `at(k)`.
template <typename At>
ClipLengths clipLengths(size_t count, At at) {
    // S and H may come in any order within a run: 5H10S80M3S gives leadHard 5, leadSoft 10 and
    // trailSoft 3.
    ClipLengths c;
    size_t k = 0;
    for (; k < count && isClip(cigarOpCode(at(k))); ++k)
        (cigarOpCode(at(k)) == CIGAR_SOFT_CLIP ? c.leadSoft : c.leadHard) += cigarOpLength(at(k));
    for (size_t j = count; j > k && isClip(cigarOpCode(at(j - 1))); --j)
        (cigarOpCode(at(j - 1)) == CIGAR_SOFT_CLIP ? c.trailSoft : c.trailHard) += cigarOpLength(at(j - 1));
    return c;
}

ClipLengths clipLengths(const std::vector<CigarOp>& ops) {
    return clipLengths(ops.size(), [&](size_t k) { return ops[k]; });
}

ClipLengths clipLengths(const Read& read) {
    return clipLengths(size_t(std::max(read.cigarCount, 0)), [&](size_t k) { return cigarOpAt(read.cigar, k); });
}

int64_t referenceSpan(const std::vector<CigarOp>& ops) {
    int64_t span = 0;
    for (CigarOp op : ops)
        if (cigarCodeConsumesReference(cigarOpCode(op))) span += cigarOpLength(op);
    return span;
}

// Leading H operations and the S operations right after them.
int64_t frontClipLength(const std::vector<CigarOp>& ops) {
    int64_t length = 0;
    size_t k = 0;
    for (; k < ops.size() && cigarOpCode(ops[k]) == CIGAR_HARD_CLIP; ++k) length += cigarOpLength(ops[k]);
    for (; k < ops.size() && cigarOpCode(ops[k]) == CIGAR_SOFT_CLIP; ++k) length += cigarOpLength(ops[k]);
    return length;
}

bool isTag(const uint8_t* tag, const char* name) {
    return tag[0] == uint8_t(name[0]) && tag[1] == uint8_t(name[1]);
}

// The aux block of a piece of `front`.. bases of a read: BI, BD and OQ texts
// cut to [front, front + kept), NM and MD dropped, the rest (and any bytes
// after a damaged tag) copied.
std::vector<uint8_t> pieceAux(const uint8_t* aux, size_t length, size_t front, size_t kept) {
    std::vector<uint8_t> out;
    out.reserve(length);
    const uint8_t* end = aux + length;
    const uint8_t* p = aux;
    while (p < end) {
        const size_t size = auxTagSize(p, end);
        if (size == 0) break;
        if (isTag(p, "NM") || isTag(p, "MD")) {
            // Describe the whole read's alignment.
        } else if (p[2] == 'Z' && (isTag(p, "BI") || isTag(p, "BD") || isTag(p, "OQ"))) {
            const size_t text = size - 4;  // without name, type and NUL
            // Both values are clamped to the text, which may be shorter than the read. With front
            // 20 and kept 30, a text of 100 characters gives those from 20 to 49, one of 25 gives
            // its last 5, and one of 10 becomes empty.
            const size_t from = std::min(front, text);
            const size_t count = std::min(kept, text - from);
            out.insert(out.end(), p, p + 3);
            out.insert(out.end(), p + 3 + from, p + 3 + from + count);
            out.push_back(0);
        } else {
            out.insert(out.end(), p, p + size);
        }
        p += size;
    }
    out.insert(out.end(), p, end);
    return out;
}

}  // namespace

// 5H10D20M becomes 15H20M and 10 is returned, because the first aligned base lies 10 beyond the
// old start and the new start has to account for that. At the back, 20M10N5H becomes 20M15H, which
// moves no start and so is not part of the result.
uint32_t normalizeClipCigar(std::vector<CigarOp>& ops) {
    auto absorbable = [](CigarOp op) { return cigarOpCode(op) == CIGAR_DEL || cigarOpCode(op) == CIGAR_REF_SKIP; };
    uint32_t absorbed = 0;
    if (!ops.empty() && cigarOpCode(ops.front()) == CIGAR_HARD_CLIP) {
        size_t k = 1;
        for (; k < ops.size() && absorbable(ops[k]); ++k) absorbed += cigarOpLength(ops[k]);
        ops.front() = makeCigarOp(cigarOpLength(ops.front()) + absorbed, CIGAR_HARD_CLIP);
        ops.erase(ops.begin() + 1, ops.begin() + long(k));
    }
    if (ops.size() >= 2 && cigarOpCode(ops.back()) == CIGAR_HARD_CLIP) {
        size_t j = ops.size() - 1;
        uint32_t back = 0;
        for (; j > 0 && absorbable(ops[j - 1]); --j) back += cigarOpLength(ops[j - 1]);
        ops.back() = makeCigarOp(cigarOpLength(ops.back()) + back, CIGAR_HARD_CLIP);
        ops.erase(ops.begin() + long(j), ops.end() - 1);
    }
    return absorbed;
}

std::unique_ptr<Read> makePieceRead(const Read& read, int64_t start, const std::vector<CigarOp>& ops,
                                    int32_t queryOffset, int32_t queryLength) {
    // If the read has no bases or the range does not fit, the piece is built with zero bases
    // rather than reading outside the sequence. The sum is taken in 64 bits so that it cannot
    // overflow.
    const bool haveBases =
        read.length > 0 && queryOffset >= 0 && queryLength >= 0 && int64_t(queryOffset) + queryLength <= read.length;
    const int32_t bases = haveBases ? queryLength : 0;
    std::vector<uint8_t> aux;
    if (const auto* bam = dynamic_cast<const BAMRead*>(&read))
        aux =
            pieceAux(bamAux(bam->record), bamAuxSize(bam->record), haveBases ? size_t(queryOffset) : 0, size_t(bases));
    const char* seq = haveBases ? read.getSeq() + queryOffset : "";
    const uint8_t* qual = haveBases ? read.getQual() + queryOffset : nullptr;
    BamRecord record;
    const size_t nameLength = read.name ? std::strlen(read.name) : 0;
    if (setBamRecord(record, read.name ? read.name : "", nameLength, read.flag, read.tid, int32_t(start),
                     int32_t(start + referenceSpan(ops)), read.mapq, uint16_t(ops.size()), ops.data(), read.mateTid,
                     int32_t(read.mateStart), read.insertSize, bases, seq, qual, int32_t(aux.size()), aux.data()) < 0)
        throw std::bad_alloc();
    auto piece = std::make_unique<BAMRead>(record, read.readGroup, false);
    piece->inputIndex = read.inputIndex;
    return piece;
}

// For 5S50M1000N45M at 100, section [3, 4) starts at 1150 with query bases 55 to 99 and becomes
// 1055H45M, where 1055 is the 5 clipped bases plus the 1050 reference bases before it. Section [0,
// 2) becomes 5S50M1045H and stays at 100.
std::unique_ptr<Read> makeSectionRead(const Read& read, int32_t first, int32_t end) {
    const std::vector<CigarOp> all = readOps(read);
    int64_t pos = read.start, sectionStart = read.start, sectionEnd = read.start;
    int32_t query = 0, queryStart = 0;
    bool hasBases = false;
    for (size_t k = 0; k < all.size(); ++k) {
        if (int32_t(k) == first) {
            sectionStart = pos;
            queryStart = query;
        }
        if (int32_t(k) == end) sectionEnd = pos;
        const uint32_t code = cigarOpCode(all[k]);
        if (cigarCodeConsumesReference(code)) pos += cigarOpLength(all[k]);
        if (cigarCodeConsumesQuery(code)) {
            if (int32_t(k) >= first && int32_t(k) < end) hasBases = true;
            if (int32_t(k) < end) query += int32_t(cigarOpLength(all[k]));
        }
    }
    // A section without query bases, such as an empty one between two adjacent N operations or one
    // of D alone, yields no piece.
    if (!hasBases) return nullptr;
    if (end >= int32_t(all.size())) sectionEnd = pos;
    const int64_t readEnd = pos;
    const ClipLengths clips = clipLengths(all);
    std::vector<CigarOp> ops;
    ops.reserve(size_t(end - first) + 2);
    // Everything before the section, the input's own clips included, goes
    // into the first H; everything after it into the last.
    const int64_t before = clips.leadSoft + clips.leadHard + (sectionStart - read.start);
    // When first is 0 the section still contains the leading clips as operations, and an H for
    // them would count them twice.
    if (first > 0 && before > 0) ops.push_back(makeCigarOp(uint32_t(before), CIGAR_HARD_CLIP));
    for (int32_t k = first; k < end; ++k) ops.push_back(all[size_t(k)]);
    const int64_t after = clips.trailSoft + clips.trailHard + (readEnd - sectionEnd);
    if (end < int32_t(all.size()) && after > 0) ops.push_back(makeCigarOp(uint32_t(after), CIGAR_HARD_CLIP));
    const uint32_t absorbed = normalizeClipCigar(ops);
    return makePieceRead(read, sectionStart + absorbed, ops, queryStart, query - queryStart);
}

ReadPiece::ReadPiece(const Read* read) : read(read) {
    setSpans();
}

// read must be initialised before owner, and so be declared first in the class, because own is
// null once it has been moved from.
ReadPiece::ReadPiece(std::unique_ptr<Read> own) : read(own.get()), owner(std::move(own)) {
    setSpans();
}

void ReadPiece::setSpans() {
    if (!read) return;
    const ClipLengths clips = clipLengths(*read);
    // Adding the soft clips can reach past the contig's start: start 3 with 10S gives softStart -7
    // and clipStart 0, which makeClippedRead treats as an unclipped front.
    softStart = int64_t(read->start) - clips.leadSoft;
    softEnd = int64_t(read->end) + clips.trailSoft;
    clipStart = std::max<int64_t>(0, softStart);
    clipEnd = softEnd;
    readLength = read->length;
}

void ReadPiece::applyClip() {
    if (!read) return;
    // An owned old read is destroyed when owner is replaced, so the clipped copy has to be
    // complete before that, and read is switched to it first.
    std::unique_ptr<Read> clipped = makeClippedRead();
    if (!clipped) return;
    read = clipped.get();
    owner = std::move(clipped);
    setSpans();
}

// g and e are the lengths cut from the front and the back, and t counts bases and N lengths from
// the first base on. 50M at 100 with clipEnd 145 has e = 5 and becomes 45M5H at 100; with
// clipStart 105 it has g = 5 and becomes 5H45M at 105.
std::unique_ptr<Read> ReadPiece::makeClippedRead() const {
    if (!read) return nullptr;
    const bool startKept = clipStart == softStart || (clipStart == 0 && softStart < 0);
    if ((startKept && clipEnd == softEnd) || clipStart >= clipEnd) return nullptr;
    const int64_t g = clipStart == 0 && softStart < 0 ? 0 : clipStart - softStart;
    const int64_t e = softEnd - clipEnd;
    const int64_t keptEnd = readLength - e;
    const std::vector<CigarOp> ops = readOps(*read);
    const int64_t firstHard =
        !ops.empty() && cigarOpCode(ops.front()) == CIGAR_HARD_CLIP ? cigarOpLength(ops.front()) : 0;
    const int64_t lastHard =
        ops.size() >= 2 && cigarOpCode(ops.back()) == CIGAR_HARD_CLIP ? cigarOpLength(ops.back()) : 0;

    std::vector<CigarOp> out;
    if (g + firstHard > 0) out.push_back(makeCigarOp(uint32_t(g + firstHard), CIGAR_HARD_CLIP));
    int64_t t = 0, removed = 0, lead = 0, trail = 0;
    for (CigarOp op : ops) {
        const uint32_t code = cigarOpCode(op);
        const int64_t length = cigarOpLength(op);
        if (code == CIGAR_HARD_CLIP) continue;
        const bool advancing = code == CIGAR_MATCH || code == CIGAR_INS || code == CIGAR_SOFT_CLIP ||
                               code == CIGAR_EQUAL || code == CIGAR_DIFF || code == CIGAR_REF_SKIP;
        if (advancing) {
            const int64_t next = t + length;
            const int64_t kept = std::min(next, keptEnd) - std::max(t, g);
            if (kept > 0) out.push_back(makeCigarOp(uint32_t(kept), code));
            if (code != CIGAR_REF_SKIP) {
                if (next <= g)
                    removed += length;
                else if (t < g)
                    removed += g - t;
                // Inserted bases cut away are no reference span of the H.
                if (code == CIGAR_INS) {
                    // For 3M2I45M at 100 with g = 5, lead becomes -2 and the leading H shrinks
                    // from 5 to 3, so the start is 103, where the 45M aligns.
                    if (t < g)
                        lead -= std::min(length, g - t);
                    else if (next > keptEnd)
                        trail -= std::min(length, next - keptEnd);
                }
            }
            t = next;
        } else {
            if (g <= t && t < keptEnd) out.push_back(op);
            // Deleted bases cut away are.
            if (code == CIGAR_DEL) {
                // For 3M2D47M at 100 with g = 5, lead becomes 2, which gives 7H45M at 107. A D
                // lying exactly at g was kept above and is absorbed by normalizeClipCigar instead.
                if (t < g)
                    lead += length;
                else if (t >= keptEnd)
                    trail += length;
            }
        }
    }
    if (e + trail + lastHard > 0) out.push_back(makeCigarOp(uint32_t(e + trail + lastHard), CIGAR_HARD_CLIP));
    if (lead != 0 && !out.empty() && cigarOpCode(out.front()) == CIGAR_HARD_CLIP) {
        const int64_t first = std::max<int64_t>(0, int64_t(cigarOpLength(out.front())) + lead);
        if (first > 0)
            out.front() = makeCigarOp(uint32_t(first), CIGAR_HARD_CLIP);
        else
            out.erase(out.begin());
    }
    normalizeClipCigar(out);
    // The difference of the front clips makes clips already present cancel out: 5S45M at 100 cut
    // by 3 becomes 3H2S45M and stays at 100, cut by 8 it becomes 8H42M at 103. Absorbed D and N
    // lengths are already in the new H, so the result of normalizeClipCigar must not be added
    // again.
    const int64_t start =
        removed == 0 ? int64_t(read->start) : int64_t(read->start) + frontClipLength(out) - frontClipLength(ops);
    return makePieceRead(*read, start, out, int32_t(removed), int32_t(keptEnd - g));
}
