// The score file of the first duplicate-marking pass: one VCF-shaped line per
// paired read whose mate lies far away (another contig, or at least
// pair_start_dist_thr bases), filed under the mate's position so the second
// pass finds it from the mate's window:
//   <mate contig>\t<mate start + 1>\t*\t*\t*\t*\t*\t<unclipped 5'>;<end>;<score>;<flag word>;<index>;<name>
// ScoreInfoLineWriter decides, window by window, which reads get a line and
// hands the lines to the worker's VcfPartWriter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Read;
class ReadCache;
class VcfPartWriter;
class VCFHeader;
struct Contig;

// The header line that ties a score file to the input it was made from:
// "##scoreInfoInput=headerCrc32=<8 hex digits>;records=<count>", the CRC-32
// of the merged header's contigs and @RG, @PG, @CO and other lines, and the
// record count of the inputs' indexes (0 when an input has none, as CRAM).
// Readers of the format pass over it; a score file without it is taken as
// it is.
constexpr const char* SCORE_INFO_INPUT_KEY = "scoreInfoInput";
// The value of that line for the inputs of `reads`.
std::string scoreInfoInputText(ReadCache& reads);
// Throws InvalidArgument naming both files when the score file `path`, whose
// header is `header`, carries an input line that differs from `expected`
// (scoreInfoInputText of this run's inputs, `inputs` their paths): another
// header checksum, or another record count where both counts are known;
// `algo` starts the message.
void checkScoreInfoInput(const std::string& algo, const std::string& path, const VCFHeader& header,
                         const std::string& expected, const std::string& inputs);

// Reads that never get a line: unmapped 0x4, secondary 0x100, QC fail 0x200,
// supplementary 0x800, Malformed 0x20000. Fixmate mode keeps unmapped and
// QC-failed reads.
constexpr uint32_t SCORE_INFO_READ_MASK = 0x20B04;
constexpr uint32_t SCORE_INFO_FIXMATE_READ_MASK = 0x20900;

struct ScoreInfoParams {
    uint32_t readFlagMask = SCORE_INFO_READ_MASK;
    int32_t pairStartDistThr = 600;
    // Non-zero: a read is written only when another read of the window
    // shares its (unclipped 5', mate contig, orientation); only with clip on
    // and fixmate off.
    int32_t scoreInfoReduce = 1;
    int32_t clip = 1;
    int32_t fixmateBits = 0;  // non-zero: fixmate mode
};

// The read's unclipped 5' position, 0-based: end - 1 + trailing soft clips
// for a reverse-strand read, else start - leading soft clips; may be negative.
int32_t unclippedFivePrime(const Read& read);
// Sum of the read's base qualities of 15 or more.
int32_t baseQualityScore(const Read& read);

// One window's line writer; one per worker (keeps its buffers between calls).
class ScoreInfoLineWriter {
public:
    explicit ScoreInfoLineWriter(const ScoreInfoParams& params) : params_(params) {}

    // Writes the line of every qualifying read of `reads` (coordinate order,
    // the window's whole fetched list) whose start lies in [lo, hi) to
    // `writer`, under the mate contig's index in `contigs` (the merged
    // header's table, which the reads' tids index). Throws what the part
    // writer throws.
    void write(const std::vector<Contig>& contigs, uint32_t lo, uint32_t hi, const std::vector<Read*>& reads,
               VcfPartWriter& writer);

private:
    struct Entry {
        const Read* read;
        uint32_t unclippedPos;
        int32_t mateContig;
        int32_t orientation;
        int32_t index;
    };

    ScoreInfoParams params_;
    std::vector<Entry> entries_;
    std::string line_;
};

// Appends the line text (with its newline) to `line`; any name length.
void appendScoreInfoLine(std::string& line, const char* mateContig, uint32_t matePos1, int32_t unclippedPos,
                         int32_t end, int32_t score, uint32_t flags, int32_t index, const char* name);
