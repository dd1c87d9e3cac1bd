/*
 * Finds reads whose clipped or inserted end repeats the opposite strand of the reference near the
 * other end of their fragment, and replaces such a read with one where that end is hard-clipped.
 * apply gets a candidate window from findPalindromeWindow, loads its bases through fetchWindow,
 * counts complementary matches and builds a new record only when enough agree; otherwise it
 * returns the read it was given. init or clone must supply the reference first, because without
 * one fetchWindow gives nothing and reads pass unchanged.
 */
#include "readdata/filter/ClipPalindromeReadTransform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "base/StringUtils.h"
#include "readdata/read/BAMRead.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reference/BaseCode.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/read/Read.h"

namespace {

// The complement of a base letter in either case; '=' for a byte that is
// not one of BASE_LETTERS.
constexpr BaseTable PALINDROME_COMPLEMENTS = makeComplementTable(BASE_LETTERS, LetterCase::EITHER, '=');

// Where a candidate read is compared with the reference.
struct PalindromeWindow {
    bool positive = false;  // insert size > 0: the first CIGAR operation is examined
    int32_t clipLen = 0;
    int32_t compareLen = 0;
    int64_t start = 0;  // 0-based, end exclusive
    int64_t end = 0;
};

// Whether the read qualifies (proper pair, mates on opposite strands, a soft
// clip or insertion at the examined end), and its reference window.
bool findPalindromeWindow(const Read& read, int32_t minPalindromeSize, PalindromeWindow& window) {
    const uint16_t flag = read.flag;
    if (!(flag & BAM_FPROPER_PAIR)) return false;
    // One comparison checks three bits: paired must be set, and both unmapped bits must be clear.
    if ((flag & (BAM_FPAIRED | BAM_FUNMAP | BAM_FMUNMAP)) != BAM_FPAIRED) return false;
    if (read.insertSize == 0) return false;
    const bool reverse = flag & BAM_FREVERSE;
    if (reverse == bool(flag & BAM_FMREVERSE)) return false;
    const int64_t mateStart = read.mateStart;
    if (!reverse && mateStart + read.insertSize < int64_t(read.start)) return false;
    if (reverse && mateStart + 1 >= int64_t(read.end)) return false;
    if (read.cigarCount <= 0) return false;
    window.positive = read.insertSize > 0;
    // The sign of the insert size picks the end: the first operation when positive, the last when
    // negative.
    const CigarOp op = cigarOpAt(read.cigar, window.positive ? 0 : size_t(read.cigarCount - 1));
    if (cigarOpCode(op) != CIGAR_SOFT_CLIP && cigarOpCode(op) != CIGAR_INS) return false;
    window.clipLen = int32_t(cigarOpLength(op));
    window.compareLen = int32_t(std::min<int64_t>(int64_t(window.clipLen) + minPalindromeSize, read.length));
    // Take a forward read at 100 with insert size 200, an 8-base clip and minPalindromeSize 5: 13
    // bases are compared, the anchor is 300 and the window is [287, 300). For a reverse read with
    // a negative insert size the window starts at the mate's start.
    const int64_t anchor = reverse ? mateStart - 1 : int64_t(read.start) + std::abs(int64_t(read.insertSize));
    window.start = window.positive ? anchor - window.compareLen : anchor + 1;
    window.end = window.start + window.compareLen;
    return true;
}

}  // namespace

// Returns the bases of [start, end), or null if they cannot be had. The pointer leads into bases_,
// so it holds only until the next call. start must not be negative, which apply ensures, since it
// is cast to unsigned for the fetch.
const char* ClipPalindromeReadTransform::fetchWindow(const char* contig, int64_t start, int64_t end) {
    if (end <= start || !reference_ || !contig) return nullptr;
    if (contig != cachedContig_) {
        cachedContig_ = contig;
        const FaiEntry* entry = reference_->findEntry(contig);
        // An unknown contig gets length 0, so the length check below turns down its windows
        // without a fetch.
        contigLength_ = entry ? entry->length : 0;
        bases_.clear();
    }
    if (int64_t(contigLength_) < end) return nullptr;
    // Only a window wholly inside the cached one is reused: with [287, 300) cached, [290, 298) is
    // found at offset 3.
    if (!bases_.empty() && cachedStart_ <= start && end <= cachedEnd_) return bases_.data() + (start - cachedStart_);
    bases_.resize(size_t(end - start));
    const int64_t got = reference_->fetch(contig, uint32_t(start), uint32_t(end), bases_.data());
    if (got != end - start) {
        // A failed or short read caches nothing.
        bases_.clear();
        return nullptr;
    }
    cachedStart_ = start;
    cachedEnd_ = end;
    return bases_.data();
}

