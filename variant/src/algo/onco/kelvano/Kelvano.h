// Kelvano: the tumor-normal caller of small somatic variants and somatic
// structural variants. It owns the small-variant caller and the SV evidence
// collector (TNsv) as sub-algos and adds no calling of its own; its finish
// runs the SV calling (CallSomaticSVs) over the evidence and joins the two
// call sets into the output VCF, dropping small-variant calls inside the
// masked range around a neighbouring SV call.
//
// Kinds of run (driver mode and options): a normal run; sharded runs that
// leave a partial small-variant VCF and two partial evidence files; three
// merge modes (non-traversal, --merge, --merge_sv_data, --merge_sv_mate)
// that join partials inside the constructor; a solver run (--sv_solver) that
// calls the SVs from merged evidence and joins them with --pre_output.
// The sub-algos and the engine are in KelvanoEngine.cpp.
//
// Threads: constructor, init and finish on the main thread; engines on their
// workers; merge on the merge thread. Messages start with the algo name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/TNsv/CallSomaticSVs.h"
#include "algo/TNsv/evidence/SvEvidenceParams.h"
#include "algo/vcall/haplo/AssemblyOptions.h"
#include "readdata/read/ReadFlagWord.h"

class IOHandle;
class TNsv;
class VIrivudavivaRovu;
class VCFWriter;
struct Contig;

// The small-variant caller's options, parsed and range-checked (the
// assembly options among them), with the values Kelvano gives it outside
// the options.
struct KelvanoSmallParams : AssemblyOptions {
    enum PcrIndelModel { PCR_NONE = 0, PCR_HOSTILE, PCR_AGGRESSIVE, PCR_CONSERVATIVE };
    static constexpr uint32_t READ_FLAG_MASK = READ_FLAGS_UNUSABLE_SECONDARY_DUP;
    static constexpr uint32_t READ_FLAG_FIXED = READ_FLAGS_UNUSABLE;

    int32_t minMapQual[3] = {20, 20, 20};
    int32_t minBaseQual = 15;
    int32_t minBaseQualAsm = 20;
    int32_t pcrIndelModel = PCR_CONSERVATIVE;
    int32_t phasing = 1;
    int32_t phmmChunkSize = 1000;
    uint32_t softClipWord = 2;  // bit 0: trim soft-clipped bases
    float minInitTumorLod = 4.0f;
    double minInitNormalLod = 0.5;
    float minTumorLod = 6.3f;
    double minNormalLod = static_cast<double>(2.2f);
    float minDbsnpNormalLod = 5.5f;
    int32_t maxNormalAltCnt = 1;
    int32_t maxNormalAltQsum = 20;
    double maxNormalAltFrac = 0.03;
    float minTumorAlleleFrac = 0.03f;
    double tumorContaminationFrac = 0;
    double normalContaminationFrac = 0;
    int32_t contaminationDownsampleMode = 1;
    // Bits 0 to 2: no_mapq_cap, ignore_normal_lod_loc, filter_str_contraction.
    uint8_t flags = 0;
    double maxErrorPerRead = 2.0;
    int32_t clipByMinbq = 1;
    std::string trimPrimer;
    double filterTAltFrac = 0.015;
    double minNormalLODActive = 1.0;
    int32_t maxNormalAltActive = 4;
    double maxFisherPvActive = 0;
    bool annEntropy = false;
    std::string readFlagMaskText;
    uint32_t readFlagMask = READ_FLAG_MASK;
    uint32_t readFlagFixed = READ_FLAG_FIXED;
    int32_t synMode = 0;  // 0 to 4

    static constexpr uint8_t NO_MAPQ_CAP = 1;
    static constexpr uint8_t IGNORE_NORMAL_LOD_LOC = 2;
    static constexpr uint8_t FILTER_STR_CONTRACTION = 4;
};

// The small-variant caller's inputs, in its order.
struct KelvanoSmallInputs {
    std::string normalSample;
    std::string tumorSample;
    std::string dbsnp;
    std::string areaInfo;
    std::string preOutput;
    std::string bamOutput;
    std::vector<std::string> cosmic;
    std::vector<std::string> pon;
    std::string commandLine;
    std::string given;
    std::string tmpBase;
};

// The process-wide syn threshold table: rows snv on chrX, snv, indel on
// chrX, indel; 14 thresholds each, in the order of the syn option names.
constexpr int SYN_ROWS = 4;
constexpr int SYN_COLUMNS = 14;
extern double synThresholds[SYN_ROWS][SYN_COLUMNS];
// The initial values of the table.
extern const double SYN_THRESHOLD_DEFAULTS[SYN_ROWS][SYN_COLUMNS];

