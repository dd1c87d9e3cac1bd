// The coverage engine of CNV: per shard, a sparse ordered map from target
// row to per-sample read counts, merged into the algo's count matrix in
// shard order.
#include "algo/cnv/CNV.h"

#include <cstring>
#include <map>

#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

using RowCounts = std::map<int32_t, std::vector<uint32_t>>;

class CNV::Result : public Algo::Result {
public:
    explicit Result(RowCounts counts) : counts(std::move(counts)) {}
    RowCounts counts;
};

class CNV::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, CNV* owner) : Algo::Engine(context, owner), owner_(*owner) {}

    void begin() override {
        Algo::Engine::begin();
        counts_.clear();
        cursor_ = 0;
        contig_.clear();
    }

    void exec(uint32_t a, uint32_t b) override;

    std::unique_ptr<Algo::Result> result() override {
        auto out = std::make_unique<CNV::Result>(std::move(counts_));
        counts_.clear();
        return out;
    }

private:
    // Counts one read for every target from the cursor on that its span overlaps.
    void countRead(const Read& read, int32_t column, const std::vector<ContigTarget>& targets);

    const CNV& owner_;
    RowCounts counts_;
    size_t cursor_ = 0;
    std::string contig_;
    std::vector<char> bases_;
    ReadCache::ReadList reads_;
};

void CNV::Engine::exec(uint32_t a, uint32_t b) {
    // Reads that start before b are counted in this window or an earlier
    // one: the cache may drop them once they end, so it holds one window's
    // reads instead of the whole shard's.
    start = b;
    if (owner_.noReads()) return;
    const char* contig = context->shard.contig;
    const std::vector<ContigTarget>* targets = owner_.targets().targetsOfContig(contig);
    if (!targets || targets->empty()) return;
    bases_.resize(b - a);
    const int64_t n = context->reference->fetch(contig, a, b, bases_.data());
    if (n <= 0) return;
    const uint32_t e = a + uint32_t(n);
    if (contig_ != contig) {
        contig_ = contig;
        cursor_ = 0;
    }
    while (cursor_ + 1 < targets->size() && (*targets)[cursor_].end <= a) ++cursor_;
    if (int64_t((*targets)[cursor_].start) - int64_t(e) > TARGET_LOOKAHEAD) return;

    reads_.clear();
    context->readCache->fetch(a, e, owner_.options().readFlagMask, reads_);
    // Reads that start before the window were counted in the window holding
    // their start (or, at a region's first window, start in the gap before it).
    const uint32_t threshold = readStartThreshold(context->shard, a);
    const std::vector<int32_t>& columns = owner_.columnOfSample();
    for (const Read* read : reads_) {
        if (read->length == 0 || read->end == read->start || read->start < threshold) continue;
        if (!read->readGroup || read->readGroup->sampleIndex < 0) continue;  // no sample to count for
        countRead(*read, columns[size_t(read->readGroup->sampleIndex)], *targets);
    }
}

void CNV::Engine::countRead(const Read& read, int32_t column, const std::vector<ContigTarget>& targets) {
    for (size_t i = cursor_; i < targets.size(); ++i) {
        const ContigTarget& t = targets[i];
        if (t.start >= read.end) break;
        if (t.end == read.start) continue;
        if (t.end < read.start) {
            if (cursor_ + 1 < targets.size()) ++cursor_;
            continue;
        }
        std::vector<uint32_t>& row = counts_[t.row];
        if (row.empty()) row.assign(owner_.sampleCount(), 0);
        ++row[size_t(column)];
    }
}

std::unique_ptr<Algo::Engine> CNV::createEngine(const DriverContext* context) {
    return std::make_unique<CNV::Engine>(context, this);
}

void CNV::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* counts = static_cast<CNV::Result*>(result.get());
    const size_t columns = sampleCount();
    for (const auto& [row, values] : counts->counts) {
        for (size_t c = 0; c < columns && c < values.size(); ++c) countMatrix_->add(row, int32_t(c), double(values[c]));
    }
}
