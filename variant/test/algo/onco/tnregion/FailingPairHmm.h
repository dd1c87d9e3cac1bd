// A pair-HMM model whose every read fails with "failed <read name>", for the
// failure paths of the region likelihoods.
#pragma once

#include <cstdint>
#include <string>

#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Exception.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

class FailingPairHmmModel : public PairHMM::Model {
public:
    bool setParams(const PairHMMParams&) override { return true; }
    int32_t sizeHint(int32_t n) const override { return n; }
    void prepareRead(const ReadSegment& clip, PairHMM::Engine&, bool) const override {
        throw RuntimeError(std::string("failed ") + clip.read->name);
    }
    void capLikelihoods(const ReadSegment&, double*, int32_t, int32_t) const override {}
};
