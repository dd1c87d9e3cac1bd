// VariantCallAlgo: the base of every algo that writes variant calls. It owns
// what the callers share: the output header (contig, reference and
// command-line lines, standard FORMAT lines, gVCF band lines), the output
// samples, the thresholds and emit mode, the genotype priors, the GQ bands,
// the dbSNP reader, the enabled annotations and their annotators, the output
// writer (single file or split by sample group) and the merge of shard
// results and of partial outputs of earlier sharded runs.
//
// A caller's constructor runs the base constructor, setCommandLine, then its
// own option parsing (which fills the public fields below and may call the
// annotation, split-group and merge helpers); the driver then runs init,
// one engine per worker (VariantCallAlgo::Engine), merge per shard in
// genomic order and finish. During the traversal the header, annotators,
// sample vectors and GQ bands are read by every engine without locks and
// are not changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOption.h"
#include "algo/CommandLineHeader.h"
#include "algo/vcall/annotator/AnnotationContext.h"
#include "algo/vcall/annotator/Annotator.h"
#include "algo/vcall/caller/GenotypePriors.h"
#include "algo/vcall/core/Allele.h"
#include "algo/vcall/core/AlleleFrequency.h"
#include "algo/vcall/core/SampleLikelihoods.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

class FAHandle;
class Read;
class SharedPart;
struct ReadSegment;

// Emit modes.
constexpr int32_t EMIT_VARIANT = 0;
constexpr int32_t EMIT_CONFIDENT = 1;
constexpr int32_t EMIT_ALL = 2;
constexpr int32_t EMIT_GVCF = 3;

// Genotype models.
constexpr int32_t GENOTYPE_COALESCENT = 0;
constexpr int32_t GENOTYPE_MULTINOMIAL = 1;

// The GQ bands of gVCF output when no option sets them.
constexpr const char* DEFAULT_GQ_BANDS = "1-60,60-99/10,99";

// The contig lines of `reference` (length and guessed assembly) and the
// meta line reference=file://<path>.
void addReferenceHeaderLines(VCFHeader& header, FAHandle& reference);

// Assembly name of a reference path: the first of hg18, hg19, b36, b37 (or
// v37), hg38 (or h38) found in it, else "unknown".
std::string guessAssembly(const std::string& referencePath);

// Kinds of a site's ALT alleles: the VARIANT_* bits of
// AnnotationContext::variantBitsOf (AnnotationContext.h), which var_type uses too.
int32_t alleleTypeMask(const Allele& ref, const std::vector<Allele>& alts);

// Given-allele intake of the callers' --given VCF. givenAllele: the allele
// text, "<...>" of three or more characters as its one-byte symbolic code.
// givenAlts: the usable ALT alleles of an ALT column ("." gives none): an
// allele is dropped when empty, a symbolic code, "*", or holding a character
// other than A, C, G, T, N in either case. trimCommonAlleleEnds: removes the
// common suffix, then the common prefix of REF and every ALT, each allele
// keeping one base; returns the prefix length (the position moves by it).
Allele givenAllele(const char* text, int32_t len);
void givenAlts(const char* text, int32_t len, std::vector<Allele>& alts);
int32_t trimCommonAlleleEnds(Allele& ref, std::vector<Allele>& alts);

// GQ band boundaries from "lo[-hi[/step]],..." (null: just 2147483647).
// Each item appends lo, lo + step, ... below hi (hi defaults to lo + 1); it
// must start above the previous boundary, with hi > lo and step >= 1. The
// list always ends with 2147483647. False on the first bad item, `out`
// keeping the boundaries appended so far.
bool parseGQBands(std::vector<int32_t>& out, const char* text);

// Output path of split group `group` beside `outputPath`: the group name
// inserted before ".vcf.gz" or ".vcf" (else appended): out.vcf.gz and
// "tumors" give out.tumors.vcf.gz.
std::string splitGroupPath(const std::string& outputPath, const std::string& group);

// One called site for emitRecord: position, alleles, the samples' genotype
// likelihoods and QUAL, and the evidence the annotators may read (null where
// a caller has none). Pointers are not owned and live through the call.
struct CallSite {
    uint32_t pos = 0;
    const Allele* ref = nullptr;
    const std::vector<Allele>* alts = nullptr;
    std::vector<SampleLikelihoods>* genotypes = nullptr;
    double qual = 0;
    const std::vector<Read*>* pileup = nullptr;       // the reads over the site (pileup callers)
    const std::vector<ReadSegment>* reads = nullptr;  // the clips scored for the site
    const double* likelihoods = nullptr;              // clip-by-allele log10 likelihoods of `reads`
};

