/*
 * Carries a variant caller from its options to the closed output. The constructor takes contigs
 * and samples from the inputs, and init() either runs a bound merge and stops, or builds the
 * header, creates the annotators, opens the writer and writes the header. That write comes last
 * because the earlier steps still add header lines. Afterwards merge() passes each shard's result
 * to the writer and finish() closes it. Samples, annotations and thresholds feed the header, so
 * they must be settled before init().
 */
#include "algo/vcall/caller/VariantCallAlgo.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include "algo/CommandLineHeader.h"
#include "algo/vcall/annotator/AnnotatorRegistry.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/UrlRedaction.h"
#include "base/math/Log10.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

const char* const DEFAULT_INFO_ANNOTATIONS[] = {
    "AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum", "ClippingRankSum",
    "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet",
};

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

// Searches the whole path, directories included, and is case-sensitive; the first matching table
// row wins. "GRCh38.fa" is found through "h38", which "hg38" does not contain, so both rows are
// needed.
std::string guessAssembly(const std::string& path) {
    static const struct {
        const char* text;
        const char* assembly;
    } TESTS[] = {{"hg18", "hg18"}, {"hg19", "hg19"}, {"b36", "b36"}, {"b37", "b37"},
                 {"v37", "b37"},   {"hg38", "hg38"}, {"h38", "hg38"}};
    for (const auto& test : TESTS)
        if (path.find(test.text) != std::string::npos) return test.assembly;
    return "unknown";
}

int32_t alleleTypeMask(const Allele& ref, const std::vector<Allele>& alts) {
    return AnnotationContext::variantBitsOf(ref, alts);
}

