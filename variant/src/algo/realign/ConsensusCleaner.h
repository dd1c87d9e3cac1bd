// Cleaning of one realignment target: alternative consensus sequences of a
// padded reference window, from known indels and from reads that carry one
// indel, scored by the base-quality mismatch sums of the target's reads
// placed on them without gaps (serially, or in chunks on the task pool). When
// the best consensus lowers the summed mismatch quality enough and leaves
// fewer mismatching columns, the reads placed on it get its indel (a new
// start, CIGAR, mapping quality and NM) and land in the cleaned map.
//
// Everything here runs on the engine's worker thread; the parallel scorer's
// tasks only read the window, the consensuses and the reads (whose bases are
// decoded before scoring starts).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "readdata/bam/BamRecord.h"

class AlignedRead;
class FAHandle;
class Read;
class VCFCache;
class thread_coop;
struct TargetEvent;
struct VcfEvent;

// One candidate: the whole window with one indel applied, and its CIGAR
// against the window from refOffset on.
struct Consensus {
    int refOffset = 0;
    int score = 0;  // summed mismatch quality of the reads placed on it
    std::vector<CigarOp> cigar;
    std::string sequence;
};

// Realigned reads of one target, by input read.
using CleanedMap = std::unordered_map<const Read*, std::unique_ptr<AlignedRead>>;
using AltReads = std::vector<std::unique_ptr<AlignedRead>>;
// (index into the alt reads, window position of the read's first unclipped base).
using Attachments = std::vector<std::pair<int, int>>;

// What cleaning uses of its engine. Pointers are not owned.
struct CleanSettings {
    FAHandle* reference = nullptr;  // the worker's reference
    const char* contig = nullptr;
    std::vector<VCFCache*> knownSites;
    // Where the readers' cached windows start: a target's known indels past
    // the current window are loaded from here on before they are queried.
    uint32_t knownSitesFrom = 0;
    int lastFlushedPos = -1;  // the mate fixer's; -1 when it never flushed
    int maxIsize = 3000;
    int chunkSize = 10000;  // 0: serial scoring only
    thread_coop* pool = nullptr;
    FILE* trace = nullptr;  // trace group 0x2, null for none
};

// Cleans one target: `reads` are its cleanable reads in coordinate order.
// Fills `cleaned` with the reads realigned. Skips the target when a queue
// flush of the mate fixer may already have written reads it could move, and
// when the reference has no bases there. Throws only what the reference and
// known-sites readers throw.
void cleanReads(const CleanSettings& settings, const TargetEvent& target, const std::vector<Read*>& reads,
                CleanedMap& cleaned);

// The consensus of a single-base-anchored known indel at contig position
// `pos` (REF of `refLength` bases, ALT `alt`). Throws RuntimeError for
// equal lengths.
Consensus createConsensus(std::string_view ref, int leftMostIndex, int pos, int refLength, std::string_view alt);
// Appends a consensus per usable known indel of `events` (single-base
// anchored, one ALT, inside [coreStart, coreEnd) and the window, over a
// covered position), taken read by read; skips sequences in `consensuses`.
void addKnownConsensuses(const std::vector<VcfEvent*>& events, const std::vector<Read*>& reads,
                         std::string_view ref, int leftMostIndex, int coreStart, int coreEnd, int windowEnd,
                         const std::vector<int>& coverage, std::vector<Consensus>& consensuses);
// The consensus the read's (provisional) alignment describes when it holds
// exactly one indel and no irregular inserted base; none otherwise.
std::optional<Consensus> consensusFromRead(std::string_view ref, int leftMostIndex, const AlignedRead& read);

// Summed quality of the regular read bases that differ from `sequence` with
// the read's unclipped bases at window position start + shift - leftMostIndex,
// plus 99 per base past the sequence's end. May stop once above `limit` (then
// returned without the penalty). The read's bases must be decoded when other
// threads call this on the same read.
int mismatchSumAt(const Read& read, std::string_view sequence, int leftMostIndex, int clipStart, int clipEnd,
                  int shift, int limit);
// Summed quality of the aligned bases that differ from `ref` (window bases
// from `leftMostIndex` on); bases past the window are not counted.
int alignedMismatchSum(const Read& read, std::string_view ref, int leftMostIndex);
// Moves the single I or D of `cigar` left while the bases allow it (`bases`
// from `readIndex` and `ref` from `refIndex` are where the CIGAR starts);
// any other CIGAR comes back unchanged.
std::vector<CigarOp> leftShiftSingleIndel(const std::vector<CigarOp>& cigar, std::string_view ref, int refLength,
                                          const char* bases, int refIndex, int readIndex);

// Fills every consensus's score and returns the index of the best one (the
// lowest score, the earliest among equals; -1 for none) with the reads
// placed on it in read order. The parallel form splits the consensuses into
// tasks of about `chunkSize` read placements on `pool` and helps it while
// waiting; both give the same best consensus and attachments.
int scoreConsensuses(std::vector<Consensus>& consensuses, const AltReads& altReads, int leftMostIndex,
                     Attachments& attachments);
int scoreConsensusesParallel(std::vector<Consensus>& consensuses, const AltReads& altReads, int leftMostIndex,
                             int chunkSize, thread_coop& pool, Attachments& attachments);

// Gives `read` its alignment on the consensus when its unclipped bases start
// at window position `position`: a new start and CIGAR, or no new CIGAR
// where the input alignment stays. False, with the read untouched, for a
// consensus CIGAR that does not begin with I M, M I or M D.
bool applyConsensus(const Consensus& consensus, int leftMostIndex, AlignedRead& read, int position);
// Whether the current alignments of the single-block reads leave fewer
// columns of more than 15 % mismatching quality than their input alignments
// (or there were none). Writes its trace line to `trace` when not null.
bool reducesMismatchColumns(const AltReads& altReads, std::string_view ref, int leftMostIndex, FILE* trace);
// Realigns the attached reads to `best` (its indel shifted left first) and
// moves the committed ones into `cleaned`: mapping quality + 10 (at most
// 254, 255 kept) and a new NM. Nothing is committed when the mismatch
// columns do not drop.
void applyBestConsensus(Consensus& best, const Attachments& attachments, AltReads& altReads, std::string_view ref,
                        int leftMostIndex, FILE* trace, CleanedMap& cleaned);

// Whether a best consensus of score `bestScore` is applied: the summed raw
// mismatch quality drops by at least 50 (an improvement of 5.0).
bool improvementApplies(int64_t totalRawMismatchSum, int bestScore);

// The mapping quality of a realigned read.
inline int raisedMappingQuality(int mapq) {
    return mapq == 255 ? 255 : std::min(mapq + 10, 254);
}

// Trace dumps (flush `file`).
void printConsensus(FILE* file, const Consensus& consensus);
void printConsensuses(FILE* file, const std::vector<Consensus>& consensuses);
void dumpAlignedRead(FILE* file, const AlignedRead& read);
