#include "algo/assembler/graph/MultiSampleEdge.h"

#include "base/Check.h"

namespace GRAPH {

SimpleEdge::~SimpleEdge() = default;

std::string SimpleEdge::toString() const { return std::to_string(multiplicity); }

MultiSampleEdge::~MultiSampleEdge() = default;

void MultiSampleEdge::init(bool ref, int32_t mult, uint64_t capacity) {
    VARIANT_CHECK(capacity > 0, "singleSampleCapacity > 0");
    isRef = ref;
    multiplicity = mult;
    singleSampleCapacity = capacity;
    sampleTotals = {};
    sampleTotals.push(uint64_t(int64_t(mult)));
    sampleMultiplicity = mult;
}

void MultiSampleEdge::flushSample() {
    sampleTotals.push(uint64_t(sampleMultiplicity));
    sampleMultiplicity = 0;
    if (sampleTotals.size() == singleSampleCapacity + 1) sampleTotals.pop();
}

std::string MultiSampleEdge::toString() const {
    return SimpleEdge::toString() + "/" + std::to_string(pruningMultiplicity());
}

}  // namespace GRAPH