// Reads items of the form "lo", "lo-hi" or "lo-hi/step" as rising upper bounds of GQ bands, with
// hi excluded: "1-4,10,20-40/10" gives 1, 2, 3, 10, 20, 30 and the closing INT32_MAX. Null text
// gives one band for everything. On false, `out` may hold the bounds read so far.
bool parseGQBands(std::vector<int32_t>& out, const char* text) {
    out.clear();
    if (!text) {
        out.push_back(INT32_MAX);
        return true;
    }
    int64_t last = 0;
    const std::string all(text);
    size_t at = 0;
    for (;;) {
        const size_t comma = all.find(',', at);
        const std::string item = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int lo = 0, hi = 0, step = 1;
        const int read = sscanf(item.c_str(), "%d-%d/%d", &lo, &hi, &step);
        if (read == 1) hi = lo + 1;
        // Each item must start above the last bound, which keeps the list sorted for the binary
        // search in addReferenceConfidence(). As `last` starts at 0, a bound of 0 is refused.
        if (read < 1 || lo <= last || hi <= lo || step < 1) return false;
        // Counts in 64 bits, so a step past INT32_MAX ends the loop instead of overflowing.
        for (int64_t b = lo; b < hi; b += step) {
            out.push_back(static_cast<int32_t>(b));
            last = b;
        }
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (last != INT32_MAX) out.push_back(INT32_MAX);
    return true;
}

// Group "a" turns "out.vcf.gz" into "out.a.vcf.gz", and "out" into "out.a". createWriter() and
// outputFiles() both name files through this, so the listed paths agree with the written ones.
std::string splitGroupPath(const std::string& outputPath, const std::string& group) {
    for (const char* suffix : {".vcf.gz", ".vcf"}) {
        if (endsWith(outputPath, suffix)) {
            const size_t stem = outputPath.size() - strlen(suffix);
            return outputPath.substr(0, stem) + "." + group + suffix;
        }
    }
    return outputPath + "." + group;
}

void addReferenceHeaderLines(VCFHeader& header, FAHandle& reference) {
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> byName;
    reference.getContigs(contigs, byName);
    const std::string assembly = guessAssembly(reference.path());
    header.addContigs(contigs, assembly.c_str());
    // The path passes through redactUrls() because the header ends up in the output.
    const std::string text = redactUrls("file://" + reference.path());
    header.addMeta("reference", text.c_str());
}

VariantCallAlgo::VariantCallAlgo(const DriverContext* context, const char* name) : Algo(context, name) {
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
    addSupportedMode(MODE_NON_TRAVERSAL);
    if (context->reference) addReferenceHeaderLines(header, *context->reference);
    if (context->readCache && context->readCache->header) {
        for (const char* sample : context->readCache->header->samples) {
            // sampleSource leads from an output column to the input sample, sampleColumn from the
            // input sample to its output column. Both are the identity until selectSamples()
            // changes them.
            sampleSource.push_back(static_cast<int32_t>(samples.size()));
            sampleColumn.push_back(static_cast<int32_t>(samples.size()));
            samples.push_back(sample);
        }
    }
    // The result is ignored: a default without a registered annotator is left out silently.
    for (const char* annotation : DEFAULT_INFO_ANNOTATIONS) addInfoAnnotation(annotation);
}

// A symbolic allele such as <X> shrinks to a code of length 1. Other alleles keep pointing into
// `text`, which must outlive them.
Allele givenAllele(const char* text, int32_t len) {
    if (len >= 3 && text[0] == '<' && text[len - 1] == '>') return {symbolicAlleleCode(text, size_t(len)), 1, 0};
    return {text, len, 0};
}

// Keeps only the ALT alleles spelled in bases: "A,*,GT" gives A and GT, and a lone "." gives none.
// The results point into `text`, as in givenAllele().
void givenAlts(const char* text, int32_t len, std::vector<Allele>& alts) {
    alts.clear();
    if (len == 1 && text[0] == '.') return;
    // Runs up to and including len, so the item after a trailing comma is visited as an empty one
    // and dropped below.
    for (int32_t at = 0; at <= len;) {
        const char* comma = static_cast<const char*>(memchr(text + at, ',', size_t(len - at)));
        const int32_t stop = comma ? int32_t(comma - text) : len;
        const Allele alt = givenAllele(text + at, stop - at);
        at = stop + 1;
        if (alt.len <= 0 || (alt.len == 1 && static_cast<unsigned char>(alt.seq[0]) < 32)) continue;
        if (alt.len == 1 && alt.seq[0] == '*') continue;
        bool usable = true;
        // The explicit test for '\0' is needed because strchr also finds the terminator of its
        // string.
        for (int32_t i = 0; i < alt.len && usable; ++i) usable = alt.seq[i] != '\0' && strchr("ACGTNacgtn", alt.seq[i]);
        if (usable) alts.push_back(alt);
    }
}

// Cuts the bases shared by all alleles, first at the end and then at the start, leaving at least
// one base in each allele that had one. Returns the number cut at the start, by which the caller
// has to advance the position. CAGT against CTGT loses GT and then C, giving A against T and a
// return of 1.
int32_t trimCommonAlleleEnds(Allele& ref, std::vector<Allele>& alts) {
    int32_t shortest = ref.len;
    for (const Allele& a : alts) shortest = std::min(shortest, a.len);
    int32_t suffix = 0;
    // The end goes first so that an indel in a repeat keeps its left base: CAA against CA becomes
    // CA against C with the position unchanged, whereas cutting the start first would move it.
    while (suffix < shortest - 1) {
        const char c = ref.seq[ref.len - 1 - suffix];
        bool same = true;
        for (const Allele& a : alts) same = same && a.seq[a.len - 1 - suffix] == c;
        if (!same) break;
        ++suffix;
    }
    ref.len -= suffix;
    for (Allele& a : alts) a.len -= suffix;
    shortest -= suffix;
    int32_t prefix = 0;
    while (prefix < shortest - 1) {
        const char c = ref.seq[prefix];
        bool same = true;
        for (const Allele& a : alts) same = same && a.seq[prefix] == c;
        if (!same) break;
        ++prefix;
    }
    ref.seq += prefix;
    ref.len -= prefix;
    for (Allele& a : alts) {
        a.seq += prefix;
        a.len -= prefix;
    }
    return prefix;
}

VariantCallAlgo::~VariantCallAlgo() = default;

// Replaces the default of all input samples; the output columns follow the order of the list.
// Inputs A, B, C with the list C, A give sources 2, 0 and columns 1, -1, 0, where -1 marks an
// input that is not called. Needs a read cache.
void VariantCallAlgo::selectSamples(const std::vector<std::string>& sampleList) {
    std::vector<std::string> inputSamples;
    if (context()->readCache->header)
        for (const char* s : context()->readCache->header->samples) inputSamples.push_back(s);
    samples.clear();
    sampleSource.clear();
    sampleColumn.assign(inputSamples.size(), -1);
    bool fault = false;
    for (const std::string& wanted : sampleList) {
        int32_t input = -1;
        for (size_t i = 0; i < inputSamples.size(); ++i)
            if (inputSamples[i] == wanted) input = int32_t(i);
        // A column already assigned means the list names this sample a second time. Faults are
        // collected so that all are printed before the throw.
        if (input >= 0 && sampleColumn[size_t(input)] >= 0) {
            fprintf(stderr, "%s: sample name %s is already specified\n", name().c_str(), wanted.c_str());
            fault = true;
        } else if (input < 0) {
            fprintf(stderr, "%s: sample name %s is not in input\n", name().c_str(), wanted.c_str());
            fault = true;
        } else {
            sampleColumn[size_t(input)] = int32_t(samples.size());
            samples.push_back(wanted);
            sampleSource.push_back(input);
        }
    }
    if (fault) throw InvalidArgument(name() + ": invalid sample list");
}

void VariantCallAlgo::setCommandLine(int argc, char** argv) {
    addCommandLineHeader(algoCommandLine(*context(), argc, argv));
}

// Contigs are compared only when the run has a reference; otherwise the file is returned
// unchecked.
std::unique_ptr<VCFCache> VariantCallAlgo::openCallerVcf(const std::string& path, bool strict) const {
    auto cache = std::make_unique<VCFCache>(path, GenomeIndex::Param{});
    if (context()->reference) {
        std::vector<Contig> contigs;
        std::map<std::string, int32_t> byName;
        context()->reference->getContigs(contigs, byName);
        bool compatible = cache->checkContigs(contigs, byName, strict);
        // Strict: the contigs that hold records too, for a file whose header
        // lists none.
        if (strict && compatible) {
            for (const Contig& contig : cache->getContigs()) {
                if (contig.name && byName.count(contig.name)) continue;
                fprintf(stderr, "Contig %s from the vcf file %s is not present in the reference\n",
                        contig.name ? contig.name : "", path.c_str());
                compatible = false;
            }
        }
        if (!compatible)
            throw InvalidArgument(name() + ": contigs in vcf " + path + " are not compatible with the reference");
    }
    return cache;
}

// Binds only the rows present in the table, so callers with different option sets can share it;
// the fields of missing rows keep their values. The gvcf emit mode is known only to callers that
// allow it, and others report it as an unknown mode.
void VariantCallAlgo::bindCallerOptions(AlgoOptionTable& table, bool gvcfAllowed,
                                        std::vector<std::string>& annotations) {
    if (table.hasRow("annotation")) table.bind("annotation", annotations);
    if (table.hasRow("dbsnp")) table.bind("dbsnp", dbsnp).input();
    for (const auto& [row, field] :
         {std::pair<const char*, double*>{"indel_heterozygosity", &priors.indel_heterozygosity},
          {"snp_heterozygosity", &priors.snp_heterozygosity}}) {
        if (table.hasRow(row)) table.bind(row, *field);
    }
    // Phred-scaled thresholds: a negative one would call every site.
    for (const auto& [row, field] :
         {std::pair<const char*, double*>{"call_conf", &call_conf}, {"emit_conf", &emit_conf}}) {
        if (table.hasRow(row)) table.bind(row, *field, RealRange{0, std::numeric_limits<double>::max()});
    }
    if (table.hasRow("emit_mode")) {
        Choices<int32_t> modes{{"variant", EMIT_VARIANT}, {"confident", EMIT_CONFIDENT}, {"all", EMIT_ALL}};
        if (gvcfAllowed) modes.push_back({"gvcf", EMIT_GVCF});
        table.bind("emit_mode", emit_mode, modes).ignoreCase().faultText([](const OptionFault& fault) {
            return fault.owner + ": unknown emit mode " + fault.value;
        });
    }
    if (table.hasRow("genotype_model")) {
        const Choices<int32_t> models{{"coalescent", GENOTYPE_COALESCENT}, {"multinomial", GENOTYPE_MULTINOMIAL}};
        table.bind("genotype_model", genotype_model, models).ignoreCase().faultText([](const OptionFault& fault) {
            return fault.owner + ": unknown genotype model " + fault.value;
        });
    }
}

// The leading :: reaches the free function; the plain name would find this member and not the
// function that takes the header.
void VariantCallAlgo::addCommandLineHeader(const std::string& commandLine) {
    ::addCommandLineHeader(header, name(), commandLine);
}

// The sharded flag set here is what makes createWriter() ignore the split groups.
GenomeIndex::Param VariantCallAlgo::traversalParam() const {
    GenomeIndex::Param param;
    param.type = "vcf";
    param.sharded = context()->mode == MODE_SHARDED_TRAVERSAL;
    param.gvcf = emit_mode == EMIT_GVCF;
    return param;
}

// When startInit() returns false, after help or a finished merge, no writer is left open and a
// later finish() does nothing.
void VariantCallAlgo::init() {
    if (!startInit()) return;
    addStandardHeaderLines();
    setupAnnotators();
    openWriter();
    writeHeader();
}

bool VariantCallAlgo::startInit() {
    Algo::init();
    const int mode = context()->mode;
    if (mode == MODE_HELP) return false;
    // A run without traversal can only merge. The whole merge happens here, including opening and
    // closing the output.
    if (mode == MODE_NON_TRAVERSAL) {
        if (!mergeStep) throw RuntimeError(name() + ": nothing to merge in a run without reads or reference");
        mergeStep();
        return false;
    }
    return true;
}

void VariantCallAlgo::addStandardHeaderLines() {
    // Checked here and not while binding, because the sample list may still change until init().
    if (emit_mode == EMIT_GVCF && samples.size() != 1)
        throw InvalidArgument(name() + ": Only a single sample is allowed in GVCF emit mode");
    for (const std::string& sample : samples) header.addSample(sample);
    // Grows with two copies per sample: three samples ask for 7.
    growLog10Tables(2 * static_cast<int>(samples.size()) + 1);
    // Must follow the binding of the options, since the parameters are derived from the
    // heterozygosities.
    if (genotype_model == GENOTYPE_MULTINOMIAL) priors.setDirichlet();
    // Declared when a site can be emitted below call_conf. calcVariantQual() drops a site only
    // below both thresholds, so with call_conf 30 and emit_conf 10 a QUAL of 20 still comes out.
    if (call_conf > emit_conf || emit_mode == EMIT_ALL || givenCache)
        header.addLine("FILTER", "LowQual", "Description", "\"Low quality\"", static_cast<const char*>(nullptr));
    if (var_type & VARIANT_BREAKEND) {
        header.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
        header.addInfo("BNDHAP", "A", "String", "\"Aligned part of the breakend haplotype\"");
    }
    if (!dbsnp.empty()) {
        dbsnpCache = openCallerVcf(dbsnp);
        header.addInfo("DB", "0", "Flag", "\"dbSNP membership\"");
    }
    for (const char* id : {"GT", "AD", "DP", "GQ", "PL"}) header.addStandardFormat(id);
    if (emit_mode == EMIT_GVCF) {
        // Empty means that no bands were set, as a successful parse leaves at least INT32_MAX.
        if (gq_bands.empty()) (void)parseGQBands(gq_bands, DEFAULT_GQ_BANDS);
        int32_t lo = 0;
        // Bands 20 and 60 give GVCFBlock0-20, GVCFBlock20-60 and a last line up to INT32_MAX, with
        // the same inclusive and exclusive ends as the lookup in addReferenceConfidence().
        for (int32_t b : gq_bands) {
            char key[64], value[256];
            snprintf(key, sizeof key, "GVCFBlock%d-%d", lo, b);
            snprintf(value, sizeof value, "minGQ=%d(inclusive),maxGQ=%d(exclusive)", lo, b);
            header.addMeta(key, value);
            lo = b;
        }
    }
}

void VariantCallAlgo::setupAnnotators() {
    initAnnotators();
    // Block records carry these whatever the annotators declared.
    if (emit_mode == EMIT_GVCF) addGVCFHeaderLines(header);
}

void VariantCallAlgo::openWriter() {
    writer = createWriter(name(), outputPath, splitGroups, header, traversalParam());
    const VCFHeader::ContigGroups groups = header.getContigs();
    // The index takes the contigs of the first group only, and a header without contigs leaves it
    // unset.
    if (!groups.empty()) writer->genomeIndex()->setContigs(groups.begin()->second);
    if (asyncPool(context())) (void)writer->setAsync(context()->pool);
}

void VariantCallAlgo::writeHeader() {
    writer->writeHeader(header);
}

void VariantCallAlgo::finish() {
    // No writer is open after a merge run or an earlier finish(), which makes a repeated call
    // harmless.
    if (!writer) return;
    writer->close();
    writer.reset();
}

void VariantCallAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    if (!result) return;
    // A result of another type is skipped. `result` keeps ownership until this method returns, so
    // the raw pointer stays valid for the merge.
    auto* shardResult = dynamic_cast<Result*>(result.get());
    if (!shardResult) return;
    // The part file goes with the last result cut from it.
    writer->mergeTempFile(shardResult, shardResult->tempPath);
}

