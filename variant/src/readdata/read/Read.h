// Read: the form in which every algo sees an aligned read (name, bases,
// qualities, BI/BD indel qualities, flags, position, mate fields, CIGAR), with
// conversion to and from a BamRecord; plus the read-level window helpers
// (getAlignment, AlignmentBlockIterator), clip helpers, CIGAR text forms and
// contig names. BAMRead (BAMRead.h) is the implementation over a BamRecord.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"

struct ReadGroup;

class Read {
public:
    Read() = default;
    // Copies every field: a copy shares the pointed-to name, bases,
    // qualities and CIGAR of the original.
    Read(const Read&) = default;
    Read& operator=(const Read&) = default;
    virtual ~Read();

    // The `length` base letters (not NUL-terminated); valid while the read
    // lives and until addDefaultIndelQuals. Fills a cache: one thread at a time.
    virtual const char* getSeq() const;
    // The `length` raw Phred qualities.
    virtual const uint8_t* getQual() const;
    // BI / BD text (`length` characters of Phred + 33), or null when the read
    // has none. A BAMRead throws RuntimeError when the value has the wrong length.
    virtual const char* getBaseInsertionQual() const;
    virtual const char* getBaseDeletionQual() const;
    // Gives the read default BI and BD values ('N') where missing; nothing here.
    virtual void addDefaultIndelQuals();
    // Writes the read into `target` (name, CIGAR, bases, qualities, no aux
    // data; cached end = `end`). Throws std::bad_alloc when memory runs out.
    virtual void toBam(BamRecord& target) const;
    // What toBam writes, as a view over the read's own data when it needs no
    // change: the fields go into `view`, whose data pointer is borrowed (the
    // caller must clear it before `view` goes). False when the read has no
    // such data (nothing here): the caller uses toBam.
    virtual bool viewBam(BamRecord& view) const;
    // Points the read's fields at `record` (which must outlive the read's use
    // of them) and computes the program bits, Malformed included.
    virtual void setBam(const BamRecord& record);

    // Read flag word: flag | flagBits << 16.
    uint32_t flagWord() const { return uint32_t(flag) | uint32_t(flagBits) << 16; }
    // start minus the leading soft clips (H skipped), not below 0.
    uint32_t getSoftStart() const;
    // end plus the trailing soft clips (H skipped).
    uint32_t getSoftEnd() const;
    // Contig name of `tid` / `mateTid` in the read group's header; null
    // without read group or header, or for a tid outside the contig table.
    const char* contigName() const;
    const char* mateContigName() const;

    int32_t inputIndex = 0;
    const char* name = nullptr;
    mutable const char* bases = nullptr;  // decoded on first getSeq by a BAMRead
    const uint8_t* quals = nullptr;
    int32_t length = 0;
    uint8_t mapq = 0;
    uint8_t flagBits = 0;  // read flag word bits 16-22
    uint16_t flag = 0;
    int32_t tid = -1;
    uint32_t start = 0;
    uint32_t end = 0;  // exclusive
    int32_t mateTid = -1;
    uint32_t mateStart = 0;
    int32_t insertSize = 0;
    const CigarOp* cigar = nullptr;  // may be unaligned: read with cigarOpAt
    int32_t cigarCount = 0;
    const ReadGroup* readGroup = nullptr;
};

// Program bit Malformed as it stands in Read::flagBits.
constexpr uint8_t READ_BITS_MALFORMED = 0x2;

// Read offsets [readStart, readEnd) of the bases aligned inside the window
// [ws, we). False when the read lies wholly outside the window. A trailing
// insertion or soft clip after the last covered position belongs to the
// range, a leading one does not. The range never passes `length`.
bool getAlignment(const Read& read, uint32_t ws, uint32_t we, int32_t& readStart, int32_t& readEnd);

