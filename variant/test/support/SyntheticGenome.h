// Synthetic genomes for tests: contigs of seeded bases (or given ones),
// reads drawn from them, and their FASTA (+ .fai), SAM and BAM forms. The
// same seeds give the same bases and reads on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// `length` bases of A, C, G and T drawn from `seed`.
std::string seededBases(uint64_t seed, size_t length);
// The same with soft-masked (lower-case) runs of about 50 bases and about
// one N in 200, as references have them.
std::string maskedBases(uint64_t seed, size_t length);

struct FastaContig {
    std::string name;
    std::string bases;
    size_t lineBases = 60;  // bases per line (> 0)
};

// FASTA text of contigs and the .fai that describes it. Header lines are
// ">name", followed by " description" when one is given; every line ends in
// `lineEnd`.
struct FastaText {
    std::string fasta;
    std::string fai;
};
FastaText fastaText(const std::vector<FastaContig>& contigs, const std::string& lineEnd = "\n",
                    const std::string& description = "");
// Writes the FASTA at `path` and its index at `path`.fai. Throws
// std::runtime_error on failure.
void writeFasta(const std::string& path, const std::vector<FastaContig>& contigs);

class SyntheticGenome {
public:
    using Lengths = std::vector<std::pair<std::string, uint32_t>>;
    // Contigs of these names and lengths, each of bases drawn from `seed`
    // and its place in the list.
    SyntheticGenome(const Lengths& lengths, uint64_t seed, size_t lineBases = 60);
    // The given contigs as they are.
    explicit SyntheticGenome(std::vector<FastaContig> contigs);

    const std::vector<FastaContig>& contigs() const { return contigs_; }
    const std::string& name(int tid) const { return contigs_.at(size_t(tid)).name; }
    const std::string& bases(int tid) const { return contigs_.at(size_t(tid)).bases; }
    int32_t length(int tid) const { return int32_t(bases(tid).size()); }
    // "@HD VN:1.6 SO:<sortOrder>", an @SQ line per contig, then `extra`
    // (whole header lines).
    std::string samHeader(const std::string& extra = "", const std::string& sortOrder = "coordinate") const;
    // The FASTA and its .fai, as testkit::writeFasta.
    void writeFasta(const std::string& path) const;

private:
    std::vector<FastaContig> contigs_;
};

struct SyntheticRead {
    std::string name;
    int flag = 0;
    int tid = -1;      // -1: no contig
    int32_t pos = -1;  // 0-based; -1: none
    int mapq = 0;
    std::string cigar = "*";
    int mateTid = -1;  // -1: none
    int32_t matePos = -1;
    int32_t insertSize = 0;
    std::string bases;              // empty: "*"
    std::string quals;              // Phred + 33; empty: "*"
    std::vector<std::string> tags;  // SAM text, "RG:Z:g1"
    int editDistance = 0;           // of a drawn alignment: substitutions, inserted and deleted bases
};

// The SAM line of a read with its line end; contigs named by `genome`, a
// mate on the read's own contig as "=".
std::string samLine(const SyntheticGenome& genome, const SyntheticRead& read);
// genome.samHeader(headerExtra) followed by the reads' lines.
std::string samText(const SyntheticGenome& genome, const std::vector<SyntheticRead>& reads,
                    const std::string& headerExtra = "");
// Reference bases a CIGAR covers (M, D, N, = and X).
int32_t referenceSpan(const std::string& cigar);

// A whole read set drawn at once; see ReadDrawer::draw.
struct ReadPlan {
    int reads = 1000;                 // placed reads, spread over the contigs by length
    std::vector<std::string> cigars;  // shapes; each read takes one at random
    int placedUnmappedEvery = 0;      // about one placed read in this many is unmapped (0: none)
    int unplaced = 0;                 // unplaced reads after the placed ones
    size_t unplacedLength = 80;
    struct Gap {
        int tid;
        int32_t begin, end;  // 0-based, half-open
    };
    std::vector<Gap> gaps;          // stretches no read overlaps
    std::vector<std::string> tags;  // on every read
    // Called on each read once all are drawn, sorted and named ("r0".. in
    // order, unplaced "u0"..); may change anything but the place.
    std::function<void(SyntheticRead&)> decorate;
};

// Draws reads from a genome with a seeded generator.
class ReadDrawer {
public:
    ReadDrawer(const SyntheticGenome& genome, uint64_t seed);

    // A number in [0, n); n > 0.
    uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }

    // A forward read aligned at `pos` of contig `tid` with `cigar`, MAPQ 60:
    // the reference's bases along the alignment, about one in
    // `substitutionEvery` changed and one in `nEvery` an N (0: never),
    // random bases where the CIGAR inserts or soft-clips and past the
    // contig's end, random qualities.
    SyntheticRead mapped(int tid, int32_t pos, const std::string& cigar);
    // An unmapped first read of a pair placed at its mate's position, random
    // bases.
    SyntheticRead placedUnmapped(int tid, int32_t pos, size_t length);
    // An unmapped read without a place, random bases.
    SyntheticRead unplaced(size_t length);
    // Placed reads at random positions with random strands and MAPQ 0-60,
    // sorted by position (ties in the order drawn), then the unplaced ones.
    std::vector<SyntheticRead> draw(const ReadPlan& plan);

    uint32_t substitutionEvery = 50;
    uint32_t nEvery = 0;

private:
    std::string randomBases(size_t n);
    // Qualities '#' to 'J'.
    std::string randomQuals(size_t n);

    const SyntheticGenome& genome_;
    std::mt19937_64 rng_;
};

// Writes SAM text of sorted records as a BAM through our own writer, with
// its .bai beside it. Throws (std::runtime_error, or the writer's
// exceptions) on failure.
void writeBam(const std::string& path, const std::string& samText);

}  // namespace testkit
