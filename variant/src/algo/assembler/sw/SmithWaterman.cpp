/*
 * Aligns an alternate to a reference, either by handing both to an engine or by stitching, where
 * equal ends are counted off base by base and only the differing middle is aligned. The stitched
 * CIGAR grows from the inside out, middle first, because the tests for a slidable indel read the
 * middle's outermost operations. Inputs without a usable prefix go whole to the engine under the
 * caller's strategy.
 */
#include "algo/assembler/sw/SmithWaterman.h"

#include <algorithm>

#include "algo/assembler/sw/SWEngine.h"
#include "algo/assembler/sw/SWEngineFactory.h"
#include "algo/assembler/sw/SWEngineOrig.h"

namespace SMITHWATERMAN {
namespace {

constexpr int32_t PADDING_LENGTH = 10;  // the 'N' padding of haplotype alignments

// Puts M(length) in front; true when a first indel could slide left into it.
bool prependMatch(std::vector<CigarOp>& cigar, uint32_t length, const char* ref, const char* alt) {
    if (length == 0) return false;
    bool shiftable = false;
    if (!cigar.empty()) {
        uint32_t op = cigarOpCode(cigar.front()), l = cigarOpLength(cigar.front());
        // Sliding the gap one base left pairs the last gap base with the last prefix base of the
        // other sequence. With ref CAAT, alt CAT and length 2, a 1D compares ref[2] = A with
        // alt[1] = A, so it can move.
        if (op == CIGAR_DEL) shiftable = ref[length + l - 1] == alt[length - 1];
        if (op == CIGAR_INS) shiftable = alt[length + l - 1] == ref[length - 1];
    }
    if (!cigar.empty() && cigarOpCode(cigar.front()) == CIGAR_MATCH) {
        cigar.front() = makeCigarOp(cigarOpLength(cigar.front()) + length, CIGAR_MATCH);
    } else {
        cigar.insert(cigar.begin(), makeCigarOp(length, CIGAR_MATCH));
    }
    return shiftable;
}

// True when a last indel ending at (refEnd, altEnd), where the stitched
// suffix starts, could slide right into the suffix.
bool suffixShiftable(const std::vector<CigarOp>& cigar, const char* ref, int32_t refEnd, const char* alt,
                     int32_t altEnd) {
    if (cigar.empty()) return false;
    uint32_t op = cigarOpCode(cigar.back()), l = cigarOpLength(cigar.back());
    // Sliding right pairs the first gap base with the first suffix base of the other sequence, so
    // the suffix must hold at least one base; the caller checks S > 0.
    if (op == CIGAR_DEL) return ref[refEnd - int32_t(l)] == alt[altEnd];
    if (op == CIGAR_INS) return alt[altEnd - int32_t(l)] == ref[refEnd];
    return false;
}

void alignMiddle(const SWStitchOptions& options, int strategy, SWResult& result, const char* ref, int32_t refLen,
                 const char* alt, int32_t altLen, const SWParameters& params) {
    bool scalar = options.scalarMiddle[0] || options.scalarMiddle[1] || options.scalarMiddle[2];
    if (scalar) {
        align(strategy, result, ref, refLen, alt, altLen, params);
    } else {
        create()->align(result, ref, refLen, alt, altLen, params, strategy);
    }
}

}  // namespace

SWPairwiseAlignment::SWPairwiseAlignment(int strategy) : strategy_(strategy), engine_(create()) {}

void SWPairwiseAlignment::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                                const SWParameters& params) {
    engine_->align(result, ref, refLen, alt, altLen, params, strategy_);
}

SWMultipleAlignment::SWMultipleAlignment(int strategy) : strategy_(strategy), engine_(create()) {}

void SWMultipleAlignment::setReference(const char* ref, int32_t refLen, int32_t maxAltLen, const SWParameters& params) {
    engine_->setReference(ref, refLen, maxAltLen, params, strategy_);
}

void SWMultipleAlignment::align(const char* alt, int32_t altLen, SWResult& result, int32_t splitHint) {
    engine_->align(alt, altLen, result, splitHint);
}

