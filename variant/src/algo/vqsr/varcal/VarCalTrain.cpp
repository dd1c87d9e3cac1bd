// VarCal after the traversal: the annotations prepared and normalised, the
// positive and negative mixtures trained, every call scored, and the
// recalibration VCF and the tranches file written.
#include "algo/vqsr/varcal/VarCal.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "algo/CommandLineHeader.h"
#include "algo/TextOutputFile.h"
#include "algo/vqsr/varcal/tranche.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/JavaUtilRandom.h"
#include "base/StringUtils.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// Annotations that get jitter near 0, in the order they are visited.
const char* const JITTERED[] = {"HaplotypeScore", "FS", "InbreedingCoeff", "SQR"};
constexpr double JITTER_BELOW = 0.01;
constexpr double JITTER_SCALE = 0.01;
constexpr double MQ_JITTER_SCALE = 0.05;
// Keeps the MQ logit finite at both ends: a value of 0 has 0.01 in the numerator, a value at the
// cap has 0.01 in the denominator.
constexpr double MQ_OFFSET = 0.01;
// Lets a value that exceeds the cap only by rounding pass as capped. Being far smaller than
// MQ_OFFSET, it also keeps the logit's denominator positive.
constexpr double MQ_CAP_MARGIN = 1e-6;
constexpr double IMPUTED_SCALE = 0.1;
// Compared with the sigma before scaling, in the annotation's own units.
constexpr double MIN_SIGMA = 1e-5;

// The ID, number, type and quoted description, in the order addInfo takes them. The IDs must match
// the keys that writeRecalFile puts into the records.
const char* const RECAL_INFO[][4] = {
    {"END", "1", "Integer", "\"Stop position of the interval\""},
    {"NEGATIVE_TRAIN_SITE", "0", "Flag", "\"This variant was used to build the negative training set of bad variants\""},
    {"POSITIVE_TRAIN_SITE", "0", "Flag", "\"This variant was used to build the positive training set of good variants\""},
    {"VQSLOD", "1", "Float",
     "\"Log odds ratio of being a true variant versus being false under the trained gaussian mixture model\""},
    {"culprit", "1", "String",
     "\"The annotation which was the worst performing in the Gaussian mixture model, likely the reason why the "
     "variant was filtered out\""},
};

// Copies pointers only, so scores the mixtures set land in the VariantDatum objects themselves.
std::vector<Datum*> asData(const std::vector<VariantDatum*>& list) {
    return std::vector<Datum*>(list.begin(), list.end());
}

// The permutation that puts `keys` in decreasing order, equal keys and NaN
// keys (after every number) in their previous order.
std::vector<size_t> decreasingOrder(const std::vector<double>& keys) {
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // NaN needs its own branch because plain > is false both ways for it, which would make it
        // equal to every number and break the ordering the sort requires. Keys {1, NaN, 3} give
        // the order {2, 0, 1}.
        if (std::isnan(keys[b])) return !std::isnan(keys[a]);
        return !std::isnan(keys[a]) && keys[a] > keys[b];
    });
    return order;
}

template <class T>
void permute(std::vector<T>& items, const std::vector<size_t>& order) {
    // Place i receives the old item order[i]: {a, b, c} with order {2, 0, 1} becomes {c, a, b}.
    std::vector<T> moved;
    moved.reserve(order.size());
    for (size_t i : order) moved.push_back(items[i]);
    items = std::move(moved);
}

// keep is reached only when finish succeeded; a failure throws first.
void closePlotFile(TextOutputFile& plot, const std::string& algo) {
    if (!plot.finish())
        throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", algo.c_str(), plot.path().c_str(),
                                        strerror(errno)));
    plot.keep();
}

}  // namespace

