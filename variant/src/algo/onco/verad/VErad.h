// VErad: the pileup-based tumor/normal somatic SNV caller. The algo object
// parses the options, chooses the tumor and normal samples, fills the
// quality tables and the detection-power tables, and in init opens the
// known-site readers and up to seven outputs (slots below) with their
// headers. Each worker's Engine writes its shard's share of every output
// into temporary files; merge appends them in genomic order, writing the
// wiggle step line where two shards do not join. With --merge the algo
// joins the partial outputs of earlier runs instead (in init, without
// reads).
//
// After the constructor and init, everything an engine reads from the algo
// is read-only; the outputs and the wiggle continuity change only in merge
// (merge thread) and finish (main thread).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/TempFile.h"
#include "algo/onco/power/SomaticPower.h"
#include "algo/onco/power/VarAlleleDiploidModel.h"
#include "algo/onco/verad/VEradRecords.h"
#include "algo/onco/verad/VEradWalk.h"
#include "algo/vcall/caller/DebugRegions.h"
#include "algo/vcall/core/DebugOutput.h"
#include "readdata/read/PileupWindow.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "readdata/vcf/VCFWriter.h"

class TextOutputFile;

// Output slots.
constexpr int VERAD_CALL_STATS = 0;
constexpr int VERAD_VCF = 1;
constexpr int VERAD_STDCOV = 2;
constexpr int VERAD_Q20COV = 3;
constexpr int VERAD_POWER = 4;
constexpr int VERAD_TUMOR_DEPTH = 5;
constexpr int VERAD_NORMAL_DEPTH = 6;
constexpr int VERAD_SLOTS = 7;

// The option-free tables every VErad shares, filled on first use.
struct VEradTables {
    double qualErrorProb[257];
    double qualLog10TwoThirdsError[257];
    int32_t qualIsQ20[257];
    // [true base][alternative base][observed base][quality], log10.
    double readCategoryLikelihood[4][4][4][257];
};
const VEradTables& veradTables();

class VErad : public Algo {
public:
    class Engine;
    class Result;

    // The option values (defaults as the usage says; f32 options keep
    // single precision).
    struct Param {
        std::string dbsnpFile;
        std::string normalSample;
        std::string tumorSample;
        std::vector<std::string> cosmicFiles;
        std::vector<std::string> ponFiles;
        bool detect_pon = false;
        bool out_only_pass = false;
        float min_init_tumor_lod = 4.0f;
        float min_tumor_lod = 6.3f;
        float contamination_frac = 0.02f;
        float min_cell_mutation_frac = 0.0f;
        double min_normal_lod = double(2.2f);
        float min_strand_bias_lod = 2.0f;
        float min_strand_bias_power = 0.9f;
        float min_dbsnp_normal_lod = 5.5f;
        float min_normal_allele_frac = 0.0f;
        float min_tumor_allele_frac = 0.005f;
        int32_t min_base_qual = 5;
        int32_t max_indel = 3;
        float max_read_clip_frac = 0.3f;
        float max_mapq0_frac = 0.5f;
        double min_pir_median = 10.0;
        double min_pir_mad = 3.0;
        uint8_t max_alt_mapq = 20;
        int32_t max_normal_alt_cnt = 2;
        int32_t max_normal_alt_qsum = 20;
        double max_normal_alt_frac = 0.03;
        double power_allele_frac = double(0.3f);
        bool out_all_locus = false;
        bool out_all_allele = false;
        bool verbose_wiggle_file = false;
        bool more_info_in_vcf = false;
        bool merge = false;
        int32_t mergeKind = 0;  // 0 VCF parts, 1 text parts
    };

    // Settings no option changes.
    static constexpr int32_t POWER_DEPTH_COUNT = 1024;
    static constexpr bool NORMAL_KEEPS_MAPQ0 = true;
    static constexpr int32_t ALT_EVIDENCE_MIN_QUAL = 13;
    static constexpr int32_t MAX_MISMATCH_QUAL_SUM = 100;
    static constexpr uint32_t DEFAULT_READ_FLAG_MASK = READ_FLAGS_UNUSABLE_SECONDARY_DUP;
    static constexpr uint32_t READ_FLAG_FIXED = READ_FLAGS_UNUSABLE;
    // The error rate of the power tables: single-precision 0.001.
    static double powerErrorRate() { return double(0.001f); }

    // Parses the segment argv[0..argc) (argv[0] the algo name). Throws
    // InvalidArgument on a bad command line; in help mode prints the usage.
    VErad(const DriverContext* context, int argc, char** argv);
    ~VErad() override;

