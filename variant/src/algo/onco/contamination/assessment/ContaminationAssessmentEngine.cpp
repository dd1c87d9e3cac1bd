// ContaminationAssessment's engine: per window, the population and genotype
// sites, the pileups at the chosen ones, and per site and category the base
// report line and the likelihood record.
#include "algo/onco/contamination/assessment/ContaminationAssessment.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/TempFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/read/PileupWindow.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/BaseCode.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Room each site's pileup starts with.
constexpr size_t CONTAMINATION_PILEUP_ROOM = 1000;

// A multi-allele ALT such as "G,T" is three characters long and an indel has a longer REF or ALT,
// so neither passes; chooseSites relies on this when it takes the first ALT letter as the whole
// allele.
bool singleBase(const VCFCache::Event& event) {
    return event.columnLength(VCFCache::Event::REF) == 1 && event.columnLength(VCFCache::Event::ALT) == 1;
}

}  // namespace

ContaminationAssessment::Engine::Engine(const DriverContext* context, ContaminationAssessment* algo)
    : Algo::Engine(context, algo), owner_(*algo) {
    // The engine works on reader objects copy-constructed from the owner's, which are dereferenced
    // here without a check, so the owner must have set both before it creates an engine.
    popReader_ = std::make_unique<VCFCache>(*algo->popReader);
    genotypeReader_ = std::make_unique<VCFCache>(*algo->genotypeReader);
}

// Closes quietly, since a throw from a destructor would end the process.
ContaminationAssessment::Engine::~Engine() {
    closePart(false);
}

// The order of the tests matters: close runs only on an open part, and `report` is looked at only
// after close has failed, so a quiet call still closes the part and merely drops the error.
void ContaminationAssessment::Engine::closePart(bool report) {
    if (!part_.isOpen() || part_.close() || !report) return;
    throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", owner_.name().c_str(),
                                    owner_.param.baseReport.c_str(), strerror(errno)));
}

void ContaminationAssessment::Engine::begin() {
    Algo::Engine::begin();
    contig_ = context->shard.contig ? context->shard.contig : "";
    popReader_->setContig(contig_);
    genotypeReader_->setContig(contig_);
    // A part left open by an earlier shard is closed before part_ is opened again; its result was
    // not collected, so a failure is of no interest.
    closePart(false);
    // Made before the early return below, because exec and evaluateSite write to result_ whether
    // or not a base report is wanted.
    result_ = std::make_unique<Result>(owner_.categories().size());
    if (owner_.param.baseReport.empty()) return;
    if (!part_.open(tempfileForEngine(*this, owner_.param.baseReport, 0)))
        throw RuntimeError(errorMessage("%s: Failed to open file %s: %s\n", owner_.name().c_str(), part_.path().c_str(),
                                        strerror(errno)));
    result_->name = part_.path();
}

// The part is closed before the result leaves the engine, so that a write error surfaces here and
// not after merge has been given an incomplete part. Afterwards result_ is null, and exec must not
// run again until begin has made a new one.
std::unique_ptr<Algo::Result> ContaminationAssessment::Engine::result() {
    closePart(true);
    return std::move(result_);
}

// The steps depend on one another: chooseSites fills the per-position arrays and chosen_, pileUp
// fills one pileup per entry of chosen_, and evaluateSite reads both by the same index. A window
// without reads or chosen sites ends early.
void ContaminationAssessment::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    // Later windows need only the reads that reach past this one.
    start = windowEnd;
    if (windowEnd <= windowStart) return;
    windowStart_ = windowStart;
    windowEnd_ = windowEnd;
    // Counted before the test for reads, so `bases` covers windows without reads too, while the
    // site counters grow only in windows that have some.
    result_->bases += windowEnd - windowStart;
    loadReference(windowStart, windowEnd);
    reads_.clear();
    if (context->readCache->fetch(windowStart, windowEnd, owner_.readFlagMask, reads_) == 0) return;
    chooseSites(windowStart, windowEnd);
    if (chosen_.empty()) return;
    pileUp(windowStart, windowEnd);
    for (size_t i = 0; i < chosen_.size(); ++i)
        if (!pileups_[i].empty()) evaluateSite(i);
}

void ContaminationAssessment::Engine::loadReference(uint32_t from, uint32_t to) {
    // Without a reference object the buffer simply stays N; the letters are used for the reference
    // column of the report line, not for the likelihoods.
    reference_.assign(to - from, 'N');
    // A reference that cannot be read ends the run: a window of N bases
    // would leave its sites out of the estimate without a word.
    if (context->reference && context->reference->fetch(contig_, from, to, reference_.data()) < 0) {
        throw RuntimeError(
            errorMessage("ContaminationAssessment: Failed to read reference %s:%u-%u\n", contig_, from + 1, to));
    }
}

