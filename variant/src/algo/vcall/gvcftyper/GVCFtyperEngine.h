// The joint genotyper's engine: per processed position it picks each
// input's record, merges breakend alleles, builds the allele union (REF
// extended to the longest REF, "*" under spanning deletions), cuts the ALTs
// to max_alt_alleles, maps every sample's PL, AD, SAC and depth onto the
// merged alleles, computes QUAL, merges the inputs' raw INFO values and
// writes the site through the caller base.
//
// A position is processed when some input has a record starting there (in
// emit modes confident and all also when one only covers it). Every position
// is written by the shard holding it and only there: `begin` replays,
// without writing, the positions from the earliest start of a variant record
// overlapping the shard start, so the called-deletion list that decides
// where "*" may stand is the one an unsharded run has. One worker thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/annotator/RawData.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "readdata/bam/BamRecord.h"

class GVCFtyper;

// Kinds of an input allele and of a merged ALT (kept in Allele::tag).
enum GtAlleleKind : int32_t { KIND_PLAIN = 0, KIND_STAR, KIND_NON_REF, KIND_BND, KIND_SKIPPED };

// `cigar` cut to the query positions [lo, hi): query-consuming operations
// (M, I, S, =, X) cut to their part inside, any other operation kept when
// the query position has passed lo; neighbours of one type merged.
std::vector<CigarOp> clipCigarToQuery(const std::vector<CigarOp>& cigar, int32_t lo, int32_t hi);

// How many bases two breakend haplotype sequences share: `trailing` (alleles
// ending in '.') counts from the ends backwards, the base where they differ
// included; otherwise the matching leading bases. `a` is the longer allele's.
int32_t breakendOverlap(const std::string& a, const std::string& b, bool trailing);

class GVCFtyperEngine : public VariantCallAlgo::Engine {
public:
    GVCFtyperEngine(const DriverContext* context, GVCFtyper* algo);
    ~GVCFtyperEngine() override;

    // The caller base's begin, the readers set to the shard's contig, then the
    // replay of the positions before the shard start whose deletions reach it.
    void begin() override;
    // Processes the positions [start, end) of the shard's contig.
    void exec(uint32_t start, uint32_t end) override;
    // Empties the called-deletion list; the caller base's result.
    std::unique_ptr<Algo::Result> result() override;

private:
    struct InputAllele {
        const char* text = nullptr;
        int32_t len = 0;   // 0: ignored from then on
        int32_t num = -1;  // merged ALT number (1-based), 0 for <NON_REF>, -1 none
        int32_t kind = KIND_PLAIN;
        bool spanning = false;  // stands for "*" at this position
    };
    struct InputRecord {
        VcfEvent* event = nullptr;  // null: no record at this position
        bool startsHere = false;
        const char* ref = nullptr;
        int32_t refLen = 0;
        int32_t nonRef = 0;  // 1-based index of <NON_REF>, 0 when none
        std::vector<InputAllele> alts;
        std::vector<int32_t> spanning;  // 1-based indexes of the spanning-deletion alleles
        std::vector<int32_t> alleleMap;
    };
    struct SampleFields {
        std::vector<int32_t> ad, sac;
        int32_t depth = 0;
        std::vector<std::pair<std::string, std::string>> extra;
    };
    // One sample column of a record cut at ':', in FORMAT key order.
    struct Column {
        std::vector<std::pair<const char*, int32_t>> values;
    };
    struct MergedBreakend {
        const char* text;
        int32_t len;
        std::string hap;
    };

    // The window's events of every input and the positions to process.
    void loadWindow(uint32_t start, uint32_t end);
    // The record of input i for position p (null when none).
    VcfEvent* recordAt(size_t i, uint32_t p);
    void processPosition(uint32_t p);
    void buildRecord(size_t i, VcfEvent* event, uint32_t p);
    void mergeBreakends();
    // Merged REF and ALTs; the SNP flag.
    bool unionAlleles(uint32_t p);
    void selectAlts(uint32_t p);
    void buildAlleleMaps();
    // The sample columns of input i's record and the FORMAT keys.
    void cutColumns(size_t i, std::vector<std::string>& keys);
    void mergeGenotypes(size_t i, uint32_t p);
    // The values of a PL, AD or SAC field, `count` of them; malformed input throws.
    void readCounts(const char* text, int32_t length, size_t count, const char* key, size_t input, uint32_t p,
                    std::vector<int32_t>& out) const;
    [[noreturn]] void malformed(const char* key, size_t input, uint32_t p) const;
    // Record allele k standing for "*" for one sample: the spanning deletion
    // whose homozygous genotype has the lowest PL.
    int32_t spanningFor(const InputRecord& rec, const std::vector<int32_t>& pl, int32_t ploidy) const;
    // Whether a deletion called earlier covers p; drops spans that ended.
    bool coveredByCalledDeletion(uint32_t p);
    void addCalledDeletions(uint32_t p);
    void writeFormat(std::vector<int32_t>& depthSums);
    void mergeInfo(const std::vector<int32_t>& depthSums);
    void trimAlleles();

    GVCFtyper* const typer;
    const int32_t maxAltAlleles;
    const int32_t bndOverlap;
    const std::vector<std::vector<int32_t>> sampleMaps;
    const std::vector<int32_t>* ploidies;
    std::vector<std::unique_ptr<VCFCache>> readers;
    std::vector<std::vector<VcfEvent*>> events;  // per input, the window's events
    std::vector<size_t> cursor;                  // per input, first event not yet ended
    std::vector<uint32_t> starts;                // record starts of the window
    std::vector<InputRecord> records;
    std::vector<Column> columns;  // scratch of cutColumns
    std::vector<MergedBreakend> breakends;
    Allele mergedRef;
    std::vector<Allele> mergedAlts;
    std::vector<char> extended;  // text of extended alleles
    std::vector<SampleLikelihoods> sampleLikelihoods;
    std::vector<SampleFields> fields;
    std::vector<std::pair<uint32_t, uint32_t>> calledDeletions;
    std::map<std::string, std::unique_ptr<Annotator::RawData>> rawData;
    std::set<std::string> failedKeys;
    bool replaying = false;
    bool referenceOnly = false;
};
