// ContaminationModel's engine: per window, the population sites it uses
// and the counts of the tumor's (and the normal's) reads there.
#include "algo/onco/contamination/model/ContaminationModel.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VcfLineParser.h"

namespace {

// The first value of INFO AF as a decimal real; 0 for a missing key or an
// empty list. Throws RuntimeError for a value that is not a number.
double populationFrequency(const VCFRecord& record, const char* contig) {
    const auto af = record.info.find("AF");
    if (af == record.info.end() || af->second.empty()) return 0;
    const std::string& text = af->second.front();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE)
        throw RuntimeError("ContaminationModel: AF value '" + text + "' of the population site at " + contig + ":" +
                           std::to_string(record.pos + 1) + " is not a number");
    return value;
}

}  // namespace

ContaminationModel::Engine::Engine(const DriverContext* context, ContaminationModel* algo)
    : Algo::Engine(context, algo), owner_(*algo), samples_(algo->tumorNormal() ? 2 : 1) {
    // Each engine builds its own reader from the owner's, because begin and exec move it to this
    // engine's contig and windows.
    population_ = std::make_unique<VCFCache>(*algo->population);
}

ContaminationModel::Engine::~Engine() = default;

// Must run before exec, since keepRecords appends to the result created here. A shard without a
// contig gets an empty name rather than a null pointer.
void ContaminationModel::Engine::begin() {
    Algo::Engine::begin();
    contig_ = context->shard.contig ? context->shard.contig : "";
    population_->setContig(contig_.c_str());
    result_ = std::make_unique<Result>();
}

std::unique_ptr<Algo::Result> ContaminationModel::Engine::result() {
    // Ownership goes to the caller and result_ is left null, so the engine needs another begin
    // before it can take more windows.
    return std::move(result_);
}

void ContaminationModel::Engine::exec(uint32_t start, uint32_t end) {
    // Later windows need only the reads that reach past this one.
    this->start = end;
    if (end <= start || !context->reference) return;
    // One base either side; a window running past the contig is clipped.
    const uint32_t from = start > 0 ? start - 1 : 0;
    // Room for [from, end + 1): window 100-200 gives from = 99 and 102 bases.
    reference_.resize(size_t(end) + 1 - from);
    const int64_t fetched = context->reference->fetch(contig_.c_str(), from, end + 1, reference_.data());
    // A reference that cannot be read ends the run: skipping the window would
    // leave its sites out of the estimate without a word.
    if (fetched < 0) {
        throw RuntimeError(errorMessage("ContaminationModel: Failed to read reference %s:%u-%u\n", contig_.c_str(),
                                        from + 1, end + 1));
    }
    if (fetched == 0) return;
    // The number of bases fetched shows where the contig stops. For a contig of 150 bases and
    // window 100-200, from is 99, 51 bases arrive and end becomes 150.
    end = uint32_t(std::min<int64_t>(int64_t(from) + fetched, end));
    // Happens when only the base before the window exists, as with start = 150 on a contig of 150
    // bases.
    if (end <= start) return;

    population_->advance(start, end);
    events_.clear();
    population_->query(start, end, events_);
    if (events_.empty()) return;
    reads_.clear();
    // A window without usable reads leaves no records at all. Once one read is found, every
    // selected site is kept, even those with zero counts; the table writer and the depth filter
    // drop these later.
    if (context->readCache->fetch(start, end, owner_.readFlagMask, reads_) == 0) return;
    selectSites(start, end);
    if (sites_.empty()) return;
    countReads(start, end);
    keepRecords();
}