// The second member of an entry is empty for a data file and names the data file for an index.
// Group files are listed only where createWriter() would split.
std::vector<AlgoOutputFile> VariantCallAlgo::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    if (outputPath.empty()) return files;
    files.push_back({outputPath, ""});
    files.push_back({indexPathOf(outputPath), outputPath});
    if (!splitGroups.empty() && context()->mode != MODE_SHARDED_TRAVERSAL) {
        for (const auto& entry : splitGroups) {
            const std::string group = splitGroupPath(outputPath, entry.first);
            files.push_back({group, ""});
            files.push_back({indexPathOf(group), group});
        }
    }
    return files;
}

// False means the registry has no such annotation at this level. Removing a known one that was not
// selected still returns true, so it is not reported as unknown.
bool VariantCallAlgo::selectAnnotation(int32_t level, const std::string& annotation, bool enable) {
    if (!AnnotatorRegistry::best(level, annotation, this)) return false;
    std::set<std::string>& names = level == ANNOTATION_INFO ? infoAnnotations : formatAnnotations;
    if (enable)
        names.insert(annotation);
    else
        names.erase(annotation);
    return true;
}

bool VariantCallAlgo::addInfoAnnotation(const std::string& annotation) {
    return selectAnnotation(ANNOTATION_INFO, annotation, true);
}

