// Primer trimming of one record in place: the amplicon label, then the
// primer bases given a low quality, soft-clipped or hard-clipped.
#include "algo/primer/PrimerTrim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algo/primer/ReadLite.h"
#include "algo/primer/TrimPrimer.h"
#include "readdata/bam/BamAux.h"

// Everything behind the CIGAR moves down over it, so bases, qualities and tags survive; auxLength
// stays as it is because the tags keep their size.
void unmapRecordInPlace(BamRecord& record) {
    const size_t cigarBytes = 4 * size_t(record.cigarCount);
    if (cigarBytes > 0) {
        const size_t from = bamCigarOffset(record) + cigarBytes;
        memmove(record.data + bamCigarOffset(record), record.data + from, size_t(record.dataLength) - from);
        record.dataLength -= int32_t(cigarBytes);
        record.cigarCount = 0;
    }
    record.flag = uint16_t((record.flag | BAM_FUNMAP) & ~BAM_FPROPER_PAIR);
    record.mapq = 0;
    // The smallest BAM bins cover 16384 positions each and are numbered from 4681: position 100000
    // falls into 4681 + 6 = 4687.
    record.bin = uint16_t(4681 + (uint32_t(record.pos) >> 14));
    record.end = record.pos + 1;
}

namespace {

// Texts with one character per base: trimmable checks their length and hard clipping cuts them
// along with the bases. The loop in trimmable runs to 3, the size of this list, and has to follow
// it.
const char* const PER_BASE_TAGS[] = {"BI", "BD", "OQ"};

bool hasName(const uint8_t* tag, const char* name) {
    return tag[0] == uint8_t(name[0]) && tag[1] == uint8_t(name[1]);
}

// Whether the record's CIGAR and per-base texts describe its bases one to
// one, which the trimming arithmetic relies on. The first tag of each name
// counts; one walk of the aux data, which stops at a damaged tag.
bool trimmable(const BamRecord& record) {
    // A record without a CIGAR has no query length to disagree with and passes this test.
    if (record.cigarCount > 0 && queryLength(record, bamCigar(record)) != record.readLength) return false;
    const uint8_t* end = record.data + std::max(record.dataLength, 0);
    unsigned seen = 0;
    for (const uint8_t* p = bamAux(record); p < end;) {
        const size_t size = auxTagSize(p, end);
        if (size == 0) break;
        for (unsigned k = 0; k < 3; ++k) {
            // Bit k of `seen` records that tag k has turned up, so a later tag of the same name is
            // passed over.
            if ((seen >> k & 1) || !hasName(p, PER_BASE_TAGS[k])) continue;
            seen |= 1u << k;
            if (p[2] == 'Z' && strlen(auxToString(p + 2)) != size_t(record.readLength)) return false;
        }
        p += size;
    }
    return true;
}

// Insertions, deletions and skips count as well as matches, so false means that clips or padding
// are all that is left; trimPrimerBases then unmaps the record.
bool hasAlignedOp(const std::vector<CigarOp>& cigar) {
    for (const CigarOp op : cigar) {
        const uint32_t code = cigarOpCode(op);
        if (code == CIGAR_MATCH || code == CIGAR_INS || code == CIGAR_DEL || code == CIGAR_REF_SKIP ||
            code == CIGAR_EQUAL || code == CIGAR_DIFF)
            return true;
    }
    return false;
}

// The alignment changed: NM and MD no longer describe it. The first tag of
// each name goes, in one walk that stops at a damaged tag.
void dropAlignmentTags(BamRecord& record) {
    uint8_t* end = record.data + std::max(record.dataLength, 0);
    bool nm = false;
    bool md = false;
    for (uint8_t* p = bamAux(record); p < end && !(nm && md);) {
        const size_t size = auxTagSize(p, end);
        if (size == 0) break;
        bool* seen = hasName(p, "NM") ? &nm : hasName(p, "MD") ? &md : nullptr;
        if (!seen || *seen) {
            p += size;
            continue;
        }
        *seen = true;
        // The next tag now starts at p, so p stays where it is for the next round. The end and
        // both stored lengths shrink together, or stale bytes behind the tags would be read as
        // tags.
        std::memmove(p, p + size, size_t(end - (p + size)));
        end -= size;
        record.dataLength -= int32_t(size);
        record.auxLength -= int32_t(size);
    }
}

// Soft clipping keeps bases, qualities and tags: only the CIGAR, the start
// and the bin change, so the record is rewritten where it is. False (record
// untouched) when rebuilding it from its fields would also normalise it (a
// padded name, a set padding nibble, absent qualities); the caller does that.
bool softClipInPlace(BamRecord& record, const std::vector<CigarOp>& cigar, int32_t newStart) {
    const int32_t length = record.readLength;
    const char* name = bamName(record);
    if (record.nameLength == 0 || strnlen(name, record.nameLength) + 1 != record.nameLength) return false;
    // With an odd length the low half of the last sequence byte is padding: 5 bases fill two bytes
    // and the high half of the third.
    if ((length & 1) && (bamSeq(record)[length / 2] & 0x0F)) return false;
    if (length > 0 && bamQual(record)[0] == 0xFF) return false;
    const int64_t delta = 4 * (int64_t(cigar.size()) - int64_t(record.cigarCount));
    // Taken before cigarCount changes, because the place of the sequence depends on that count.
    const size_t seqOffset = bamSeqOffset(record);
    const size_t tail = size_t(record.dataLength) - seqOffset;
    checkBamEdit(reserveBamData(record, size_t(int64_t(record.dataLength) + delta)));
    // The tail moves before the CIGAR is written: 50M turning into 10S40M needs 4 more bytes,
    // which would otherwise overwrite the first bases. Working with offsets from record.data keeps
    // this right even if the reserve gives the record a new buffer.
    std::memmove(record.data + int64_t(seqOffset) + delta, record.data + seqOffset, tail);
    std::memcpy(record.data + bamCigarOffset(record), cigar.data(), 4 * cigar.size());
    record.cigarCount = uint16_t(cigar.size());
    record.dataLength = int32_t(record.dataLength + delta);
    record.auxLength = int32_t(bamAuxSize(record));
    record.pos = newStart;
    record.bin = bamRegionToBin(newStart, bamRecordEnd(record, bamCigar(record)));
    dropAlignmentTags(record);
    // 0 marks the cached end as unknown, and ReadLiteOnBam then works it out from the new CIGAR.
    record.end = 0;
    return true;
}

}  // namespace

