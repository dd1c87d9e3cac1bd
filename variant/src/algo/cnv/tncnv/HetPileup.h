// Heterozygous sites of the normal with read counts, the per-position test
// that finds them, and the het pileup file (tab-separated CONTIG, POSITION
// (1-based), REF_COUNT, ALT_COUNT) that holds them.
//
// Errors are exceptions: InvalidArgument for a file that cannot be opened
// or created, RuntimeError for an ill-formed file, a position that is not a
// number and a failed close. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TextOutputFile;

// One site: `position` 0-based; the counts of one sample there.
struct HetPileup {
    std::string contig;
    uint32_t position = 0;
    int32_t refCount = 0;
    int32_t altCount = 0;

    bool operator==(const HetPileup&) const = default;
};

// The settings of the het-site test.
struct HetSiteTest {
    int minRawReads = 15;   // fewest reads (A, C, G, T and other) at a tested position
    double pThresh = 0.05;  // a site needs a two-sided binomial p-value above this
};

// `counts` holds five counters (A, C, G, T, other, as baseCode numbers
// them). Returns (ref, alt): the reference base's count and the other A, C,
// G, T reads, or (0, 0) when the position is no site: too few reads, a
// reference letter that is not A, C, G or T, "other" above the A/C/G/T
// depth, or (with applyTest) a single letter seen or a p-value at or below
// pThresh.
std::pair<int32_t, int32_t> testNormalSite(const int32_t* counts, char refBase, bool applyTest,
                                           const HetSiteTest& settings);

// Writes `sites` (positions 1-based) to a new output at `path`, with the
// header line when `header`; finished, not yet moved into place.
// InvalidArgument `createFailure` + path when it cannot be created;
// RuntimeError "<algoName>: Failed to close file <path>: <error>" when the
// writes fail.
std::unique_ptr<TextOutputFile> writeHetPileupTable(const std::string& path, const std::vector<HetPileup>& sites,
                                                    bool header, const std::string& createFailure,
                                                    const std::string& algoName);

// The sites of the file at `path` in file order (positions back to
// 0-based). Skips lines that start with "CONTIG" or '#', and rows whose REF
// and ALT counts are both 0 (with one warning per file). InvalidArgument
// "Failed to open tumor pileup file."; RuntimeError "Ill-formed tumor
// pileup file." for a line of fewer than four fields, and "<algoName>:
// position <field> in tumor pileup file <path> is not a number." for a
// position that does not read as a number (decimal, 0x hex or 0 octal).
std::vector<HetPileup> readHetPileupTable(const std::string& path, const std::string& algoName);
