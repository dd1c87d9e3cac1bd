// The count cell of SequenceArtifactMetricsAlgo and the six tables made from
// a library's cells at the end of the run.
//
// Cells: with k context bases on each side, E = 16^k and F = 4^k, a
// library's table holds 12 * E cells, index = reference index * 3E + alt
// slot * E + flank code, bases numbered A 0, C 1, G 2, T 3; the alt slot is
// the alternative's place among the three other bases; the flank code is the
// base-4 number of the k left then the k right context bases (first base most
// significant). The twelve (reference, alternative) groups thus run A>C, A>G,
// A>T, C>A, ..., T>G.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The eight counters of one (reference, alternative, context) cell.
struct ArtifactCounts {
    int64_t proRef = 0, proAlt = 0;  // bases read on the fragment's original strand
    int64_t conRef = 0, conAlt = 0;  // bases read on the complementary strand
    int64_t fwdRef = 0, fwdAlt = 0;  // the context read on the reference's forward strand
    int64_t revRef = 0, revAlt = 0;  // the context read as its reverse complement

    void add(const ArtifactCounts& other) {
        proRef += other.proRef, proAlt += other.proAlt, conRef += other.conRef, conAlt += other.conAlt;
        fwdRef += other.fwdRef, fwdAlt += other.fwdAlt, revRef += other.revRef, revAlt += other.revAlt;
    }
};

// The rates and phred qualities of one cell; every rate at least 1e-10,
// every quality a whole number from 0 to 100.
struct ArtifactRates {
    double preAdapterRate = 0, preAdapterQ = 0;
    double fwdRate = 0, revRate = 0;
    double baitBiasRate = 0, baitBiasQ = 0;
};
ArtifactRates computeArtifactRates(const ArtifactCounts& cell);

// A rate as the tables print it: rounded at the sixth decimal in single
// precision, "%.6f".
std::string formatArtifactRate(double rate);

// The output tables, in file order, with their file suffixes and headers.
enum ArtifactTable { PRE_DETAIL, PRE_SUMMARY, BAIT_DETAIL, BAIT_SUMMARY, ERROR_SUMMARY, OXOG, ARTIFACT_TABLES };
extern const char* const ARTIFACT_SUFFIXES[ARTIFACT_TABLES];
extern const char* const ARTIFACT_HEADERS[ARTIFACT_TABLES];

// Receives one row (without line end) of a table.
using ArtifactRowSink = std::function<void(ArtifactTable table, const std::string& row)>;

// Hands `emit` the rows of one library (each table's in its order) whose
// 12 * 16^k cells are `cells`: detail rows per cell, summary rows per group
// with the worst contexts and the artifact names, the error summary of the
// six substitutions folded with their complements (no sample or library
// column), and one oxoG row per C-centred context.
void appendArtifactRows(const std::vector<ArtifactCounts>& cells, int contextSize, const std::string& sampleAlias,
                        const std::string& library, const ArtifactRowSink& emit);
