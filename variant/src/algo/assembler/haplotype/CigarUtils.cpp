/*
 * Parses and rewrites CIGARs held as packed words, and derives those of haplotypes from padded
 * Smith-Waterman alignments. A haplotype passes through padding, the engine and the acceptability
 * test, and then through trimming, filling and left alignment, in that order. The rewriting
 * functions append through one merging helper, so neighbours of one code become a single
 * operation. Batches below 16 haplotypes are aligned one by one; larger ones are sorted and fed to
 * a shared aligner, whose state makes their order matter.
 */
#include "algo/assembler/haplotype/CigarUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "algo/assembler/sw/SmithWaterman.h"
#include "base/Check.h"
#include "readdata/bam/BamRecord.h"

const SWParameters defaultSWParameters(200, -150, -260, -11);

// The length sits above the four code bits, so adding n << 4 grows it and leaves the code alone:
// 5M plus 3M becomes 8M. Nothing here guards the 28-bit limit or drops n == 0; callers see to
// both.
void appendMergedCigarOp(std::vector<CigarOp>& cigar, uint32_t op, uint32_t n) {
    if (!cigar.empty() && (cigar.back() & 0xf) == op)
        cigar.back() += n << 4;
    else
        cigar.push_back((n << 4) | op);
}
// Must hold exactly SW_PADDING_LENGTH characters, since trimming removes the padding by that
// constant.
const char* const SWPadding = "NNNNNNNNNN";

namespace {

// A packed word keeps 28 bits for the length beside the 4-bit code.
constexpr uint32_t MAX_OP_LENGTH = (1u << 28) - 1;
// A letter's index is its operation code, so the order must stay as it is.
constexpr const char* OP_LETTERS = "MIDNSHP=XB";

uint32_t opCode(CigarOp c) {
    return c & 0xf;
}
uint32_t opLength(CigarOp c) {
    return c >> 4;
}
CigarOp makeOp(uint32_t op, uint32_t n) {
    return (n << 4) | op;
}
bool isMatch(uint32_t op) {
    return op == CIGAR_MATCH || op == CIGAR_EQUAL || op == CIGAR_DIFF;
}

void appendMerged(std::vector<CigarOp>& cigar, uint32_t op, uint32_t n) {
    appendMergedCigarOp(cigar, op, n);
}

void appendAll(std::vector<CigarOp>& out, const std::vector<CigarOp>& ops) {
    for (CigarOp c : ops) appendMerged(out, opCode(c), opLength(c));
}

// Trims the padding, fills a reference shortfall with a final deletion and
// left-aligns: the common end of both haplotype CIGAR paths.
void finishHaplotypeCigar(std::vector<CigarOp>& cigar, const char* ref, int32_t refLen, const char* hap,
                          int32_t hapLen) {
    // Query positions count the left padding, so haplotype base 0 sits at position 10.
    CigarUtils::trimCigar(cigar, SW_PADDING_LENGTH, SW_PADDING_LENGTH + hapLen);
    const int32_t shortfall = refLen - cigarReferenceLength(cigar);
    // Comes before left alignment so that the added deletion can be moved too. With refLen 8, a
    // trimmed 5M becomes 5M3D.
    if (shortfall > 0) appendMerged(cigar, CIGAR_DEL, static_cast<uint32_t>(shortfall));
    leftAlignCigarSequentially(cigar, ref, refLen, hap, hapLen, 0, 0, cigar, false);
}

// An alignment is usable when it starts on the padded reference's first base
// (an offset the engine never wrote counts only when a CIGAR was written)
// and clips nothing.
bool acceptable(const SWResult& r, const std::vector<CigarOp>& cigar) {
    if (r.alignmentOffset > 0) return false;
    if (r.alignmentOffset < 0 && cigar.empty()) return false;
    return std::none_of(cigar.begin(), cigar.end(), [](CigarOp c) { return opCode(c) == CIGAR_SOFT_CLIP; });
}

// Assigning a fresh SWResult drops the cigar pointer, so it is set again afterwards. Clearing the
// vector lets acceptable() tell an engine that wrote nothing from one that did.
void resetResult(SWResult& r, std::vector<CigarOp>& cigar) {
    cigar.clear();
    r = SWResult();
    r.cigar = &cigar;
}

std::string padded(const char* s, int32_t n) {
    std::string p(SWPadding);
    p.append(s, static_cast<size_t>(n));
    p += SWPadding;
    return p;
}

}  // namespace