// Must follow matchRead for the same read on the same object: a rescue there leaves its insert
// bounds in best_, and they replace the amplicon's. The label is written first, so a record that
// cannot be trimmed carries it too.
void TrimPrimer::bam1_trim(const Amplicon& amplicon, const ReadLite& read, BamRecord& record, int ends, int clipMode) {
    const std::string label = std::to_string(amplicon.index);
    checkBamEdit(updateAuxTag(record, ampliconTag.c_str(), 'Z', label.size() + 1, label.c_str()));
    if (!trimmable(record)) {
        if (countThis) ++stat.untrimmed;
        return;
    }
    // The counting has to be over before anything is cut, since `read` may be a view of the very
    // record that trimPrimerBases rewrites.
    const PrimerCounts counts = countPrimerBases(record, read, best_.amplicon ? best_.insertStart : amplicon.insertStart,
                                                 best_.amplicon ? best_.insertEnd : amplicon.insertEnd, ends);
    trimPrimerBases(record, counts.front, counts.back, clipMode, uint8_t(trimBaseQual));
}

// Walks the CIGAR with a reference position and adds up the query bases on the primer side of each
// bound. For 5S45M with start 105 the walk begins at 100; with an insert start of 120 the clip
// gives 5 and the match 15, so front is 20.
PrimerCounts countPrimerBases(const BamRecord& record, const ReadLite& read, uint32_t insertStart, uint32_t insertEnd,
                              int ends) {
    int32_t leading = 0;
    int32_t trailing = 0;
    read.softClipLengths(leading, trailing);
    const int64_t e = insertStart;
    const int64_t h = insertEnd;
    const bool trimStart = ends & MATCH_START;
    const bool trimEnd = ends & MATCH_END;
    // Signed, because a clip at the contig's start reaches below 0: start 3 with 10 clipped bases
    // begins at -7.
    int64_t g = int64_t(read.start()) - leading;
    PrimerCounts counts;
    const CigarOp* cigar = bamCigar(record);
    for (size_t k = 0; k < record.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(cigar, k);
        const int64_t n = cigarOpLength(op);
        switch (cigarOpCode(op)) {
        // Inserted bases have no reference position of their own, so the whole insertion goes by
        // the position where it stands, and to one side at most.
        case CIGAR_INS:
            if (trimStart && g < e)
                counts.front += n;
            else if (trimEnd && g >= h)
                counts.back += n;
            break;
        case CIGAR_MATCH:
        case CIGAR_EQUAL:
        case CIGAR_DIFF:
        case CIGAR_SOFT_CLIP:
            if (trimStart) counts.front += std::max<int64_t>(0, std::min(g + n, e) - g);
            // For 40M10S from 100 with an insert end of 130 the match gives 140 - 130 = 10 and the
            // clip another 10, so back is 20.
            if (trimEnd) counts.back += std::max<int64_t>(0, g + n - std::max(g, h));
            g += n;
            break;
        case CIGAR_DEL:
        case CIGAR_REF_SKIP:
            g += n;
            break;
        default:
            break;
        }
    }
    return counts;
}

