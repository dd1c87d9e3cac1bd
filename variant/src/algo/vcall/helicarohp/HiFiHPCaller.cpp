/*
 * Turns the repeat lengths that reads show at each tract into a variant record when a length other
 * than the reference's is supported. The constructor settles options and model text; init() then
 * builds the known sites, statistics output and likelihood table that the engines read or copy. In
 * an engine, exec() loads a window and callTract() takes each tract from measured reads through
 * alleles and a read-by-allele matrix to genotype() and emitRecord(). Tract statistics travel
 * separately: an engine appends them to its own part, newResult() notes the shard's byte range and
 * merge() copies that range.
 */
#include "algo/vcall/helicarohp/HiFiHPCaller.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "algo/AlgoOption.h"
#include "algo/TempFile.h"
#include "algo/TextOutputFile.h"
#include "algo/model/ModelEnvelope.h"
#include "algo/vcall/core/AlleleCount.h"
#include "algo/vcall/helicarohp/RepeatKey.h"
#include "algo/vcall/helicarohp/RepeatOptions.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

const AlgoOption HIFIHP_OPTIONS[] = {
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, nullptr},
    {"genotype_model", required_argument, 0, nullptr},
    {"beta", required_argument, 0, nullptr},
    {"lambda", required_argument, 0, nullptr},
    {"pcr_indel_model", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, "Sample ploidy (default: 2)"},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {"known_sites", required_argument, 'k', nullptr},
    {"model_param", required_argument, 0, nullptr},
    {"repeat_model", required_argument, 0, nullptr},
    {"repeat_stat", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// What a --model file may set: never a path.
const AlgoOption HIFIHP_TUNABLE[] = {
    {"annotation", required_argument, 0, nullptr},
    {"call_conf", required_argument, 0, nullptr},
    {"emit_conf", required_argument, 0, nullptr},
    {"emit_mode", required_argument, 0, nullptr},
    {"genotype_model", required_argument, 0, nullptr},
    {"beta", required_argument, 0, nullptr},
    {"lambda", required_argument, 0, nullptr},
    {"max_repeat_unit_size", required_argument, 0, nullptr},
    {"min_repeat_count", required_argument, 0, nullptr},
    {"max_repeat_count", required_argument, 0, nullptr},
    {"min_map_qual", required_argument, 0, nullptr},
    {"ploidy", required_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"indel_heterozygosity", required_argument, 0, nullptr},
    {"snp_heterozygosity", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Lower-case and ambiguity letters become N as well: 'a' and 'R' both give 'N'.
char anchorBase(char b) {
    return b == 'A' || b == 'C' || b == 'G' || b == 'T' ? b : 'N';
}

}  // namespace

// A table entry is used as it stands; lambda and qual shape only the Poisson path. callTract()
// drops a read whose score is infinite.
double repeatReadLikelihood(const RepeatModelTable& table, uint32_t unitKey, int32_t copies, int32_t observed,
                            double lambda, uint8_t qual) {
    // The count sits in the low 8 bits of the key, below the unit's bits, so 256 copies or more
    // cannot be looked up.
    if (copies < 256) {
        const auto found = table.find(unitKey | uint32_t(copies));
        if (found != table.end() && !found->second.empty()) {
            const std::vector<double>& v = found->second;
            // Observed counts past the end of the entry share its last value.
            return size_t(observed) < v.size() ? v[size_t(observed)] : v.back();
        }
    }
    // Poisson probability of being d copies off, built as exp(-rate) times rate/1, rate/2 and so
    // on up to rate/d, so gains and losses of equal size score alike. With 10 copies and lambda
    // 0.01 the rate is 0.1: an exact read gets p = 0.905, one copy off gives 0.0905.
    const double rate = copies * lambda;
    const double eps = log10Tables.qualToErrorProb[qual > 127 ? 127 : qual];
    double p = std::exp(-rate);
    for (int32_t d = std::abs(observed - copies); d >= 1; --d) p *= rate / d;
    // Weights log(p) and log(1 - p) by the chance that the base is right or wrong, then converts
    // to log10. With a rate of 0, p is 0 or 1 and one of the logs is infinite.
    return ((1 - eps) * std::log(p) + eps * std::log(1 - p)) / std::log(10.0);
}

// One worker's caller. The tract buffers are refilled for each tract, while the open statistics
// part and its end offset carry over from shard to shard.
class HiFiHPCaller::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const DriverContext* context, HiFiHPCaller* algo) : VariantCallAlgo::Engine(context, algo), algo_(*algo) {
        // Each engine has its own copies because begin() switches them to the contig of its shard.
        for (const auto& sites : algo->knownSites) knownSites_.push_back(std::make_unique<VCFCache>(*sites));
    }

    // The repeat statistics of a shard: its byte range of the worker's
    // statistics part, which stays open for the whole walk.
    struct StatResult : VariantCallAlgo::Result {
        std::shared_ptr<SharedPart> stat;
        long from = 0;
        long to = 0;
    };

    void begin() override {
        VariantCallAlgo::Engine::begin();
        for (const auto& sites : knownSites_) sites->setContig(context->shard.contig);
        if (algo_.repeatStatPath.empty() || stat_.isOpen()) return;
        statPart_ = std::make_shared<SharedPart>(tempPath + ".stat");
        if (!stat_.open(statPart_->path())) {
            // errno is saved first, since dropping the part can run code that changes it.
            const int error = errno;
            statPart_.reset();
            throw InvalidArgument(algo_.name() + ": failed to create tmp file " + tempPath + ".stat: " +
                                  strerror(error));
        }
    }

    std::unique_ptr<VariantCallAlgo::Result> newResult() override {
        auto shardResult = std::make_unique<StatResult>();
        if (!stat_.isOpen()) return shardResult;
        // merge() reads the part through a descriptor of its own, so lines still in the writer's
        // buffer would be missing from the shard's range.
        if (!stat_.flush()) throw RuntimeError(algo_.name() + ": failed to write to temp file");
        // Ranges are half-open and adjoin: a first shard writing 120 bytes gets 0 to 120, a second
        // writing 80 gets 120 to 200.
        shardResult->from = statEnd_;
        statEnd_ = stat_.size();
        shardResult->to = statEnd_;
        shardResult->stat = statPart_;
        return shardResult;
    }

    void exec(uint32_t s, uint32_t e) override {
        start = e;
        if (!window_.load(*context, s, e, algo_.params, knownSites_, nullptr)) return;
        for (uint32_t anchor = s; anchor < e; ++anchor)
            if (!window_.tracts[anchor - s].unit.empty()) callTract(anchor);
    }

private:
    struct TractRead {
        ReadSegment segment;
        int32_t observedLength = 0;
        uint8_t qual = 0;
    };

    // Calls the tract that begins right after the base at `anchor`. No record results when too
    // many reads are rejected, only the reference length is seen, no sample has a usable read, or
    // calcVariantQual() returns 0.
    void callTract(uint32_t anchor) {
        const RepeatTract& tract = window_.tracts[anchor - window_.start];
        const std::string& u = tract.unit;
        const int32_t l = int32_t(u.size());
        const int32_t r = tract.count * l;
        reads_.clear();
        std::map<int32_t, uint32_t> lengths;
        uint32_t rejected = 0;
        for (const Read* read : window_.reads) {
            // A read that does not span the tract is ignored; it does not count as rejected.
            if (!window_.spans(*read, anchor)) continue;
            const TractMeasure m = window_.measure(*read, anchor);
            if (!m.accepted) {
                ++rejected;
                continue;
            }
            TractRead t;
            t.segment.read = read;
            t.segment.readStart = m.readStart;
            t.segment.readEnd = std::max(m.readEnd, m.readStart);
            t.segment.refStart = anchor;
            t.segment.refEnd = anchor + 1 + uint32_t(r);
            t.segment.alnStart = read->start;
            t.segment.alnEnd = read->end;
            t.observedLength = m.observedLength;
            // Takes the quality at the end of the measured stretch that the sequencer read first:
            // the right end for a reverse read (flag 0x10), the left for a forward one. The clamp
            // keeps the offset inside the read.
            int32_t offset = (read->flag & 0x10) ? m.readEnd - 1 : m.readStart;
            offset = std::clamp(offset, 0, std::max(read->length - 1, 0));
            t.qual = read->length > 0 ? read->getQual()[offset] : 0;
            reads_.push_back(t);
            ++lengths[m.observedLength];
        }
        const uint32_t n = uint32_t(reads_.size());
        // Accepted reads must be at least twice the rejected ones, and ten times from ploidy 2 on.
        // With 2 rejected, 19 accepted reads are enough for ploidy 1 but not for ploidy 2.
        if (lengths.empty() || n < 2 * rejected || (algo_.ploidy >= 2 && n < 10 * rejected)) return;
        // Written before lengths are rounded to whole units, so the line keeps them as measured,
        // and also for tracts that end without a record.
        if (stat_.isOpen()) {
            // A failed write shows when the shard's statistics are flushed.
            (void)stat_.printf("%s\t%u\t%s\t%d", context->shard.contig, anchor + 1, u.c_str(), r);
            for (const auto& [length, count] : lengths) (void)stat_.printf(" %d:%u", length, count);
            (void)stat_.write("\n", 1);
        }
        if (l > 1) {
            std::map<int32_t, uint32_t> merged;
            // Rounds down to whole units: with a 2-base unit, 10 and 11 bases both count as 10.
            // Scoring below divides each read's length the same way.
            for (const auto& [length, count] : lengths) merged[length - length % l] += count;
            lengths.swap(merged);
        }
        // Brings in the reference length when no read shows it; an existing count is left alone.
        lengths.emplace(r, 0);
        const int32_t lo = lengths.begin()->first, hi = lengths.rbegin()->first;
        if (lo == r && hi == r) return;

        // All alleles share this one buffer and differ only in how much of it they use: the anchor
        // base plus what exceeds the shortest length. For unit CA after a T, reference length 12
        // and observed lengths 10 and 14, it holds TCACA; the reference is TCA (3 bases), the
        // alternates T (1) and TCACA (5).
        bases_.assign(size_t(hi - lo + 1), 'N');
        bases_[0] = anchorBase(window_.ref[anchor - window_.fetchStart]);
        for (int32_t i = 0; i < hi - lo; ++i) bases_[size_t(i + 1)] = u[size_t(i % l)];
        // The reference goes first, the rest follow by rising length. The alternates, the matrix
        // columns and the allele counts in genotype() rely on this order.
        std::vector<int32_t> alleleLengths{r};
        for (const auto& entry : lengths)
            if (entry.first != r) alleleLengths.push_back(entry.first);
        const Allele ref{bases_.data(), r - lo + 1, 0};
        std::vector<Allele> alts;
        for (size_t k = 1; k < alleleLengths.size(); ++k) alts.push_back({bases_.data(), alleleLengths[k] - lo + 1, 0});

        // Read-by-allele log10 likelihoods, reference first.
        const size_t nAlleles = alleleLengths.size();
        matrix_.assign(reads_.size() * nAlleles, 0.0);
        // A unit without key (0) finds no table entry: Poisson for all.
        const uint32_t unitKey = repeatUnitKey(repeatKey(u, 0));
        for (size_t i = 0; i < reads_.size(); ++i) {
            double* row = &matrix_[i * nAlleles];
            bool usable = true;
            for (size_t k = 0; k < nAlleles; ++k) {
                const int32_t copies = alleleLengths[k] / l;
                const double v = repeatReadLikelihood(algo_.table, unitKey, copies,
                                                      reads_[i].observedLength / l, algo_.lambda, reads_[i].qual);
                row[k] = v;
                // An infinite score for one allele is enough to leave the read out. NaN in the
                // first column tells genotype() so, and the row stays so that rows still match
                // reads_.
                if (std::isinf(v)) usable = false;
            }
            if (!usable) row[0] = std::numeric_limits<double>::quiet_NaN();
        }
        if (!genotype(nAlleles)) return;

        double qual = 0;
        // Each alternate has at least one base when built, so a length of 0 further down can only
        // come from this call.
        if (calcVariantQual(ref, alts, genotypes_, qual, emit_mode, call_conf, emit_conf, genotype_model, true) == 0)
            return;
        Allele trimmedRef = ref;
        // Cuts the same number of bases off every remaining allele until the shortest is just the
        // anchor. If the alternate of 1 base is gone and lengths 3 (reference) and 5 remain, both
        // lose 2: TCA and TCACA become T and TCA.
        int32_t k = trimmedRef.len;
        for (const Allele& a : alts)
            if (a.len != 0) k = std::min(k, a.len);
        trimmedRef.len -= k - 1;
        for (Allele& a : alts)
            if (a.len != 0) a.len -= k - 1;
        // Same order as the matrix rows, since the record takes both.
        segments_.clear();
        for (const TractRead& t : reads_) segments_.push_back(t.segment);
        emitRecord({.pos = anchor,
                    .ref = &trimmedRef,
                    .alts = &alts,
                    .genotypes = &genotypes_,
                    .qual = qual,
                    .reads = &segments_,
                    .likelihoods = matrix_.data()});
    }

    // Genotype likelihoods of every output sample; false when no sample has
    // a usable read.
    bool genotype(size_t nAlleles) {
        const int32_t p = algo_.ploidy;
        // A sample without usable reads keeps its ploidy and an empty gl, so positions still match
        // the sample list.
        genotypes_.assign(samples->size(), SampleLikelihoods());
        bool any = false;
        const double log10Ploidy = log10OfInt(p);
        for (size_t s = 0; s < samples->size(); ++s) {
            SampleLikelihoods& g = genotypes_[s];
            g.ploidy = p;
            std::vector<size_t> rows;
            for (size_t i = 0; i < reads_.size(); ++i) {
                const Read* read = reads_[i].segment.read;
                // The read group's input sample leads to the output sample through sampleColumn.
                // Reads without a read group count for no sample.
                const int32_t input = read->readGroup ? read->readGroup->sampleIndex : -1;
                if (input < 0 || size_t(input) >= sampleColumn->size() || (*sampleColumn)[size_t(input)] != int32_t(s))
                    continue;
                if (std::isnan(matrix_[i * nAlleles])) continue;
                rows.push_back(i);
            }
            if (rows.empty()) continue;
            any = true;
            double best = -std::numeric_limits<double>::infinity();
            // Visits the ways to share p copies among the alleles, 6 for three alleles at ploidy
            // 2; gl takes its order from this walk.
            for (AlleleCount gt(int(nAlleles) - 1, p); gt.index >= 0; gt.advance()) {
                double value = 0;
                // beta goes to homozygous genotypes, where one allele holds all p copies. At
                // ploidy 1 that is every genotype, so it cancels when best is subtracted.
                for (int32_t c : gt.counts)
                    if (c == p) value = algo_.beta;
                for (size_t i : rows) {
                    // Likelihood of the read averaged over the genotype's copies, in log10. For
                    // one copy each of two alleles at ploidy 2 it is log10((L0 + L1) / 2).
                    double sum = -std::numeric_limits<double>::infinity();
                    for (size_t a = 0; a < nAlleles; ++a)
                        if (gt.counts[a] > 0)
                            sum = tableLog10Add(sum, log10OfInt(gt.counts[a]) + matrix_[i * nAlleles + a]);
                    value += sum - log10Ploidy;
                }
                g.gl.push_back(value);
                best = std::max(best, value);
            }
            // Makes the best genotype 0 and rounds the rest to steps of 0.1, whole Phred units:
            // 1.234 below the best becomes -1.2.
            for (double& v : g.gl) v = std::round((v - best) * -10.0) * -0.1;
        }
        return any;
    }

    const HiFiHPCaller& algo_;
    std::vector<std::unique_ptr<VCFCache>> knownSites_;
    RepeatWindow window_;
    PartWriter stat_;
    std::shared_ptr<SharedPart> statPart_;
    int64_t statEnd_ = 0;  // where the next shard's statistics start in the part
    std::vector<TractRead> reads_;
    std::vector<ReadSegment> segments_;
    // The alleles in callTract() point into this buffer, so it must not be resized before the
    // record is out.
    std::vector<char> bases_;
    std::vector<double> matrix_;
    std::vector<SampleLikelihoods> genotypes_;
};

