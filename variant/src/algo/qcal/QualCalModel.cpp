/*
 * Holds the counting model's layout, its covariates and its per-read-group count tables.
 * Registering a read group turns its id, platform unit and platform into a key, and groups with
 * the same key share one table. The covariate functions turn a read's bases into cycle and context
 * indexes, which countBlock places within a table. Context sizes and maximum cycle fix that
 * layout, so they have to be settled before tables are allocated. Copies of a model start without
 * counts, and mergeFrom adds their tables back by read-group index.
 */
#include "algo/qcal/QualCalModel.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "algo/qcal/QualCalBuffers.h"
#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/math/Log10.h"

const char QUALCAL_EVENT_LETTERS[4] = "MID";

namespace {

// Platform names in ascending order with their indexes.
const std::pair<const char*, int32_t> PLATFORMS[] = {
    {"454", 5},        {"CAPILLARY", 8}, {"COMPLETE", 3}, {"DNBSEQ", 3}, {"HELICOS", 9}, {"ILLUMINA", 0},
    {"IONTORRENT", 6}, {"LS454", 5},     {"PACBIO", 2},   {"SLX", 0},    {"SOLEXA", 0},  {"SOLID", 1},
};

constexpr int32_t PLATFORM_PACBIO = 2;

// The platform index a platform text names, before the support check.
int32_t platformIndexOf(const char* text) {
    std::string upper(text);
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    // Matches a name anywhere in the upper-cased text, so "Illumina NovaSeq" gives 0. The first
    // match in array order wins; "LS454" already matches "454", and both give 5.
    for (const auto& [name, index] : PLATFORMS)
        if (upper.find(name) != std::string::npos) return index;
    return -1;
}

int32_t power4(int32_t k) {
    return int32_t(1) << (2 * k);
}

// Sequencing-order base index of a read base: the complement's on a reverse read.
int32_t orientedIndex(char base, bool reverse) {
    const int32_t index = QUALCAL_BASE_INDEX[static_cast<unsigned char>(base)];
    // '*' stands for no base, so it keeps its index on either strand.
    if (!reverse || base == '*') return index;
    return complementBaseCode(index);
}

}  // namespace

int32_t qualCalPlatformIndex(const char* text) {
    return platformIndexOf(text);
}

QCalDataUnit QCalDataUnit::fromText(const char* reported, const char* observations, const char* errors) {
    QCalDataUnit cell;
    cell.estimatedQReported = strtod(reported, nullptr);
    cell.observations = strtoll(observations, nullptr, 10);
    // Fractional errors are kept as scaled integers. Rounding with rint keeps a decimal text that
    // lands just below a whole number from losing a unit.
    cell.errors = uint64_t(std::rint(strtod(errors, nullptr) * QUALCAL_ERROR_SCALE));
    return cell;
}

// Each quality gets 4^k context cells plus one for bases without a context: 17 for k = 2. A block
// is one cell, one per quality, then the context and cycle cells; countBlock must follow the same
// layout.
QualCalDimensions QualCalDimensions::make(int32_t kM, int32_t kI, int32_t m) {
    QualCalDimensions d;
    d.mismatchContextCells = d.qualities * (power4(kM) + 1);
    d.indelContextCells = d.qualities * (power4(kI) + 1);
    d.minCycle = -m;
    d.maxCycle = m;
    const int32_t cy = d.cycleCells();
    d.mismatchBlock = 1 + d.qualities + d.mismatchContextCells + cy;
    d.insertionBlock = d.deletionBlock = 1 + d.qualities + cy + d.indelContextCells;
    return d;
}

// Four rows of m entries: forward, reverse, then the same two for the second read of a pair, whose
// cycles are negative. With m = 500 and the range -500 to 500, the rows begin with cycles 1, 500,
// -1 and -500, stored as 501, 1000, 499 and 0.
std::vector<int32_t> buildCycleTable(int32_t m, int32_t lo, int32_t hi) {
    // The index just past the range stands for "no cycle". An empty range maps every cycle to 0.
    const int32_t noCycle = lo > hi ? 0 : hi - lo + 1;
    auto index = [&](int32_t c) { return c >= lo && c <= hi ? c - lo : noCycle; };
    std::vector<int32_t> table(size_t(4) * size_t(m));
    for (int32_t i = 0; i < m; ++i) {
        table[size_t(i)] = index(i + 1);
        table[size_t(m + i)] = index(m - i);
        table[size_t(2 * m + i)] = index(-(i + 1));
        table[size_t(3 * m + i)] = index(-(m - i));
    }
    return table;
}

