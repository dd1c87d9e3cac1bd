/*
 * Turns a read's qualities into the per-position gap-open, gap-continuation and base-quality
 * values that a kernel takes through loadRead, and afterwards adjusts the row of log10 likelihoods
 * computed for that read. HaploModel does both steps; TumorNormalModel holds two of them and
 * forwards each call by the read's sample; IndelModel only prepares reads. Preparation borrows the
 * engine's scratch bytes, so the engine must have been set up with at least the model's sizeHint
 * for the read length. Parameters arrive as name and number pairs parsed from text, and each model
 * looks up the names it knows.
 */
#include "algo/vcall/pairhmm/PairHMMModels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "algo/vcall/pairhmm/PairHMMEngine.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

PairHMM::Model::~Model() = default;

namespace {

// One parameter check: writes the refusal to standard error and returns
// false, leaving the parameter alone; true when absent or accepted.
bool refuse(const std::string& name, const char* what, double value) {
    std::fprintf(stderr, "PairHMM param %s value %f is %s\n", name.c_str(), value, what);
    return false;
}

// Whole numbers within [low, high] (0 .. 255 or the 32-bit range).
template <class T>
bool parsePairHMMInteger(const PairHMMParams& params, const std::string& name, double low, double high, T& field) {
    const auto found = params.find(name);
    if (found == params.end()) return true;
    const double v = found->second, r = std::round(v);
    // An infinity gets past this test, because its difference from itself is NaN and compares
    // false; the range check below refuses it.
    if (std::isnan(v) || std::fabs(r - v) > 1e-9) return refuse(name, "not an integer", v);
    if (r < low || r > high) return refuse(name, "out of range", r);
    field = static_cast<T>(r);
    return true;
}

bool parsePairHMMInt(const PairHMMParams& params, const std::string& name, uint8_t& field) {
    return parsePairHMMInteger(params, name, 0, 255, field);
}

// Takes the whole 32-bit range; the models only test such a field against zero.
bool parsePairHMMFlag(const PairHMMParams& params, const std::string& name, int32_t& field) {
    return parsePairHMMInteger(params, name, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                               field);
}

// Finite values; a NaN is refused too (it would switch the caps off unseen).
bool parsePairHMMReal(const PairHMMParams& params, const std::string& name, double& field) {
    const auto found = params.find(name);
    if (found == params.end()) return true;
    if (!std::isfinite(found->second)) return refuse(name, "out of range", found->second);
    field = found->second;
    return true;
}

// Undoes the text offset of 33 and keeps seven bits: 'I' (73) gives 40, '!' gives 0.
uint8_t phredOfText(char c) {
    return static_cast<uint8_t>((static_cast<uint8_t>(c) - 33) & 127);
}

// "<name>\t<refStart + 1>-<refEnd>\t<bases>\t<quals + 33>\t<ins>\t<del>\n".
void dumpReadQuals(const ReadSegment& clip, const char* bases, const uint8_t* quals, const char* ins, const char* del) {
    const int32_t len = clip.readEnd - clip.readStart;
    std::string line;
    // Four strings of len characters, with room left for the separators.
    line.reserve(4 * static_cast<size_t>(len) + 64);
    line.append(bases, len).push_back('\t');
    for (int32_t p = 0; p < len; ++p) line.push_back(static_cast<char>(quals[p] + 33));
    line.push_back('\t');
    // The gap qualities are already text, so unlike quals they are copied without adding 33.
    line.append(ins, len).push_back('\t');
    line.append(del, len).push_back('\n');
    std::fprintf(stderr, "%s\t%u-%u\t%s", clip.read->name ? clip.read->name : "", clip.refStart + 1, clip.refEnd,
                 line.c_str());
}

// Units are at most 8 bases: a loop the compiler keeps inline beats a call.
bool sameBases(const char* a, const char* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

// Needs p < len - 1, since the base after p is read even when no unit repeats. The shortest unit
// with at least two copies after p wins; otherwise the unit is the single next base. For "ACACACG"
// and p = 1, unit length 1 fails (A, then C), length 2 finds "AC" twice from index 2, and the
// backward step adds the copy at index 0, giving unitLength 2 and copies 3.
void findRepeatAfter(const char* b, int32_t len, int32_t p, int32_t& unitLength, int32_t& copies) {
    const int32_t maxUnit = std::min(len - 1 - p, 8);
    const char* unit = b + p + 1;
    int32_t u = 1, c = 1;
    for (int32_t t = 1; t <= maxUnit && p + 1 + 2 * t <= len; ++t) {
        int32_t n = 1;
        for (int32_t k = p + 1 + t; k + t <= len && sameBases(b + k, unit, t); k += t) ++n;
        if (n >= 2) {
            u = t;
            c = n;
            break;
        }
    }
    // Copies ending at p are added for the chosen unit only, so a longer unit that repeats only
    // before p is not found.
    for (int32_t k = p + 1 - u; k >= 0 && sameBases(b + k, unit, u); k -= u) ++c;
    unitLength = u;
    copies = c;
}

// NONE leaves the table null, which prepareRead tests before it looks for repeats.
HaploModel::HaploModel(PcrIndelModelLevel level)
    : HaploModel(level == PcrIndelModelLevel::NONE ? nullptr : std::make_unique<OriginalIndelQualModel>(level)) {}

HaploModel::HaploModel(std::unique_ptr<IndelQualModel> model) : indelQualModel(std::move(model)) {}

HaploModel::~HaploModel() = default;

// The &= does not short-circuit: every bad value is reported, and accepted values stay applied
// even when the result is false. Names not looked up here are ignored.
bool HaploModel::setParams(const PairHMMParams& params) {
    bool ok = true;
    ok &= parsePairHMMInt(params, "insQualCap", insQualCap);
    ok &= parsePairHMMInt(params, "delQualCap", delQualCap);
    ok &= parsePairHMMInt(params, "constantGCP", constantGCP);
    ok &= parsePairHMMInt(params, "mapQualCap", mapQualCap);
    ok &= parsePairHMMInt(params, "baseQualThresh", baseQualThresh);
    ok &= parsePairHMMReal(params, "log10MismapRate", log10MismapRate);
    ok &= parsePairHMMReal(params, "maxErrorRatePerBase", maxErrorRatePerBase);
    ok &= parsePairHMMReal(params, "maxErrorsForRead", maxErrorsForRead);
    ok &= parsePairHMMReal(params, "log10QualPerBase", log10QualPerBase);
    ok &= parsePairHMMFlag(params, "filterPoorlyModeledRead", filterPoorlyModeledRead);
    ok &= parsePairHMMFlag(params, "useSymmetricalCap", useSymmetricalCap);
    return ok;
}

void HaploModel::prepareRead(const ReadSegment& clip, PairHMM::Engine& engine, bool debug) const {
    const int32_t len = clip.readEnd - clip.readStart;
    const char* bases = clip.read->getSeq() + clip.readStart;
    uint8_t* scratch = engine.scratchData();
    const uint8_t* quals = ReadSegment::getQuals(scratch, clip);
    // The scratch is split into three spans of len bytes for base, insertion and deletion
    // qualities, which is why sizeHint is 3 * n.
    const char* insQuals = ReadSegment::getInsQuals(reinterpret_cast<char*>(scratch) + len, clip);
    const char* delQuals = ReadSegment::getDelQuals(reinterpret_cast<char*>(scratch) + 2 * len, clip);
    const uint8_t qualCap = mapQualCap != 0 ? mapQualCap : clip.read->mapq;
    const int32_t gcp = constantGCP & 127;
    for (int32_t p = 0; p < len; ++p) {
        uint8_t ins = phredOfText(insQuals[p]), del = phredOfText(delQuals[p]);
        // The last position has no following base, so no repeat can start after it.
        if (p < len - 1 && indelQualModel) {
            int32_t unitLength = 1, copies = 1;
            findRepeatAfter(bases, len, p, unitLength, copies);
            indelQualModel->capPenalties(bases + p + 1, unitLength, copies, ins, del);
        }
        // The floor comes after the cap, so 6 wins over a smaller cap: 45 with cap 40 gives 40,
        // with cap 3 it gives 6.
        ins = std::max<uint8_t>(std::min(ins, insQualCap), 6);
        del = std::max<uint8_t>(std::min(del, delQualCap), 6);
        uint8_t q = std::min<uint8_t>(quals[p] & 127, qualCap);
        // A replacement, not a floor. With the defaults, quality 35 in a read of mapping quality
        // 10 is capped to 10, falls below 18 and becomes 6.
        if (q < baseQualThresh) q = 6;
        engine.loadRead(len, p, q, ins, del, gcp);
    }
    // Prints the qualities as fetched, before the caps, floors and repeat table.
    if (debug) dumpReadQuals(clip, bases, quals, insQuals, delQuals);
}

// Needs at least one value in row. With the defaults a 40-base read allows ceil(0.8) = 1 error, a
// threshold of -4; a 150-base read is held to 2 errors, a threshold of -8.
void HaploModel::capLikelihoods(const ReadSegment& clip, double* row, int32_t n, int32_t refIndex) const {
    const double threshold =
        std::min(std::ceil((clip.readEnd - clip.readStart) * maxErrorRatePerBase), maxErrorsForRead) * log10QualPerBase;
    double best = -std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < n; ++i) {
        // Unless useSymmetricalCap is set, the reference does not raise the best value, though its
        // own entry is still lifted to the floor.
        if ((i == refIndex && useSymmetricalCap == 0) || std::isnan(row[i])) continue;
        best = std::max(best, row[i]);
    }
    // A best of -3 lifts -12 to -7.5 by default. With no usable value the floor is minus infinity
    // and nothing changes; NaN entries compare false and stay.
    const double floor = best + log10MismapRate;
    for (int32_t i = 0; i < n; ++i)
        if (row[i] < floor) row[i] = floor;
    const double bestAll = refIndex >= 0 ? std::max(best, row[refIndex]) : best;
    // The reference counts here whatever useSymmetricalCap says. Only row[0] becomes NaN; the
    // other entries keep their floored values.
    if (threshold > bestAll && filterPoorlyModeledRead != 0) row[0] = std::numeric_limits<double>::quiet_NaN();
}

TumorNormalModel::TumorNormalModel(PcrIndelModelLevel level, int32_t normalSampleIndex)
    : normalSample(normalSampleIndex), tumor(level), normal(level) {
    // A nonzero cap replaces the read's mapping quality for normal reads, while the tumor model
    // keeps using the read's own. A later setParams can override it.
    normal.setParams({{"mapQualCap", 60}});
}

bool TumorNormalModel::setParams(const PairHMMParams& params) {
    static constexpr std::string_view NORMAL = "normal:", TUMOR = "tumor:";
    PairHMMParams tumorParams, normalParams;
    for (const auto& [name, value] : params) {
        if (name.starts_with(NORMAL)) {
            // The prefix is cut off, so "normal:mapQualCap" reaches the normal model as
            // "mapQualCap".
            normalParams[name.substr(NORMAL.size())] = value;
        } else if (name.starts_with(TUMOR)) {
            tumorParams[name.substr(TUMOR.size())] = value;
        } else {
            normalParams[name] = value;
            tumorParams[name] = value;
        }
    }
    return tumor.setParams(tumorParams) && normal.setParams(normalParams);
}

const HaploModel& TumorNormalModel::modelOf(const ReadSegment& clip) const {
    const ReadGroup* group = clip.read->readGroup;
    // Reads without a read group, or from another sample, take the tumor model.
    return group && group->sampleIndex == normalSample ? normal : tumor;
}

void TumorNormalModel::prepareRead(const ReadSegment& clip, PairHMM::Engine& engine, bool debug) const {
    modelOf(clip).prepareRead(clip, engine, debug);
}

void TumorNormalModel::capLikelihoods(const ReadSegment& clip, double* row, int32_t n, int32_t refIndex) const {
    modelOf(clip).capLikelihoods(clip, row, n, refIndex);
}

IndelModel::IndelModel(uint8_t gop, uint8_t gcp) : indelGOP(gop), indelGCP(gcp) {
    buildTable();
}

// Runs shorter than 4 keep the full penalty, then each further base takes off one, down to 30.
// With indelGOP 45, length 4 gives 44, and lengths 18 and 19 give 30.
void IndelModel::buildTable() {
    for (int32_t k = 0; k < 20; ++k)
        table[k] = static_cast<uint8_t>(k < 4 ? indelGOP : std::max(int32_t(indelGOP) - (k - 3), int32_t(30)));
}

bool IndelModel::setParams(const PairHMMParams& params) {
    bool ok = parsePairHMMInt(params, "indelGOP", indelGOP);
    ok &= parsePairHMMInt(params, "indelGCP", indelGCP);
    // Rebuilt even after a refusal, since indelGOP may have been accepted while indelGCP was not.
    buildTable();
    return ok;
}

void IndelModel::prepareRead(const ReadSegment& clip, PairHMM::Engine& engine, bool debug) const {
    const Read& read = *clip.read;
    const int32_t len = clip.readEnd - clip.readStart;
    const char* bases = read.getSeq() + clip.readStart;
    const uint8_t* quals = read.getQual() + clip.readStart;
    const char* ins = read.getBaseInsertionQual();
    const char* del = read.getBaseDeletionQual();
    // Both strings are needed; if either is absent, both penalties come from the run table.
    if (ins && del) {
        ins += clip.readStart;
        del += clip.readStart;
    } else {
        // Homopolymer runs: every position of a run of length L gets table[min(L, 19)].
        char* run = reinterpret_cast<char*>(engine.scratchData());
        for (int32_t j = 0; j < len;) {
            int32_t k = j + 1;
            while (k < len && bases[k] == bases[k - 1]) ++k;
            // Stored as text with the offset of 33, like the read's own strings, so the loop below
            // and the dump handle both sources alike.
            std::memset(run + j, table[std::min(k - j, 19)] + 33, static_cast<size_t>(k - j));
            j = k;
        }
        ins = del = run;
    }
    // Mapping quality plays no part here, and base qualities get no threshold.
    for (int32_t p = 0; p < len; ++p)
        engine.loadRead(len, p, quals[p] & 127, phredOfText(ins[p]), phredOfText(del[p]), indelGCP & 127);
    if (debug) dumpReadQuals(clip, bases, quals, ins, del);
}

PairHMMParams parsePhmmParam(const std::string& algo, const std::string& text) {
    PairHMMParams params;
    size_t begin = 0;
    while (begin < text.size()) {
        // Without a further comma the item runs to the end of the text. Empty text gives no
        // parameters and one trailing comma is accepted, but an empty item between commas has no
        // '=' and throws.
        const size_t comma = std::min(text.find(',', begin), text.size());
        const std::string item = text.substr(begin, comma - begin);
        const size_t equals = item.find('=');
        const char* value = equals == std::string::npos ? nullptr : item.c_str() + equals + 1;
        double number = 0;
        if (!value || parseWholeDouble(value, number) != 0)
            throw InvalidArgument(algo + ": invalid phmm_param format " + text);
        // A repeated name keeps its last value.
        params[item.substr(0, equals)] = number;
        begin = comma + 1;
    }
    return params;
}

// A format error throws while parsing, before hmm is touched.
void applyPhmmParam(PairHMM& hmm, const std::string& algo, const std::string& text) {
    if (!hmm.setParams(parsePhmmParam(algo, text)))
        throw InvalidArgument(algo + ": invalid phmm_param settings " + text);
}
