/*
 * Turns class probabilities into a decision on one record: a new genotype or none, a rejection
 * flag and the reported probability. decodePrediction reduces each row to a class and its reject
 * probability; decideVerdict then takes the single-row or the mirrored path and finally drops a
 * genotype the record has no alleles for. The functions keep no state, so their result depends on
 * the arguments alone.
 */
#include "algo/vmodel/apply/ModelVerdict.h"

#include <cstdlib>

namespace {


// Calls `visit(allele)` for every allele of a GT text (split at '/' and
// '|'): its index, -1 for ".", -2 for anything that is no index.
template <typename Visit>
void forEachAllele(const std::string& gt, Visit visit) {
    size_t from = 0;
    // The <= lets a trailing separator yield one last empty allele: "0/" visits 0 and then -2, and
    // an empty text visits -2 once.
    while (from <= gt.size()) {
        size_t to = gt.find_first_of("/|", from);
        if (to == std::string::npos) to = gt.size();
        const std::string allele = gt.substr(from, to - from);
        if (allele == ".") {
            visit(-1);
        } else {
            char* end = nullptr;
            const long index = allele.empty() ? -2 : strtol(allele.c_str(), &end, 10);
            // Emptiness is tested first because end is still null then. Trailing characters, as in
            // "1x", also give -2.
            visit(allele.empty() || *end || index < 0 ? -2 : index);
        }
        from = to + 1;
    }
}

// Every allele `gt` names is REF or one of the record's ALTs.
bool allelesExist(const std::string& gt, size_t altCount) {
    bool exist = true;
    forEachAllele(gt, [&](long index) { exist = exist && index >= 0 && size_t(index) <= altCount; });
    return exist;
}

// `gt` calls no ALT but allele 1 (missing and REF alleles aside).
bool callsOnlyFirstAlt(const std::string& gt) {
    bool only = true;
    forEachAllele(gt, [&](long index) { only = only && index >= -1 && index <= 1; });
    return only;
}

// The genotype that one orientation of a mirrored "1/2" record proposes;
// empty for class 0.
const char* mirroredProposal(int32_t cls, bool exchanged) {
    static const char* const OWN[] = {"", "0/1", "1/1", "1/2"};
    static const char* const EXCHANGED[] = {"", "0/2", "2/2", "1/2"};
    return (exchanged ? EXCHANGED : OWN)[cls];
}

// Class 0 from one row does not reject the record while the other proposes a genotype; both must
// say 0. With two proposals the lower reject probability wins and a tie goes to the own row: own
// class 1 at 0.2 against mirrored class 2 at 0.1 gives "2/2" with 0.1.
ModelVerdict mirroredVerdict(const ModelPrediction& own, const ModelPrediction& mirrored) {
    const std::string fromOwn = mirroredProposal(own.cls, false);
    const std::string fromMirrored = mirroredProposal(mirrored.cls, true);
    if (fromOwn.empty() && fromMirrored.empty()) return {"1/2", true, 1.0};
    if (fromMirrored.empty()) return {fromOwn, false, own.rejectProbability};
    if (fromOwn.empty()) return {fromMirrored, false, mirrored.rejectProbability};
    if (own.rejectProbability <= mirrored.rejectProbability) return {fromOwn, false, own.rejectProbability};
    return {fromMirrored, false, mirrored.rejectProbability};
}

// A haploid class is the allele number itself, so class 2 gives "2". For diploids class 3 proposes
// nothing and GT stays. A GT of "./." may be replaced, one of "0/2" may not.
ModelVerdict singleVerdict(const ModelPrediction& own, int32_t ploidy, const std::string& gt) {
    ModelVerdict verdict;
    verdict.mlProb = own.rejectProbability;
    verdict.rejected = own.cls == 0;
    if (ploidy == 1) {
        if (own.cls >= 1) verdict.genotype = std::to_string(own.cls);
    } else if (gt != "1/2" && callsOnlyFirstAlt(gt)) {
        if (own.cls == 1) verdict.genotype = "0/1";
        if (own.cls == 2) verdict.genotype = "1/1";
    }
    return verdict;
}

}  // namespace

ModelPrediction decodePrediction(const double* probabilities) {
    ModelPrediction prediction;
    prediction.cls = 0;
    prediction.rejectProbability = probabilities[0];
    // Starts from class 0 and moves only on a strictly larger value.
    for (int32_t c = 1; c < MODEL_CLASSES; ++c)
        if (probabilities[c] > probabilities[prediction.cls]) prediction.cls = c;
    return prediction;
}

ModelVerdict decideVerdict(const ModelPrediction& own, const ModelPrediction& mirrored, int32_t ploidy,
                           const std::string& gt, size_t altCount) {
    if (!own.present()) return {};
    ModelVerdict verdict;
    if (!mirrored.present())
        verdict = singleVerdict(own, ploidy, gt);
    else if (gt == "1/2")
        verdict = mirroredVerdict(own, mirrored);
    // Clears the text alone: a haploid "3" on a record with two ALTs leaves GT as it was, while
    // rejection and probability still apply.
    if (!verdict.genotype.empty() && !allelesExist(verdict.genotype, altCount)) verdict.genotype.clear();
    return verdict;
}
