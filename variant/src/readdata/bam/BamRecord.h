// The in-memory alignment record, its CIGAR words and 4-bit base codes (their
// letters are in reference/BaseCode.h), and
// whole-record helpers: fill from fields, copy, byte-order swap, alignment end
// (with back operations), removal of back operations and mate helpers.
// Aux tags are in BamAux.h, orderings and the text dump in BamRecordOrder.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "readdata/reference/BaseCode.h"

// One CIGAR operation: length << 4 | code.
using CigarOp = uint32_t;

enum CigarCode : uint32_t {
    CIGAR_MATCH = 0,      // M
    CIGAR_INS = 1,        // I
    CIGAR_DEL = 2,        // D
    CIGAR_REF_SKIP = 3,   // N
    CIGAR_SOFT_CLIP = 4,  // S
    CIGAR_HARD_CLIP = 5,  // H
    CIGAR_PAD = 6,        // P
    CIGAR_EQUAL = 7,      // =
    CIGAR_DIFF = 8,       // X
    CIGAR_BACK = 9,       // B: steps back along the read
};

constexpr const char* CIGAR_LETTERS = "MIDNSHP=XB";
// Two bits per code: bit 0 consumes query bases, bit 1 consumes reference bases.
constexpr uint32_t CIGAR_CONSUMES = 0x3C1A7;

inline uint32_t cigarOpLength(CigarOp op) {
    return op >> 4;
}
inline uint32_t cigarOpCode(CigarOp op) {
    return op & 0xF;
}
inline CigarOp makeCigarOp(uint32_t length, uint32_t code) {
    return length << 4 | (code & 0xF);
}
inline bool cigarCodeConsumesQuery(uint32_t code) {
    return code < 16 && (CIGAR_CONSUMES >> (2 * code) & 1);
}
inline bool cigarCodeConsumesReference(uint32_t code) {
    return code < 16 && (CIGAR_CONSUMES >> (2 * code) & 2);
}
// The letter of a code; '?' for codes above 9.
inline char cigarCodeLetter(uint32_t code) {
    return code <= CIGAR_BACK ? CIGAR_LETTERS[code] : '?';
}

// CIGAR words inside a record follow the read name and may be unaligned:
// read and write them through these helpers.
inline CigarOp cigarOpAt(const CigarOp* cigar, size_t k) {
    CigarOp op;
    std::memcpy(&op, reinterpret_cast<const unsigned char*>(cigar) + 4 * k, 4);
    return op;
}
inline void setCigarOpAt(CigarOp* cigar, size_t k, CigarOp op) {
    std::memcpy(reinterpret_cast<unsigned char*>(cigar) + 4 * k, &op, 4);
}

// The twelve BAM flag bits.
constexpr uint16_t BAM_FPAIRED = 0x1;           // template has several segments
constexpr uint16_t BAM_FPROPER_PAIR = 0x2;      // each segment properly aligned
constexpr uint16_t BAM_FUNMAP = 0x4;            // segment unmapped
constexpr uint16_t BAM_FMUNMAP = 0x8;           // next segment unmapped
constexpr uint16_t BAM_FREVERSE = 0x10;         // SEQ reverse complemented
constexpr uint16_t BAM_FMREVERSE = 0x20;        // next segment's SEQ reverse complemented
constexpr uint16_t BAM_FREAD1 = 0x40;           // first segment of the template
constexpr uint16_t BAM_FREAD2 = 0x80;           // last segment of the template
constexpr uint16_t BAM_FSECONDARY = 0x100;      // secondary alignment
constexpr uint16_t BAM_FQCFAIL = 0x200;         // fails platform or vendor quality checks
constexpr uint16_t BAM_FDUP = 0x400;            // PCR or optical duplicate
constexpr uint16_t BAM_FSUPPLEMENTARY = 0x800;  // supplementary alignment

// Longest read name a record can hold (the length byte counts the NUL too).
constexpr size_t BAM_MAX_READ_NAME = 254;

struct BamRecord;
// Gives back the record's buffer however it was obtained; data null, capacity 0.
void releaseBamData(BamRecord& r) noexcept;

