// The counting model of base-quality recalibration: per read group, how many
// bases of each reported quality were seen and how many of them were errors,
// split by event (mismatch, insertion, deletion) and by the base's cycle and
// sequence context. Also the covariate functions the application side
// shares, and the read-group and platform registries.
//
// A model is used by one thread at a time; the algo keeps one model and each
// counting thread a copy of it (QualCalModel(const QualCalModel&)), merged
// back with mergeFrom. Counts are integers (errors in units of 2^-24), so
// merging in any order gives the same table.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/qcal/QCalTable.h"
#include "readdata/reference/BaseCode.h"

class Read;

// Event types, always in this order.
enum QualCalEvent { EVENT_MISMATCH = 0, EVENT_INSERTION = 1, EVENT_DELETION = 2, EVENT_COUNT = 3 };
// "MID": the letter of each event.
extern const char QUALCAL_EVENT_LETTERS[4];

// Fixed-point scale of the error counts.
constexpr double QUALCAL_ERROR_SCALE = 16777216.0;
// Quality indexes 0 .. QUALCAL_QUALITY_COUNT - 1 reach the quality, context
// and cycle cells.
constexpr int QUALCAL_QUALITY_COUNT = 94;
// Quality index of every base of a read without BI/BD text ('N' = 45 + 33).
constexpr int QUALCAL_DEFAULT_INDEL_QUALITY = 78;

// 0 to 3 for A, C, G, T (any case) and '*' (0); 4 for every other byte.
inline constexpr BaseTable QUALCAL_BASE_INDEX = [] {
    BaseTable table = BASE_CODES;
    table['*'] = 0;
    return table;
}();

// One count cell as the table files hold it (32 bytes each in partial tables;
// the models count into QCalTable).
struct QCalDataUnit {
    double estimatedQReported = 0.0;
    double empiricalQuality = -1.0;  // -1: not computed
    int64_t observations = 0;
    uint64_t errors = 0;  // units of 2^-24

    // A cell from its reported quality, observations and errors texts (as
    // read from a text table); empiricalQuality -1.
    static QCalDataUnit fromText(const char* reported, const char* observations, const char* errors);
};
static_assert(sizeof(QCalDataUnit) == 32, "count cells are 32 bytes");

// The recalibration settings, in the order partial tables store them.
struct RecalArguments {
    int32_t maxQualityScore = 93;
    std::string binary_tag_name;
    std::vector<std::string> covariate;
    std::string default_platform;
    uint8_t deletions_default_quality = 45;
    std::string force_platform;
    int32_t indels_context_size = 3;
    uint8_t insertions_default_quality = 45;
    uint8_t low_quality_tail = 2;
    int32_t maximum_cycle_value = 500;
    int32_t mismatches_context_size = 2;
    int8_t mismatches_default_quality = -1;
    bool no_standard_covs = false;
    int32_t quantizing_levels = 16;
    double globalPrior = -1.0;
    bool run_without_dbsnp = false;
    int32_t minQual = 6;
    int32_t useTableQuantization = 0;
    uint8_t contextTailQuality = 2;

    bool operator==(const RecalArguments&) const = default;
};

// The layout of one read group's cell array. Blocks: mismatch at 0,
// insertion at NM, deletion at NM + NI; inside a block, cell 0 is the
// read-group cell, 1 + q the quality cells, then the context cells
// (q, context) and the cycle cells (q, cycle index).
struct QualCalDimensions {
    int32_t qualities = QUALCAL_QUALITY_COUNT;
    int32_t mismatchBlock = 0;   // NM
    int32_t insertionBlock = 0;  // NI
    int32_t deletionBlock = 0;   // ND
    int32_t minCountedQuality = 6;
    int32_t mismatchContextCells = 0;  // CM
    int32_t indelContextCells = 0;     // CI
    int32_t minCycle = 0;
    int32_t maxCycle = 0;

    // The layout for context sizes kM, kI and maximum cycle m.
    static QualCalDimensions make(int32_t kM, int32_t kI, int32_t m);
    int32_t cycleCells() const { return qualities * (maxCycle - minCycle + 2); }                           // CY
    int64_t cellsPerReadGroup() const { return int64_t(mismatchBlock) + insertionBlock + deletionBlock; }  // N
    bool operator==(const QualCalDimensions&) const = default;
};