// The order of the table decides, not the position in the path: a path with both "b37" and "hg38"
// gives "b37". The search is case-sensitive, and an empty path falls through to the default.
std::string guessRecalAssembly(const std::string& path) {
    static const struct {
        const char* text;
        const char* assembly;
    } TESTS[] = {{"hg18", "hg18"}, {"hg19", "hg19"}, {"b36", "b36"}, {"b37", "b37"}, {"v37", "b37"}, {"hg38", "hg38"}};
    for (const auto& test : TESTS)
        if (path.find(test.text) != std::string::npos) return test.assembly;
    return "hg19";
}

// Must run before setMissingBits, since it can turn an MQ value into NaN. Draws are taken datum by
// datum, and within a datum in the order of JITTERED and then MQ, so reordering the loops changes
// the output for a given seed.
void VarCal::prepareAnnotations() {
    std::vector<size_t> jittered;
    for (const char* name : JITTERED)
        for (size_t k = 0; k < annotations.size(); ++k)
            if (strcasecmp(annotations[k].c_str(), name) == 0) jittered.push_back(k);
    int64_t mq = -1;
    for (size_t k = 0; k < annotations.size(); ++k)
        if (strcasecmp(annotations[k].c_str(), "MQ") == 0) mq = int64_t(k);
    const double cap = params.maxMq;
    // The logit of a value exactly at the cap, about 8.70 for a cap of 60. The denominator is
    // written as in the transform below, so that both round alike.
    const double atCap = cap > 0 ? std::log((cap + MQ_OFFSET) / ((cap + MQ_OFFSET) - cap)) : 0.0;
    double largest = 0.0;
    for (VariantDatum& d : data) {
        for (size_t k : jittered) {
            double& v = d.values[k];
            // Spreads values that pile up at 0, which would otherwise form a spike without width;
            // values from 0.01 upwards in size are untouched.
            if (!std::isnan(v) && std::fabs(v) < JITTER_BELOW) v += JITTER_SCALE * random->nextGaussian();
        }
        if (mq < 0) continue;
        double& v = d.values[size_t(mq)];
        if (std::isnan(v)) continue;
        if (cap > 0) {
            largest = std::max(largest, v);
            // An MQ above the cap has no logit, so it becomes missing and is imputed later; with a
            // cap of 60, 61 is dropped. largest is taken beforehand so that the warning below can
            // report it.
            if (v >= cap + MQ_CAP_MARGIN) {
                v = NAN;
                continue;
            }
            // Stretches the range near the cap. With a cap of 60, 30 gives log(30.01 / 30.01) = 0
            // and 0 gives about -8.70. Values within roughly 0.0001 of the cap land close enough
            // to atCap to get jitter.
            v = std::log((v + MQ_OFFSET) / (cap + MQ_OFFSET - v));
            if (std::fabs(v - atCap) < JITTER_BELOW) v += MQ_JITTER_SCALE * random->nextGaussian();
        } else if (std::fabs(v) < JITTER_BELOW) {
            v += MQ_JITTER_SCALE * random->nextGaussian();
        }
    }
    if (cap > 0 && largest >= cap + MQ_CAP_MARGIN)
        fprintf(stderr, "maximum values of MQ in the vcf files is %f, bigger than --max_mq %f\n", largest, cap);
}

// Has to run between prepareAnnotations and normalizeData: the latter replaces each NaN with a
// random number, after which these bits are the only record of what was missing.
void VarCal::setMissingBits() {
    const size_t n = annotations.size();
    for (VariantDatum& d : data) {
        d.missing.assign(n, false);
        for (size_t k = 0; k < n && k < d.values.size(); ++k) d.missing[k] = std::isnan(d.values[k]);
    }
}