    // Merge mode: joins the partial files. Traversal: opens the readers and
    // the outputs and writes their headers. Main thread.
    void init() override;
    // Closes the VCF writer, then the text outputs in slot order.
    void finish() override;
    // Appends one shard's temporary files; merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // The requested outputs (the VCF with its index); in merge mode the
    // merged output.
    std::vector<AlgoOutputFile> outputFiles() const override;

    // The merge mode: `paths` in order into outputNames[VERAD_VCF] (VCF
    // parts through VCFWriter::mergeFile; text parts line by line, the
    // header lines of later parts dropped).
    void mergePartialFiles(const std::vector<std::string>& paths);
    // Builds the VCF header (reference lines when a reference is loaded,
    // the FILTER, FORMAT and INFO lines, the samples) into vcfHeader.
    void buildVcfHeader();

    Param param;
    uint32_t readFlagMask = DEFAULT_READ_FLAG_MASK;
    double contaminationCap = 0;
    int32_t tumorSampleIndex = -1;
    int32_t normalSampleIndex = -1;
    std::vector<std::string> outputSamples;  // the VCF's sample columns: tumor, then normal
    std::array<int32_t, 257> qualPassesMinBase{};
    std::unique_ptr<VCFCache> dbsnpReader;
    std::vector<std::unique_ptr<VCFCache>> cosmicReaders;
    std::vector<std::unique_ptr<VCFCache>> ponReaders;
    std::array<std::string, VERAD_SLOTS> outputNames;
    std::array<std::unique_ptr<TextOutputFile>, VERAD_SLOTS> outputFiles_;  // slot 1 stays null
    VCFHeader vcfHeader;
    std::unique_ptr<VCFWriter> vcfWriter;
    TumorPowerTable tumorPower;
    StrandBiasPowerTable strandBiasPower;
    NormalPowerTable normalPower;
    NormalPowerTable dbsnpNormalPower;
    // The plain diploid model (x = 0.5) and the one at contaminationCap.
    std::unique_ptr<VarAlleleDiploidModelWithCache> diploidHalf;
    std::unique_ptr<VarAlleleDiploidModelWithCache> diploidCap;
    // The dbgloc regions and level (bits: DebugOutput's VERAD_*) and the
    // mutex under which the engines write their dumps.
    DebugRegions debugRegions;
    std::mutex debugMutex;

private:
    // Fills the sample indexes from the merged header's read groups.
    void chooseSamples();
    // The shared and this algo's quality tables and the power tables.
    void buildTables();
    // Opens the output of `slot`; RuntimeError after printing the system
    // error for its name.
    void openOutput(int slot);
    void writeHeaders();
    // Appends `part` to the text output of `slot`, a step line first when
    // `stepLine` is not empty, and removes it.
    void appendPart(int slot, const std::string& part, const std::string& stepLine);
    void mergeTextParts(const std::vector<std::string>& paths);

    std::vector<std::string> partialFiles_;
    std::string wiggleContig_;
    int32_t wiggleNextPosition_ = 0;
    bool wiggleFirstShard_ = true;
};

// One shard's outputs: the temporary names by slot (empty where the output
// is not requested), the VCF part's contig index and where the shard's
// wiggle values start and end.
class VErad::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::array<std::string, VERAD_SLOTS> tempNames;
    std::string firstContig;
    int32_t firstPosition = 0;
    std::string lastContig;
    int32_t nextPosition = 0;
    bool noWiggleValue = true;
};