void align(const SWStitchOptions& options, SWResult& result, const char* ref, int32_t refLen, const char* alt,
           int32_t altLen, const SWParameters& params) {
    // The stitched runs are scored as matchScore per base, which a matrix would not guarantee.
    require(params.w_matrix == nullptr, "!param.w_matrix");
    const int strategy = int(options.strategy);
    const int32_t m = refLen, n = altLen;
    bool stitchEnd = true;
    if (strategy == SW_OVERHANG_GLOBAL_START) {
        stitchEnd = false;
    } else if (strategy != SW_OVERHANG_GLOBAL) {
        bool padded = m >= PADDING_LENGTH && std::all_of(ref, ref + PADDING_LENGTH, [](char c) { return c == 'N'; });
        if (!padded) {
            create()->align(result, ref, m, alt, n, params, strategy);
            return;
        }
    }
    std::vector<CigarOp>& cigar = *result.cigar;
    const int32_t shorter = std::min(m, n);
    int32_t P = 0;
    while (P < shorter && ref[P] == alt[P]) ++P;
    if (P == n) {
        appendCigar(cigar, CIGAR_MATCH, uint32_t(n));
        result.alignmentOffset = 0;
        return;
    }
    if (P == m) {
        // The insertion goes in first because prependMatch tests it: ref ACG with alt ACGGG gives
        // 3M2I, shiftable since alt[4] equals ref[2].
        appendCigar(cigar, CIGAR_INS, uint32_t(n - m));
        result.indelShiftable = prependMatch(cigar, uint32_t(m), ref, alt);
        result.alignmentOffset = 0;
        return;
    }
    int32_t K = P;
    if (options.trimPrefixByLengthDiff) {
        int32_t diff = std::abs(m - n);
        // With P = 12 and lengths 30 and 27 the prefix shrinks to 9; with P = 2 it becomes 0 and
        // the engine takes the whole pair.
        K = P > diff ? P - diff : 0;
    }
    if (K == 0) {
        create()->align(result, ref, m, alt, n, params, strategy);
        return;
    }
    int32_t S = 0;
    if (stitchEnd) {
        while (S < shorter && ref[m - 1 - S] == alt[n - 1 - S]) ++S;
    }
    bool shiftable = false;
    if (S > 0) {
        // Prefix and suffix may overlap in the shorter sequence, so the prefix gives way. For ref
        // CAAAT and alt CAAT, P and S are both 3, k becomes 1, mm is 1 and nm is 0, giving 1M1D3M.
        // The two middles cannot both be empty, as equal sequences returned above.
        const int32_t k = std::min(K, shorter - S);
        const int32_t mm = m - k - S, nm = n - k - S;
        if (mm == 0 || nm == 0) {
            appendCigar(cigar, mm == 0 ? CIGAR_INS : CIGAR_DEL, uint32_t(mm == 0 ? nm : mm));
        } else {
            alignMiddle(options, SW_OVERHANG_GLOBAL, result, ref + k, mm, alt + k, nm, params);
            result.score += (k + S) * params.matchScore;
        }
        shiftable = suffixShiftable(cigar, ref, m - S, alt, n - S);
        // prependMatch stands left of the || because it must run even when the suffix test was
        // already true.
        shiftable = prependMatch(cigar, uint32_t(k), ref, alt) || shiftable;
        appendCigar(cigar, CIGAR_MATCH, uint32_t(S));
    } else {
        alignMiddle(options, SW_OVERHANG_GLOBAL_START, result, ref + K, m - K, alt + K, n - K, params);
        shiftable = prependMatch(cigar, uint32_t(K), ref, alt);
        result.score += K * params.matchScore;
    }
    result.alignmentOffset = 0;
    result.indelShiftable = shiftable;
    if (options.redoIfAmbiguous && (result.tieFlagLow || result.tieFlag || result.indelShiftable)) {
        // The engine starts over on the full sequences, so the stitched CIGAR and score have to go
        // first.
        result.reset();
        create()->align(result, ref, m, alt, n, params, strategy);
    }
}

}  // namespace SMITHWATERMAN