// Mean and sigma come from the training sites alone, outliers included since those are flagged
// only further down, and are then applied to all data. Training values 1 and 3 give mean 2 and
// sigma 1 (the sum of squares is divided by the count), so a value of 5 becomes 3.
void VarCal::normalizeData() {
    const size_t n = annotations.size();
    std::vector<double> sum(n, 0.0), count(n, 0.0), sq(n, 0.0);
    for (const VariantDatum& d : data)
        if (d.trainingSite)
            for (size_t k = 0; k < n; ++k)
                if (!d.missing[k]) {
                    sum[k] += d.values[k];
                    count[k] += 1;
                }
    // NaN stays where no training site has the annotation, and the check below relies on it.
    annotationMeans.assign(n, NAN);
    annotationSigmas.assign(n, NAN);
    for (size_t k = 0; k < n; ++k)
        if (count[k] > 0) annotationMeans[k] = sum[k] / count[k];
    for (const VariantDatum& d : data)
        if (d.trainingSite)
            for (size_t k = 0; k < n; ++k)
                if (!d.missing[k]) sq[k] += (d.values[k] - annotationMeans[k]) * (d.values[k] - annotationMeans[k]);
    for (size_t k = 0; k < n; ++k)
        if (count[k] > 0) annotationSigmas[k] = std::sqrt(sq[k] / count[k]);
    // Imputed values scatter narrowly around 0, the training mean in this scale. The draws run
    // annotation by annotation, so the loop order affects the output for a given seed. A zero
    // sigma gives non-finite values here, but the check below throws before they are used.
    for (size_t k = 0; k < n; ++k)
        for (VariantDatum& d : data)
            d.values[k] = d.missing[k] ? IMPUTED_SCALE * random->nextGaussian()
                                       : (d.values[k] - annotationMeans[k]) / annotationSigmas[k];
    for (size_t k = 0; k < n; ++k) {
        const char* name = annotations[k].c_str();
        if (params.debug)
            fprintf(stderr, "an[%d] %s: mean = %f sigma = %f\n", int(k), name, annotationMeans[k], annotationSigmas[k]);
        if (std::isnan(annotationMeans[k]))
            throw RuntimeError(formatText(
                "There is no training data for annotation %s for var_type %s. Please remove %s from annotations\n",
                name, varTypeText.c_str(), name));
        if (annotationSigmas[k] < MIN_SIGMA)
            throw RuntimeError(formatText(
                "Training data is constant for annotation %s for var_tpe %s. Please remove %s from annotations\n",
                name, varTypeText.c_str(), name));
    }
    // One annotation beyond stdThresh training sigmas is enough. An outlier stays out of both
    // training sets but is still scored and written.
    for (VariantDatum& d : data)
        for (double v : d.values)
            if (std::fabs(v) > params.stdThresh) d.outlier = true;

    std::vector<double> untrainedSum(n, 0.0), untrainedCount(n, 0.0);
    for (const VariantDatum& d : data)
        if (!d.trainingSite)
            for (size_t k = 0; k < n; ++k)
                if (!d.missing[k]) {
                    untrainedSum[k] += d.values[k];
                    untrainedCount[k] += 1;
                }
    std::vector<double> keys(n);
    // If no datum outside the training set has the annotation, 0 / 0 makes the key NaN and the
    // annotation goes last.
    for (size_t k = 0; k < n; ++k) keys[k] = std::fabs(annotationMeans[k] - untrainedSum[k] / untrainedCount[k]);
    const std::vector<size_t> order = decreasingOrder(keys);
    // Names, means, sigmas, values and missing bits are linked only by their index, so all of them
    // must move by the same order. Later indices, such as culprit, refer to the new order.
    permute(annotations, order);
    permute(annotationMeans, order);
    permute(annotationSigmas, order);
    for (VariantDatum& d : data) {
        permute(d.values, order);
        // Built apart because the old bits are still being read while the new ones are set.
        std::vector<bool> missing(n);
        for (size_t k = 0; k < n; ++k) missing[k] = d.missing[order[k]];
        d.missing = std::move(missing);
    }
    if (params.debug) {
        std::string line = "reorder annotations by order of ";
        for (size_t k = 0; k < n; ++k) appendFormat(line, "%s(%f) ", annotations[k].c_str(), annotationSigmas[k]);
        fprintf(stderr, "%s\n", line.c_str());
    }
}

