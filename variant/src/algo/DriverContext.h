// The run's settings and shared objects as the driver hands them to algos
// (DriverContext) and as its traversal reads them (DriverOptions), and the
// unit of traversal work (Shard).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/reference/GenomeRegion.h"  // GenomeRegion, NO_COOR_CONTIG

class BAMHandle;
class FAHandle;
class IntervalList;
class ReadCache;
class ReadFilter;
class ReadGroupModifier;
class thread_coop;

// Run modes; an algo's supported-modes mask has bit n for mode n.
constexpr int MODE_TRAVERSAL = 0;
constexpr int MODE_SHARDED_TRAVERSAL = 1;
constexpr int MODE_NON_TRAVERSAL = 2;
constexpr int MODE_HELP = 31;


// A piece of one contig, 0-based and half-open.
struct Shard {
    const char* contig = nullptr;          // contig name; "NO_COOR" for the unmapped reads
    uint32_t start = 0;                    // first base
    uint32_t end = 0;                      // exclusive end
    int group = 0;                         // merge group: index of the base region
    int index = 0;                         // running shard number, unique in the run
    const GenomeRegion* source = nullptr;  // base region the shard was cut from
    bool mergedFirst = false;              // the merge takes no shard before this one
};

// The smallest start of the reads an algo takes in the window that starts at
// `windowStart` of `shard`, so every read is taken in exactly one window: the
// window start, except in the first window of a base region, which also takes
// the reads that start after the previous region of the same contig ended
// (from 0 when there is none).
uint32_t readStartThreshold(const Shard& shard, uint32_t windowStart);

// What an algo sees of the driver. main's copy goes to every algo
// constructor and lives for the whole run; each walker owns a per-worker
// copy (its own reference copy and read-source clone, the current shard and
// contig) and passes it to Algo::createEngine. Pointers are not owned.
struct DriverContext {
    int mode = MODE_TRAVERSAL;
    Shard shard;                           // per-worker copy: the shard being processed
    const GenomeRegion* contig = nullptr;  // per-worker copy: current contig-list entry
    FAHandle* reference = nullptr;         // shared reference (main) or the worker's copy; may be null
    ReadCache* readCache = nullptr;        // shared read source (main) or the worker's clone; may be null
    IntervalList* intervals = nullptr;     // the interval list, or null
    std::string commandLine;               // argv[0] and the driver options, blank-separated
    std::string runDir;                    // the run directory
    thread_coop* pool = nullptr;           // the run's task pool

    // The context algos are built with to print their usage: mode 31, every
    // other field empty or null.
    static DriverContext helpContext();
};

// The driver's option record: filled by main before the traversal starts,
// read-only for every thread afterwards. It frees its own strings, lists and
// maps, not the objects the lists point to (main deletes those).
// GenomeRegion must be complete where a DriverOptions is created or
// destroyed (the driver includes its header).
struct DriverOptions {
    std::string reference;
    std::vector<std::string> inputs;
    int mode = -1;  // unset until resolved after parsing
    uint32_t shardSize = 1000000;
    uint32_t windowStep = 1000;
    int groupRefLen = 1;
    int groupRefGap = 1;
    int intraPolicy = 1;  // 0 first, 1 last, 2 random
    int interPolicy = 2;  // 0 least, 1 most, 2 random
    IntervalList* intervals = nullptr;
    std::map<std::string, std::vector<GenomeRegion>> shardRegions;
    int threadCount = -1;  // unset until resolved after parsing
    uint32_t schedulerCapacity = 1000000;
    int64_t schedulerMemoryCapacity = 6442450944LL;
    bool countReads = true;
    bool skipNoCoor = false;
    FAHandle* fa = nullptr;
    std::vector<BAMHandle*> handles;
    ReadCache* readCache = nullptr;
    std::vector<ReadFilter*> readFilters;
    std::vector<ReadGroupModifier*> modifiers;
    std::map<std::string, std::string> cramReadOptions;
    std::string runDir;  // the temporary directory, then the run directory (see TempFile.h)
    std::string commandLine;
};
