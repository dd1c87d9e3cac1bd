// VEVazavo: pairs the single-breakend ALT alleles of a germline caller's VCF
// ("A.", ".ACGT", with the INFO key BNDHAP) into mates by their haplotypes
// and writes the VCF again with mate ALTs in bracket notation, CIPOS where
// the junction is uncertain and BNDOVL, the bases the mates overlap.
//
// The engines do nothing; finish (main thread) loads the breakends
// (VEVazavoLoad.cpp), solves the pairing (VEVazavoSolve.cpp, chunk tasks on
// the run's pool that only read the map) and rewrites the input
// (VEVazavo.cpp). The map and the adjacency vector live as long as the algo;
// the map values point into the vector.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/Algo.h"

struct Contig;
class VCFCache;
struct VcfEvent;

namespace VEVAZAVO {

// The IUPAC complement of the algo: upper-case letters of "=ACMGRSVTWYHKDBN"
// to their complements, every other byte (lower case too) to '='.
char complement(char c);
// The complements of `s` from its last character to its first.
std::string revcomp(const std::string& s);

// Knuth-Morris-Pratt search of one pattern (kept by copy) in many texts.
class KmpSearcher {
public:
    KmpSearcher(const char* first, const char* last);
    // The first position in [first, last) where the whole pattern starts, or
    // last. An empty pattern occurs at first.
    const char* search(const char* first, const char* last) const;

private:
    std::string pattern_;
    std::vector<int32_t> failure_;  // failure_[0] = -1
};

}  // namespace VEVAZAVO

class VEVazavo : public Algo {
public:
    class Engine;
    class SeedIndex;
    struct Adjacency;

    // One single-breakend ALT allele. The haplotype starts at the breakpoint
    // with the allele's inserted bases and runs on into the breakend's own
    // reference side (reverse-complemented for orient 1).
    struct Breakend {
        std::string chrom;
        uint32_t pos = 0;  // 0-based
        uint32_t end = 0;
        std::string alt;
        std::string hap;
        std::string cigar;
        int32_t index = 0;   // among the record's ALT alleles
        int32_t orient = 0;  // 1 unless the allele begins with '.'
        int32_t support = -1;

        // Inserted bases of the allele.
        int64_t insertion() const { return int64_t(alt.size()) - 2; }
        // By chrom (bytes), pos, end, index; no other field.
        bool operator<(const Breakend& other) const;
    };

    using BreakendMap = std::map<Breakend, const Adjacency*>;

    // One candidate mate relation: revcomp(b1->hap) overlaps b2->hap by
    // `overlap` bases; shift -k puts k inserted bases between the reference
    // sides, +k makes them share k bases. b1 never follows b2 in map order.
    struct Adjacency {
        int32_t overlap = 0;
        int32_t shift = 0;
        int32_t offset1 = 0;
        int32_t offset2 = 0;
        const Breakend* b1 = nullptr;
        const Breakend* b2 = nullptr;
    };

    struct Params {
        int64_t minRepeatCopies = 3;
        int64_t minRepeatLen = 20;
        int64_t maxRepeatPeriod = 6;
        int64_t minSupport = 2;
        int64_t minMatch = 20;
        int64_t maxSeedLen = 20;
        int64_t maxInsertion = 30;
        int64_t maxOverlap = 50;
        int64_t chunkSize = 100;
        bool dumpMatches = false;
    };

    // Records of one contig are walked in windows of this many bases.
    static constexpr uint32_t WINDOW = 1000;
    // Seeds shorter than this are searched without an index.
    static constexpr int64_t MIN_INDEXED_SEED = 12;

    // Parses the segment argv[0..argc); throws InvalidArgument for an unknown
    // option, a negative value, a missing output or a missing reference (in
    // that order). Help mode prints the usage and returns.
    VEVazavo(const DriverContext* context, int argc, char** argv);
    ~VEVazavo() override;

    // loadBreakends, solve, writeOutput. Main thread.
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Fills the map from the input VCF; VCFCache's faults throw RuntimeError.
    void loadBreakends();
    // Whether `s` begins with a short tandem repeat (from its first base).
    bool isRepeat(const std::string& s) const;
    // Fills, sorts and pairs the adjacencies; a chunk task's fault is thrown
    // again here.
    void solve();
    // Appends the candidates of every breakend in [first, last), each tested
    // against itself and every later breakend of the map. Reads only. With
    // `index` (made over this map) the seed occurrences come from it instead
    // of a search of every later haplotype; the candidates are the same.
    void solveChunk(std::vector<Adjacency>& out, BreakendMap::const_iterator first, BreakendMap::const_iterator last,
                    const SeedIndex* index = nullptr) const;
    // The seed index over the map, or null when the seed is too short for one.
    std::unique_ptr<SeedIndex> makeSeedIndex() const;
    // The reference distance of n haplotype bases beyond b's breakpoint,
    // walked along its CIGAR: <= 0 for orient 1, >= 0 for orient 0.
    static int32_t refOffset(const Breakend& b, int64_t n);
    // Writes the output VCF; VCFCache's and VCFWriter's faults throw.
    void writeOutput();
    // The ALT of `b` naming its mate in `a`; empty when the mate position
    // would fall below 1 (the allele then stays unpaired).
    std::string mateAlt(const Adjacency& a, const Breakend& b) const;

    // The records of every indexed contig, each once in file order, window
    // by window; onContig before a contig's records, onContigEnd after them.
    static void walkRecords(VCFCache& cache, const std::function<void(const Contig&)>& onContig,
                            const std::function<void(VcfEvent&)>& onRecord,
                            const std::function<void(const Contig&)>& onContigEnd = {});

    Params params;
    std::string vcfPath;
    std::string outputPath;
    BreakendMap breakends;
    std::vector<Adjacency> adjacencies;

private:
    void pairAdjacencies();
    void dumpAdjacency(const Adjacency& a) const;
};

// Where every seed-length text of each haplotype's reachable search range
// starts, by hash; made once per solve over the whole map, then only read
// (by every chunk task).
class VEVazavo::SeedIndex {
public:
    struct Entry {
        uint64_t hash;
        uint32_t breakend;  // map order
        uint32_t pos;       // in its haplotype
    };
    int64_t seedLen = 0;
    std::vector<Entry> entries;  // by hash, breakend, pos
    std::vector<const Breakend*> breakends;  // map order
    std::unordered_map<const Breakend*, uint32_t> order;
};

// Needs no reads: each window moves the range start to the window's end.
class VEVazavo::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, VEVazavo* algo) : Algo::Engine(context, algo) {}
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;
};
