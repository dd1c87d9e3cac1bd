// ClipPalindromeReadTransform: for a properly paired read whose clipped end
// (a soft clip or an insertion at the fragment's outer end) reads as the
// reverse complement of the reference at the far end of the fragment, turns
// that clip into a hard clip: the clipped bases and qualities leave the read,
// which is replaced by a new read. Never drops a read; needs the reference.
// Parameters: min_match_fraction (0 to 1, default 0.9), min_palindrome_size
// (2 to 2147483647, default 5).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/read/ReadFilter.h"

class ClipPalindromeReadTransform : public ReadFilter {
public:
    explicit ClipPalindromeReadTransform(std::string name) : ReadFilter(std::move(name)) {}

    // `read` unchanged, or a new read (owned by the caller) with the clip
    // hard-clipped. One thread per object (the window cache is mutable).
    Read* apply(Read* read) override;
    // Keeps `reference`; false after "<name>: requires reference" without one.
    bool init(const BAMHeader* header, FAHandle* reference, thread_coop* pool) override;
    // Same parameters, `fah` as the reference, an empty cache.
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    bool independentReads() const override { return true; }
    static void printHelp(const char* name);

    double minMatchFraction = 0.9;
    int32_t minPalindromeSize = 5;

protected:
    // min_match_fraction (0 to 1) and min_palindrome_size (2 or more).
    void bindParams(OptionBindings& params) override;

private:
    // Bases of [start, end) of `contig` (identified by its pointer), or null
    // when the range is empty, passes the contig's end or cannot be read.
    const char* fetchWindow(const char* contig, int64_t start, int64_t end);

    FAHandle* reference_ = nullptr;
    const char* cachedContig_ = nullptr;
    uint32_t contigLength_ = 0;
    int64_t cachedStart_ = 0;
    int64_t cachedEnd_ = 0;
    std::vector<char> bases_;  // empty: nothing cached
};
