/*
 * Orders alignment records and prints them as text. A comparison runs in stages, core fields
 * first, then CIGAR with bases and qualities, then aux tags, and stops at the first difference;
 * the level argument sets how far it goes. Lengths are compared before contents, so the order is
 * meant for consistent sorting and equality, not as a ranking by value. The text dump writes
 * through a small bounded sink that cuts off at the buffer's end and keeps the string terminated.
 */
#include "readdata/bam/BamRecordOrder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"

namespace {

// Read as unsigned, -1 is the largest value, so records without a contig sort after all others.
int compareUnsigned(int32_t a, int32_t b) {
    uint32_t ua = uint32_t(a), ub = uint32_t(b);
    return ua > ub ? 1 : ua < ub ? -1 : 0;
}

int compareSigned(int64_t a, int64_t b) {
    return a > b ? 1 : a < b ? -1 : 0;
}

// Bytes of `count` from `offset` that the record really holds.
size_t heldBytes(const BamRecord& r, size_t offset, size_t count) {
    // Part sizes come from the core fields and may claim more than dataLength holds. With 40 bytes
    // used, 25 wanted from offset 30 come down to 10, which keeps memcmp inside the record's data.
    size_t used = size_t(std::max(r.dataLength, 0));
    if (offset >= used) return 0;
    return std::min(count, used - offset);
}

int compareBytes(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
    // The shorter block sorts first whatever it contains. Two empty blocks are equal without
    // memcmp being handed their pointers.
    if (na != nb) return compareSigned(int64_t(na), int64_t(nb));
    return na ? std::memcmp(a, b, na) : 0;
}

int compareAlignment(const BamRecord& a, const BamRecord& b, uint32_t mask) {
    auto seqQualBytes = [](const BamRecord& r) { return (size_t(r.readLength) + 1) / 2 + size_t(r.readLength); };
    if (mask & BAM_COMPARE_FOLD_MATCHES) {
        // Folding may merge nothing, so each vector starts at the full operation count and shrinks
        // to the size returned.
        std::vector<CigarOp> fa(a.cigarCount), fb(b.cigarCount);
        fa.resize(foldCigarMatches(bamCigar(a), a.cigarCount, fa.data()));
        fb.resize(foldCigarMatches(bamCigar(b), b.cigarCount, fb.data()));
        if (fa.size() != fb.size()) return compareSigned(int64_t(fa.size()), int64_t(fb.size()));
        // Words are compared byte by byte, so the order is not by length: on a little-endian host
        // 16M sorts before 1M, as its lowest byte is 0x00 against 0x10.
        for (size_t k = 0; k < fa.size(); ++k)
            if (int r = std::memcmp(&fa[k], &fb[k], sizeof(CigarOp))) return r;
        size_t la = seqQualBytes(a), lb = seqQualBytes(b);
        if (la != lb) return compareSigned(int64_t(la), int64_t(lb));
        return compareBytes(bamSeq(a), heldBytes(a, bamSeqOffset(a), la), bamSeq(b), heldBytes(b, bamSeqOffset(b), lb));
    }
    // CIGAR, bases and qualities are compared as one block. Equal totals do not mean equal parts:
    // 1 operation with 6 bases and 2 operations with 3 bases both take 13 bytes, and the byte
    // comparison then decides.
    size_t la = 4 * size_t(a.cigarCount) + seqQualBytes(a), lb = 4 * size_t(b.cigarCount) + seqQualBytes(b);
    if (la != lb) return compareSigned(int64_t(la), int64_t(lb));
    return compareBytes(a.data + bamCigarOffset(a), heldBytes(a, bamCigarOffset(a), la), b.data + bamCigarOffset(b),
                        heldBytes(b, bamCigarOffset(b), lb));
}

// Applies to BI and BD alone, and passes if the tag is absent. From the value to the end of the
// data there must be at least one byte per base: 100 bases with 60 bytes left throws. The last
// argument just selects the wording.
void checkIndelQualTag(const BamRecord& r, const uint8_t* value, const std::string& name, bool first) {
    if (!value || (name != "BI" && name != "BD")) return;
    const uint8_t* end = r.data + std::max(r.dataLength, 0);
    if (end - value >= r.readLength) return;
    if (first)
        throw RuntimeError(errorMessage("Corrupted aux data for tag %s in the first bam file, read name %s\n",
                                        name.c_str(), bamName(r)));
    throw RuntimeError(
        errorMessage("Corrupted aux data for tag %s in the second bam file, read name %s\n", name.c_str(), bamName(r)));
}

// Puts the first letter in the high byte, so numeric order is alphabetical order and the
// difference of two names fits an int.
int tagName16(const uint8_t* tag) {
    return tag[0] << 8 | tag[1];
}

// Compares tags regardless of their order in the record. Here the list names tags to ignore, the
// opposite of its use at levels 2 and 3.
int compareAllTags(const BamRecord& a, const BamRecord& b, const std::vector<std::string>* tags) {
    std::vector<const uint8_t*> la, lb;
    (void)listAuxTags(a, la);
    (void)listAuxTags(b, lb);
    if (tags) {
        for (const std::string& name : *tags) {
            if (name.size() < 2) continue;
            auto removeFirst = [&name](std::vector<const uint8_t*>& list) {
                auto it = std::find_if(list.begin(), list.end(), [&name](const uint8_t* t) {
                    return t[0] == uint8_t(name[0]) && t[1] == uint8_t(name[1]);
                });
                // One entry is dropped per listed name, so a repeated tag keeps its later
                // occurrences.
                if (it != list.end()) list.erase(it);
            };
            removeFirst(la);
            removeFirst(lb);
        }
    }
    if (la.size() != lb.size()) return compareSigned(int64_t(la.size()), int64_t(lb.size()));
    auto byName = [](const uint8_t* x, const uint8_t* y) { return tagName16(x) < tagName16(y); };
    // A stable sort keeps repeated tags of one name in record order, so they are paired up the
    // same way on both sides.
    std::stable_sort(la.begin(), la.end(), byName);
    std::stable_sort(lb.begin(), lb.end(), byName);
    for (size_t k = 0; k < la.size(); ++k) {
        if (int r = tagName16(la[k]) - tagName16(lb[k])) return r;
        // An entry points at the two name letters; the value with its type byte starts 2 further
        // on.
        if (int r = compareAuxValues(la[k] + 2, lb[k] + 2)) return r;
    }
    return 0;
}

}  // namespace

