// Read filters of one algo applied on top of its engines' read source, so
// other algos of the run never see them. The read source hands out a read
// again for every window it overlaps; the chain remembers what it made of
// each read, so a read is filtered (or transformed) once per worker and every
// window sees the same copy.
//
// The algo builds its own chain in init() and fills it with add(); each
// engine owns a clone() made in createEngine() and, per window, calls
// advance(needed start) and then fetch(). add/clone only on the algo's chain,
// fetch/advance only on a clone. What a clone remembers is forgotten when
// its worker starts another shard, since the read source may then reuse the
// addresses of reads it has let go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

struct DriverContext;
class Read;
class ReadFilter;

class AlgoReadFilterChain {
public:
    // The algo's own chain: `algoName` (not copied; the algo's name string,
    // which outlives the chain) prefixes the filters' names; `mask` is the
    // algo's read flag mask handed to the read source on every fetch.
    AlgoReadFilterChain(const std::string* algoName, const DriverContext* context, uint32_t mask);
    // Deletes the copies it made and the filters.
    ~AlgoReadFilterChain();
    AlgoReadFilterChain(const AlgoReadFilterChain&) = delete;
    AlgoReadFilterChain& operator=(const AlgoReadFilterChain&) = delete;

    // Builds filter `filterName` with `params` (may be null), named
    // "<algo>:<filterName>", initialises it with the context's merged header,
    // reference and pool and appends it. False (chain unchanged) for an
    // unknown name (after "Unknown ReadFilter %s\n"), refused parameters or a
    // failed init. The context must have a read cache. Main thread.
    [[nodiscard]] bool add(const char* filterName, const char* params);
    // A clone for the worker whose context is `context`, with clones of the
    // filters; owned by the caller (the engine).
    [[nodiscard]] std::unique_ptr<AlgoReadFilterChain> clone(const DriverContext* context) const;

    // Appends the reads of the worker's read cache overlapping [start, end)
    // of the current contig that pass the mask and every filter (transformed
    // reads replaced by the chain's copy); returns the list size. The reads
    // stay owned by the cache or the chain. Worker thread.
    size_t fetch(uint32_t start, uint32_t end, std::vector<Read*>& list);
    // Forgets the reads that end at or before `pos`, deleting their copies.
    void advance(uint32_t pos);
    // Forgets every read, deleting the copies.
    void clear();

    size_t filterCount() const { return filters_.size(); }
    // Number of reads remembered (for tests).
    size_t resultCount() const { return results_.size(); }

private:
    using Key = std::tuple<uint32_t, uint32_t, const Read*>;

    AlgoReadFilterChain(const AlgoReadFilterChain& source, const DriverContext* context);
    // Deletes `stored` when it is the chain's copy of `key`'s read.
    static void release(const Key& key, Read* stored);
    // Clears the results when the worker has moved to another shard.
    void checkShard();

    const std::string* algoName_;
    const DriverContext* context_;
    uint32_t mask_;
    bool isClone_ = false;
    int shardIndex_ = -1;
    std::vector<std::unique_ptr<ReadFilter>> filters_;
    std::map<Key, Read*> results_;
};