// The generator is released only after recalibrate, whose mixtures and plot sample draw from it.
void VarCal::finish() {
    if (context()->mode == MODE_HELP) return;
    fprintf(stderr, "data size = %lu\n", static_cast<unsigned long>(data.size()));
    prepareAnnotations();
    recalibrate();
    random.reset();
    ignoredFilters.clear();
    aggregateReaders.clear();
    resources.clear();
    inputReader.reset();
}

void VarCal::recalibrate() {
    // Created first, so that a path that cannot be written fails before any
    // work; moved into place only when complete.
    std::unique_ptr<TextOutputFile> plot;
    if (!plot_file.empty()) {
        plot = std::make_unique<TextOutputFile>(plot_file);
        if (!plot->isOpen()) throw InvalidArgument("cannot open file " + plot_file + ", " + strerror(errno));
    }
    std::vector<VariantDatum*> scored;
    // Without data the outputs are still written, just without records, and the return keeps
    // data.front() below from reading an empty vector.
    if (data.empty()) {
        writeRecalFile(scored);
        writeTranches(scored);
        fprintf(stderr, "could not find training data. Skip the recalibration.\n");
        if (plot) closePlotFile(*plot, name());
        return;
    }
    setMissingBits();
    normalizeData();
    std::vector<VariantDatum*> positive;
    // The lists hold pointers into data, which must not grow or be reordered from here on. At this
    // stage scored includes the aggregate data.
    for (VariantDatum& d : data) {
        scored.push_back(&d);
        if (d.trainingSite && !d.outlier) positive.push_back(&d);
    }
    // Too few sites only cause a warning; training goes ahead. A negative minimum is raised to 0
    // so that the cast cannot turn it into a huge one.
    const bool tooFew = positive.size() < size_t(std::max(0, params.minTrainingVariants));
    fprintf(stderr, "positive training data size %lu%s\n", static_cast<unsigned long>(positive.size()),
            tooFew ? " (Warning: too few training variant sites!)" : "");
    const int32_t dimensions = int32_t(data.front().values.size());
    GaussianMixtureModel good(params.maxGaussians, dimensions, params.mixture, *random);
    good.pool = context()->pool;
    good.train(asData(positive));
    // Everything is scored, aggregate data too, because the negative set is picked by this first
    // score.
    good.evaluate(asData(scored), false);

    scored.clear();
    std::vector<VariantDatum*> negative;
    // Aggregate data may join the negative set but are left out of scored, and so of the output
    // files. With a threshold of -5, a score of -7.2 is picked while -5, NaN and minus infinity
    // are not. A training site can be picked as well and then carries both labels.
    for (VariantDatum& d : data) {
        if (!d.aggregate) scored.push_back(&d);
        if (!d.outlier && std::isfinite(d.score) && d.score < params.badLodThresh) {
            d.negativeTrainSite = true;
            negative.push_back(&d);
        }
    }
    fprintf(stderr, "negative training data size %lu\n", static_cast<unsigned long>(negative.size()));
    // The negative model never gets more Gaussians than the positive one: limits of 8 and 2 give
    // 2, limits of 1 and 2 give 1.
    GaussianMixtureModel bad(std::min(params.maxGaussians, params.maxNegGaussians), dimensions, params.mixture,
                             *random);
    bad.pool = context()->pool;
    bad.train(asData(negative));
    bad.evaluate(asData(scored), true);
    // A mixture that failed numerically leaves no output: the run fails.
    if (!good.ok || !bad.ok) throw RuntimeError("VarCal failed\n");
    // A VCF float is finite: an infinite VQSLOD (a likelihood that
    // underflows under one model only) is held as the largest of its sign.
    for (VariantDatum* d : scored)
        if (std::isinf(d->score)) d->score = std::copysign(DBL_MAX, d->score);
    // Comes before writeRecalFile, which prints the culprit of each record.
    findCulprits(asData(scored), good, bad);
    writeRecalFile(scored);
    double lowest = DBL_MAX, highest = -DBL_MAX;
    for (const VariantDatum* d : scored) {
        lowest = std::min(lowest, d->score);
        highest = std::max(highest, d->score);
    }
    if (params.debug)
        fprintf(stderr, "srand %ld training size %ld/%ld vqslod range [%.4f, %.4f]\n", long(varcalSeed),
                long(positive.size()), long(negative.size()), lowest, highest);
    writeTranches(scored);
    // Left until the other files are written, because writePlotFile rescales the sampled values in
    // place.
    std::vector<VariantDatum*> sample = drawPlotSample(positive, negative);
    if (plot) {
        writePlotFile(*plot, sample, good, bad);
        closePlotFile(*plot, name());
    }
}