// Works in two passes, and their order is fixed: the genotype pass accepts a position only if the
// population pass has already set bit 0 there. The arrays are indexed by position minus `from` and
// start afresh for each window.
void ContaminationAssessment::Engine::chooseSites(uint32_t from, uint32_t to) {
    const size_t length = to - from;
    siteFlags_.assign(length, 0);
    popSites_.assign(length, PopulationSite{});
    genotypeAlt_.assign(length, 0);
    chosen_.clear();
    // The single-base records that start inside the window.
    const auto records = [&](VCFCache& reader) -> const std::vector<VCFCache::Event*>& {
        // Both passes share events_, and the lambda returns a reference to it, so the first loop
        // must be done with its records before the lambda is called for the second reader.
        events_.clear();
        reader.advance(from, to);
        reader.query(from, to, events_);
        events_.erase(std::remove_if(events_.begin(), events_.end(),
                                     [&](const VCFCache::Event* e) {
                                         // A record outside [from, to) has to go because the loops
                                         // below use pos - from as an array index without a
                                         // further check.
                                         return e->pos < int64_t(from) || e->pos >= int64_t(to) || !singleBase(*e);
                                     }),
                      events_.end());
        return events_;
    };
    for (const VCFCache::Event* e : records(*popReader_)) {
        const size_t w = size_t(e->pos) - from;
        // A failed parse leaves popSites_ as it was, so a second record at the same position
        // without a usable frequency does not erase the first one's alleles.
        if (!parsePopulationInfo(e->column(VCFCache::Event::INFO), owner_.param.population, popSites_[w])) continue;
        siteFlags_[w] |= 1;
        ++result_->populationSites;
    }

    for (const VCFCache::Event* e : records(*genotypeReader_)) {
        const size_t w = size_t(e->pos) - from;
        if (!(siteFlags_[w] & 1) ||
            !isHomAltGenotype(e->column(VCFCache::Event::FORMAT), e->column(VCFCache::Event::SAMPLES)))
            continue;
        siteFlags_[w] |= 2;
        ++result_->chosenSites;
        genotypeAlt_[w] = e->column(VCFCache::Event::ALT)[0];
    }
    // Collecting from the flags, not from the records, gives ascending positions with no repeats,
    // even if two genotype records share a position.
    for (size_t w = 0; w < length; ++w)
        if (siteFlags_[w] & 2) chosen_.push_back(from + uint32_t(w));
}

void ContaminationAssessment::Engine::pileUp(uint32_t from, uint32_t to) {
    window_.reset(from, to);
    window_.setSites(chosen_);
    // The outer vector never shrinks, so the pileups keep their memory between windows. Entries
    // beyond chosen_.size() may hold bases of an earlier window; exec stops at chosen_.size() and
    // does not read them.
    if (pileups_.size() < chosen_.size()) pileups_.resize(chosen_.size());
    for (size_t i = 0; i < chosen_.size(); ++i) {
        pileups_[i].clear();
        if (pileups_[i].capacity() < CONTAMINATION_PILEUP_ROOM) pileups_[i].reserve(CONTAMINATION_PILEUP_ROOM);
    }
    const Param& p = owner_.param;
    for (const Read* read : reads_) {
        if (!window_.touchesSite(*read)) continue;
        const bool mapped = int32_t(read->mapq) >= p.minMapQual;
        // The callback's k is used as the index into chosen_, so pileups_[k] belongs to position
        // chosen_[k].
        window_.forEachSiteEntry(*read, ALIGN_BLOCK_MATCH, [&](size_t k, const PileupEntry& e) {
            PileupBase base;
            base.read = read;
            base.code = uint8_t(baseCode(e.base));
            base.qual = e.quality;
            // Bases that miss a quality limit are stored with bit 0 clear, not dropped, so the
            // unfiltered trace dump can still show them; evaluateSite skips them.
            base.flags = int32_t(base.qual) >= p.minBaseQual && mapped ? 1 : 0;
            pileups_[k].push_back(base);
        });
    }
}

// A mask of 0 prints the whole pileup. Sorting the text makes the dump independent of read order.
// The base appears as its character code, 65 for A, and as 0 for anything but A, C, G or T.
void ContaminationAssessment::Engine::dumpPileup(const std::vector<PileupBase>& pileup, uint32_t mask) const {
    static const char LETTERS[] = "ACGT";
    std::vector<std::string> lines;
    for (const PileupBase& b : pileup) {
        if (mask && !(b.flags & mask)) continue;
        lines.push_back(formatText("%s %d %d %d", b.read->name ? b.read->name : "", int(b.read->mapq),
                                   b.code < 4 ? int(LETTERS[b.code]) : 0, int(b.qual)));
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) fprintf(stderr, "%s\n", line.c_str());
    fprintf(stderr, "Total cnt = %lu\n", (unsigned long)lines.size());
}

