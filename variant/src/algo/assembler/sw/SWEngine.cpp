/*
 * Keeps a reference for later alternates and holds the helpers the engines share. The short align
 * hands the stored reference to the virtual full align, so a derived engine's own fill runs;
 * setReference must come first.
 */
#include "algo/assembler/sw/SWEngine.h"

#include <string>

#include "base/Exception.h"

namespace SMITHWATERMAN {

void SWEngineBase::setReference(const char* ref, int32_t refLen, int32_t, const SWParameters& params, int strategy) {
    ref_ = ref;
    refLen_ = refLen;
    params_ = &params;
    strategy_ = strategy;
}

void SWEngineBase::align(const char* alt, int32_t altLen, SWResult& result, int32_t) {
    require(params_ != nullptr, "setReference before align");
    align(result, ref_, refLen_, alt, altLen, *params_, strategy_);
}

void require(bool ok, const char* what) {
    if (!ok) throw RuntimeError(std::string("Smith-Waterman: ") + what + " does not hold");
}

void appendCigar(std::vector<CigarOp>& cigar, uint32_t op, uint32_t length) {
    if (length == 0) return;
    // Steps traced one at a time thus collapse into runs: three single M become 3M.
    if (!cigar.empty() && cigarOpCode(cigar.back()) == op) {
        cigar.back() = makeCigarOp(cigarOpLength(cigar.back()) + length, op);
    } else {
        cigar.push_back(makeCigarOp(length, op));
    }
}

}  // namespace SMITHWATERMAN