int compareBamRecords(const BamRecord& a, const BamRecord& b, bool skipTid, uint32_t mask) {
    if (!skipTid)
        if (int r = compareUnsigned(a.tid, b.tid)) return r;
    if (a.pos != b.pos) return compareSigned(a.pos, b.pos);
    const bool ra = a.flag & BAM_FREVERSE, rb = b.flag & BAM_FREVERSE;
    // Forward reads come before reverse ones at the same position.
    if (ra != rb) return ra ? 1 : -1;
    if (int r = std::strcmp(bamName(a), bamName(b))) return r;
    // The low 16 bits of the mask are flag bits to ignore: 0x400 makes a duplicate-marked record
    // equal to an unmarked one. Strand was compared above, so masking 0x10 does not hide it.
    const uint16_t keep = uint16_t(~mask & 0xFFFF);
    if (int r = int(a.flag & keep) - int(b.flag & keep)) return r;
    if (int r = int(a.mapq) - int(b.mapq)) return r;
    if (int r = compareUnsigned(a.mateTid, b.mateTid)) return r;
    if (a.matePos != b.matePos) return compareSigned(a.matePos, b.matePos);
    if (!(mask & BAM_COMPARE_SKIP_INSERT_SIZE) && a.insertSize != b.insertSize)
        return compareSigned(a.insertSize, b.insertSize);
    if (!(mask & BAM_COMPARE_SKIP_BIN) && a.bin != b.bin) return int(a.bin) - int(b.bin);
    return 0;
}

int compareBamRecordsWithAux(const BamRecord& a, const BamRecord& b, int level, const std::vector<std::string>* tags,
                             int* coreResult, bool skipTid, uint32_t mask) {
    int r = compareBamRecords(a, b, skipTid, mask);
    // Stored before the early returns, so the caller can tell a core difference from a later one.
    if (coreResult) *coreResult = r;
    if (level <= 0 || r != 0) return r;
    r = compareAlignment(a, b, mask);
    if (level < 2 || r != 0) return r;
    // Listed tags are compared in list order, and differences in unlisted tags do not count.
    // Without a list, these levels go on to the raw aux comparison below, where tag order matters.
    if ((level == 2 || level == 3) && tags) {
        for (const std::string& name : *tags) {
            if (name.size() < 2) continue;
            const uint8_t* va = getAuxTag(a, name.c_str());
            const uint8_t* vb = getAuxTag(b, name.c_str());
            checkIndelQualTag(a, va, name, true);
            checkIndelQualTag(b, vb, name, false);
            if ((r = compareAuxValues(va, vb)) != 0) return r;
        }
        return 0;
    }
    if (level == 4) return compareAllTags(a, b, tags);
    size_t na = bamAuxSize(a), nb = bamAuxSize(b);
    return compareBytes(bamAux(a), na, bamAux(b), nb);
}