// One alignment record. `data` holds name+NUL, CIGAR words, 4-bit bases (two
// per byte, first base high), qualities (first byte 0xFF: none) and aux data,
// back to back; it is owned by the record: from malloc, grown with realloc,
// or carved from a BamDataSlabs pool (`slabData`), grown by moving out of it.
// Resize it through resizeBamData / reserveBamData only.
struct BamRecord {
    int32_t tid = 0;
    int32_t pos = 0;
    uint16_t bin = 0;
    uint8_t mapq = 0;
    uint8_t nameLength = 0;
    uint16_t flag = 0;
    uint16_t cigarCount = 0;
    int32_t readLength = 0;
    int32_t mateTid = 0;
    int32_t matePos = 0;
    int32_t insertSize = 0;
    int32_t auxLength = 0;
    int32_t dataLength = 0;
    int32_t capacity = 0;
    int32_t end = 0;        // cached alignment end (exclusive); 0: not known
    bool slabData = false;  // `data` is a slab buffer (released, never freed)
    uint8_t* data = nullptr;

    BamRecord() = default;
    ~BamRecord() { releaseBamData(*this); }
    BamRecord(const BamRecord&) = delete;
    BamRecord& operator=(const BamRecord&) = delete;
    BamRecord(BamRecord&& other) noexcept;
    BamRecord& operator=(BamRecord&& other) noexcept;
};

// Offsets of the parts of `data`, computed from the core fields.
inline size_t bamCigarOffset(const BamRecord& r) {
    return r.nameLength;
}
inline size_t bamSeqOffset(const BamRecord& r) {
    return r.nameLength + 4 * size_t(r.cigarCount);
}
inline size_t bamQualOffset(const BamRecord& r) {
    return bamSeqOffset(r) + (size_t(r.readLength) + 1) / 2;
}
inline size_t bamAuxOffset(const BamRecord& r) {
    return bamQualOffset(r) + size_t(r.readLength);
}

inline const char* bamName(const BamRecord& r) {
    return reinterpret_cast<const char*>(r.data);
}
inline CigarOp* bamCigar(BamRecord& r) {
    return reinterpret_cast<CigarOp*>(r.data + bamCigarOffset(r));
}
inline const CigarOp* bamCigar(const BamRecord& r) {
    return reinterpret_cast<const CigarOp*>(r.data + bamCigarOffset(r));
}
inline uint8_t* bamSeq(BamRecord& r) {
    return r.data + bamSeqOffset(r);
}
inline const uint8_t* bamSeq(const BamRecord& r) {
    return r.data + bamSeqOffset(r);
}
inline uint8_t* bamQual(BamRecord& r) {
    return r.data + bamQualOffset(r);
}
inline const uint8_t* bamQual(const BamRecord& r) {
    return r.data + bamQualOffset(r);
}
inline uint8_t bamSeqCode(const uint8_t* seq, size_t i) {
    return i & 1 ? seq[i / 2] & 0xF : seq[i / 2] >> 4;
}
inline void setBamSeqCode(uint8_t* seq, size_t i, uint8_t code) {
    seq[i / 2] = i & 1 ? (seq[i / 2] & 0xF0) | code : (seq[i / 2] & 0x0F) | uint8_t(code << 4);
}

// The smallest power of two not below `size` (32-bit round-up).
uint32_t roundUpPowerOfTwo(uint32_t size);
// Makes the buffer hold exactly `size` bytes, keeping the contents that fit
// (a slab buffer moves to malloc). Returns 0, or -1 when memory runs out
// (the record is unchanged then).
[[nodiscard]] int resizeBamData(BamRecord& r, size_t size);
// Grows `data` by the growth rule so that it holds `needed` bytes, keeping its
// contents. Returns 0, or -1 when the size is out of range or memory runs out
// (the record is unchanged then).
[[nodiscard]] int reserveBamData(BamRecord& r, size_t needed);

// Bin of the BAI binning scheme for [beg, end) (0-based, end exclusive; an
// empty range counts as one base).
uint16_t bamRegionToBin(int64_t beg, int64_t end);