class VariantCallAlgo : public Algo {
public:
    class Engine;
    class Result;

    // Contig and reference lines when the context has a reference, the input
    // samples when it has reads, the defaults and the default INFO
    // annotations that fit this caller. Supported modes: traversal.
    VariantCallAlgo(const DriverContext* context, const char* name);
    ~VariantCallAlgo() override;

    // Help: nothing more. Non-traversal: runs mergeStep (RuntimeError when
    // none is bound). Traversal: finishes the header, builds the annotators
    // and opens the writer. Main thread. The steps below, in this order; a
    // caller with a header of its own runs them itself.
    void init() override;
    // Widens the modes to the sharded and non-traversal runs and checks the
    // run's mode; runs mergeStep in a non-traversal run. True when the run
    // traverses (the other steps follow), false in help and merge runs.
    bool startInit();
    // The samples, LowQual, the breakend lines, the dbSNP reader with DB,
    // the standard FORMAT lines and the gVCF bands; the log10 tables and
    // the Dirichlet priors. InvalidArgument for a gVCF run of several samples.
    void addStandardHeaderLines();
    // initAnnotators, then the gVCF block lines in gvcf mode.
    void setupAnnotators();
    // Creates the writer (createWriter with traversalParam), gives its index
    // the header's contigs and puts it on the pool.
    void openWriter();
    // Writes the header through the open writer.
    void writeHeader();
    // Closes and drops the writer when there is one.
    void finish() override;
    // Appends the shard's temporary file to the output and removes it.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    // The output, its index and, for an unsharded split run, the group files
    // with theirs.
    std::vector<AlgoOutputFile> outputFiles() const override;

    // The CommandLine text of the segment argv[0..argc) (quoted driver
    // command line, " --algo", each argument) with URLs redacted, added to
    // the header by addCommandLineHeader.
    void setCommandLine(int argc, char** argv);
    // The --model option of argv[0..argc): reads the model file, checks its
    // algo_name, hands the JSON to loadModelData, adds its model_ID as the
    // meta line BrevantoModelID and replaces the model option by the words
    // of algo_param (argc and argv then point at modelArgv). Those words must
    // be options of `tunable` (ended by a null name), each followed by its
    // value when it takes one; they are printed to standard error in one
    // line. Throws InvalidArgument "<name>: Missing model file name",
    // "...: Failed to load from model file <path>", "...: Incompatible model
    // file <path>", "...: Error loading model file <path>", "...: model file
    // <path> may not set <word>", or the JSON reader's error. Call right
    // after setCommandLine, before option parsing.
    void loadModel(int& argc, char**& argv, const AlgoOption* tunable);
    // The model's JSON text for the caller's own keys; false rejects the
    // model. The base accepts any text.
    virtual bool loadModelData(const std::string& jsonText);

    // Binds the rows of `table` that every caller shares, those it has:
    // annotation (items appended to `annotations`), dbsnp, call_conf and
    // emit_conf (finite, not negative), emit_mode (variant, confident, all, and
    // gvcf when `gvcfAllowed`; any case; else "<name>: unknown emit mode
    // <text>"), genotype_model (coalescent or multinomial, any case; else
    // "<name>: unknown genotype model <text>"), indel_heterozygosity and
    // snp_heterozygosity (finite numbers). Before showHelp.
    void bindCallerOptions(AlgoOptionTable& table, bool gvcfAllowed, std::vector<std::string>& annotations);

    // A reader of the dbSNP or given VCF at `path`, its contigs checked
    // against the reference when one is loaded: InvalidArgument "<name>:
    // contigs in vcf <path> are not compatible with the reference" when a
    // size differs or, when `strict` (the given alleles, which must all be
    // callable), a contig is not in the reference; the reader's own errors
    // otherwise.
    std::unique_ptr<VCFCache> openCallerVcf(const std::string& path, bool strict = false) const;

    // Adds the line "BrevantoCommandLine.<name>" with Version, Date (UTC) and
    // CommandLine.
    void addCommandLineHeader(const std::string& commandLine);