// Platforms 0 to 3 take their cycle from the position in the read, and 5 to 9 from the run
// structure of the bases. Indexes 4 and -1 throw, so callers have to sort out reads of unsupported
// platforms first.
void computeCycleCovariate(const char* bases, int32_t length, int32_t platform, bool secondOfPair, bool reverse,
                           int32_t m, int32_t lo, int32_t hi, int32_t noCycle, const std::vector<int32_t>& table,
                           int32_t* mismatch, int32_t* indel) {
    if (platform >= 0 && platform <= 3) {
        // A longer read would run past its table row, or start before it on the reverse strand.
        if (length > m)
            throw InvalidArgument(errorMessage(
                "cycle %d exceeding the maximum allowed: %d, please use the --cycle_val_max argument to increase "
                "the maximum allowed value, which will increase the memory consumption",
                length, m));
        const int32_t* row = table.data() + size_t(reverse + 2 * secondOfPair) * size_t(m);
        // Reverse rows count down to 1 at their end, so a shorter read uses the tail. For length
        // 100 the first stored base gets cycle 100 and the last gets 1.
        const int32_t* from = reverse ? row + (m - length) : row;
        for (int32_t i = 0; i < length; ++i) mismatch[i] = indel[i] = from[i];
        for (int32_t i = 0; i < length; ++i)
            if (length <= 8 || i < 4 || i >= length - 4) indel[i] = noCycle;
        return;
    }
    if (platform < 5 || platform > 9)
        throw InvalidArgument(errorMessage("the specified platform index %d is not supported", platform));
    // Flow cycles: one cycle per pass of T, A, C and G runs in sequencing order.
    const int32_t step = secondOfPair ? -1 : 1;
    auto index = [&](int32_t c) { return c >= lo && c <= hi ? c - lo : noCycle; };
    int32_t cycle = step;
    int32_t done = 0;
    // Maps sequencing order to stored order, so a reverse read is walked from its last base.
    auto at = [&](int32_t n) { return reverse ? length - 1 - n : n; };
    static const int32_t FLOW_ORDER[4] = {3, 0, 1, 2};  // T, A, C, G
    while (done < length) {
        // One pass takes a run of each base in turn. "TTAGT" gets cycles 1, 1, 1, 1, 2: after G
        // the next T has to wait for a new pass.
        for (int32_t flow : FLOW_ORDER) {
            while (done < length && QUALCAL_BASE_INDEX[static_cast<unsigned char>(bases[at(done)])] == flow) {
                mismatch[at(done)] = index(cycle);
                ++done;
            }
        }
        if (done < length) {
            cycle += step;
            // No flow matches an unknown base, so it is consumed here; otherwise the loop would
            // never end. It takes the new cycle and the next pass goes on with it: "TNA" gives 1,
            // 2, 2.
            if (QUALCAL_BASE_INDEX[static_cast<unsigned char>(bases[at(done)])] == 4) {
                mismatch[at(done)] = index(cycle);
                ++done;
            }
        }
    }
    for (int32_t i = 0; i < length; ++i) indel[i] = mismatch[i];
}

void computeContextCovariate(int32_t length, int32_t k, int32_t* out, int32_t noContext, const char* bases,
                             int32_t first, int32_t count, bool reverse) {
    // Everything starts without a context, so positions outside [first, first + count) and those
    // too early for k bases need no further care.
    for (int32_t i = 0; i < length; ++i) out[i] = noContext;
    if (count <= 0 || k <= 0) return;
    const int32_t last = first + count - 1;
    const int32_t mask = power4(k) - 1;
    // Rolling value: the newest base enters as the highest digit.
    int32_t value = 0;
    int32_t pending = k - 1;  // positions still without a full context
    for (int32_t n = 0; n < count; ++n) {
        const int32_t p = reverse ? last - n : first + n;
        const int32_t index = orientedIndex(bases[p], reverse);
        if (index == 4) {
            // The unknown base itself and the k - 1 bases after it get no context: pending is set
            // to k and drops by one at this very position.
            pending = k;
            value = 0;
        } else {
            // Dropping the lowest digit forgets the oldest base. With k = 2, the bases C, G, T
            // give 4, 9, 14; the 4 is not written because only one base has been seen.
            value = (value >> 2) | (index << (2 * (k - 1)));
        }
        if (pending > 0) {
            --pending;
            continue;
        }
        out[p] = value & mask;
    }
}