// Sum of the lengths of query-consuming / reference-consuming operations.
int64_t queryLength(const BamRecord& r, const CigarOp* cigar);
int64_t referenceLength(const BamRecord& r, const CigarOp* cigar);
// Why a reader of the format would refuse `r`, or null when it would not: a
// contig or mate contig index outside [-1, targetCount), a CIGAR operation
// code above 9, or a mapped record with bases ("*" aside) whose CIGAR query
// length differs from its sequence length. A few instructions per CIGAR
// operation, so the writers check every record with it. The text is static.
const char* bamRecordFault(const BamRecord& r, int32_t targetCount);
// Alignment end (exclusive) from `pos` and the CIGAR, back operations applied;
// `pos` without operations.
int64_t bamRecordEnd(const BamRecord& r, const CigarOp* cigar);
// "*" for a negative tid, the name for a tid below `count`, "INVALID_TID" otherwise.
const char* contigNameForTid(const char* const* names, int32_t count, int32_t tid);

// Writes `readLength` base codes from `bases` (at least readLength letters).
// Lower case folds to upper case; characters outside "=ACMGRSVTWYHKDBN"
// become N. With `reverseComplement` on and flag 0x10 set, stores the
// reverse complement of the text.
void encodeBamSeq(BamRecord& r, const char* bases, bool reverseComplement);
// Writes `readLength` letters (no terminator) to `out`; reverse complement as above.
void decodeBamSeq(const BamRecord& r, char* out, bool reverseComplement);

// Fills a record from its fields. `name` holds `nameLength` characters (a
// NUL ends it early); `quals` may be null (0xFF fill); `bases` holds
// `readLength` letters. `end` is used only for the bin; the record's own
// `end` is not touched. Returns 0, or -1 when the buffer cannot be grown
// (record unchanged). Throws RuntimeError for a name longer than 254 characters.
[[nodiscard]] int setBamRecord(BamRecord& r, const char* name, size_t nameLength, uint16_t flag, int32_t tid,
                               int32_t pos, int32_t end, uint8_t mapq, uint16_t cigarCount, const CigarOp* cigar,
                               int32_t mateTid, int32_t matePos, int32_t insertSize, int32_t readLength,
                               const char* bases, const uint8_t* quals, int32_t auxLength, const uint8_t* aux);
// A new record with the same core, aux and data (capacity = dataLength, end 0);
// null when memory runs out.
std::unique_ptr<BamRecord> duplicateBamRecord(const BamRecord& r);
// Copies core, data, auxLength, dataLength and end into `dst`, which keeps its
// own (grown when too small) buffer. Returns 0, or -1 when memory runs out.
[[nodiscard]] int copyBamRecord(BamRecord& dst, const BamRecord& src);
// What copyBamRecord would give, with `src`'s data borrowed instead of
// copied (capacity 0): the caller clears view.data before `view` goes.
void viewBamRecord(BamRecord& view, const BamRecord& src);
// Byte-swaps the CIGAR words and every numeric aux value of `data` (the
// layout of `r`, `dataLength` bytes). Only big-endian hosts need it: after
// reading (`toHost` true, data in file order) and before writing (false, data
// in host order; this decides how B array counts are read). A damaged aux
// block is swapped up to the damage.
void swapBamEndian(const BamRecord& r, int32_t dataLength, uint8_t* data, bool toHost);
// Rewrites a CIGAR with back operations into one without, merging the bases
// a back operation re-covers. Returns 0 (also for unmapped records and
// CIGARs without back operations), or -1 with the unmapped bit set when the
// back operations cannot be removed (leading, too long, or a CIGAR whose
// query length does not match the bases).
[[nodiscard]] int removeBackOps(BamRecord& r);
// Every run of adjacent M, = and X operations becomes one M of the summed
// length; writes the result to `out` (room for `count` words) and returns its size.
size_t foldCigarMatches(const CigarOp* cigar, size_t count, CigarOp* out);

// Makes the mate bits of each flag agree with the other read's own bits.
void syncMateFlags(uint16_t& a, uint16_t& b);
// Template length of read a (ends exclusive); 0 for different contigs or an
// unmapped read.
int64_t calcTemplateLength(int32_t tidA, uint16_t flagA, int64_t startA, int64_t endA, int32_t tidB, uint16_t flagB,
                           int64_t startB, int64_t endB);
// The same on two records, ends from their CIGARs (pos + 1 without operations).
int64_t calcPairTemplateLength(const BamRecord& a, const BamRecord& b);