bool VariantCallAlgo::addFormatAnnotation(const std::string& annotation) {
    return selectAnnotation(ANNOTATION_FORMAT, annotation, true);
}

bool VariantCallAlgo::removeInfoAnnotation(const std::string& annotation) {
    return selectAnnotation(ANNOTATION_INFO, annotation, false);
}

bool VariantCallAlgo::removeFormatAnnotation(const std::string& annotation) {
    return selectAnnotation(ANNOTATION_FORMAT, annotation, false);
}

// Applies the items in order on top of the current selection: "none" followed by "DP" leaves DP
// alone, while the reverse order leaves nothing. A leading "!" removes a name.
void VariantCallAlgo::setAnnotations(const std::vector<std::string>& items) {
    int unknown = 0;
    for (const std::string& item : items) {
        if (item.empty()) continue;
        if (item == "none") {
            infoAnnotations.clear();
            formatAnnotations.clear();
            continue;
        }
        const bool remove = item[0] == '!';
        const std::string annotation = remove ? item.substr(1) : item;
        // INFO is tried first and || stops there, so a name known at both levels is changed only
        // among the INFO annotations.
        const bool known = remove ? removeInfoAnnotation(annotation) || removeFormatAnnotation(annotation)
                                  : addInfoAnnotation(annotation) || addFormatAnnotation(annotation);
        if (!known) {
            fprintf(stderr, "%s: unknown annotation %s\n", name().c_str(), annotation.c_str());
            ++unknown;
        }
    }
    if (unknown > 0) throw InvalidArgument(name() + ": unknown annotations");
}

// Receives the header to work on, hence runs before writeHeader().
void VariantCallAlgo::initAnnotators() {
    annotators =
        AnnotatorRegistry::createAnnotators(infoAnnotations, formatAnnotations, this, emit_mode == EMIT_GVCF, header);
}

// An estimate: a fixed 1024 bytes plus 16 for each position of the two held blocks. Blocks of 100
// and 50 positions give 1024 + 1600 + 800 = 3424, and an empty block adds nothing.
int64_t VariantCallAlgo::Result::memoryUsage() const {
    int64_t bytes = 1024;
    for (const GQBlock* block : {&first, &last})
        if (block->end > block->start) bytes += 16 * static_cast<int64_t>(block->end - block->start);
    return bytes;
}