QualCalModel::QualCalModel()
    : gapOpen_(tenToThe(-4.0)), emission_(QUALCAL_QUALITY_COUNT), buffers_(std::make_unique<Buffers>()) {
    for (int q = 0; q < QUALCAL_QUALITY_COUNT; ++q) {
        // Qualities below 4 count as 4, which caps the error at about 0.4. Quality 20 gives e =
        // 0.01: about 0.0033 for each of the three other bases and 0.99 for a match.
        const double e = tenToThe(-double(q < 4 ? 4 : q) / 10.0);
        emission_[size_t(q)] = {e * 0.33333333333, 1.0 - e};
    }
    rebuildLayout();
}

QualCalModel::QualCalModel(const QualCalModel& source) : QualCalModel() {
    setMaximumCycle(source.args_.maximum_cycle_value);
    readGroupIds_ = source.readGroupIds_;
    readGroups_ = source.readGroups_;
    keyNames_ = source.keyNames_;
    // Gives the copy one empty slot per read group. The counts are not copied, so merging the copy
    // back does not count anything twice.
    tables_.resize(source.tables_.size());
}

// Defined here because Buffers is complete only in this file's includes.
QualCalModel::~QualCalModel() = default;

// Recomputes the cycle table and block sizes but does not touch tables_. Tables allocated earlier
// keep their old size and no longer fit the layout.
void QualCalModel::rebuildLayout() {
    const int32_t m = args_.maximum_cycle_value;
    cycleTable_ = buildCycleTable(m, -m, m);
    dims_ = QualCalDimensions::make(args_.mismatches_context_size, args_.indels_context_size, m);
}

void QualCalModel::setMaximumCycle(int32_t m) {
    if (m == args_.maximum_cycle_value) return;
    args_.maximum_cycle_value = m;
    rebuildLayout();
}

void QualCalModel::setArguments(const RecalArguments& arguments) {
    args_ = arguments;
    rebuildLayout();
}

void QualCalModel::setReadGroups(std::vector<ReadGroupEntry> groups) {
    readGroups_ = std::move(groups);
    readGroupIds_.clear();
    // emplace keeps the first index when a key occurs twice. Tables already present stay at their
    // index, so the new list must keep the order they were filled in.
    for (size_t i = 0; i < readGroups_.size(); ++i) readGroupIds_.emplace(readGroups_[i].key, int32_t(i));
    tables_.resize(readGroups_.size());
}

int32_t QualCalModel::registerPlatform(const char* platform) {
    if (!platform) return -1;
    const int32_t index = platformIndexOf(platform);
    // Index 1 is refused like an unknown platform. It is not stored either, so lookupPlatform also
    // answers -1 for this text.
    if (index == 1 || index == -1) {
        fprintf(stderr, "Warning: Unsupported platform: %s, no recalibration will be performed. \n", platform);
        return -1;
    }
    platforms_[platform] = index;
    return index;
}

int32_t QualCalModel::lookupPlatform(const char* platform) const {
    if (!platform) return -1;
    auto it = platforms_.find(platform);
    return it == platforms_.end() ? -1 : it->second;
}

std::string QualCalModel::readGroupKey(const char* id, const char* platformUnit, int32_t platform) const {
    // Two read groups with the same platform unit get the same "PU" key and so share one table.
    // For this platform the bare id is the key.
    if (platform == PLATFORM_PACBIO) return id;
    return platformUnit ? std::string("PU") + platformUnit : std::string("RG") + id;
}