void ContaminationModel::Engine::selectSites(uint32_t start, uint32_t end) {
    sites_.clear();
    siteRecords_.clear();
    const Param& p = owner_.param;
    // Records at one position are taken as a group: for positions 100, 100, 105 the first pass
    // sets next to 2 and skips both, the second uses 105 alone.
    for (size_t i = 0; i < events_.size();) {
        // Positions held by more than one record are never used.
        size_t next = i + 1;
        while (next < events_.size() && events_[next]->pos == events_[i]->pos) ++next;
        const VCFCache::Event& event = *events_[i];
        const bool single = next == i + 1;
        i = next;
        // The range test keeps a record that starts outside the window from being counted here. It
        // follows the grouping, so duplicates are recognised first, and precedes the parsing, so
        // skipped records cost little.
        if (!single || event.pos < int32_t(start) || event.pos >= int32_t(end)) continue;
        parseVCFRecord(event, owner_.populationHeader, record_);
        // Leaves only substitutions with one ALT as long as REF, so insertions, deletions and
        // multi-allelic sites drop out. The non-empty REF also makes the [0] reads below valid.
        if (record_.alts.size() != 1 || record_.alts[0].len != record_.ref.len || record_.ref.len == 0) continue;
        const double af = populationFrequency(record_, contig_.c_str());
        // Both limits are exclusive. Written as a negated conjunction, the test also rejects a NaN
        // frequency, which strtod can return.
        if (!(af > p.minAf && af < p.maxAf)) continue;
        Site site;
        site.position = uint32_t(event.pos);
        site.ref = record_.ref.text[0];
        site.alt = alleleText(record_.alts[0])[0];
        sites_.push_back(site);
        PileupRecord record;
        record.contig = contig_;
        record.position = site.position;
        record.alleleFrequency = af;
        // One copy per sample keeps the layout that countRead and keepRecords index by: the record
        // of sample s at site k is at k * samples_ + s.
        siteRecords_.insert(siteRecords_.end(), samples_, record);
    }
    // A sorted file gives the sites in position order already; a stable sort
    // keeps the records' order for any other.
    if (!std::is_sorted(sites_.begin(), sites_.end(),
                        [](const Site& a, const Site& b) { return a.position < b.position; })) {
        // Sites and records are tied together only by index, so both are rebuilt from one
        // permutation. With two samples, site 3 takes records 6 and 7 along. Each index occurs
        // once, so moving the records out is fine. countRead's binary searches depend on the
        // resulting order.
        std::vector<size_t> order(sites_.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return sites_[a].position < sites_[b].position; });
        std::vector<Site> sites;
        std::vector<PileupRecord> records;
        for (size_t k : order) {
            sites.push_back(sites_[k]);
            for (size_t s = 0; s < samples_; ++s) records.push_back(std::move(siteRecords_[k * samples_ + s]));
        }
        sites_.swap(sites);
        siteRecords_.swap(records);
    }
}

void ContaminationModel::Engine::countReads(uint32_t start, uint32_t end) {
    for (const Read* read : reads_) countRead(*read, start, end);
}

void ContaminationModel::Engine::countRead(const Read& read, uint32_t start, uint32_t end) {
    const int slot = owner_.sampleSlot(read.readGroup);
    // Drops reads of other samples, and would drop slot 1 in a tumor-only run, where siteRecords_
    // has no room for it.
    if (slot < 0 || size_t(slot) >= samples_) return;
    const auto before = [](const Site& site, uint32_t position) { return site.position < position; };
    const auto first = std::lower_bound(sites_.begin(), sites_.end(), std::max(read.start, start), before);
    // Most of the work is avoided here for a read whose span, clipped to the window, holds no
    // site. Otherwise first is also the starting point for each block's search.
    if (first == sites_.end() || first->position >= std::min(read.end, end)) return;
    const Param& p = owner_.param;
    const bool lowMapq = int32_t(read.mapq) < p.minMapQual;
    const char* bases = nullptr;
    const uint8_t* quals = nullptr;
    forEachUsableBlock(read, start, end, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL,
                       [&](uint32_t s, uint32_t e, int32_t readStart, bool deletion) {
                           auto site = std::lower_bound(first, sites_.end(), s, before);
                           for (; site != sites_.end() && site->position < e; ++site) {
                               PileupRecord& record =
                                   siteRecords_[size_t(site - sites_.begin()) * samples_ + size_t(slot)];
                               // These reads are tallied apart from the three base counts, so they
                               // never add to depth. The test comes before any base lookup because
                               // a deletion has no read base at the site.
                               if (lowMapq || deletion) {
                                   ++record.filteredCount;
                                   continue;
                               }
                               // Bases and qualities are fetched once per read, and only when a
                               // site really needs them.
                               if (!bases) {
                                   bases = read.getSeq();
                                   quals = read.getQual();
                               }
                               // Distance into the block plus the block's place in the read: a
                               // block from 100 with readStart 5 puts site 103 at offset 8.
                               const int32_t offset = readStart + int32_t(site->position - s);
                               if (offset < 0 || offset >= read.length) continue;
                               // Unlike a low mapping quality, a low base quality leaves no trace
                               // in any counter.
                               if (int32_t(quals[offset]) < p.minBaseQual) continue;
                               const char base = bases[offset];
                               if (base == site->ref) {
                                   ++record.refCount;
                               } else if (base == site->alt) {
                                   ++record.altCount;
                               } else if (base != 'N') {
                                   // An N matches neither allele and is left uncounted.
                                   ++record.otherAltCount;
                               }
                           }
                       });
}

void ContaminationModel::Engine::keepRecords() {
    for (size_t k = 0; k < sites_.size(); ++k) {
        // In tumor-normal mode both lists grow together, so one index means the same site in each.
        // In tumor-only mode the normal list stays empty.
        result_->tumor.push_back(std::move(siteRecords_[k * samples_]));
        if (samples_ > 1) result_->normal.push_back(std::move(siteRecords_[k * samples_ + 1]));
    }
    sites_.clear();
    siteRecords_.clear();
}
