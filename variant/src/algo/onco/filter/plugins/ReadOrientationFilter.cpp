/*
 * Scores substitutions by asking an orientation prior model, base by base, how probable each
 * artifact state is. The constructor loads the table into a shared model; without the option
 * model_ stays null, so predict returns an empty list and annotate leaves the record alone.
 * predict picks one ALT, turns its F1R2 and F2R1 counts into the model's inputs and walks its
 * bases against the reference. annotate hands probabilities to setFilterQuality under the key ROQ.
 */
#include "algo/onco/filter/plugins/ReadOrientationFilter.h"

#include <algorithm>
#include <cstdint>

#include "algo/onco/filter/FilterQuality.h"
#include "algo/onco/filter/RecordValues.h"
#include "algo/onco/orientation/OrientationPriorModel.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

const char* const ReadOrientationTNFilter::DESCRIPTION = "Orientation Bias Filter";
const AlgoOption ReadOrientationTNFilter::OPTIONS[] = {
    {"orientation_priors", required_argument, 0, "Orientation bias prior table from OrientationBias"},
    {nullptr, 0, 0, nullptr},
};

void ReadOrientationTNFilter::bindOptions(AlgoOptionTable& table, Options& options) {
    table.bind("orientation_priors", options.orientationPriors).given(options.orientationPriorsGiven).keepFirst();
}

ReadOrientationTNFilter::ReadOrientationTNFilter(const Options& options, const TNFilterContext& context,
                                                 std::string key)
    : CopyableTNFilter(std::move(key)), tumorSample_(context.tumorSample) {
    // The flag decides here, not the path's text.
    if (!options.orientationPriorsGiven) return;
    context.readsFile(options.orientationPriors);
    auto model = std::make_shared<OrientationPriorModel>();
    readOrientationPriorTable(*model, options.orientationPriors, tumorSample_);
    // The tables are built while the model can still be changed: once moved into model_ it is
    // reachable only through a pointer to const.
    model->buildBetaTables();
    model_ = std::move(model);
}

std::vector<double> ReadOrientationTNFilter::predict(const VCFRecord& record, std::string_view reference,
                                                     int32_t referenceStart) const {
    if (!model_ || record.alts.empty()) return {};
    for (const VCFRecord::Allele& alt : record.alts) {
        // One symbolic ALT, or one of another length than the REF, takes the whole record out of
        // judgement.
        if (isSymbolicAllele(alt) || alt.len != record.ref.len) return {};
    }
    const auto text = [](const VCFRecord::Allele& allele) { return std::string_view(allele.text, allele.len); };
    if (record.alts.size() == 1 && text(record.alts[0]) == text(record.ref)) return {};
    const RecordNumbers<double> tlodValues(record, "TLOD");
    const std::vector<double>& tlod = tlodValues.list();
    if (tlod.empty()) return {};
    const RecordNumbers<int> f1r2Values(record, tumorSample_, "F1R2");
    const std::vector<int>& f1r2 = f1r2Values.list();
    const RecordNumbers<int> f2r1Values(record, tumorSample_, "F2R1");
    const std::vector<int>& f2r1 = f2r1Values.list();
    // An absent list means no opinion, whereas a list that is present but too short throws below.
    if (f1r2.empty() || f2r1.empty()) return {};
    // On equal TLOD values the first ALT wins, as max_element returns the first maximum.
    const size_t i = static_cast<size_t>(std::max_element(tlod.begin(), tlod.end()) - tlod.begin());
    if (i >= record.alts.size() || f1r2.size() < i + 2 || f2r1.size() < i + 2) {
        throw InvalidArgument(inconsistentFieldsText(record));
    }
    // Counts are never negative, and the depth must fit the model's int.
    const int64_t altSum = int64_t(f1r2[i + 1]) + f2r1[i + 1];
    // Index 0 is the REF, and other ALTs do not enter the depth. F1R2 10,4 with F2R1 12,0 gives
    // altCount 4, altF1R2 4 and depth 26.
    const int64_t depthSum = int64_t(f1r2[0]) + f2r1[0] + altSum;
    if (std::min({f1r2[0], f2r1[0], f1r2[i + 1], f2r1[i + 1]}) < 0 || depthSum > INT32_MAX) {
        throw InvalidArgument(inconsistentFieldsText(record));
    }
    const int altCount = static_cast<int>(altSum);
    const int altF1R2 = f1r2[i + 1];
    const int depth = static_cast<int>(depthSum);
    const std::string_view alt = text(record.alts[i]);
    const int64_t referenceEnd = referenceStart + static_cast<int64_t>(reference.size());
    double best = 0;
    for (size_t j = 0; j < alt.size(); ++j) {
        const int64_t p = record.pos + static_cast<int64_t>(j);
        // The context needs a base on either side. With referenceStart 100 and 50 bases, positions
        // 101 to 148 are judged and others passed over.
        if (p <= referenceStart || p + 1 >= referenceEnd) continue;
        const std::string context(reference.substr(static_cast<size_t>(p - 1 - referenceStart), 3));
        if (context.find('N') != std::string::npos) continue;
        // Unlike an N, which skips one base, a context without a prior drops the record, even if
        // earlier bases were scored.
        if (model_->logPriors.find(context) == model_->logPriors.end()) return {};
        const char a = alt[j];
        const int f1r2State = f1r2ArtifactState(a);
        if (f1r2State > HOM_VAR) continue;
        const auto [f1r2Posterior, f2r1Posterior] =
            model_->posteriorOfStates(context, a, altCount, altF1R2, depth, true, f1r2State, f2r1ArtifactState(a));
        best = std::max({best, f1r2Posterior, f2r1Posterior});
    }
    // If every base was skipped, this is a list of zeros, not an empty one.
    return std::vector<double>(record.alts.size(), best);
}

void ReadOrientationTNFilter::headerLines(VCFHeader& header) const {
    addFilterLine(header, "\"Orientation bias detected by the orientation bias mixture model\"");
    header.addInfo("ROQ", "1", "Float",
                   "\"Phred-scaled qualities that alt allele are not due to read orientation artifact\"");
}

void ReadOrientationTNFilter::annotate(VCFRecord& record, const std::vector<double>& probabilities, double) const {
    if (!model_) return;
    setFilterQuality(record, "ROQ", probabilities);
}