// The per-worker engine: its own reader copies, temporary files and VCF
// writer clone; the window state the walk fills and the writers read. One
// worker thread.
class VErad::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, VErad* algo);
    ~Engine() override;

    // Opens the shard's temporary files and resets the wiggle bookkeeping.
    void begin() override;
    // The pileup walk of one window: known sites, coverage, the window pass,
    // the initial tumor LOD gate, the pileups and the per-locus decision.
    void exec(uint32_t start, uint32_t end) override;
    // Closes the temporary files and hands their names over.
    std::unique_ptr<Algo::Result> result() override;

    // The window pass over loci / positionStatus of [windowStart, windowEnd):
    // coverage, wiggle values, reference base, allele pre-selection, and the
    // candidate list with its prefix counts.
    void classifyWindow();
    // Appends the locus's values to every open wiggle temporary file.
    void writeWiggleValues(const VEradLocus& locus);
    // The call-stats line (when that output is requested), then the VCF
    // record (when the VCF writer exists) of one reported allele.
    void writeCall(int32_t position, const VEradCandidate& candidate, const VEradAlleleCall& allele);
    // The call-stats line alone, to the call-stats part when it is open (a
    // failed write is reported when the part is closed).
    void writeCallStatsLine(int32_t position, const VEradCandidate& candidate, const VEradAlleleCall& allele);
    std::string callStatsLine(int32_t position, const VEradCandidate& candidate, const VEradAlleleCall& allele);
    // Whether the site counts as germline-like (dbSNP, not COSMIC).
    static bool germlineLike(uint8_t siteFlags) { return (siteFlags & (SITE_DBSNP | SITE_COSMIC)) == SITE_DBSNP; }

    VErad& verad;
    std::unique_ptr<VCFCache> dbsnpReader;
    std::vector<std::unique_ptr<VCFCache>> cosmicReaders;
    std::vector<std::unique_ptr<VCFCache>> ponReaders;
    std::array<std::string, VERAD_SLOTS> tempNames;
    std::array<PartWriter, VERAD_SLOTS> tempFiles;
    std::unique_ptr<VCFWriter> vcfWriter;
    std::string contig;  // the shard's contig: first and last contig of its wiggle values
    int32_t firstPosition = 0;
    int32_t nextPosition = 0;
    bool noWiggleValue = true;

    uint32_t windowStart = 0;
    uint32_t windowEnd = 0;
    uint32_t fetchEnd = 0;
    std::vector<char> refWindow;
    uint32_t refWindowStart = 0;
    std::vector<VCFCache::Event*> dbsnpEvents, cosmicEvents, ponEvents;
    std::vector<VEradLocus> loci;
    std::vector<int32_t> positionStatus;
    // Positions left after the window pass and after the initial LOD, each
    // ended by windowEnd; the pileup window's sites are those of the pass
    // under way.
    std::vector<uint32_t> candidatePositions;
    std::vector<uint32_t> survivorPositions;
    PileupWindow window;
    std::vector<std::vector<VEradPileupEntry>> tumorPileups;
    std::vector<std::vector<VEradPileupEntry>> normalPileups;

    // The reference base at `position`, 'N' outside refWindow.
    char refAt(uint32_t position) const {
        return position >= refWindowStart && position - refWindowStart < refWindow.size()
                   ? refWindow[position - refWindowStart]
                   : 'N';
    }
    bool isTumor(const Read& read) const;

private:
    // The walk's steps (VEradWalk.cpp).
    void prepareWindow();
    void markKnownSites();
    void countSingleReads();
    void countOverlappingPairs();
    void accumulateTumorLodSingles();
    void accumulateTumorLodPairs();
    void updateInitTumorLod(VEradLocus& locus, uint8_t r, uint8_t b, uint8_t q);
    void selectInitLodLoci();
    void buildPileups();
    // Notes what `read` shows over [lo, lo + views.size()) (usable span).
    void noteMate(const Read& read, uint32_t lo, std::vector<MateView>& views, bool markSites);
    // The listing of `reads` (a heading with `what`, one line per read).
    void debugReads(std::string& out, const char* what, const std::vector<Read*>& reads) const;
    // The decision (VEradDecision.cpp).
    void decideLocus();
    void decidePosition(uint32_t position, std::vector<VEradPileupEntry>& tumor, std::vector<VEradPileupEntry>& normal);
    void writeVcfRecord(int32_t position, const VEradCandidate& candidate, const VEradAlleleCall& allele);
    void closeTempFiles(bool report);
    VCFRecord record_;
    // The window's debug output (level 0 outside the dbgloc regions); a
    // locus's is its debugLevel under the same mutex.
    DebugOutput debug_;
    std::vector<Read*> reads_, singles_, pairs_;
    std::vector<MateView> mate1_, mate2_;
    std::vector<uint32_t> indelMarks_;
    std::vector<int32_t> nameTable_;
    std::vector<uint64_t> forwardOffsets_, reverseOffsets_;
    uint32_t contigLength_ = 0;
};

// The panel-of-normals count of a record: the sum of the comma-separated
// numbers after the first "AC=" of its INFO text, up to ";" or the end; 0
// without a record or without "AC=".
int32_t panelCount(const VCFCache::Event* event);
// The seven context characters around `position` (three bases, "x", three
// bases): "-" before the contig start, "N" before `windowStart`.
void contextText(char out[8], int32_t position, const char* window, size_t windowLength, uint32_t windowStart);
// Appends the debug line of one read to `out`.
void printDebugRead(std::string& out, const Read& read, const char* contig);
