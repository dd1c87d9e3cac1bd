// ReadNameFilter: keeps or drops reads by name against sets of read names
// (ReadNameSet.h) given inline or loaded from files, or marks the reads of
// excluded names as duplicates instead of dropping them.
//
// Parameters: groups separated by ';', each of key=value items separated by
// ',': include=true|false, exclude=true|false (which list the group's sets
// go to; include by default), mark_dup (any value: mark, do not drop),
// read_name=a|b|c, read_name_file=f1|f2 (a path ending in ".db" is an LMDB
// set opened read-only, any other a text file of names).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/read/ReadFilter.h"

class StringSetBase;

class ReadNameFilter : public ReadFilter {
public:
    explicit ReadNameFilter(std::string name) : ReadFilter(std::move(name)) {}

    // A read in an exclude set is dropped, or with markFlags returned as a
    // new read with those flag bits added (owned by the caller). Otherwise,
    // with include sets, a read is kept only when one holds its name.
    Read* apply(Read* read) override;
    // Reports every fault ("Error: "-prefixed messages) and returns false
    // after any; throws RuntimeError when an LMDB set cannot be opened.
    bool setParams(const char* text) override;
    // Shares the sets (read-only from here on) with this filter.
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    bool independentReads() const override { return true; }
    // Writes nothing: the filter has no help text.
    static void printHelp(const char* name);

    std::vector<std::shared_ptr<StringSetBase>> includeSets;
    std::vector<std::shared_ptr<StringSetBase>> excludeSets;
    uint32_t markFlags = 0;
};

// Map size the filter opens LMDB sets with (the file's own size applies).
constexpr size_t READ_NAME_MDB_MAP_SIZE = 10485760;
