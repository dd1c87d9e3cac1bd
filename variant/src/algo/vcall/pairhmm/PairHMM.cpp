/*
 * Picks each thread's kernels, builds the model behind a PairHMM and fills the likelihood matrix
 * row by row. For each read the model loads penalties into the kernel, the kernel scores the
 * alleles, and the model then post-processes the finished row. Very low scores are computed again
 * by a double-precision kernel. The kernels are thread-local, so threads filling different rows do
 * not touch each other's matrices.
 */
#include "algo/vcall/pairhmm/PairHMM.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "algo/vcall/core/Allele.h"
#include "algo/vcall/pairhmm/EngineFactory.h"
#include "algo/vcall/pairhmm/PairHMMModels.h"
#include "algo/vcall/pairhmm/PairHMMThreadEngines.h"
#include "base/CpuFeatures.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

PairHMMThreadEngines::~PairHMMThreadEngines() {
    fallback.reset();
    primary.reset();
}

PairHMMThreadEngines& threadPairHMMEngines() {
    static thread_local PairHMMThreadEngines engines;
    return engines;
}

std::string cpuPairHMMEngineName() {
    if (cpuHasAvx()) return "fhravx";
    if (cpuHasSse41()) return "frhsse";
    return "frh";
}

void selectPairHMMEngines() {
    PairHMMThreadEngines& engines = threadPairHMMEngines();
    // A thread chooses once and keeps its kernels, so a later change of the environment variable
    // has no effect on it.
    if (engines.primary) return;
    std::string name;
    if (const char* forced = std::getenv("phmm")) {
        name = forced;
        const auto* names = std::end(PAIRHMM_ENGINE_NAMES);
        if (std::find(std::begin(PAIRHMM_ENGINE_NAMES), names, name) == names) {
            const std::string chosen = cpuPairHMMEngineName();
            static std::atomic<bool> warned{false};
            // The exchange lets one thread print the warning, however many find the bad name at
            // once.
            if (!warned.exchange(true))
                std::fprintf(stderr, "Warning: phmm=%s names no pair-HMM kernel, using %s\n", forced, chosen.c_str());
            name = chosen;
        }
    } else {
        name = cpuPairHMMEngineName();
    }
    engines.primary = createPairHMMEngine(name);
    // A double-precision primary has nothing more accurate to fall back on, so fallback stays
    // null.
    if (name[0] == 'd') return;
    // The fallback keeps layout and vector form: "fhravx" is paired with "dhravx".
    name[0] = 'd';
    engines.fallback = createPairHMMEngine(name);
}

PairHMM::PairHMM(PcrIndelModelLevel level) : model_(std::make_unique<HaploModel>(level)) {}

PairHMM::PairHMM(const char* path) : model_(std::make_unique<HaploModel>(std::make_unique<IndelQualCalTable>(path))) {}

PairHMM::PairHMM(PcrIndelModelLevel level, int32_t normalSample)
    : model_(std::make_unique<TumorNormalModel>(level, normalSample)) {}

PairHMM::PairHMM(uint8_t gapOpen, uint8_t gapContinuation)
    : model_(std::make_unique<IndelModel>(gapOpen, gapContinuation)) {}

PairHMM::PairHMM(std::unique_ptr<Model> model) : model_(std::move(model)) {}

PairHMM::~PairHMM() = default;

bool PairHMM::setParams(const PairHMMParams& params) {
    return model_->setParams(params);
}

namespace {

// Below this a single-precision result has lost accuracy.
constexpr double FALLBACK_BELOW = -64.12;

std::string_view basesOf(const Allele& allele) {
    return {allele.seq, static_cast<size_t>(allele.len)};
}

void dumpAllele(const Allele& allele) {
    std::fprintf(stderr, "%s\t", allele.tag != 0 ? "REF" : "HAP");
    for (int32_t i = 0; i < allele.len; ++i) std::fputc(allele.seq[i], stderr);
    std::fputc('\n', stderr);
}

}  // namespace

void PairHMM::computeLikelihoods(const PairHMM& hmm, const std::vector<ReadSegment>& reads,
                                 const std::vector<Allele>& alleles, double* matrix, uint32_t first, uint32_t end,
                                 int32_t debug) {
    const Model& model = *hmm.model_;
    const auto nAlleles = static_cast<int32_t>(alleles.size());
    int32_t maxReadLen = 0, maxAlleleLen = 0, refIndex = -1;
    // The maxima cover this range's reads and all alleles, as the kernels size their matrices by
    // them.
    for (uint32_t r = first; r < end; ++r) maxReadLen = std::max(maxReadLen, reads[r].readEnd - reads[r].readStart);
    for (int32_t a = 0; a < nAlleles; ++a) {
        maxAlleleLen = std::max(maxAlleleLen, alleles[a].len);
        // With several tagged alleles the last one wins, which makes refIndex the highest
        // reference column.
        if (alleles[a].tag != 0) refIndex = a;
    }
    // Lexicographic order of the bases: neighbours share prefixes, which the
    // kernels reuse.
    std::vector<int32_t> order(alleles.size());
    for (int32_t a = 0; a < nAlleles; ++a) order[a] = a;
    // Only the order of computation is sorted; results are stored by the caller's column, so the
    // matrix layout does not change.
    std::sort(order.begin(), order.end(),
              [&](int32_t x, int32_t y) { return basesOf(alleles[x]) < basesOf(alleles[y]); });

    selectPairHMMEngines();
    PairHMMThreadEngines& engines = threadPairHMMEngines();
    Engine& primary = *engines.primary;
    const int32_t scratchBytes = model.sizeHint(maxReadLen);
    primary.setup(maxReadLen, maxAlleleLen, scratchBytes);

    for (uint32_t r = first; r < end; ++r) {
        // Rows are addressed by r, not r - first: matrix points to the start of the whole matrix
        // even when a thread fills only part of it.
        double* row = matrix + static_cast<size_t>(r) * alleles.size();
        if (std::isnan(row[0])) continue;
        const ReadSegment& clip = reads[r];
        // With 4 alleles, debug 6 means cell 5, which is row 5 / 4 = 1 and column 1.
        const bool readDebug = debug < 0 || (debug > 0 && r == static_cast<uint32_t>(debug - 1) / alleles.size());
        model.prepareRead(clip, primary, readDebug);
        const auto* bases = reinterpret_cast<const uint8_t*>(clip.read->getSeq() + clip.readStart);
        const int32_t len = clip.readEnd - clip.readStart;
        for (const int32_t a : order) {
            const Allele& allele = alleles[a];
            const auto cell = static_cast<int32_t>(r * static_cast<uint32_t>(nAlleles) + static_cast<uint32_t>(a));
            if (debug < 0 || (debug > 0 && cell == debug - 1)) dumpAllele(allele);
            const auto* hap = reinterpret_cast<const uint8_t*>(allele.seq);
            double v = primary.compute(len, bases, allele.len, hap, readDebug);
            if (v < FALLBACK_BELOW && engines.fallback) {
                // The fallback is a separate engine, so the primary keeps its matrices and can
                // still reuse them for the next allele. The fallback holds nothing of this read
                // yet, or only what an earlier cell left, so it is sized and loaded anew each
                // time.
                Engine& fallback = *engines.fallback;
                fallback.setup(maxReadLen, maxAlleleLen, scratchBytes);
                model.prepareRead(clip, fallback, readDebug);
                v = fallback.compute(len, bases, allele.len, hap, readDebug);
            }
            row[a] = v;
        }
        // This has to wait until the row is complete, because the model gets all columns and the
        // reference column together.
        model.capLikelihoods(clip, row, nAlleles, refIndex);
    }
}