int32_t QualCalModel::registerReadGroup(const char* id, const char* platformUnit, const char* platform) {
    VARIANT_CHECK(id, "id");
    const int32_t index = registerPlatform(platform);
    const std::string key = readGroupKey(id, platformUnit, index);
    // Collects the ids behind a shared key, even when the group itself is already registered.
    if (index != PLATFORM_PACBIO) keyNames_[key].push_back(id);
    auto found = readGroupIds_.find(key);
    if (found != readGroupIds_.end()) return found->second;
    const int32_t rg = int32_t(readGroups_.size());
    readGroupIds_.emplace(key, rg);
    // readGroups_, readGroupIds_ and tables_ must stay in step: the index returned here is valid
    // in all three places. An unsupported platform still gets a group, with platform -1.
    readGroups_.push_back({index, key});
    tables_.resize(readGroups_.size());
    return rg;
}

int32_t QualCalModel::lookupReadGroup(const char* id, const char* platformUnit, const char* platform) const {
    VARIANT_CHECK(id, "id");
    auto found = readGroupIds_.find(readGroupKey(id, platformUnit, lookupPlatform(platform)));
    return found == readGroupIds_.end() ? -1 : found->second;
}

// Allocates on first use, so a read group without reads costs only an empty slot. An id outside
// the registered range makes at() throw.
QCalTable& QualCalModel::ensureTable(int32_t id) {
    auto& slot = tables_.at(size_t(id));
    if (!slot) {
        try {
            // Either way a table costs what the data fills; a dense one is
            // mapped whole, so only few read groups take that form.
            const bool dense =
                uint64_t(readGroups_.size()) * uint64_t(cellsPerReadGroup()) * sizeof(QCalCount) <= DENSE_TABLES_BYTES;
            slot = std::make_unique<QCalTable>(cellsPerReadGroup(), dense);
        } catch (const std::bad_alloc&) {
            throw RuntimeError(
                errorMessage("QualCal: out of memory allocating the count table of read group %s "
                             "(%zu read groups)",
                             readGroups_.at(size_t(id)).key.c_str(), readGroups_.size()));
        }
    }
    return *slot;
}

size_t QualCalModel::tableBytes() const {
    size_t bytes = 0;
    for (const auto& t : tables_)
        if (t) bytes += t->bytes();
    return bytes;
}

QualCalModel::CountBlock QualCalModel::countBlock(int event) const {
    CountBlock b;
    // Blocks lie in the order mismatch, insertion, deletion, and a block starts where the sizes
    // before it add up to.
    b.start = event == EVENT_MISMATCH    ? 0
              : event == EVENT_INSERTION ? dims_.mismatchBlock
                                         : int64_t(dims_.mismatchBlock) + dims_.insertionBlock;
    const int32_t k = event == EVENT_MISMATCH ? args_.mismatches_context_size : args_.indels_context_size;
    b.contextSize = k;
    b.contexts = 1 << (2 * k);
    b.contextBase = 1 + QUALCAL_QUALITY_COUNT;
    // Skips contexts + 1 cells per quality, the extra one being for bases without a context.
    b.cycleBase = b.contextBase + int64_t(QUALCAL_QUALITY_COUNT) * (b.contexts + 1);
    // Cycles -m to m are 2m + 1 values, plus one cell for "no cycle": 1002 for m = 500.
    b.cycleSpan = 2 * args_.maximum_cycle_value + 2;
    return b;
}

void QualCalModel::addTable(int32_t id, std::unique_ptr<QCalTable> cells) {
    // Tables are added up cell by cell, which only makes sense when both have the same layout.
    VARIANT_CHECK(cells && cells->size() == cellsPerReadGroup(), "a table of the model's layout");
    if (size_t(id) >= tables_.size()) tables_.resize(size_t(id) + 1);
    auto& slot = tables_[size_t(id)];
    if (!slot) {
        // The first table for a group is taken over without copying; later ones are added to it.
        slot = std::move(cells);
        return;
    }
    try {
        slot->add(*cells);
    } catch (const std::bad_alloc&) {
        throw RuntimeError(errorMessage("QualCal: out of memory adding up the count table of read group %s",
                                        readGroups_.at(size_t(id)).key.c_str()));
    }
}

// Matches tables by index, not by key, so both models must number their read groups alike. `other`
// gives up its tables and is left with empty slots.
void QualCalModel::mergeFrom(QualCalModel& other) {
    for (size_t id = 0; id < other.tables_.size(); ++id)
        if (other.tables_[id]) addTable(int32_t(id), std::move(other.tables_[id]));
}
