// Read depth per reference position from `.bpu` coverage files: one file per
// sample and contig, named prefix + "_" + contig + ".bpu", a raw array of
// little-endian u32 counts, position 1 first. The program only reads them.
//
// A cache keeps each contig's file open for its lifetime; one thread at a
// time uses a cache. A missing file is no error: its depth is 0. Positions
// past a file's end count 0. Failures are RuntimeError ("Error: ...").
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct SvCoverageFile {
    std::string path;
    uint64_t size = 0;     // bytes
    FILE* file = nullptr;  // null: no file, depth 0
};

class SvCoverageCache {
public:
    SvCoverageCache() = default;
    ~SvCoverageCache();
    SvCoverageCache(SvCoverageCache&& other) noexcept : entries(std::move(other.entries)), bytesRead(other.bytesRead) {}
    SvCoverageCache(const SvCoverageCache&) = delete;
    SvCoverageCache& operator=(const SvCoverageCache&) = delete;

    std::map<std::string, SvCoverageFile> entries;  // contig -> its file
    uint64_t bytesRead = 0;                         // by meanCoverage, for the run's figures
};

// The contig's cached file, opened and sized on first use. RuntimeError
// "Failed to process coverage file %s: %s" when it exists but cannot be
// opened or positioned.
SvCoverageFile& getCoverageFile(SvCoverageCache& cache, const std::string& prefix, const std::string& contig);

// Mean depth over 1-based [start, end) (a start below 1 counts from 1), in
// single precision from a 64-bit sum; 0 when empty or without a file.
// RuntimeError on a failed positioning, and "Failed to read coverage file
// %s, corrupted/truncated file at offset %ld" on a short read.
float meanCoverage(SvCoverageCache& cache, const std::string& prefix, int64_t start, int64_t end,
                   const std::string& contig);

// One value per sample: the mean over [min(a, b), max(a, b)) on contig1 when
// contig2 is contig1 or "=", else -1.
std::vector<float> coverageAcrossSamples(std::vector<SvCoverageCache>& caches, const std::vector<std::string>& prefixes,
                                         int64_t a, int64_t b, const std::string& contig1, const std::string& contig2);
// coverageAcrossSamples over [position - 50, position + 50), the start
// clamped to 1.
std::vector<float> coverageAround(std::vector<SvCoverageCache>& caches, const std::vector<std::string>& prefixes,
                                  int64_t position, const std::string& contig);
// values[1] / values[0] with exactly two values, else -1.
float coverageRatio(const std::vector<float>& values);