// Per-base cycle indexes of a read of `length` bases (the bases that remain
// after clipping): `mismatch` for the mismatch block, `indel` for the
// insertion and deletion blocks. Cycle c has index c - lo inside [lo, hi],
// else `noCycle`. `table` comes from buildCycleTable (discrete platforms).
// Throws InvalidArgument for a read longer than m on a discrete platform
// and for platform index 4 or above 9.
void computeCycleCovariate(const char* bases, int32_t length, int32_t platform, bool secondOfPair, bool reverse,
                           int32_t m, int32_t lo, int32_t hi, int32_t noCycle, const std::vector<int32_t>& table,
                           int32_t* mismatch, int32_t* indel);
// The platform index a platform text names (the first platform name, in
// ascending order, found in the upper-cased text), or -1.
int32_t qualCalPlatformIndex(const char* text);
// 4 * m cycle indexes: rows for cycles 1..m, m..1, -1..-m, -m..-1.
std::vector<int32_t> buildCycleTable(int32_t m, int32_t lo, int32_t hi);
// Context indexes of bases [first, first + count) (the good range; others
// get `noContext`) with k bases of context in sequencing order.
void computeContextCovariate(int32_t length, int32_t k, int32_t* out, int32_t noContext, const char* bases,
                             int32_t first, int32_t count, bool reverse);

// What collectReads counts from: one window's reference, known sites and
// reads, prepared by the QualCal engine.
struct QualCalWindow {
    uint32_t readStart = 0;                              // P: smallest start of the reads
    uint32_t refOffset = 0;                              // P - R0
    const char* ref = nullptr;                           // reference bases from R0
    uint32_t refLength = 0;                              // bases at ref
    const std::pair<int32_t, int32_t>* sites = nullptr;  // known-site intervals relative to P
    size_t siteCount = 0;
    uint32_t contigLength = 0;
    const std::vector<int32_t>* readGroupIds = nullptr;  // header read-group index -> model id or -1
};

// The part of a read that counting uses and the reference it needs, as the
// read preparation finds them.
struct QualCalReadSpan {
    bool usable = false;                      // false: reference gap or nothing aligned
    uint32_t alignStart = 0, alignEnd = 0;    // A0, A1
    uint32_t windowStart = 0, windowEnd = 0;  // W0, W1: reference the base alignment quality needs
};

class QualCalModel {
public:
    struct ReadGroupEntry {
        int32_t platform = -1;
        std::string key;
    };

    QualCalModel();
    // A per-thread copy: the source's maximum cycle, read-group list and
    // key-to-names map, no count tables (the platform registry stays empty).
    QualCalModel(const QualCalModel& source);
    QualCalModel& operator=(const QualCalModel&) = delete;
    ~QualCalModel();

    // Changes the maximum cycle value and the layout; before any table exists.
    void setMaximumCycle(int32_t m);
    // Takes `arguments` and recomputes the layout from its context sizes and
    // maximum cycle; before any table exists.
    void setArguments(const RecalArguments& arguments);

    // Registers the read group (id, platform unit or null, platform text or
    // null) and returns its id. Main thread, while the algo is built.
    int32_t registerReadGroup(const char* id, const char* platformUnit, const char* platform);
    // The id of a registered read group, or -1. Changes nothing.
    int32_t lookupReadGroup(const char* id, const char* platformUnit, const char* platform) const;
    // The platform index of `platform` (-1 unsupported, with a warning on
    // standard error), remembered under the text.
    int32_t registerPlatform(const char* platform);
    // The remembered platform index, -1 for unknown or null.
    int32_t lookupPlatform(const char* platform) const;

    // Adds the other model's counts (same layout). `other` loses its tables.
    void mergeFrom(QualCalModel& other);
    // Adds one read group's table (N cells) into id `id`, or takes it over
    // when the id has none.
    void addTable(int32_t id, std::unique_ptr<QCalTable> cells);