std::vector<CigarOp> parseCigar(const std::string& text) {
    std::vector<CigarOp> out;
    if (text.empty()) return out;
    const char* p = text.c_str();
    for (;;) {
        char* after = nullptr;
        // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
        // number.
        errno = 0;
        const long long n = std::strtoll(p, &after, 10);
        if (after == p || errno == ERANGE || n < 1 || n > static_cast<long long>(MAX_OP_LENGTH)) return {};
        // strchr also finds the terminating zero, so without this test a trailing number would get
        // code 10.
        if (*after == '\0') return {};
        const char* letter = std::strchr(OP_LETTERS, *after);
        if (!letter) return {};
        const auto op = static_cast<uint32_t>(letter - OP_LETTERS);
        // Merging could carry past 28 bits although both lengths are valid. The sum is formed in
        // long long, so the test itself can't wrap.
        if (!out.empty() && opCode(out.back()) == op && opLength(out.back()) + n > MAX_OP_LENGTH) return {};
        appendMerged(out, op, static_cast<uint32_t>(n));
        p = after + 1;
        if (*p == '\0') return out;
    }
}

// For 3S5M2I4M1D this gives 5 + 4 + 1 = 10, while the query length is 3 + 5 + 2 + 4 = 14.
int32_t cigarReferenceLength(const std::vector<CigarOp>& cigar) {
    int32_t n = 0;
    for (CigarOp c : cigar)
        if (cigarCodeConsumesReference(opCode(c))) n += static_cast<int32_t>(opLength(c));
    return n;
}

int32_t cigarQueryLength(const std::vector<CigarOp>& cigar) {
    int32_t n = 0;
    for (CigarOp c : cigar)
        if (cigarCodeConsumesQuery(opCode(c))) n += static_cast<int32_t>(opLength(c));
    return n;
}

// Collects operations in `pending` up to the next indel, shifts that indel if it directly follows
// one M run, then flushes. refIndex and readIndex mark where `pending` starts in the sequences.
// Matches that end up behind a moved indel are flushed with it, so a later indel moves only over
// matches read after it. For reference CAAT and read CAT, 2M1D1M becomes 1M1D2M.
void leftAlignCigarSequentially(const std::vector<CigarOp>& cigar, const char* refSeq, int32_t /*refLen*/,
                                const char* readSeq, int32_t /*readLen*/, int32_t refIndex, int32_t readIndex,
                                std::vector<CigarOp>& result, bool requireRefMatch) {
    std::vector<CigarOp> pending, out;
    const int32_t refTotal = cigarReferenceLength(cigar);
    auto flush = [&]() {
        appendAll(out, pending);
        refIndex += cigarReferenceLength(pending);
        readIndex += cigarQueryLength(pending);
        pending.clear();
    };
    for (CigarOp c : cigar) {
        const uint32_t op = opCode(c);
        appendMerged(pending, op, opLength(c));
        if (op != CIGAR_INS && op != CIGAR_DEL) continue;
        if (pending.size() == 2 && opCode(pending[0]) == CIGAR_MATCH && opLength(pending[0]) > 0) {
            const auto m = static_cast<int32_t>(opLength(pending[0]));
            const auto indel = static_cast<int32_t>(opLength(pending[1]));
            int32_t f = 0;
            // f counts the single-base steps to the left. Each step pairs the base before the
            // indel with one `indel` positions further on, so the bases must be equal for the
            // alignment to stay equivalent.
            for (; f < m; ++f) {
                const int32_t i = m - 1 - f;
                if (op == CIGAR_DEL) {
                    if (refSeq[refIndex + i] != refSeq[refIndex + i + indel]) break;
                } else {
                    if (readSeq[readIndex + i] != readSeq[readIndex + i + indel]) break;
                    // M also covers mismatches, so the read's own repeat does not prove agreement
                    // with the reference.
                    if (requireRefMatch && readSeq[readIndex + i] != refSeq[refIndex + i]) break;
                }
            }
            // When f reaches m no leading M is left, and a zero-length operation must not be
            // written.
            if (f > 0) {
                pending.clear();
                if (m - f > 0) pending.push_back(makeOp(CIGAR_MATCH, static_cast<uint32_t>(m - f)));
                pending.push_back(makeOp(op, static_cast<uint32_t>(indel)));
                pending.push_back(makeOp(CIGAR_MATCH, static_cast<uint32_t>(f)));
            }
        }
        flush();
    }
    appendAll(out, pending);
    VARIANT_CHECK(cigarReferenceLength(out) == refTotal, "left alignment changed the reference length");
    // Assigned only now because `result` may be the very vector that the loop reads.
    result = std::move(out);
}

