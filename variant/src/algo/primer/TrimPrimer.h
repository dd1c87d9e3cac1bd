// TrimPrimer: the amplicon primer trimmer behind the TrimPrimer read
// transforms. It holds the settings parsed from a parameter text, the amplicon
// table with its per-contig position index and the primer-region bases, and
// per object the matching state, the rescue aligner and the statistics.
//
// Life: construct -> setParams -> init (table loaded, contigs checked,
// reference bases fetched) -> clone once per worker -> matchRead / bam1_trim
// on the clones -> clones destroyed (their statistics merged into the parent)
// -> finish on the parent (report written) -> parent destroyed. The parent
// must outlive its clones. Settings and table are shared read-only by the
// clones; everything else is per object (one thread at a time).
//
// Errors: setParams, init, loadAmpliconTable and finish print their message
// to standard error and return false; nothing here throws for bad input.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/sw/SWParameters.h"
#include "algo/primer/AmpliconStat.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reference/Contig.h"

class BAMRead;
class FAHandle;
class OptionBindings;
class Read;
class ReadLite;
namespace SMITHWATERMAN {
class SWPairwiseAlignment;
}

// One row of the amplicon table; positions 0-based, ends exclusive.
// pcrStart <= insertStart <= insertEnd <= pcrEnd.
struct Amplicon {
    std::string contig;
    uint32_t pcrStart = 0;
    uint32_t pcrEnd = 0;
    std::string columns[3];  // columns 4, 5 and 6, not interpreted
    uint32_t insertStart = 0;
    uint32_t insertEnd = 0;
    std::vector<char> bases;  // reference bases of [pcrStart, pcrEnd), zero bytes when unread
    int32_t index = 0;        // 0-based row number among the stored rows
};

// Per contig: every amplicon entered under its PCR start and then its PCR
// end; equal keys keep insertion (table) order.
using AmpliconPositions = std::multimap<uint32_t, const Amplicon*>;
using AmpliconIndex = std::map<std::string, AmpliconPositions>;

// Which primers of the matched amplicon a read is trimmed at.
enum MatchedEnds : int { MATCH_NONE = 0, MATCH_START = 1, MATCH_END = 2, MATCH_BOTH = 3 };
enum ClipMode : int { CLIP_UNSET = -1, CLIP_LOW_BQ = 0, CLIP_SOFT = 1, CLIP_HARD = 2 };

// The outcome of a rescue alignment: the amplicon and the insert bounds the
// read's soft clip showed.
struct RescueMatch {
    const Amplicon* amplicon = nullptr;
    uint32_t insertStart = 0;
    uint32_t insertEnd = 0;
    int32_t startDistance = 0;
    int32_t endDistance = 0;
};

// Whether the environment variable dbg_amplicon_sw (read once) asks for the
// rescue alignment dump.
bool ampliconSwDebug();

class TrimPrimer {
public:
    // Settings with their defaults; `name` begins most messages.
    explicit TrimPrimer(std::string name);
    virtual ~TrimPrimer();
    TrimPrimer(const TrimPrimer&) = delete;
    TrimPrimer& operator=(const TrimPrimer&) = delete;

    // A per-worker copy sharing the table, settings and reference contigs;
    // its statistics start as a copy of this object's and go back into them
    // when the clone is destroyed. Owned by the caller; main thread or the
    // worker that uses it.
    virtual std::unique_ptr<TrimPrimer> clone() const;
    // Parses "key=value,..." (null: nothing to do, true). Every fault is
    // printed; false after any.
    virtual bool setParams(const char* text);
    // The parameters with a plain value bound to their fields (metrics and
    // amplicon_tag are setParams' own).
    void bindParams(OptionBindings& params);
    // Loads and checks the table against `reference` (null fails) and fetches
    // the primer-region bases. False after a printed message.
    virtual bool init(FAHandle* reference);
    // Reads the table at `path` into the amplicons and the index; false after
    // printed messages (up to ten faults are listed).
    bool loadAmpliconTable(const std::string& path);
    // Parent only, once every clone is gone: the summary to standard error
    // and, with `metrics`, the detailed report written beside that file and
    // renamed over it. False after a printed message.
    bool finish();

