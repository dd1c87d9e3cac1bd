// Incremental alignment of many alternates against one stored reference
// (alternate-major engines, strategies 0 and 3): forward rows of the prefix
// an alternate shares with the previous one and reverse rows of the shared
// suffix are reused; the rows between are computed, the halves are joined at
// one alternate row (the split) and the path is recovered by a lookahead over
// every co-optimal continuation of the reverse half.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/assembler/sw/SWAffine.h"
#include "algo/assembler/sw/SWParameters.h"

namespace SMITHWATERMAN::affine {

class IncrementalAR {
public:
    // Starts a group: forgets the cached alternate, sizes the matrices for
    // alternates of up to maxAltLen bases and builds the reference profile.
    // `ref` and `params` are held by pointer until the group ends.
    void setReference(const char* ref, int32_t refLen, int32_t maxAltLen, const SWParameters& params, int strategy);
    // The forward rows' fill (default fillAlternateRow; any other must give
    // the same values and trace bytes).
    void setRowFill(RowFillFunction fill) { rowFill_ = fill; }
    // Aligns one alternate (0 < altLen <= maxAltLen, else RuntimeError);
    // `reuse` keeps the rows shared with the previous alternate; `splitHint`
    // (where the next alternate's shared suffix starts, -1 for none) only
    // changes which rows are computed.
    void align(const char* alt, int32_t altLen, SWResult& result, int32_t splitHint, bool reuse);
    // Forward and reverse rows computed since construction.
    uint64_t rowsComputed() const { return rowsComputed_; }

private:
    struct Node {
        int32_t a, r, state;
    };

    void planRows(const char* alt, int32_t n, int32_t splitHint, bool reuse);
    void forwardRow(const char* alt, int32_t a);
    void reverseRow(const char* alt, int32_t n, int32_t l);
    void junction(int32_t n);
    void lookahead(int32_t n, int32_t& e, int32_t& d);
    void backtrack(int32_t n, int32_t ea, int32_t er, SWResult& result);

    int32_t* hf(int32_t row) { return hf_.data() + size_t(row) * size_t(refLen_); }
    int32_t* ff(int32_t row) { return ff_.data() + size_t(row) * size_t(refLen_); }
    int32_t* hr(int32_t row) { return hr_.data() + size_t(row) * size_t(refLen_); }
    int32_t* fr(int32_t row) { return fr_.data() + size_t(row) * size_t(refLen_); }
    uint8_t& mark(int32_t a, int32_t r) { return marks_[size_t(a) * size_t(refLen_) + size_t(r)]; }
    uint8_t tie(int32_t n, int32_t a, int32_t r) const {
        return revTie_[size_t(n - 1 - a) * size_t(refLen_) + size_t(r)];
    }

    const char* ref_ = nullptr;
    int32_t refLen_ = 0, maxAltLen_ = 0;
    const SWParameters* params_ = nullptr;
    int strategy_ = 0;
    int32_t profileRows_ = 0;
    std::vector<int32_t> profile_;    // profileRows x refLen
    std::vector<int32_t> hf_, ff_;    // forward H and insertion values, (maxAltLen + 1) x refLen
    std::vector<int32_t> hr_, fr_;    // reverse H and insertion values minus gapOpen
    std::vector<int32_t> fwdRowEnd_;  // H(a, refLen - 1) of forward row a
    std::vector<int32_t> revRowEnd_;  // reverse H at reference 0 of reverse row l
    std::vector<uint8_t> fwdTrace_;   // trace bytes, alternate-major
    std::vector<uint8_t> revTie_;     // tie bits, by reverse row
    std::vector<uint8_t> marks_;      // lookahead marks, by alternate position
    std::vector<Node> candidates_, stack_;
    std::vector<uint8_t> freeSeen_;                  // free nodes explored, one bit per state
    std::vector<char> cachedPrefix_, cachedSuffix_;  // the suffix reversed
    int32_t cachedN_ = 0, cachedFwd_ = 0, cachedRev_ = 0;
    int32_t split_ = 0;  // V: first alternate row of the reverse half
    int32_t best_ = 0;   // M: the best score through the reverse half
    uint64_t rowsComputed_ = 0;
    RowFillFunction rowFill_ = nullptr;
};

// The `stitch` environment value (read once; default 1): 0 no incremental
// alignment, 1 incremental with reuse, other values without reuse.
int stitchSetting();

}  // namespace SMITHWATERMAN::affine