    // Rebuilds the output samples from the --sample names, in their order;
    // reads of other samples map to column -1. A name given twice prints
    // "%s: sample name %s is already specified\n", one not among the input
    // samples "%s: sample name %s is not in input\n"; after all names any
    // fault throws InvalidArgument "<name>: invalid sample list".
    void selectSamples(const std::vector<std::string>& sampleList);

    // Annotation selection: enable or disable a name when it fits the INFO
    // (FORMAT) registry for this caller; false when it does not fit.
    bool addInfoAnnotation(const std::string& name);
    bool addFormatAnnotation(const std::string& name);
    bool removeInfoAnnotation(const std::string& name);
    bool removeFormatAnnotation(const std::string& name);
    // Applies the items of an annotation option: "" skipped, "none" empties
    // both sets, "!name" removes, any other item adds (INFO first). Each
    // unknown name prints "%s: unknown annotation %s\n"; then one
    // InvalidArgument "<name>: unknown annotations".
    void setAnnotations(const std::vector<std::string>& items);
    // One annotator per chosen builder, its header lines added. Called by init.
    void initAnnotators();

    // Reads a split-group file into splitGroups: '#' comments, tab-separated
    // group name and samples, a leading tab continuing the current group.
    // InvalidArgument when it cannot be opened or continues before any group.
    void loadSplitGroups(const std::string& path);
    // The opened output writer: a GVCFWriter, or a VCFSplitWriter when split
    // groups are set and the run is not sharded (the groups are checked
    // against the header's samples first; every fault printed, then
    // InvalidArgument "<name>: split group configuration error").
    std::unique_ptr<VCFWriter> createWriter(const std::string& name, const std::string& output,
                                            const std::map<std::string, std::vector<std::string>>& groups,
                                            VCFHeader& vcfHeader, const GenomeIndex::Param& param);
    // Merges the partial outputs `paths` (in order) into outputPath; with
    // split groups the first one's header gives the samples (InvalidArgument
    // naming it when it cannot be read). Callers bind it into mergeStep.
    void setupMerge(const std::vector<std::string>& paths);
    // A --merge run over the words after the options (`positional`: the
    // output, then the partial files in order): the parts are inputs of the
    // run and mergeStep merges them. InvalidArgument when the run has a
    // reference or reads, or no part is given.
    void bindMergeRun(const std::vector<std::string>& positional);

    VCFHeader header;
    std::vector<std::unique_ptr<Annotator>> annotators;
    std::set<std::string> infoAnnotations;
    std::set<std::string> formatAnnotations;
    std::vector<std::string> samples;
    std::vector<int32_t> sampleSource;
    std::vector<int32_t> sampleColumn;
    double call_conf = 30.0;
    double emit_conf = 30.0;
    int32_t emit_mode = EMIT_VARIANT;
    int32_t genotype_model = GENOTYPE_COALESCENT;
    int32_t var_type = VARIANT_SNP | VARIANT_INDEL;
    std::unique_ptr<VCFWriter> writer;
    std::vector<int32_t> gq_bands;
    std::string outputPath;
    std::string dbsnp;
    std::map<std::string, std::vector<std::string>> splitGroups;
    std::unique_ptr<VCFCache> dbsnpCache;
    std::unique_ptr<VCFCache> givenCache;
    GenotypePriors priors;
    std::function<void()> mergeStep;
    std::string modelPath;
    std::string modelId;
    std::vector<std::string> modelArgs;  // the words of algo_param
    std::vector<char*> modelArgv;        // the rewritten arguments; points into argv and modelArgs

    // Whether writers of `context` compress on its pool (two threads or more).
    static bool asyncPool(const DriverContext* context);

protected:
    // The index parameters of a traversal run.
    GenomeIndex::Param traversalParam() const;

private:
    // Enables or disables `annotation` in the set of `level` when a builder
    // of that level fits this caller; false otherwise.
    bool selectAnnotation(int32_t level, const std::string& annotation, bool enable);
};

// One shard's output: its range of the worker's part file (the contig index)
// and the shard's first and last reference blocks.
class VariantCallAlgo::Result : public Algo::Result, public GVCFWriter::Result {
public:
    // 1024 plus 16 bytes per position of the first and the last block.
    int64_t memoryUsage() const override;

    // The part file, kept until this result is merged; its path.
    std::shared_ptr<SharedPart> part;
    std::string tempPath;
};

