#pragma once
// Edge data of the assembly graphs: the plain edge of the sequence graph and
// the k-mer graph's edge with its per-sample totals for pruning.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GRAPH {

class SimpleEdge {
public:
    SimpleEdge() = default;
    SimpleEdge(bool ref, int32_t mult) : multiplicity(mult), isRef(ref) {}
    SimpleEdge(const SimpleEdge&) = default;
    SimpleEdge& operator=(const SimpleEdge&) = default;
    virtual ~SimpleEdge();
    // The decimal multiplicity.
    virtual std::string toString() const;

    int32_t multiplicity = 0;  // observations of the succession
    bool isRef = false;        // on the reference path
};

// A copy starts a fresh per-sample history from the source's multiplicity
// (every insertion into a graph stores a copy); a move keeps the history.
class MultiSampleEdge : public SimpleEdge {
public:
    MultiSampleEdge() { init(false, 0, 1); }
    MultiSampleEdge(bool ref, int32_t mult, uint64_t capacity) { init(ref, mult, capacity); }
    MultiSampleEdge(const MultiSampleEdge& o) : SimpleEdge() { init(o.isRef, o.multiplicity, o.singleSampleCapacity); }
    MultiSampleEdge& operator=(const MultiSampleEdge& o) {
        if (this != &o) init(o.isRef, o.multiplicity, o.singleSampleCapacity);
        return *this;
    }
    MultiSampleEdge(MultiSampleEdge&&) = default;
    MultiSampleEdge& operator=(MultiSampleEdge&&) = default;
    ~MultiSampleEdge() override;

    // Stores the values and starts the history with `mult` as the only
    // total; a capacity of 0 stops the program.
    void init(bool ref, int32_t mult, uint64_t capacity);
    // Adds n observations in the current sample.
    void add(int32_t n) {
        multiplicity += n;
        sampleMultiplicity += n;
    }
    // Ends the current sample: keeps its total among the largest
    // singleSampleCapacity totals.
    void flushSample();
    // The smallest kept total.
    int32_t pruningMultiplicity() const { return int32_t(sampleTotals.smallest()); }
    // "multiplicity/pruningMultiplicity".
    std::string toString() const override;

    // Kept totals, smallest first: in the edge while there are at most
    // INLINE (an edge sees one more total than its graph has samples), on
    // the heap beyond.
    class Totals {
    public:
        void reset(uint64_t first);
        void insert(uint64_t value);
        void dropSmallest();
        uint64_t smallest() const { return data()[0]; }
        size_t size() const { return count_; }
        const uint64_t* data() const { return count_ <= INLINE ? inline_ : spill_.data(); }

    private:
        static constexpr size_t INLINE = 4;
        uint64_t inline_[INLINE] = {};
        size_t count_ = 0;
        std::vector<uint64_t> spill_;
    };

    int64_t sampleMultiplicity = 0;
    uint64_t singleSampleCapacity = 1;
    Totals sampleTotals;
};

}  // namespace GRAPH
