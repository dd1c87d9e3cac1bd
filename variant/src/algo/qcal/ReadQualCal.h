// A recalibration table loaded for use on reads: the counts of the text
// table turned once into per-read-group correction tables (one byte per
// reported quality, context key and cycle slot), then read-only lookups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/qcal/RecalTableReader.h"

class thread_coop;

class ReadQualCal {
public:
    // An empty table for `path`. keepCounts 0: for applying (read groups are
    // numbered and correction tables built); nonzero: the count stores stay
    // for reading and nothing is built.
    ReadQualCal(std::string path, int32_t keepCounts);
    ReadQualCal(const ReadQualCal&) = delete;
    ReadQualCal& operator=(const ReadQualCal&) = delete;

    // Static quantization levels applied to every built table; `roundDown`
    // maps a quality to the level at or below it instead of the nearest one.
    // An empty list warns and changes nothing.
    void setQuantizationLevels(std::vector<int32_t> levels, bool roundDown = false);
    // Reads the table. Mode 0 builds the correction tables now, mode 1 when
    // setThreadPool is called. Throws InvalidArgument "Error: QualCal failed
    // to load table file <path>" after the reader's message.
    void load(int32_t mode);
    // Stores the pool (may be null) and runs a deferred build on it.
    void setThreadPool(thread_coop* pool);
    // Builds the correction tables, one pool task per read group, then
    // releases the count stores.
    void buildCorrectionTables();

    // The read-group index of `name`, or -1. With a platform text, also
    // records the platform index of the read group (-1 result when the text
    // names no platform).
    int32_t getReadGroupIndex(const std::string& name, const char* platform);

    // Rewrites the base qualities (Phred values), and the insertion and
    // deletion quality characters when given, of a read of `length` bases
    // with SAM `flags` in read group `readGroup`. False, changing nothing,
    // for a negative index or a read group without a platform. Throws the
    // cycle covariate's InvalidArgument. Any thread after the build.
    bool recalibrateRead(const char* bases, int32_t length, uint16_t flags, int32_t readGroup, uint8_t* quals,
                         uint8_t* insertions, uint8_t* deletions) const;

    RecalArguments& arguments() { return data_.arguments; }
    const RecalTableData& data() const { return data_; }
    const std::string& path() const { return path_; }
    // Correction table of (read-group index, event); empty when none.
    const std::vector<uint8_t>& correctionTable(int32_t readGroup, int32_t event) const {
        return tables_[size_t(3 * readGroup + event)];
    }
    // Number of cycle slots C of every correction table.
    int32_t cycleSlots() const { return data_.minCycle <= data_.maxCycle ? data_.maxCycle - data_.minCycle + 2 : 1; }

private:
    void applyStaticLevels();
    void buildReadGroup(const std::string& name, int32_t index);

    RecalTableData data_;
    std::string path_;
    int32_t keepCounts_ = 0;
    bool levelsGiven_ = false;
    bool roundDown_ = false;
    std::vector<int32_t> levels_;
    std::vector<std::vector<uint8_t>> tables_;  // 3 per read group: M, I, D
    std::vector<int32_t> platforms_;
    std::vector<int32_t> cycleTable_;
    bool cycleTableBuilt_ = false;
    std::vector<std::pair<uint8_t, uint8_t>> tableRanges_;
    int32_t deferred_ = 0;
    thread_coop* pool_ = nullptr;
};