// One data line of either join input (see parseJoinRecord).
struct SvJoinRecord {
    std::string text;  // the line as read, with its newline
    int32_t contig = -1;
    int32_t start = 0;
    int32_t end = 0;
    int64_t maskStart = 0;  // half-open, SV records only
    int64_t maskEnd = 0;
};

// The range of an SV record within which small-variant calls are dropped:
// [start, end), END= moving the end, CIPOS/CIEND widening an IMPRECISE
// record, then `margin` on both sides (the start not below 0).
void svMaskRange(SvJoinRecord& record, int32_t margin);
// Parses the `size` characters at `line` (followed by a NUL; a reader's
// line, which the parse cuts in place) into `record` (its text, copied over
// the record's old one; the contig index from `contigIndex`, start, end, the
// mask with `margin` unless it is -1); true when FILTER is "." or "PASS".
// Throws RuntimeError "<algo>: record on contig <name> not in the reference:
// <path>" for an unknown contig and "<algo>: malformed VCF line in <path>"
// for a line without POS.
bool parseJoinRecord(SvJoinRecord& record, char* line, size_t size, const std::map<std::string, int32_t>& contigIndex,
                     int32_t margin, const std::string& algo, const std::string& path);
// Writes the record's line into `writer`, beginning its contig when it
// differs from `currentContig` (the finished one joins the writer's index).
void writeJoinRecord(const SvJoinRecord& record, VCFWriter& writer, int32_t& currentContig,
                     const std::vector<Contig>& contigs);
// Removes `path` and the index beside it (".bai" after ".bam", ".crai" or
// ".bai" after ".cram", ".idx" after ".vcf" or ".gvcf", ".tbi" after ".gz"),
// stopping at the first removal that fails.
void removeWithIndex(const std::string& path);

class Kelvano : public Algo {
public:
    class Engine;
    class Result;

    // Parses the segment argv[0..argc) (argv[0] the name). Throws
    // InvalidArgument on a bad command line (a refused number among its
    // faults), RuntimeError on a failed merge; the merge modes merge their
    // partials here.
    Kelvano(const DriverContext* context, int argc, char** argv);
    ~Kelvano() override;

    // Nothing in non-traversal and help mode; else the sub-algos' init (the
    // base mode check in solver mode, which has none).
    void init() override;
    // Finishes the sub-algos (SV first, taking its evidence paths; then the
    // small-variant caller, taking the path it wrote); then, unless in
    // sharded traversal, the SV stage and the join. Main thread.
    void finish() override;
    // Hands each half of a Kelvano::Result to the sub-algo that made it,
    // small-variant first; merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // The output and its index, and the small-variant caller's other
    // outputs (pre-output, area-info table, haplotype BAM), and the named
    // evidence files of a run that collects evidence, and the kept
    // temporary files (keptFiles), each with its index.
    std::vector<AlgoOutputFile> outputFiles() const override;

    // The SV stage over the evidence files; the SV VCF path is kept for the
    // join.
    void runSvCaller(int32_t tumorSampleIndex, const SvStageParams& stageParam);
    // Joins the small-variant VCF and the SV VCF into the output and removes
    // the temporary files.
    void joinSvCalls();
    // Merges the partial files of sharded runs into the output.
    void mergePartials(const std::vector<std::string>& partials);
    // Refuses (InvalidArgument) partials that cannot be joined: a file given
    // twice, a file of another kind than the merge mode joins, a header that
    // differs from the first partial's but for its command lines (another
    // input's samples or reference). Opening and reading faults are
    // RuntimeErrors naming the file.
    void refuseUnjoinablePartials(const std::vector<std::string>& partials) const;

