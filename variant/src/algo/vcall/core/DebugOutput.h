// DebugOutput: the debug output of one region (or locus) of a caller's
// engine. The dbgloc level that matched it (0 when none did) with its bits
// by name, and the algo's mutex under which every dump is written, so that
// the lines of one dump never mix with another region's. A small value the
// engine makes per region (DebugRegions::output) and hands to its steps; a
// step writes its dump in one call at its end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class DebugOutput {
public:
    // The bits of the level of the assembly-based callers; each documents
    // the dumps its steps write on them.
    static constexpr int32_t REGION = 0x1;         // the region's heading lines and reports
    static constexpr int32_t READS = 0x2;          // the region's reads
    static constexpr int32_t ASSEMBLY = 0x4;       // the assembly trace and graph dumps
    static constexpr int32_t PAIR_HMM = 0x8;       // the pair-HMM computation
    static constexpr int32_t LIKELIHOODS = 0x10;   // the haplotype and read-likelihood tables, and the
                                                   // realignment's check that each CIGAR covers its read
    static constexpr int32_t READ_LISTING = 0x20;  // the reads before the pair HMM, the trimming
    static constexpr int32_t LOCUS_REPORT = 0x40;  // the candidate loci's report
    static constexpr int32_t LOCUS_MARKS = 0x80;   // the debug marks of the loci
    static constexpr int32_t SITE_STEPS = 0x100;   // the site genotyping steps

    // The bits of VErad, the pileup caller (no region or assembly); any
    // level marks the window's positions and their depths.
    static constexpr int32_t VERAD_DECISION = 0x1;      // the decision report at a locus, its known sites
    static constexpr int32_t VERAD_LIKELIHOODS = 0x2;   // the decision's likelihood traces
    static constexpr int32_t VERAD_WINDOW_READS = 0x4;  // the window's single and overlapping reads

    DebugOutput() = default;
    DebugOutput(int32_t level, std::mutex* mutex) : level_(level), mutex_(mutex) {}

    int32_t level() const { return level_; }
    // Whether any of `bits` is set in the level.
    bool has(int32_t bits) const { return (level_ & bits) != 0; }
    std::mutex* mutex() const { return mutex_; }
    // The mutex held until the lock goes (an empty lock without a mutex).
    std::unique_lock<std::mutex> hold() const {
        return mutex_ ? std::unique_lock<std::mutex>(*mutex_) : std::unique_lock<std::mutex>();
    }
    // `text` on standard error in one piece under the mutex, whatever the
    // level (the caller has chosen to dump).
    void write(const std::string& text) const {
        const std::unique_lock<std::mutex> lock = hold();
        fputs(text.c_str(), stderr);
    }

private:
    int32_t level_ = 0;
    std::mutex* mutex_ = nullptr;
};
