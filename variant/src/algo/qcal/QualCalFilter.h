// QualCalFilter: the read transform that applies a recalibration table while
// reads are loaded (base qualities, and BI/BD unless indel=false; with
// keep_oq the old qualities go to OQ), or that restores qualities from OQ
// (use_oq). Every filter's table belongs to the process-wide QualCalTableSet,
// which maps each input read group to at most one table; the driver's
// qual_cal option builds "QualCalFilter,table=<path>".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/read/ReadFilter.h"

class ReadQualCal;

class QualCalTableSet {
public:
    static constexpr int32_t NO_INDEL = 0x1;
    static constexpr int32_t KEEP_OQ = 0x2;
    static constexpr int32_t USE_OQ = 0x4;
    static constexpr int32_t REMOVE_BI_BD = 0x8;
    static constexpr int32_t REMOVE_OQ = 0x10;

    // The one set of the process (created on first use).
    static QualCalTableSet& instance();

    // Takes `table` (null for an OQ-restore filter) with its filter's flags;
    // returns the table pointer. Main thread, before init.
    const ReadQualCal* add(std::unique_ptr<ReadQualCal> table, int32_t flags);
    // Maps the header's read groups to tables and builds the correction
    // tables on `pool` (may be null); once per process (later calls return
    // true). False after the per-read-group messages and "Error: Conflicting
    // QualCal tables" when two tables name one read group. Main thread.
    bool init(const std::vector<ReadGroup>& groups, thread_coop* pool);
    // The read recalibrated by `table` (or restored from OQ without one):
    // the same read changed in place, or a new read replacing it. Any thread
    // after init. Throws the cycle covariate's InvalidArgument.
    Read* apply(const ReadQualCal* table, int32_t flags, Read* read);
    // Whether reads of `group` need BI/BD loaded: a table maps the group and
    // its filter recalibrates indel qualities.
    bool needsIndelQuals(const ReadGroup& group) const;
    // Forgets every table and mapping (tests).
    void clear();

private:
    struct Entry {
        int32_t table = -1;
        int32_t readGroup = -1;
    };
    Read* restoreFromOq(int32_t flags, Read* read);

    std::vector<std::unique_ptr<ReadQualCal>> tables_;
    std::vector<int32_t> flags_;
    std::vector<Entry> entries_;
    // Per header read group: whether the OQ-length warning was printed.
    std::unique_ptr<std::atomic<bool>[]> badOqWarned_;
    std::vector<std::string> groupIds_;
    bool initialised_ = false;
};

class QualCalFilter : public ReadFilter {
public:
    explicit QualCalFilter(std::string name);
    // Key=value parameters (table, prior, min_qual, indel, levels,
    // rounding_down, keep_oq, use_oq, remove_bi_bd, remove_oq); false after
    // the messages. Loads the table (deferring its build to init); a table
    // that cannot be read throws InvalidArgument "Error: QualCal failed to
    // load table file <path>". Null: a filter that changes nothing.
    bool setParams(const char* text) override;
    bool init(const BAMHeader* header, FAHandle* reference, thread_coop* pool) override;
    Read* apply(Read* read) override;
    bool needsIndelQuals(const ReadGroup& group) const override;
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    bool independentReads() const override { return true; }
    static void printHelp(const char* name);

protected:
    // Every key bound to the fields of `given_` (levels as its text).
    void bindParams(OptionBindings& params) override;

private:
    // The values setParams reads before it checks them together.
    struct Given {
        std::string tablePath, levelsText;
        bool table = false, levels = false;
        bool indel = true, keepOq = false, useOq = false, removeBiBd = false, removeOq = false, roundDown = false;
        bool indelGiven = false, keepOqGiven = false, useOqGiven = false, removeBiBdGiven = false,
             removeOqGiven = false;
        int32_t minQual = 0;
        float prior = 0;
        bool minQualGiven = false, priorGiven = false;
    };

    const ReadQualCal* table_ = nullptr;
    int32_t flags_ = 0;
    bool active_ = false;  // parameters given: the set knows this filter
    Given given_;
};