    // The amplicon `read` came from, or null; `ends` receives the primers to
    // trim. Counts the outcome while calc_stat is on.
    const Amplicon* matchRead(const ReadLite& read, int& ends);
    // Trims the primer bases of `record` (seen through `read`) in place.
    void bam1_trim(const Amplicon& amplicon, const ReadLite& read, BamRecord& record, int ends, int clip);
    // bam1_trim on the record a BAMRead owns (seen through `view`), which
    // then points at it again: the Read path without a copy.
    void trimOwnRecord(const Amplicon& amplicon, const ReadLite& view, BAMRead& read, int ends, int clip);

    // The Read path: the same read when unmatched and kept or when trimmed
    // (a BAMRead is trimmed in its own record), a new read (owned by the
    // caller) when another kind of Read is trimmed, null to drop it. Unset clip means
    // low_bq; unset discard_unmatched drops.
    Read* trimRead(Read* read);
    // The raw path: the record changed in place, or null to drop it. Unset
    // clip means soft; unmatched records are unmapped where they stand
    // (unmapped, secondary and supplementary ones pass unchanged) or, with
    // discard_unmatched=1 or an unset one under clip=hard, dropped.
    BamRecord* trimRecord(BamRecord* record);

    // Unmatched reads (skipped ones included) add here while counting.
    void countUnmatched() {
        if (counting()) ++stat.unmatched;
    }
    bool counting() const { return calcStat != 0 && countThis; }
    void countMatch(const Amplicon* first, const Amplicon* second, bool pairOk, int ends);

    const std::string& name() const { return name_; }
    bool isClone() const { return parentStat_ != nullptr; }
    const std::vector<Contig>& contigs() const;
    const std::vector<Amplicon>& amplicons() const;
    const RescueMatch& bestRescue() const { return best_; }
    // The per-object record the Read path converts reads into.
    BamRecord scratch;

    // Settings (keys of the parameter text).
    std::string ampliconTable;
    std::string ampliconTag = "ZA";
    std::string metrics;
    uint32_t trimBaseQual = 0;
    int32_t alignTol = 5;
    int32_t matchMode = 1;
    int32_t trimMode = 1;
    int32_t discardUnmatched = -1;
    int32_t advancedMatch = 1;
    int32_t clip = CLIP_UNSET;
    int32_t calcStat = 1;

    AmpliconStat stat;
    // False while a read that an earlier window already counted passes
    // again (the read cache's count-once start): it is matched and trimmed
    // but not counted.
    bool countThis = true;
    // Reads of the current contig starting before this were counted before.
    uint32_t countStart = 0;

private:
    // What the parent owns and its clones share read-only.
    struct Table {
        std::vector<Amplicon> amplicons;  // never resized after loading: the index points into it
        AmpliconIndex index;
        std::vector<Contig> contigs;  // reference order
        SWParameters swParams{1, -4, -6, -1};
    };

    const Amplicon* findAmplicon(const ReadLite& read, uint32_t fragStart, uint32_t fragEnd, int wanted, int rescue);
    const Amplicon* rescue(const ReadLite& read, uint32_t fragStart, uint32_t fragEnd, AmpliconPositions::const_iterator from,
                           AmpliconPositions::const_iterator to, uint32_t lo, uint32_t hi);
    void matchEnds(const ReadLite& read, bool pairOk, int& ends, const Amplicon*& first, const Amplicon*& second);
    // Aligns `segment` (the read's clip) to `primer`; the match length, or 0
    // when under 4; `offset` receives the alignment start in the segment.
    int32_t alignClip(const ReadLite& read, const char* segment, int32_t segmentLength, const char* primer,
                      int32_t primerLength, char side, uint32_t distance, int32_t& offset);

    std::string name_;
    std::shared_ptr<Table> table_;
    AmpliconStat* parentStat_ = nullptr;  // clones: the parent's statistics
    // Matching state.
    const char* readContig_ = nullptr;
    std::string cachedContig_;
    const AmpliconPositions* cachedPositions_ = nullptr;
    RescueMatch best_;
    RescueMatch candidate_;
    std::unique_ptr<SMITHWATERMAN::SWPairwiseAlignment> aligner_;  // made on first use by the using thread
    std::vector<CigarOp> swCigar_;
};