Read* ClipPalindromeReadTransform::apply(Read* read) {
    BAMRead* bamRead = dynamic_cast<BAMRead*>(read);
    if (!bamRead) return read;
    PalindromeWindow window;
    if (!findPalindromeWindow(*read, minPalindromeSize, window)) return read;
    if (window.start < 0) return read;
    // The window may not reach beyond the read's own span on the far side. A read at 100 with
    // insert size 10 and 13 compared bases would need [97, 110), so it is left alone.
    if (window.positive && window.start < int64_t(read->start)) return read;
    if (!window.positive && window.end > int64_t(read->end)) return read;
    const char* ref = fetchWindow(read->contigName(), window.start, window.end);
    if (!ref) return read;

    const char* seq = read->getSeq();
    const int32_t n = window.compareLen;
    int32_t matches = 0;
    for (int32_t t = 0; t < n && matches < n; ++t) {
        // The read runs backwards while the reference runs forwards, which with the complement
        // gives the opposite strand. For n = 13 in the positive case, ref[0] meets seq[12] and
        // ref[12] meets seq[0].
        const int32_t index = window.positive ? n - 1 - t : read->length - 1 - t;
        if (baseComplement(ref[t], PALINDROME_COMPLEMENTS) == toupper(static_cast<unsigned char>(seq[index]))) ++matches;
    }
    // n is above 0 here because fetchWindow refuses an empty window. With 12 of 13 matching the
    // fraction is about 0.92, enough for a minimum of 0.9 but not for 0.95.
    if (double(matches) / double(n) < minMatchFraction) return read;

    // The replacement: the examined operation becomes a hard clip and its
    // bases, qualities and BI/BD characters leave the read.
    std::vector<CigarOp> cigar(size_t(read->cigarCount));
    for (size_t k = 0; k < cigar.size(); ++k) cigar[k] = cigarOpAt(read->cigar, k);
    const size_t examined = window.positive ? 0 : cigar.size() - 1;
    cigar[examined] = makeCigarOp(uint32_t(window.clipLen), CIGAR_HARD_CLIP);
    // Limiting the clip to the read's length keeps newLength from going negative. A 100-base read
    // with 8S92M becomes 8H92M with 92 bases, taken from offset 8.
    const int32_t clip = std::min(window.clipLen, read->length);
    const int32_t front = window.positive ? clip : 0;
    const int32_t newLength = read->length - clip;
    const uint8_t* quals = read->getQual();

    BamRecord& source = bamRead->record;
    uint8_t* aux = bamAux(source);
    size_t auxLength = bamAuxSize(source);
    uint8_t* trimmed = trimIndelQualTags(aux, auxLength, auxLength, size_t(window.positive ? clip : 0),
                                         size_t(window.positive ? 0 : clip));
    // The result may be aux itself, which belongs to the source record, so only a separate buffer
    // is freed, also when the throw below is taken.
    std::unique_ptr<uint8_t, decltype(&free)> trimmedOwner(trimmed != aux ? trimmed : nullptr, &free);

    BamRecord record;
    // Start and end carry over unchanged, as neither a soft clip nor an insertion consumes
    // reference bases.
    if (setBamRecord(record, read->name, strlen(read->name), read->flag, read->tid, int32_t(read->start),
                     int32_t(read->end), read->mapq, uint16_t(cigar.size()), cigar.data(), read->mateTid,
                     int32_t(read->mateStart), read->insertSize, newLength, seq + front, quals + front,
                     int32_t(auxLength), trimmed) < 0)
        throw std::bad_alloc();
    return new BAMRead(record, read->readGroup, false);
}

void ClipPalindromeReadTransform::bindParams(OptionBindings& params) {
    params.bind("min_match_fraction", minMatchFraction, RealRange{0, 1});
    // The lower limit of 2 makes the comparison extend at least two bases past the clip, unless
    // the read is shorter.
    params.bind("min_palindrome_size", minPalindromeSize, Range{2, 2147483647});
}

bool ClipPalindromeReadTransform::init(const BAMHeader*, FAHandle* reference, thread_coop*) {
    if (!reference) {
        fprintf(stderr, "%s: requires reference\n", name().c_str());
        return false;
    }
    reference_ = reference;
    return true;
}

// The copy works on the handle passed in and starts with an empty window cache, so it shares
// neither with the original.
std::unique_ptr<ReadFilter> ClipPalindromeReadTransform::clone(FAHandle* fah) const {
    auto copy = std::make_unique<ClipPalindromeReadTransform>(name());
    copy->minMatchFraction = minMatchFraction;
    copy->minPalindromeSize = minPalindromeSize;
    copy->reference_ = fah;
    return copy;
}

void ClipPalindromeReadTransform::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,min_palindrome_size=INT,min_match_fraction=FLOAT\n", name);
    fprintf(stderr, "\n");
}