// The per-worker base of every caller's engine: one part file per worker,
// each shard a range of it, written through a clone of the algo's writer
// (a new part once the current one passes PART_BYTES), the site quality, the record
// emission (annotation, LowQual, dbSNP ID) and the reference-confidence
// blocks. One worker thread at a time.
class VariantCallAlgo::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, VariantCallAlgo* algo);
    ~Engine() override;

    // Part files are started anew past this size, so merged ranges are
    // removed from the run directory as the run goes on.
    static constexpr int64_t PART_BYTES = int64_t{64} << 20;

    // Starts the shard's range in the worker's part file (opening a part
    // when none is open or the open one is full) and resets the blocks.
    void begin() override;
    // Settles the blocks and hands the shard's range over, flushed to the
    // file so that the merge can read it while this engine goes on.
    std::unique_ptr<Algo::Result> result() override;
    // Writes one record to the temporary file and indexes it; RuntimeError
    // "<name>: failed to write to temp file" on a write error.
    virtual void write(VCFRecord& rec);
    // The empty shard result that result() fills: a caller whose results
    // carry more builds its own kind here.
    virtual std::unique_ptr<Result> newResult() { return std::make_unique<Result>(); }

    // QUAL, kept ALT alleles and whether to emit one candidate site: n > 0
    // emit with n supported alleles, -1 emit as reference-only, 0 drop (QUAL
    // unchanged without a sample with data). Unsupported alleles get length
    // 0 except in gvcf mode or with a given-alleles VCF.
    int32_t calcVariantQual(const Allele& ref, std::vector<Allele>& alts,
                            const std::vector<SampleLikelihoods>& genotypes, double& qual, int32_t emitMode,
                            double callConf, double emitConf, int32_t genotypeModel, bool isSnp);
    // Writes one called site from the working record: fixed and genotype
    // fields, annotators, LowQual, dbSNP ID, then the pending block is
    // closed, the record written and the record cleared.
    void emitRecord(const CallSite& site);
    // Writes a record the caller built whole, as emitRecord does after its
    // annotation steps: the pending block flushed (or the record's POS taken
    // as the first written position), the record written, then the block
    // restarted at the record's end with the reference base there ('.' past
    // the window). RuntimeError as write.
    void writeCall(VCFRecord& rec);
    // Adds the positions [from, to) to the reference blocks: bases[i],
    // depths[i] and likelihoods[i * (count + 1) ...] belong to from + i.
    // Positions come in increasing order within a shard.
    void addReferenceConfidence(uint32_t from, uint32_t to, const char* bases, const int32_t* depths,
                                const double* likelihoods, int32_t count);
    // Ends the pending block: the shard's first block is held back, any later
    // one written.
    void flushGQBlock();

    VariantCallAlgo* const caller;
    const VCFHeader* header;
    const std::vector<std::unique_ptr<Annotator>>* annotators;
    const std::vector<std::string>* samples;
    const std::vector<int32_t>* sampleSource;
    const std::vector<int32_t>* sampleColumn;
    std::string outputPath;
    std::string tempPath;  // the current part file
    std::shared_ptr<SharedPart> part;
    int64_t partBytes = PART_BYTES;  // size at which the next shard starts a new part
    double call_conf;
    double emit_conf;
    int32_t emit_mode;
    int32_t genotype_model;
    int32_t var_type;
    std::unique_ptr<VCFWriter> workerWriter;
    const std::vector<int32_t>* gq_bands;
    GQBlock pending;
    GQBlock first;
    GenotypePriors priors;
    AlleleFrequencyResult afResult;
    VCFRecord record;
    std::unique_ptr<VCFCache> dbsnpCache;
    std::unique_ptr<VCFCache> givenCache;
    std::vector<VCFCache::Event*> dbsnpEvents;
    uint32_t refStart = 0;
    uint32_t refEnd = 0;
    std::vector<char> refBases;

private:
    // The dbSNP event that best matches the site, or null.
    const VCFCache::Event* matchDbsnp(uint32_t pos, const Allele& ref, const std::vector<Allele>& alts);

    // End of a shard: flushes a block that ends the contig and gives `first`
    // its real position when no block or record came.
    void settleShardBlocks();

    bool firstSet = false;       // `first` holds the shard's first block
    std::vector<double> alphas;  // multinomial pseudo-counts, reused
};