// Operation kind bits of AlignmentBlockIterator (H has none and is never returned).
constexpr uint32_t ALIGN_BLOCK_MATCH = 1;  // M, =, X
constexpr uint32_t ALIGN_BLOCK_INS = 2;
constexpr uint32_t ALIGN_BLOCK_DEL = 4;
constexpr uint32_t ALIGN_BLOCK_SOFT_CLIP = 16;
constexpr uint32_t ALIGN_BLOCK_OTHER = 0x80000000;  // N, P, B and unknown codes
// Kind bit of a CIGAR code.
uint32_t alignBlockKind(uint32_t code);

// Walks the CIGAR blocks of a read clipped to a window, keeping the operation
// kinds selected by a mask. Allocates nothing:
//   AlignmentBlockIterator it; AlignmentBlockIterator::init(read, it, ws, we, mask);
//   while (AlignmentBlockIterator::next(read, it)) { use it.refStart ... it.nextBit }
struct AlignmentBlockIterator {
    uint32_t refStart = 0, refEnd = 0;  // the block; refEnd is also the reference cursor
    uint32_t winStart = 0, winEnd = 0;  // the window clipped to the alignment
    int32_t readStart = 0, readEnd = 0;  // the block; readEnd is also the read cursor
    int32_t opChar = 0;                 // CIGAR letter of the block
    uint32_t opLength = 0;              // length of the block's operation, uncut
    int32_t opIndex = 0;                // next operation
    uint32_t opMask = 0, opBit = 0;
    uint32_t prevBit = 0, nextBit = 0;  // kinds left and right of the block

    static void init(const Read& read, AlignmentBlockIterator& it, uint32_t ws, uint32_t we, uint32_t mask);
    // True with the next block in `it`; false at the end (also after a
    // selected block that turned out empty).
    static bool next(const Read& read, AlignmentBlockIterator& it);
};

// Insert sizes up to this (and every negative one) make a short fragment.
constexpr int32_t SHORT_FRAGMENT = 100;
// Clips the window of `it` (after init) for a read of a short fragment whose
// mates map on opposite strands, so the part running past the other end of
// the fragment is not counted twice. `longest`: the largest positive insert
// size that counts as short (INT32_MAX: every fragment).
void clipShortFragment(const Read& read, AlignmentBlockIterator& it, int32_t longest = SHORT_FRAGMENT);

// Calls fn(refStart, refEnd, readStart, deletion) for every block of a kind
// in `mask` inside [ws, we) clipped by clipShortFragment, readStart being the
// read offset at refStart (a deletion's offset is the base after it).
template <typename Fn>
void forEachUsableBlock(const Read& read, uint32_t ws, uint32_t we, uint32_t mask, Fn&& fn) {
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, ws, we, mask);
    clipShortFragment(read, it);
    const uint32_t from = it.winStart, to = it.winEnd;
    if (from >= to) return;
    while (AlignmentBlockIterator::next(read, it)) {
        const uint32_t s = it.refStart > from ? it.refStart : from, e = it.refEnd < to ? it.refEnd : to;
        if (s >= e) continue;
        const bool deletion = it.opBit == ALIGN_BLOCK_DEL;
        fn(s, e, it.readStart + (deletion ? 0 : int32_t(s - it.refStart)), deletion);
    }
}

// Total lengths of the leading and of the trailing S operations (H skipped).
void getSoftClipLengths(const Read& read, int32_t& leading, int32_t& trailing);
// Length of a first H operation, and of a last H operation when there are
// at least two operations; 0 otherwise.
void getHardClipLengths(const Read& read, int32_t& first, int32_t& last);
// Bases of quality >= minQual inside the leading and the trailing soft clip.
void countClippedQualBases(const Read& read, int32_t& leading, int32_t& trailing, int minQual);

// CIGAR text: per operation "%u%c" with the letter of "MIDNSHP=XB" ('?' above 9).
std::string cigarToString(const std::vector<CigarOp>& cigar);
std::string cigarOpsToString(int32_t count, const CigarOp* cigar);
std::string readCigarToString(const Read& read);