HiFiHPCaller::HiFiHPCaller(const DriverContext* context, int argc, char** argv)
    : VariantCallAlgo(context, argc > 0 ? argv[0] : "HelicaroHP") {
    setCommandLine(argc, argv);
    if (context->mode != MODE_HELP) loadModel(argc, argv, HIFIHP_TUNABLE);
    AlgoOptionTable optionTable;
    optionTable.addTable(HIFIHP_OPTIONS).addTable(REPEAT_SCAN_OPTIONS);
    optionTable.setUnknownOptionText("invalid option");
    optionTable.setFaultText(invalidOptionText);
    std::vector<std::string> annotations;
    std::string modelParam, repeatModelPath;
    bindCallerOptions(optionTable, true, annotations);
    optionTable.bind("beta", beta);
    optionTable.bind("lambda", lambda, RealRange{0, std::numeric_limits<double>::max()});
    optionTable.bind("ploidy", ploidy, Range{1, 64});
    optionTable.bind("known_sites", knownSitesPaths, '\0').input();
    optionTable.bind("model_param", modelParam).input();
    // pcr_indel_model does what repeat_model does.
    optionTable.bind("repeat_model", repeatModelPath).input();
    optionTable.bind("pcr_indel_model", repeatModelPath).input();
    optionTable.bind("repeat_stat", repeatStatPath);
    bindRepeatScanOptions(optionTable, params);
    if (showHelp(optionTable, repeatUsage(name()))) return;
    parseOptions(optionTable, argc, argv, [&](const std::string&, const char* value) {
        // read_flag_mask edits the current mask.
        params.readFlagMask = parseReadFlagMask(params.readFlagMask, value, REPEAT_FIXED_READ_FLAGS);
    });
    // Clears any text a --model file left, so an explicitly named repeat file replaces it.
    if (!repeatModelPath.empty()) loadModelText(repeatModelPath);
    outputPath = singleOutput(argc, argv, optind);
    // Packing a model needs neither reference nor reads, so this branch returns before those are
    // required.
    if (!modelParam.empty()) {
        if (context->mode != MODE_NON_TRAVERSAL) throw InvalidArgument(name() + ": invalid --model_param usage");
        if (modelText.empty()) throw InvalidArgument(name() + ": missing model data");
        addSupportedMode(MODE_NON_TRAVERSAL);
        const std::string out = outputPath;
        // The step runs after the constructor has returned, so it captures its strings by value.
        mergeStep = [this, modelParam, out]() { saveModel(modelParam, out); };
        return;
    }
    checkModelFile();
    checkRepeatCounts(name(), params);
    requireReferenceAndReads();
    removeInfoAnnotation("MQ0");
    if (!annotations.empty()) setAnnotations(annotations);
}