// The columns must stay in step with the formats in formatBamRecordText. The short form matches
// its output for verbosity 0 or less.
const char* bamRecordTextHeader(bool longForm) {
    return longForm ? "#qname flag tid pos qual cigar mtid mpos isize bases quals"
                    : "#tid pos end flag qname qual mtid mpos isize";
}

namespace {

// Appends pieces with snprintf semantics; the text stays terminated.
class TextSink {
public:
    // A size of zero leaves the buffer untouched, so it may then be null.
    TextSink(char* buffer, size_t size) : buffer_(buffer), size_(size) {
        if (size_) buffer_[0] = 0;
    }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (length_ + 1 >= size_) return;
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buffer_ + length_, size_ - length_, format, args);
        va_end(args);
        // vsnprintf returns the length the full piece would have had. With size 10 and 6
        // characters held, an 8-letter piece writes 3 and the length is capped at 9, not 14.
        if (n > 0) length_ = std::min(length_ + size_t(n), size_ - 1);
    }
    void addChar(char c) {
        if (length_ + 1 >= size_) return;
        buffer_[length_++] = c;
        buffer_[length_] = 0;
    }
    size_t length() const { return length_; }

private:
    char* buffer_;
    size_t size_;
    size_t length_ = 0;
};

}  // namespace

size_t formatBamRecordText(const BamRecord& r, char* buffer, size_t size, int verbosity, const char* const* names,
                           int32_t nameCount) {
    TextSink out(buffer, size);
    const CigarOp* cigar = bamCigar(r);
    // Without a CIGAR the record counts as one base long, as in calcPairTemplateLength.
    const int64_t end = r.cigarCount ? bamRecordEnd(r, cigar) : int64_t(r.pos) + 1;
    const char* contig = contigNameForTid(names, nameCount, r.tid);
    const char* mateContig = contigNameForTid(names, nameCount, r.mateTid);
    if (verbosity <= 0) {
        // Positions are printed 1-based and the end stays exclusive: pos 99 with 10M prints 100
        // and 110. An unset position of -1 prints as 0.
        out.add("%s %u %u %d %s %d %s %d %d", contig, unsigned(r.pos + 1), unsigned(end + 1), r.flag, bamName(r),
                r.mapq, mateContig, r.matePos + 1, r.insertSize);
        return out.length();
    }
    // Above 2048 bases, CIGAR, bases and qualities are each shortened to "...", and the function
    // returns before the tags, whatever the verbosity.
    const bool longRead = r.readLength > 2048;
    out.add("%s\t%d\t%s\t%d\t%d\t", bamName(r), r.flag, contig, r.pos + 1, r.mapq);
    if (longRead) {
        out.add("...");
    } else if (r.cigarCount == 0) {
        out.add("*");
    } else {
        for (size_t k = 0; k < r.cigarCount; ++k) {
            CigarOp op = cigarOpAt(cigar, k);
            out.add("%d%c", int(cigarOpLength(op)), cigarCodeLetter(cigarOpCode(op)));
        }
    }
    out.add("\t%s", r.mateTid == r.tid ? "=" : mateContig);
    out.add("\t%d\t%d\t", r.matePos + 1, r.insertSize);
    if (longRead) {
        out.add("...\t...");
        return out.length();
    }
    const uint8_t* seq = bamSeq(r);
    for (int32_t i = 0; i < r.readLength; ++i) out.addChar(BASE_LETTERS[bamSeqCode(seq, size_t(i))]);
    out.addChar('\t');
    const uint8_t* qual = bamQual(r);
    // Qualities are shifted by 33 into printable characters, so 40 appears as I.
    for (int32_t i = 0; i < r.readLength; ++i) out.addChar(char(qual[i] + 33));
    if (verbosity >= 2) {
        std::vector<const uint8_t*> tags;
        (void)listAuxTags(r, tags);
        for (const uint8_t* tag : tags) out.add("\t%s", formatAuxTag(tag).c_str());
        // The bin is worked out again from the position and the end, and shown just when the
        // stored one disagrees.
        if (r.bin != bamRegionToBin(r.pos, end)) out.add("\tbin=%u(!)", unsigned(r.bin));
    }
    return out.length();
}
