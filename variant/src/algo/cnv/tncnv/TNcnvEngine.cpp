// The het-site engine of TNcnv: per window, the tumor's and the normal's
// base counts at the covered positions (HetWindowCounts), then the normal's
// heterozygous sites with both samples' counts; per shard two site lists,
// appended to the algo's in shard order by merge.
#include "algo/cnv/tncnv/TNcnv.h"

#include <string>
#include <vector>

#include "algo/cnv/tncnv/HetWindowCounts.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/PileupWindow.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

// One shard's two site lists, moved in by the engine and read once by merge.
class TNcnv::Result : public Algo::Result {
public:
    Result(std::vector<HetPileup> tumor, std::vector<HetPileup> normal)
        : tumorSites(std::move(tumor)), normalSites(std::move(normal)) {}
    std::vector<HetPileup> tumorSites;
    std::vector<HetPileup> normalSites;
};

class TNcnv::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, TNcnv* owner) : Algo::Engine(context, owner), owner_(*owner) {
        // Every aligned base counts, in short fragments too.
        window_.setClipShortFragments(false);
    }

    // Clearing the contig name makes the first exec of the shard start its interval list afresh.
    // The site lists need no reset here because result has emptied them.
    void begin() override {
        Algo::Engine::begin();
        intervalCursor_ = 0;
        currentContig_.clear();
    }

    void exec(uint32_t a, uint32_t b) override;

    // A moved-from vector is valid but its content is unspecified, so both lists are cleared
    // before the engine takes its next shard.
    std::unique_ptr<Algo::Result> result() override {
        auto out = std::make_unique<TNcnv::Result>(std::move(tumorSites_), std::move(normalSites_));
        tumorSites_.clear();
        normalSites_.clear();
        return out;
    }

private:
    // Counts the bases of one read's aligned blocks in the window.
    void countRead(const Read& read, bool tumor);

    const TNcnv& owner_;
    int intervalCursor_ = 0;
    std::string currentContig_;
    std::vector<char> refBases_;
    HetWindowCounts counts_;
    PileupWindow window_;
    ReadCache::ReadList reads_;
    std::vector<HetPileup> normalSites_;
    std::vector<HetPileup> tumorSites_;
};

void TNcnv::Engine::exec(uint32_t a, uint32_t b) {
    // Reads that end before this window are needed no more.
    start = a;
    end = b;
    if (owner_.noBamInput()) return;
    const char* contig = context->shard.contig;
    const auto intervals = owner_.contigIntervals().find(contig);
    if (intervals == owner_.contigIntervals().end()) return;
    // The cursor counts within one contig's interval list and means nothing in another's.
    if (currentContig_ != contig) {
        currentContig_ = contig;
        intervalCursor_ = 0;
    }
    // The buffer grows but does not shrink, so bases of an earlier window may follow the first n.
    if (refBases_.size() < b - a) refBases_.resize(b - a);
    // Fewer bases than asked for shorten the window: a = 1000, b = 2000 and n = 400 give e = 1400,
    // and reads are then fetched and counted up to 1400.
    const int64_t n = context->reference->fetch(contig, a, b, refBases_.data());
    if (n <= 0) return;
    const uint32_t e = a + uint32_t(n);
    if (!counts_.startWindow(intervals->second, intervalCursor_, a, uint32_t(n))) return;

    reads_.clear();
    context->readCache->fetch(a, e, owner_.options().readFlagMask, reads_);
    window_.reset(a, e);
    const TNcnvOptions& options = owner_.options();
    for (const Read* read : reads_) {
        // Without bases or without a reference span there is no aligned block to count.
        if (read->length == 0 || read->end == read->start) continue;
        const char* sample = read->readGroup ? read->readGroup->sample : nullptr;
        if (!sample) continue;
        bool tumor;
        if (options.normalSample == sample) {
            tumor = false;
        } else if (options.tumorSample == sample) {
            tumor = true;
        } else {
            // Reads of a third sample in the input count for neither side.
            continue;
        }
        if (read->mapq < options.minMapQual) continue;
        countRead(*read, tumor);
    }
    counts_.collectSites(currentContig_, refBases_.data(), options.siteTest, normalSites_, tumorSites_);
}

// Counts are kept by offset from the window start: with a window from 1000, a base at 1005 goes to
// slot 5. This needs window_ to be reset to the same range that counts_ was started with. A base
// with exactly the minimum quality counts.
void TNcnv::Engine::countRead(const Read& read, bool tumor) {
    const int minBaseQual = owner_.options().minBaseQual;
    const uint32_t a = window_.from();
    window_.forEachEntry(read, ALIGN_BLOCK_MATCH, [&](const PileupEntry& entry) {
        if (entry.quality >= minBaseQual) counts_.add(tumor, entry.position - a, entry.base);
    });
}

std::unique_ptr<Algo::Engine> TNcnv::createEngine(const DriverContext* context) {
    return std::make_unique<TNcnv::Engine>(context, this);
}

// Appending keeps the lists in the order of the merge calls. No lock is taken, so calls must come
// one at a time. The cast relies on createEngine handing out no other engine type.
void TNcnv::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    if (noBamInput_) return;
    auto* sites = static_cast<TNcnv::Result*>(result.get());
    normalSites_.insert(normalSites_.end(), sites->normalSites.begin(), sites->normalSites.end());
    tumorSites_.insert(tumorSites_.end(), sites->tumorSites.begin(), sites->tumorSites.end());
}
