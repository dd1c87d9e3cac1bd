#include "readdata/read/ReadFlagWord.h"

namespace {

const char* const READ_FLAG_DESCRIPTIONS[23] = {
    "paired",    "Proper pair",      "unmap",     "mate Unmap",    "reverse",  "mate Reverse", "read1",      "read2",
    "secondary", "QC failure",       "dup",       "Supplementary", nullptr,    nullptr,        nullptr,      nullptr,
    "badmate",   "Malformed-Ncigar", "nomapqual", "zeromapqual",   "badCigar", "Ncigar",       "zeroreflen",
};

// M, I, D, N, =, X
bool isAlignmentOp(uint32_t code) {
    return code == CIGAR_MATCH || code == CIGAR_INS || code == CIGAR_DEL || code == CIGAR_REF_SKIP ||
           code == CIGAR_EQUAL || code == CIGAR_DIFF;
}

bool isClip(uint32_t code) {
    return code == CIGAR_SOFT_CLIP || code == CIGAR_HARD_CLIP;
}

}  // namespace

int checkCigar(const BamRecord& r, const CigarOp* cigar) {
    const size_t n = r.cigarCount;
    if (n == 0) return CIGAR_CHECK_BAD | CIGAR_CHECK_ZERO_REF | (r.readLength != 0 ? CIGAR_CHECK_MALFORMED : 0);
    auto code = [cigar](size_t k) { return cigarOpCode(cigarOpAt(cigar, k)); };
    int bits = 0;
    const uint32_t first = code(0);
    if (cigarOpLength(cigarOpAt(cigar, 0)) == 0) bits |= CIGAR_CHECK_BAD;
    if (first == CIGAR_REF_SKIP) bits |= CIGAR_CHECK_HAS_N;
    if (first > CIGAR_BACK) bits |= CIGAR_CHECK_MALFORMED;
    if (first == CIGAR_DEL) bits |= CIGAR_CHECK_BAD;
    if (first == CIGAR_PAD && (n == 1 || !isAlignmentOp(code(1)))) bits |= CIGAR_CHECK_BAD;
    for (size_t k = 1; k < n; ++k) {
        const uint32_t op = code(k), prev = code(k - 1);
        const bool last = k + 1 == n;
        if (cigarOpLength(cigarOpAt(cigar, k)) == 0) bits |= CIGAR_CHECK_BAD;
        if (op == CIGAR_REF_SKIP) {
            bits |= CIGAR_CHECK_HAS_N;
            continue;
        }
        if (op > CIGAR_BACK) {
            bits |= CIGAR_CHECK_MALFORMED;
            continue;
        }
        if (op == CIGAR_DEL && (isClip(prev) || last || isClip(code(k + 1)))) {
            bits |= CIGAR_CHECK_BAD;
            continue;
        }
        if (op == CIGAR_PAD) {
            if (last || !isAlignmentOp(prev) || !isAlignmentOp(code(k + 1))) bits |= CIGAR_CHECK_BAD;
            continue;
        }
        if ((op == CIGAR_INS || op == CIGAR_DEL) && (prev == CIGAR_INS || prev == CIGAR_DEL)) bits |= CIGAR_CHECK_BAD;
        if (op == CIGAR_HARD_CLIP && !last) bits |= CIGAR_CHECK_BAD;
        if (op == CIGAR_SOFT_CLIP && !(prev == CIGAR_HARD_CLIP || last || code(k + 1) == CIGAR_HARD_CLIP))
            bits |= CIGAR_CHECK_BAD;
    }
    int64_t query = 0, reference = 0;
    bool anyAlignment = false, allClips = true;
    for (size_t k = 0; k < n; ++k) {
        const CigarOp op = cigarOpAt(cigar, k);
        const uint32_t c = cigarOpCode(op);
        if (c == CIGAR_MATCH || c == CIGAR_INS || c == CIGAR_SOFT_CLIP || c == CIGAR_EQUAL || c == CIGAR_DIFF)
            query += cigarOpLength(op);
        if (c == CIGAR_MATCH || c == CIGAR_DEL || c == CIGAR_REF_SKIP || c == CIGAR_EQUAL || c == CIGAR_DIFF)
            reference += cigarOpLength(op);
        anyAlignment |= isAlignmentOp(c);
        allClips &= isClip(c);
    }
    if (query != r.readLength) bits |= CIGAR_CHECK_MALFORMED;
    if (!anyAlignment || allClips) bits |= CIGAR_CHECK_BAD;
    if (reference == 0) bits |= CIGAR_CHECK_ZERO_REF;
    return bits;
}

uint8_t calcReadFlagBits(const BamRecord& r) {
    const bool mapped = !(r.flag & BAM_FUNMAP);
    const int c = mapped ? checkCigar(r, bamCigar(r)) : 0;
    uint8_t bits = 0;
    if ((r.flag & BAM_FPAIRED) && !(r.flag & BAM_FMUNMAP) && r.tid != r.mateTid) bits |= 0x01;
    if (r.mapq == 255) bits |= 0x04;
    if (r.mapq == 0) bits |= 0x08;
    if ((mapped && r.pos < 0) || r.readLength == 0 || (r.cigarCount > 0 && (c & CIGAR_CHECK_MALFORMED))) bits |= 0x02;
    bits |= uint8_t((c & (CIGAR_CHECK_BAD | CIGAR_CHECK_HAS_N | CIGAR_CHECK_ZERO_REF)) << 3);
    return bits;
}

void formatReadFlags(ReadFlagWord word, char* buffer) {
    const int top = word > 0xFFFF ? 22 : 11;
    char* p = buffer;
    for (int bit = top; bit >= 0; --bit) *p++ = (word >> bit & 1) ? READ_FLAG_LETTERS[bit] : '-';
    *p = 0;
}

std::string formatReadFlags(ReadFlagWord word) {
    char buffer[24];
    formatReadFlags(word, buffer);
    return buffer;
}

void printReadFlagHelp(bool programBits, FILE* out) {
    std::fputs("-------------------------\n", out);
    std::fputs("abbr\tflag\tdescr\n", out);
    for (int bit = 0; bit < 23; ++bit) {
        if (!READ_FLAG_DESCRIPTIONS[bit] || (bit >= 16 && !programBits)) continue;
        std::fprintf(out, "%c\t0x%x\t%s\n", READ_FLAG_LETTERS[bit], 1u << bit, READ_FLAG_DESCRIPTIONS[bit]);
    }
}