    // Prepares `read` as counting would (adaptor boundary, clips, gaps) and
    // reports its aligned span and base-alignment-quality window.
    QualCalReadSpan readSpan(const Read& read, uint32_t contigLength);
    // Counts every usable read of [first, last) against the window.
    // Throws what the cycle covariate and the alignment quality throw.
    void collectReads(const QualCalWindow& window, Read* const* first, Read* const* last);

    const RecalArguments& arguments() const { return args_; }
    const QualCalDimensions& dimensions() const { return dims_; }
    int64_t cellsPerReadGroup() const { return dims_.cellsPerReadGroup(); }
    const std::vector<ReadGroupEntry>& readGroups() const { return readGroups_; }
    const std::map<std::string, std::vector<std::string>>& keyNames() const { return keyNames_; }
    // Count table of id `id` (N cells), null when it has seen no read.
    QCalTable* table(int32_t id) const { return tables_.at(size_t(id)).get(); }
    // The count table of id `id`, made when it has none. Throws
    // RuntimeError naming the read group when memory runs out.
    QCalTable& ensureTable(int32_t id);
    // Bytes every count table takes.
    size_t tableBytes() const;

    // Read-group list and key lists as a partial table restores them.
    void setReadGroups(std::vector<ReadGroupEntry> groups);
    void setKeyNames(std::map<std::string, std::vector<std::string>> names) { keyNames_ = std::move(names); }

    // Base-alignment-quality parameters.
    double gapOpen() const { return gapOpen_; }
    double gapExtension() const { return gapExtension_; }
    int32_t bandWidth() const { return bandWidth_; }
    uint8_t minBaq() const { return minBaq_; }
    // Emission pair {mismatch, match} of quality q (0 to 93).
    const std::pair<double, double>& emission(int q) const { return emission_[size_t(q)]; }

    struct Buffers;  // working buffers reused from read to read

private:
    void rebuildLayout();
    std::string readGroupKey(const char* id, const char* platformUnit, int32_t platform) const;
    enum class ReadStage { SKIP, COUNT, ALIGN };  // not counted; ready to count; needs the alignment quality
    static constexpr size_t MAX_OPEN_GROUPS = 8;  // read lengths waiting for a batch at once
    // Address space up to which a model's tables are dense (one step less
    // per count; memory only where counted); past it they are paged.
    static constexpr uint64_t DENSE_TABLES_BYTES = uint64_t(128) << 20;
    // Prepares one read in `work` (marks, mask, what counting needs) and
    // says what comes next.
    ReadStage prepareCount(const QualCalWindow& window, const Read& read, int32_t id, int32_t platform, Buffers& work);
    // Alignment quality of `count` prepared reads of one query and window
    // length in one batch, then counts each that keeps its errors.
    void alignAndCount(Buffers* const* reads, int32_t count);
    // Counts a prepared read.
    void countRead(Buffers& work);
    // Where an event's cells sit in a read group's array: the read-group
    // cell at `start`, then per quality its cell, its context row
    // (`contexts` + 1 cells from contextBase) and its cycle row (cycleSpan
    // cells from cycleBase), offsets from `start`.
    struct CountBlock {
        int64_t start;
        int32_t contextSize, contexts;
        int64_t contextBase, cycleBase;
        int32_t cycleSpan;
    };
    CountBlock countBlock(int event) const;

    RecalArguments args_;
    double gapOpen_;
    double gapExtension_ = 0.1;
    int32_t bandWidth_ = 7;
    uint8_t minBaq_ = 4;
    std::vector<std::pair<double, double>> emission_;
    std::unique_ptr<Buffers> buffers_;             // the HMM's matrices
    std::vector<std::unique_ptr<Buffers>> slots_;  // one per read waiting for its batch
    std::vector<int32_t> cycleTable_;
    std::map<std::string, int32_t> readGroupIds_;
    std::vector<ReadGroupEntry> readGroups_;
    std::map<std::string, std::vector<std::string>> keyNames_;
    std::map<std::string, int32_t> platforms_;
    QualCalDimensions dims_;
    std::vector<std::unique_ptr<QCalTable>> tables_;
};