HiFiHPCaller::~HiFiHPCaller() = default;

void HiFiHPCaller::loadModelText(const std::string& path) {
    modelText.clear();
    modelPath = path;
    std::unique_ptr<IOHandle> in = openHandle(path, "r");
    if (!in) throw InvalidArgument(name() + ": failed to open model file " + path + ": " + strerror(errno));
    // The size is only a hint for reserving memory; the loop reads until the handle returns 0.
    const int64_t size = in->size();
    if (size > 0) modelText.reserve(size_t(size));
    char buffer[4096];
    for (;;) {
        const int64_t n = in->read(buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) throw InvalidArgument(name() + ": failed to load model file " + path + ": " + in->error_text());
        modelText.append(buffer, size_t(n));
    }
}

void HiFiHPCaller::checkModelFile() const {
    if (modelPath.empty()) return;
    // A throwaway table, built to reject a useless file early; init() builds the one used for
    // calling.
    RepeatModelTable entries;
    buildRepeatModelTable(modelText, entries);
    if (entries.empty())
        throw InvalidArgument(name() + ": model file " + modelPath + " holds no repeat model (" +
                              (modelText.empty() ? "empty file" : "no line of repeat unit, count and qualities") +
                              ")");
}

bool HiFiHPCaller::loadModelData(const std::string& jsonText) {
    const nlohmann::json doc = nlohmann::json::parse(jsonText);
    if (!doc.is_object() || !doc.contains("repeat_model")) return false;
    modelText = doc["repeat_model"].get<std::string>();
    return true;
}