void trimPrimerBases(BamRecord& record, int64_t front, int64_t back, int clipMode, uint8_t lowQual) {
    const int64_t length = record.readLength;
    if (clipMode == CLIP_LOW_BQ) {
        uint8_t* quals = bamQual(record);
        // A first quality of 0xFF is BAM's mark for absent qualities; low values written over part
        // of them would make the rest look like real ones.
        if (length == 0 || quals[0] == 0xFF) return;
        for (int64_t i = 0; i < front && i < length; ++i) quals[i] = lowQual;
        for (int64_t i = std::max<int64_t>(0, length - back); i < length; ++i) quals[i] = lowQual;
        return;
    }
    const int64_t qs = front;
    const int64_t qe = length - back;
    if (qe - qs == length) return;
    // Query bases qs up to but not including qe are kept. Length 50 with front 30 and back 25
    // gives qs 30 and qe 25, so the primers cover the whole read and nothing is left to align.
    if (qe <= qs) {
        unmapRecordInPlace(record);
        return;
    }
    const uint32_t clipCode = clipMode == CLIP_HARD ? CIGAR_HARD_CLIP : CIGAR_SOFT_CLIP;
    // The new CIGAR is built in a buffer of the thread's, kept between reads.
    thread_local std::vector<CigarOp> cigar;
    cigar.clear();
    int64_t shift = 0;
    int64_t m = 0;
    const CigarOp* old = bamCigar(record);
    for (size_t k = 0; k < record.cigarCount; ++k) {
        const CigarOp op = cigarOpAt(old, k);
        const uint32_t code = cigarOpCode(op);
        const int64_t n = cigarOpLength(op);
        // `shift` is the reference length passed before the first kept base, m the query position.
        // For 10M2D40M with qs 20 it grows by 10, then 2 for the deletion, then min(40, 10) = 10,
        // so the start moves by 22; 30M is kept and becomes 20S30M.
        if (cigarCodeConsumesReference(code) && m < qs) shift += code == CIGAR_DEL || code == CIGAR_REF_SKIP ? n : std::min(n, qs - m);
        if (cigarCodeConsumesQuery(code)) {
            const int64_t keep = std::min(m + n, qe) - std::max(m, qs);
            if (keep > 0) cigar.push_back(makeCigarOp(uint32_t(keep), code));
            m += n;
        } else if (qs <= m && m < qe) {
            cigar.push_back(op);
        }
    }
    if (qs > 0 && !cigar.empty()) {
        // A clip of the same kind at the edge is widened instead of being followed by a second
        // one: 5S45M with 3 bases cut leaves 2S45M, which becomes 5S45M again.
        if (cigarOpCode(cigar.front()) == clipCode)
            cigar.front() = makeCigarOp(cigarOpLength(cigar.front()) + uint32_t(qs), clipCode);
        else
            cigar.insert(cigar.begin(), makeCigarOp(uint32_t(qs), clipCode));
    }
    if (length - qe > 0 && !cigar.empty()) {
        if (cigarOpCode(cigar.back()) == clipCode)
            cigar.back() = makeCigarOp(cigarOpLength(cigar.back()) + uint32_t(length - qe), clipCode);
        else
            cigar.push_back(makeCigarOp(uint32_t(length - qe), clipCode));
    }
    if (!hasAlignedOp(cigar)) {
        unmapRecordInPlace(record);
        return;
    }

    const bool hard = clipMode == CLIP_HARD;
    const int32_t newStart = int32_t(record.pos + shift);
    // The quick way for soft clipping. If it refuses, the record is still untouched and takes the
    // full rebuild below, as hard clipping does.
    if (!hard && softClipInPlace(record, cigar, newStart)) return;
    std::string bases(size_t(length), 'N');
    decodeBamSeq(record, bases.data(), false);
    const uint8_t* quals = bamQual(record);
    const bool noQuals = length == 0 || quals[0] == 0xFF;
    // Hard clipping passes on the kept bases alone, while soft clipping keeps the full sequence
    // and marks the cut in the CIGAR.
    const int64_t from = hard ? qs : 0;
    const int64_t kept = hard ? qe - qs : length;
    BamRecord trimmed;
    trimmed.pos = newStart;
    // bamRecordEnd is given the start and the operation count through the record, so both are set
    // before the call.
    trimmed.cigarCount = uint16_t(cigar.size());
    const int64_t newEnd = bamRecordEnd(trimmed, cigar.data());
    checkBamEdit(setBamRecord(trimmed, bamName(record), strlen(bamName(record)), record.flag, record.tid, newStart,
                              int32_t(newEnd), record.mapq, uint16_t(cigar.size()), cigar.data(), record.mateTid,
                              record.matePos, record.insertSize, int32_t(kept), bases.data() + from,
                              noQuals ? nullptr : quals + from, int32_t(bamAuxSize(record)), bamAux(record)));
    dropAlignmentTags(trimmed);
    if (hard) {
        for (const char* tag : PER_BASE_TAGS) {
            const uint8_t* value = getAuxTag(trimmed, tag);
            if (!value || *value != 'Z' || !*auxToString(value)) continue;
            // A copy, because `value` points into the record that updateAuxTag is about to change.
            // The text must be as long as the read: with qs 20 and qe 45 characters 20 to 44 stay.
            const std::string cut(auxToString(value) + qs, size_t(qe - qs));
            checkBamEdit(updateAuxTag(trimmed, tag, 'Z', cut.size() + 1, cut.c_str()));
        }
    }
    trimmed.end = 0;
    record = std::move(trimmed);
}