// `pos` counts query bases. Cutting 12M3D13M to [10, 15) gives 2M from the first run, keeps 3D at
// position 12 and takes 3M from the last: 2M3D3M.
void CigarUtils::trimCigar(std::vector<CigarOp>& cigar, int32_t start, int32_t end) {
    std::vector<CigarOp> out;
    int32_t pos = 0;
    for (CigarOp c : cigar) {
        const uint32_t op = opCode(c);
        const auto n = static_cast<int32_t>(opLength(c));
        // Deletions right after the last kept base still pass; the first other operation ends the
        // walk.
        if (pos >= end && op != CIGAR_DEL) break;
        if (op == CIGAR_DEL) {
            if (pos >= start && n > 0) appendMerged(out, op, static_cast<uint32_t>(n));
            continue;
        }
        VARIANT_CHECK(cigarCodeConsumesQuery(op), "trimCigar of an N, H, P or B operation");
        const int32_t lo = std::max(pos, start), hi = std::min(pos + n, end);
        if (hi > lo) appendMerged(out, op, static_cast<uint32_t>(hi - lo));
        pos += n;
    }
    cigar = std::move(out);
}

// Walks both CIGARs in step along the haplotype. Read matches over haplotype matches give M and
// over haplotype insertions or clips give I; read deletions over haplotype matches give D and over
// insertions cancel out. A read of 6M at offset 0 on 3M2D5M gives 3M2D3M. `out` should be empty on
// entry, because the treatment of leading deletions depends on it.
int applyCigarToCigar(const std::vector<CigarOp>& readToHap, const std::vector<CigarOp>& hapToRef,
                      std::vector<CigarOp>& out, int hapOffset) {
    // Locate hapOffset in the haplotype's CIGAR.
    size_t hapIdx = 0;
    int32_t query = 0, refOffset = 0;
    uint32_t hapOp = 0, hapRem = 0;
    for (; hapIdx < hapToRef.size(); ++hapIdx) {
        const uint32_t op = opCode(hapToRef[hapIdx]);
        const auto n = static_cast<int32_t>(opLength(hapToRef[hapIdx]));
        const int32_t qn = cigarCodeConsumesQuery(op) ? n : 0;
        // Strictly greater, so an offset on a boundary moves on past any deletion there. On
        // 5M2D5M, offset 7 stops in the last run with hapRem 10 - 7 = 3 and refOffset 7 + 2 = 9.
        if (query + qn > hapOffset) {
            hapOp = op;
            hapRem = static_cast<uint32_t>(query + qn - hapOffset);
            if (cigarCodeConsumesReference(op)) refOffset += hapOffset - query;
            break;
        }
        query += qn;
        if (cigarCodeConsumesReference(op)) refOffset += n;
    }
    // The read starts past the haplotype's last base, so its CIGAR is taken over unchanged and the
    // excess is added to the reference length: offset 12 on 5M2D5M returns 12 + 12 - 10 = 14.
    if (hapIdx == hapToRef.size()) {
        appendAll(out, readToHap);
        return cigarReferenceLength(hapToRef) + hapOffset - cigarQueryLength(hapToRef);
    }
    // While nothing is written a deletion moves the read's start instead.
    auto append = [&](uint32_t op, uint32_t n) {
        if (n == 0) return;
        if (op == CIGAR_DEL && out.empty())
            refOffset += static_cast<int32_t>(n);
        else
            appendMerged(out, op, n);
    };
    auto nextHap = [&]() {
        if (++hapIdx < hapToRef.size()) {
            hapOp = opCode(hapToRef[hapIdx]);
            hapRem = opLength(hapToRef[hapIdx]);
        }
    };
    for (size_t readIdx = 0; readIdx < readToHap.size(); ++readIdx) {
        const uint32_t readOp = opCode(readToHap[readIdx]);
        uint32_t readRem = opLength(readToHap[readIdx]);
        // These use up no haplotype bases, so the haplotype position stays put.
        if (readOp == CIGAR_INS || readOp == CIGAR_SOFT_CLIP) {
            append(readOp, readRem);
            continue;
        }
        if (!isMatch(readOp) && readOp != CIGAR_DEL) continue;  // N, H, P, B
        while (readRem > 0) {
            // Tested before hapOp and hapRem, which keep their old values once the haplotype's
            // operations run out. The rest of the read operation is then copied as it is.
            if (hapIdx >= hapToRef.size()) {
                append(readOp, readRem);
                break;
            }
            if (hapRem == 0) {
                nextHap();
                continue;
            }
            // A haplotype deletion is written without using up read bases. It is reached only
            // while the read operation has bases left, so a read ending just before it gets no
            // trailing D.
            if (hapOp == CIGAR_DEL) {
                append(CIGAR_DEL, hapRem);
                nextHap();
                continue;
            }
            if (!isMatch(hapOp) && hapOp != CIGAR_INS && hapOp != CIGAR_SOFT_CLIP) {
                nextHap();
                continue;
            }
            const uint32_t step = std::min(readRem, hapRem);
            if (isMatch(readOp))
                append(isMatch(hapOp) ? CIGAR_MATCH : CIGAR_INS, step);
            else if (isMatch(hapOp))
                append(CIGAR_DEL, step);
            readRem -= step;
            hapRem -= step;
        }
    }
    return refOffset;
}