// Positions are printed 1-based. The minor letter is printed twice more as the genotype, since a
// chosen site is 1/1. An allele letter outside A, C, G and T has no slot in `counts` and prints 0.
std::string ContaminationAssessment::Engine::reportLine(size_t k, size_t site, const uint64_t counts[4]) const {
    const uint32_t position = chosen_[site];
    const size_t w = position - windowStart_;
    const PopulationSite& ps = popSites_[w];
    const int major = baseCode(ps.major), minor = baseCode(ps.minor);
    return formatText("%s\t%s\t%d\t\t%c\t%c\t%c\t%c%c\t%1.4f\t%d\t%d\t%d\t%d\t%d\t%d\n", owner_.categories()[k].c_str(),
                      contig_, int(position) + 1, reference_[w], ps.major, ps.minor, ps.minor, ps.minor, ps.maf,
                      major < 4 ? int(counts[major]) : 0, minor < 4 ? int(counts[minor]) : 0, int(counts[0]),
                      int(counts[1]), int(counts[2]), int(counts[3]));
}

// Each category filters the same pileup anew through bit 1, then passes the depth test and the
// allele test before it adds a record. Sites come in ascending order from exec, which keeps each
// category's records in genomic order.
void ContaminationAssessment::Engine::evaluateSite(size_t site) {
    std::vector<PileupBase>& pileup = pileups_[site];
    const uint32_t position = chosen_[site];
    const size_t w = position - windowStart_;
    const PopulationSite& ps = popSites_[w];
    const Param& p = owner_.param;
    const bool trace = (owner_.debugLevel & 1) != 0;
    const int32_t n = owner_.gridSize;
    const int major = baseCode(ps.major), minor = baseCode(ps.minor);
    if (trace) {
        fprintf(stderr, "Locus: %d\n", int(position) + 1);
        fprintf(stderr, "org pileup:\n");
        dumpPileup(pileup, 0);
    }
    // One reset serves all categories: the cached terms depend on the site's maf, the base quality
    // and the allele, not on the category.
    curve_.reset(n, ps.maf);
    for (size_t k = 0; k < owner_.categories().size(); ++k) {
        uint64_t counts[4] = {0, 0, 0, 0};
        uint64_t total = 0;
        for (PileupBase& b : pileup) {
            // The bit still holds the previous category's choice and must be cleared, or a read of
            // another read group would be counted here as well.
            b.flags &= ~2u;
            if (!(b.flags & 1) || b.code > 3 || !owner_.inCategory(*b.read, k)) continue;
            b.flags |= 2;
            ++counts[b.code];
            ++total;
        }
        if (trace) {
            fprintf(stderr, "Category: %s\n", owner_.categories()[k].c_str());
            fprintf(stderr, "filtered pileup:\n");
            dumpPileup(pileup, 2);
        }
        // `total` includes bases of a third allele but no N. With minDepth 0 even a category
        // without any base goes on and gets a record with an empty curve.
        if (int64_t(total) < p.minDepth) continue;
        ++result_->evaluatedSites;
        // The sample must be homozygous for the population's minor allele. With
        // "CEU={G=0.27,A=0.73}" the minor allele is G, so ALT G passes; with the two frequencies
        // exchanged it is A, and ALT G is skipped, though the site already counts as evaluated.
        if (ps.minor != genotypeAlt_[w]) continue;
        if (part_.isOpen() || trace) {
            // A failed write is reported when the part is closed.
            const std::string line = reportLine(k, site, counts);
            if (part_.isOpen()) (void)part_.write(line);
            if (trace) fputs(line.c_str(), stderr);
        }
        ContaminationData record;
        record.contig = contig_;
        record.position = int32_t(position);
        record.basesMismatching = major < 4 ? counts[major] : 0;
        record.basesMatching = minor < 4 ? counts[minor] : 0;
        // A category without a base of either allele here keeps no curve:
        // its curve would be all zeros, and with many read groups those
        // curves alone would fill the memory.
        for (const PileupBase& b : pileup) {
            if (!(b.flags & 2)) continue;
            const bool isMinor = b.code == minor;
            // A base that shows neither allele says nothing in this two-allele model; it stays in
            // the four base counts of the report line but not in the curve.
            if (!isMinor && b.code != major) continue;
            if (record.bins.empty()) record.bins.assign(size_t(n), 0.0);
            curve_.addBase(b.qual, isMinor, record.bins);
            if (trace) {
                const double term = curve_.popFitTerm(b.qual, isMinor);
                // Adds the same term once per grid point, so popFit is n times the sum over the
                // bases; it is filled only while tracing.
                for (int32_t j = 0; j < n; ++j) record.popFit += term;
            }
        }
        record.p = majorAboveHalf(record.basesMismatching, record.basesMatching);
        if (trace) {
            fprintf(stderr, "pop fit: %1.4f\n", record.popFit);
            for (double v : record.bins) fprintf(stderr, "%1.4f,", v);
            fprintf(stderr, "\n");
        }
        result_->records[k].push_back(std::move(record));
        ++result_->recordCount;
    }
}
