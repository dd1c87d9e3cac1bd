// TumorNormalCaller: what the tumor-normal haplotype callers share above the
// VariantCallAlgo base. The sample choice over the merged header's read
// groups (the tumor and an optional normal) and the output columns it gives,
// the COSMIC and panel-of-normals readers beside the base's dbSNP reader,
// the area-info table and the haplotype BAM with their per-shard parts, the
// shard result, its merge in genomic order and the dbgloc debug regions.
//
// A caller parses its options into the public fields, calls chooseSamples,
// createAreaInfoTable and buildHapBamWriter from its constructor and
// openKnownSiteReaders and openHapBam from its init; merge, finish and
// outputFiles are complete here. Engines hold a TumorNormalFrame.
// After init everything here is read-only for the engines; the area-info
// table and the haplotype BAM change only in merge (merge thread) and finish.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/caller/DebugRegions.h"
#include "algo/vcall/caller/HapBamParts.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "algo/vcall/haplo/AssemblyOptions.h"
#include "algo/vcall/haplo/HaplotypeRegionSettings.h"
#include "readdata/vcf/VCFCache.h"

class BAMHeader;
class HapBamWriter;
class TextOutputFile;

// The tumor and normal of a run: their sample indexes in the merged header
// (-1 when absent) and the tumor's name (the sample found with detect_pon).
struct TumorNormalSamples {
    int32_t tumorId = -1;
    int32_t normalId = -1;
    std::string tumorName;
};

// The samples of `header`'s read groups, in header order: a read group of an
// index already chosen is skipped; with `detectPon` each other one becomes
// the tumor, else its SM equal to `tumor` (`normal`) makes it the tumor
// (normal); an empty name never matches. Throws InvalidArgument "<algo>:
// multiple tumor sample id" / "...: multiple normal sample id" for a second
// one; after the groups "<algo>: tumor sample SM tag \"<tumor>\" is not
// present in the bam file" (the same for a given normal) and "<algo>: the
// input bam file has SM tags that are not being used". A null header has no
// read groups.
TumorNormalSamples resolveTumorNormalSamples(const std::string& algo, const BAMHeader* header, const std::string& tumor,
                                             const std::string& normal, bool detectPon);

// The debug level for [start, end) of `contig`: the regions' level when one
// of them overlaps it or is "*", else 0.
int32_t dbglocLevel(const DebugRegions& regions, const char* contig, uint32_t start, uint32_t end);

// Option rows the tumor-normal callers with a known-site and LOD block
// (DEzarizuzazo, Kelvano) declare alike, each a run in table order.
enum class TumorNormalRowRun {
    KNOWN_SITES,       // dbsnp, cosmic, pon
    THRESHOLDS,        // min_init_tumor_lod to contamination_downsample_mode
    NORMAL_SWITCHES,   // no_mapq_cap, ignore_normal_lod_loc, filter_str_contraction
};
// Appends the rows of `run` to `rows`; the texts are static.
void appendTumorNormalRows(std::vector<AlgoOption>& rows, TumorNormalRowRun run);

// The fault texts of the callers' option values: "<algo>: Invalid <option>
// value <text>\n", and for a base-quality option out of its range
// "<algo>: invalid <option> <value>".
std::string tumorNormalValueFault(const OptionFault& fault);
FaultText tumorNormalQualityFault(const char* option);

// The option fields the callers bind alike (bindSharedCallerOptions).
struct SharedCallerFields {
    int32_t& minBaseQual;
    int32_t& pcrIndelModel;
    int32_t& phmmChunkSize;
    int32_t& minMapQual;
    std::string& readFlagMask;
};

// The header line of the area-info table (121 bytes).
extern const char* const AREA_INFO_HEADER;

class TumorNormalCaller : public VariantCallAlgo {
public:
    class Result;

    TumorNormalCaller(const DriverContext* context, const char* name);
    ~TumorNormalCaller() override;