void HiFiHPCaller::saveModel(const std::string& paramPath, const std::string& out) {
    std::ifstream in(paramPath);
    if (!in) throw RuntimeError(name() + ": failed to open param file " + paramPath + ": " + strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        throw RuntimeError(name() + ": failed to parse param file " + paramPath + ": " + e.what());
    }
    // A JSON null passes because assigning a key turns it into an object. An array or a plain
    // value is refused here, and an existing "repeat_model" key is overwritten.
    if (!doc.is_object() && !doc.is_null())
        throw RuntimeError(name() + ": failed to parse param file " + paramPath + ": not a JSON object");
    doc["repeat_model"] = modelText;
    char header[256];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(header, sizeof header, "##Created on %F by Brevanto Inc\n", &local);
    if (!writeModelEnvelope(out, header, doc.dump()))
        throw RuntimeError(name() + ": failed to save to model file " + out);
}

void HiFiHPCaller::init() {
    VariantCallAlgo::init();
    if (context()->mode == MODE_NON_TRAVERSAL || context()->mode == MODE_HELP) return;
    for (const std::string& path : knownSitesPaths) {
        checkVcfOption(path, false);
        knownSites.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
    }
    if (!repeatStatPath.empty())
        repeatStat = std::make_unique<TextOutputFile>(repeatStatPath, name() + ": failed to create output file ");
    // Must be done before any engine scores reads, as engines look entries up in this table.
    buildRepeatModelTable(modelText, table);
}