    std::unique_ptr<VIrivudavivaRovu> smallCaller;
    std::unique_ptr<TNsv> svCollector;
    std::string outputPath;
    std::string smallVcfPath;
    std::string dataPath;
    std::string matePath;
    std::string svVcfPath;
    int32_t svMaskExt = 1000;
    const char* svMapCommand = nullptr;
    bool outputSvPileup = false;
    bool svDebug = false;
    int mergeMode = 0;  // 1 merge, 2 merge_sv_data, 3 merge_sv_mate
    bool svSolver = false;
    bool svDisabled = false;
    bool snvIndelDisabled = false;
    bool keepTmpOutput = false;
    KelvanoSmallParams smallParams;
    KelvanoSmallInputs smallInputs;
    SvEvidenceParams svParams;
    std::string svReadFlagMaskText;
    SvNamesBlock svNames;

private:
    // Binds every row that carries a value to its field; the rows of the SV
    // core that change nothing to `acceptedOnly`.
    void bindOptions(AlgoOptionTable& table, std::string& acceptedOnly);
    // The rows whose order on the command line decides (merge kinds,
    // detector switches).
    void parseCommandLineOption(const std::string& option, const char* value);
    // The syn mode (syn_mode, the environment's syndbgmode) and its presets
    // under the options given.
    void applySynMode();
    // The values with more than one writer or two places, after the syn
    // presets.
    void resolveOptions();
    void setupRun(int argc, char** argv, int firstPositional);
    // The two sub-algos of a traversal run, from the recorded options.
    void buildSubAlgos();
    // TNsv under its owner constructor with the SV block and names.
    std::unique_ptr<TNsv> makeSvCollector() const;
    // Refuses an output that is the same file as one of `files` or an index
    // beside one, with "<name>: output file <path> is also <what>".
    void refuseOutputAmong(const std::vector<std::string>& files, const char* what) const;
    // Refuses (InvalidArgument) a --sv_map_cmd without a word and, when the
    // SV stage of this run will run it (`stageRuns`), a mapper program that
    // is not a runnable file, before the pass.
    void refuseUnrunnableMapper(bool stageRuns) const;
    // Reads the join's two headers and writes the merged one.
    void writeJoinHeader(IOHandle& small, IOHandle& sv, VCFWriter& writer, const std::vector<Contig>& contigs);
    void removeTemporaries() const;
    // A normal run's named files (pre-output, evidence files) are written
    // under work names in the run directory, which the run reads back in
    // finish, and copied to their names after the join: outputs outside the
    // run directory reach their names only when the run ends.
    void nameWorkFiles();
    void publishNamedFiles() const;
    // With keep_tmp_output, the temporary files of a run that calls SVs,
    // each with the name beside the output it is made from:
    // <output>_sv.vcf.gz, and in a normal run <output>_pre.vcf.gz (without
    // pre_output) and <output>_sv.data.data.vcf.gz, <output>_sv.data.mat.vcf.gz
    // (without the evidence options). `work` is the member that holds the
    // file's path in the run directory once finish has run.
    struct KeptFile {
        const std::string* work;
        std::string name;
    };
    std::vector<KeptFile> keptFiles() const;
    // Copies `from` and its index into the guarded outputs `to` and its index.
    void publishCopy(const std::string& from, const std::string& to) const;

    // Options given, for the values other options or the syn mode also set.
    struct GivenOptions {
        bool minMaqSv = false;
        bool pcrIndelModel = false;
        bool noMapqCap = false;
        bool ignoreNormalLodLoc = false;
        bool assembleMode = false;
        bool maxErrorPerRead = false;
        bool trimPrimer = false;
        bool dbsnp = false;
        bool cosmic = false;
        bool pon = false;
        bool givenVcf = false;
        bool svMaskExt = false;
        bool svMapCommand = false;
    };
    GivenOptions givenOptions;
    // Option values before they reach their places.
    bool synModeOption = false;
    int32_t noMapqCap = 0;
    int32_t ignoreNormalLodLoc = 0;
    int32_t filterStrContraction = 0;
    bool trimSoftClip = false;
    std::string cosmicPath;
    std::string ponPath;
    std::string svMapCommandText;
    // The syn thresholds given, by table row; they reach the syn table in
    // syn modes 1 to 4 only.
    double synCells[SYN_ROWS][SYN_COLUMNS] = {};
    bool synCellGiven[SYN_ROWS][SYN_COLUMNS] = {};
};

// The per-worker engine over the two sub-engines, which see the same
// windows: the read range is the union of theirs, the needed start the
// lower of theirs. In solver mode it holds none and processes nothing. One
// worker thread.
class Kelvano::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, Kelvano* algo);
    ~Engine() override;
    void begin() override;
    void exec(uint32_t windowStart, uint32_t windowEnd) override;
    // Both halves of the shard (each null without its engine).
    std::unique_ptr<Algo::Result> result() override;

    std::unique_ptr<Algo::Engine> smallEngine;  // the small-variant caller's, or none
    std::unique_ptr<Algo::Engine> svEngine;     // TNsv's, or none
    const bool solver;
    const bool snvIndelDisabled;
};

// One shard's two halves on their way to the sub-algos (both null in solver
// mode). Merge hands each over; a result dropped unmerged (a failed run)
// releases them. Its memory usage is the base value.
class Kelvano::Result : public Algo::Result {
public:
    std::unique_ptr<Algo::Result> small;  // a TumorNormalCaller::Result, or null
    std::unique_ptr<Algo::Result> sv;     // a TNsv::Result, or null
};