    // The base's merge of the shard's VCF part, then its haplotype-BAM part
    // and its area-info part appended and removed. Merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    // The VCF (base), the haplotype BAM (closed when opened), then the
    // area-info table moved into place. RuntimeError when the table's
    // writes or close failed.
    void finish() override;
    // The VCF with its index, the area-info table, the haplotype BAM with
    // its index (none of the last two in a merge run).
    std::vector<AlgoOutputFile> outputFiles() const override;

    // resolveTumorNormalSamples over the input header, the result stored in
    // tumorSampleId, normalSampleId and (with detect_pon) tumor_sample.
    void chooseSamples(bool detectPon);
    // The output columns, in order, as (name, input sample index): the base's
    // samples, sampleSource and sampleColumn rebuilt (every other input
    // sample goes to column -1) and each name added to the header.
    void setSampleColumns(const std::vector<std::pair<std::string, int32_t>>& columns);
    // Creates the area-info table when area_info is set and writes its header
    // line. RuntimeError "<name>: failed to create area info file." when it
    // cannot be created or written.
    void createAreaInfoTable();
    // The haplotype BAM writer when bam_output is set: the input header with
    // the program line "brevanto-<name>" and `commandLine`. Opened by openHapBam.
    void buildHapBamWriter(const std::string& commandLine);
    // Opens the dbSNP (the base's dbsnpCache), COSMIC and panel-of-normals
    // readers, in path order.
    void openKnownSiteReaders();
    // Opens the haplotype BAM writer on bam_output when there is one.
    void openHapBam();
    // Binds the rows the callers share to `fields`: min_base_qual (0..255,
    // tumorNormalQualityFault), pcr_indel_model (none, hostile, aggressive,
    // conservative in any case: "<name>: invalid PCR indel model <text>"),
    // phmm_chunk_size, min_map_qual, normal_sample, tumor_sample,
    // bam_output and read_flag_mask; and the assembly rows to `assembly`
    // (bindAssemblyOptions).
    void bindSharedCallerOptions(AlgoOptionTable& table, const SharedCallerFields& fields, AssemblyOptions& assembly);
    // The usage head of the callers' help ("Usage for <name>: ...").
    std::string callerUsage() const;
    // The scan of the segment: every option of `rows` by name with the last
    // value of a repeated one; "<name>: unknown option <arg>" otherwise.
    std::map<std::string, std::string> scanOptionsByName(const AlgoOption* rows, int argc, char** argv);
    // The partial files of a merge run (argv[first + 1 ..]), registered as
    // inputs and bound into mergeStep. InvalidArgument "<name>: --merge must
    // not have input reference or bam files" outside a non-traversal run,
    // "<name>: no partial files for merge" without one.
    std::vector<std::string> takeMergeParts(int argc, char** argv, int first);

    std::string tumor_sample;
    std::string normal_sample;
    int32_t tumorSampleId = -1;
    int32_t normalSampleId = -1;
    std::vector<std::string> cosmic;
    std::vector<std::string> pon;
    std::vector<std::unique_ptr<VCFCache>> cosmicCaches;
    std::vector<std::unique_ptr<VCFCache>> ponCaches;
    std::string area_info;
    std::unique_ptr<TextOutputFile> areaInfoFile;
    std::string bam_output;
    std::unique_ptr<HapBamWriter> hapBamWriter;
    // The dbgloc regions (read by dbglocLevel) and the mutex of the
    // engines' debug dumps, shared with the region machinery.
    HaplotypeRegionShared regionShared;

private:
    // Appends the area-info part at `path` to the table and removes it.
    void appendAreaInfoPart(const std::string& path);
};

// One shard's output: the area-info part (empty without a table), the part
// VCF's result and its haplotype-BAM records (no part without bam_output or
// records).
class TumorNormalCaller::Result : public Algo::Result {
public:
    // The part VCF's, which holds the reference blocks.
    int64_t memoryUsage() const override;

    std::string areaInfoPart;
    std::unique_ptr<Algo::Result> inner;
    HapBamShard hapBam;
};