void HiFiHPCaller::finish() {
    VariantCallAlgo::finish();
    if (repeatStat) repeatStat->close();
}

void HiFiHPCaller::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    // stat points into result, so the statistics are copied before result is moved to the base's
    // merge.
    const auto* stat = dynamic_cast<const Engine::StatResult*>(result.get());
    if (repeatStat && stat && stat->stat && stat->to > stat->from) {
        const std::string& part = stat->stat->path();
        // A separate descriptor has its own file offset, so seeking here does not disturb a worker
        // still appending to the part.
        const int in = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0 || ::lseek(in, stat->from, SEEK_SET) < 0) {
            const int error = errno;
            if (in >= 0) ::close(in);
            throw InvalidArgument(name() + ": failed to open tmp file " + part + ": " + strerror(error));
        }
        const TextOutputFile::AppendStatus copied = repeatStat->append(in, stat->to - stat->from);
        // Saved before close(), which may change errno.
        const int error = errno;
        ::close(in);
        if (copied == TextOutputFile::AppendStatus::READ_FAILED)
            throw RuntimeError(name() + ": failed to read tmp file " + part + ": " + strerror(error));
        if (copied == TextOutputFile::AppendStatus::WRITE_FAILED)
            throw RuntimeError(errorMessage("Failed to write to %s: %s\n", repeatStatPath.c_str(), strerror(error)));
    }
    VariantCallAlgo::merge(shard, std::move(result));
}

std::unique_ptr<Algo::Engine> HiFiHPCaller::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

std::vector<AlgoOutputFile> HiFiHPCaller::outputFiles() const {
    std::vector<AlgoOutputFile> files = VariantCallAlgo::outputFiles();
    if (!repeatStatPath.empty()) files.push_back({repeatStatPath, ""});
    return files;
}