// Callers must ignore `cigar` when this returns false, as it may still hold a rejected alignment.
bool computeHaplotypeCigar(const char* ref, int32_t refLen, const char* hap, int32_t hapLen,
                           std::vector<CigarOp>& cigar) {
    // With no bases to align, the whole reference window counts as deleted.
    if (hapLen == 0) {
        cigar.assign(1, makeOp(CIGAR_DEL, static_cast<uint32_t>(refLen)));
        return true;
    }
    const std::string pref = padded(ref, refLen), phap = padded(hap, hapLen);
    const auto prefLen = static_cast<int32_t>(pref.size()), phapLen = static_cast<int32_t>(phap.size());
    SWResult result;
    resetResult(result, cigar);
    SWStitchOptions options;
    options.strategy = SW_OVERHANG_CLIP;
    options.scalarMiddle[0] = options.scalarMiddle[1] = options.scalarMiddle[2] = 1;
    options.redoIfAmbiguous = 0;
    options.trimPrefixByLengthDiff = 1;
    SMITHWATERMAN::align(options, result, pref.data(), prefLen, phap.data(), phapLen, defaultSWParameters);
    if (!acceptable(result, cigar)) return false;
    // Counted before the padding is trimmed. An alignment of four or more operations is discarded
    // and computed again by the pairwise aligner; if that result is unacceptable, the call fails
    // even though the first one passed.
    if (cigar.size() >= 4) {
        resetResult(result, cigar);
        SMITHWATERMAN::SWPairwiseAlignment second(SW_OVERHANG_CLIP);
        second.align(result, pref.data(), prefLen, phap.data(), phapLen, defaultSWParameters);
        if (!acceptable(result, cigar)) return false;
    }
    finishHaplotypeCigar(cigar, ref, refLen, hap, hapLen);
    return true;
}

void computeHaplotypeCigars(std::vector<std::vector<CigarOp>>& out, const char* ref, int32_t refLen,
                            const std::vector<std::pair<const char*, int32_t>>& haps,
                            const std::vector<bool>* unneeded) {
    const size_t n = haps.size();
    out.resize(n);
    const auto skip = [&](size_t i) { return unneeded && (*unneeded)[i]; };
    if (n < 16) {
        // Each alignment stands alone: a skipped one changes no other.
        for (size_t i = 0; i < n; ++i) {
            out[i].clear();
            if (!skip(i) && !computeHaplotypeCigar(ref, refLen, haps[i].first, haps[i].second, out[i]))
                out[i].clear();
        }
        return;
    }
    const std::string pref = padded(ref, refLen);
    int32_t maxLen = 0;
    for (const auto& h : haps) maxLen = std::max(maxLen, h.second);
    SMITHWATERMAN::SWMultipleAlignment aligner(SW_OVERHANG_CLIP);
    // The reference is set once, with room for the longest haplotype plus padding on both sides.
    aligner.setReference(pref.data(), static_cast<int32_t>(pref.size()), maxLen + 2 * SW_PADDING_LENGTH,
                         defaultSWParameters);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Orders by bases, a prefix before its extensions (AC before ACG), so that haplotypes with
    // common beginnings become neighbours. Equal ones keep their input order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int32_t common = std::min(haps[a].second, haps[b].second);
        const int c = common ? std::memcmp(haps[a].first, haps[b].first, static_cast<size_t>(common)) : 0;
        return c != 0 ? c < 0 : haps[a].second < haps[b].second;
    });
    // The shared aligner reuses rows of the haplotype before, so only the
    // skipped haplotypes after the last needed one are left out.
    size_t aligned = n;
    while (aligned > 0 && skip(order[aligned - 1])) out[order[--aligned]].clear();
    for (size_t k = 0; k < aligned; ++k) {
        const size_t i = order[k];
        const char* hap = haps[i].first;
        const int32_t len = haps[i].second;
        int32_t hint = -1;
        // Compares with n rather than `aligned`, so the last aligned haplotype gets the same hint
        // as it would without flags.
        if (k + 1 < n) {
            const auto& next = haps[order[k + 1]];
            const int32_t most = std::min(len, next.second);
            int32_t suffix = 0;
            while (suffix < most && hap[len - 1 - suffix] == next.first[next.second - 1 - suffix]) ++suffix;
            // Padded position where the suffix shared with the next haplotype begins. For ACGTA
            // followed by ACTTA the suffix is TA, giving 10 + 5 - 2 = 13. The last in order keeps
            // -1.
            hint = SW_PADDING_LENGTH + len - suffix;
        }
        const std::string phap = padded(hap, len);
        SWResult result;
        resetResult(result, out[i]);
        aligner.align(phap.data(), static_cast<int32_t>(phap.size()), result, hint);
        if (!acceptable(result, out[i])) {
            out[i].clear();
            continue;
        }
        finishHaplotypeCigar(out[i], ref, refLen, hap, len);
    }
}
