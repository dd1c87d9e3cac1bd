// Realignment target detection: per-locus marks of indel and point evidence
// from the reads and the known-sites records of one scanned stretch, turned
// into TargetEvents and merged into the engine's queue of pending events.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "readdata/reference/IntervalList.h"
#include "readdata/vcf/VcfLineParser.h"

class Read;

// Evidence at one locus of the scanned stretch.
struct LocusMark {
    static constexpr int INDEL = 0x1;
    static constexpr int POINT = 0x2;
    static constexpr int INSERTION = 0x4;  // an insertion follows this base
    static constexpr int KNOWN = 0x8;      // the indel comes from a known site
    int flags = 0;
    int farestPos = -1;  // furthest alignment end (exclusive) of the evidence; -1: none
};

// One candidate target: a locus, or loci merged while they lie close.
struct TargetEvent {
    static constexpr int TYPE_POINT = 1;
    static constexpr int TYPE_INDEL = 2;
    // Longest reportable span minus one (eventStop - eventStart).
    static constexpr int MAX_SPAN = 499;

    TargetEvent(const char* contig, uint32_t locus, uint32_t stop, int farestPos, int type, bool known);

    // Joins `other` (a later event) into this one.
    void merge(const TargetEvent& other);
    // A realignment target: 0 <= eventStart <= eventStop, span at most 500.
    bool reportable() const { return eventStart >= 0 && eventStop >= eventStart && eventStop - eventStart <= MAX_SPAN; }

    const char* contig;
    uint32_t start;
    uint32_t stop;
    int farestPos;
    int eventStart = -1;
    int eventStop = -1;
    int type;
    std::vector<int> pointEvents;
    bool known;
};

// Allele types of classifyAllele(s).
constexpr int ALLELE_SNP = 1;
constexpr int ALLELE_MNP = 2;
constexpr int ALLELE_INDEL = 3;
constexpr int ALLELE_MIXED = 4;
constexpr int ALLELE_UNUSABLE = 5;  // symbolic or breakend

// Type of one ALT allele against a REF of `refLength` bases.
int classifyAllele(int refLength, const std::string& alt);
// The common type of the alleles, ALLELE_MIXED when they differ, 0 for none.
int classifyAlleles(int refLength, const std::vector<std::string>& alleles);

// The state findTargetEvents works on, owned by one engine.
struct TargetScan {
    const char* contig = nullptr;
    // Traces of loci inside [shardStart, shardEnd) only.
    uint32_t shardStart = 0;
    uint32_t shardEnd = 0;
    int traceLevel = 0;
    FILE* trace = stderr;
    // With an interval list: the contig's sorted intervals (null: the contig
    // is never scanned) and the first one not yet passed.
    bool hasIntervals = false;
    const std::vector<GenomeInterval>* intervals = nullptr;
    size_t intervalIndex = 0;

    std::vector<LocusMark> marks;      // reused between calls
    std::vector<TargetEvent> pending;  // in position order
};

// Whether [a, b) is to be scanned at all; advances the interval index past
// intervals that end at or before a.
bool scanWanted(TargetScan& scan, uint32_t a, uint32_t b);
// Marks the loci of [a, b) (scan.marks holds b - a entries) from known-sites
// records and from reads (already filtered by the target read mask).
void markKnownSites(TargetScan& scan, uint32_t a, uint32_t b, const std::vector<VcfEvent*>& records);
void markReads(TargetScan& scan, uint32_t a, uint32_t b, const std::vector<Read*>& reads);
// Turns the marks of [a, b) into events and merges them into scan.pending.
void collectEvents(TargetScan& scan, uint32_t a, uint32_t b);
