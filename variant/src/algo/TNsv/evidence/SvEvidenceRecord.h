// The VCF-shaped lines of the two evidence files: one clip evidence line per
// soft-clip breakpoint consensus (data file), one pair evidence line per end
// of an abnormal read pair (mate file). CHROM and POS let the VCF sorter
// order them; the evidence sits in INFO, keys in a fixed order. The readers
// of the core use the same key texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "readdata/reference/Contig.h"

class VCFHeader;

// INFO keys of the data file.
constexpr const char* SV_KEY_END = "end";
constexpr const char* SV_KEY_READ_COUNT = "rct";
constexpr const char* SV_KEY_TYPE = "type";
constexpr const char* SV_KEY_REF = "ref";
constexpr const char* SV_KEY_ALT = "alt";
constexpr const char* SV_KEY_MAPQ_SUM = "tmapq";
constexpr const char* SV_KEY_DEPTH = "rd";
// INFO keys of the mate file.
constexpr const char* SV_KEY_GROUP = "AR";
constexpr const char* SV_KEY_SAMPLE = "TN";
constexpr const char* SV_KEY_DIRECTION = "OR";
constexpr const char* SV_KEY_READ_CONTIG = "aprrname";
constexpr const char* SV_KEY_READ_START = "aprpos";
constexpr const char* SV_KEY_READ_MAPQ = "aprmapq";
constexpr const char* SV_KEY_READ_END = "aprend";
// The header line of both files naming the samples the evidence came from:
// "##svEvidenceSamples=tumor=<name>,normal=<name or nothing>". Readers pass
// over it; merges of partial files refuse partials whose lines differ.
constexpr const char* SV_EVIDENCE_SAMPLES_KEY = "svEvidenceSamples";

// One breakpoint consensus: POS is position + 1.
struct SvClipEvidence {
    uint32_t position = 0;  // 0-based breakpoint
    uint32_t readCount = 0;
    char side = 'L';     // 'L' leading clip (clip before POS), 'R' trailing clip (clip from POS)
    std::string anchor;  // aligned bases next to the breakpoint, reference orientation
    std::string clip;    // clipped bases next to the breakpoint, reference orientation
    uint32_t mapqSum = 0;
    uint32_t depth = 0;  // tumor read depth at the breakpoint
};

// Pair evidence groups.
constexpr int SV_PAIR_DISTANCE = 0;       // opposite strands, abnormal mate distance
constexpr int SV_PAIR_SAME_STRAND = 1;    // both ends on one strand
constexpr int SV_PAIR_MATE_UNMAPPED = 2;  // mate unmapped

// One end of an abnormal pair, keyed by the mate's position.
struct SvPairEvidence {
    const char* mateContig = nullptr;  // null: "*" (not a header contig)
    uint32_t mateStart = 0;            // 0-based; POS is mateStart + 1
    const char* readName = "";
    int flag = 0;
    int group = 0;
    int sample = 0;                    // 0 normal, 1 tumor
    int direction = 1;                 // 1 forward, 0 reverse strand
    const char* readContig = nullptr;  // null: "*"
    uint32_t readStart = 0;
    int mapq = 0;
    int readEnd = 0;  // exclusive
};

// One evidence line of each kind, with its newline. Any thread.
std::string svClipEvidenceLine(const char* contig, const SvClipEvidence& record);
std::string svPairEvidenceLine(const SvPairEvidence& record);

// The header of an evidence file: a contig line per listed contig, the INFO
// keys of the data file (`data`) or of the mate file, and the "*" FILTER
// that every line carries, so standard tools read the file without warnings.
void addSvEvidenceHeaderLines(VCFHeader& header, bool data, const std::vector<Contig>& contigs);