std::string VarCal::referencePath() const {
    return context()->reference ? context()->reference->path() : "";
}

// Expects the data grouped by contig: each change of contig closes one index and begins the next,
// so a contig that came back would be begun twice.
void VarCal::writeRecalFile(const std::vector<VariantDatum*>& scored) const {
    VCFWriter writer(name());
    writer.param.type = "vcf";
    writer.open(outputFile);
    VCFHeader header;
    for (const auto& info : RECAL_INFO) header.addInfo(info[0], info[1], info[2], info[3]);
    addCommandLineHeader(header, name(), commandLine);
    const std::string reference = referencePath();
    header.addContigs(contigs, guessRecalAssembly(reference).c_str());
    header.addMeta("reference", ("file://" + reference).c_str());
    writer.genomeIndex()->setContigs(contigs);
    writer.writeHeader(header);
    // -2 means that no contig has begun. -1 would not do, since a negative contig is a group of
    // its own, written as ".".
    int32_t current = -2;
    std::string info;
    for (const VariantDatum* d : scored) {
        if (d->contig != current) {
            if (current != -2) {
                VCFWriter::Result done;
                writer.endContig(done);
                if (done.ci) writer.genomeIndex()->addContigIndex(std::move(done.ci));
            }
            current = d->contig;
            writer.beginContig(d->contig >= 0 ? contigs[size_t(d->contig)].name : ".");
        }
        // start is 0-based, so start + length is the 1-based last position: start 99 and length 3
        // give POS 100 and END=102.
        info = formatText("END=%d", d->start + d->length);
        if (d->negativeTrainSite) info += ";NEGATIVE_TRAIN_SITE";
        if (d->trainingSite) info += ";POSITIVE_TRAIN_SITE";
        appendFormat(info, ";VQSLOD=%.4f", d->score);
        info += ";culprit=";
        info += d->culprit >= 0 ? annotations[size_t(d->culprit)] : "NULL";
        VCFWriter::RecordScope record(writer, d->start, d->start + d->length);
        record.printf("%s\t%d\t.\tN\t<VQSR>\t.\t.\t%s\n", d->contig >= 0 ? contigs[size_t(d->contig)].name : ".",
                      d->start + 1, info.c_str());
    }
    // The loop closes a contig only when another follows, so the last one is closed here; with no
    // records there is none to close.
    if (current != -2) {
        VCFWriter::Result done;
        writer.endContig(done);
        if (done.ci) writer.genomeIndex()->addContigIndex(std::move(done.ci));
    }
    writer.close();
}

// Without a file name nothing is computed. An empty level list is replaced in the member itself,
// so the defaults remain there afterwards.
void VarCal::writeTranches(const std::vector<VariantDatum*>& scored) {
    if (tranches_file.empty()) return;
    if (tranches.empty()) tranches = {100.0, 99.9, 99.0, 90.0};
    const TrancheList list = computeTranches(scored, tranches, var_type);
    writeTranchesFile(list, tranches_file);
}
