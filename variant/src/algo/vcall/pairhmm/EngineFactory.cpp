/*
 * Splits a kernel name into a precision letter, a two-letter layout and an optional vector suffix,
 * and builds the matching engine, so the name list and the parser have to change together.
 */
#include "algo/vcall/pairhmm/EngineFactory.h"

#include "algo/vcall/pairhmm/PairHMMKernels.h"
#include "algo/vcall/pairhmm/PairHMMVectorKernels.h"

const std::string_view PAIRHMM_ENGINE_NAMES[12] = {"frh",    "fhr",    "drh",    "dhr",    "frhsse", "fhrsse",
                                                   "drhsse", "dhrsse", "frhavx", "fhravx", "drhavx", "dhravx"};

namespace {

template <template <class> class Kernel>
std::unique_ptr<PairHMM::Engine> make(bool doublePrecision) {
    if (doublePrecision) return std::make_unique<Kernel<double>>();
    return std::make_unique<Kernel<float>>();
}

}  // namespace

std::unique_ptr<PairHMM::Engine> createPairHMMEngine(std::string_view name) {
    // The length test comes first because substr(3) below throws on a shorter name.
    if (name.size() < 3 || (name[0] != 'd' && name[0] != 'f')) return nullptr;
    const bool isDouble = name[0] == 'd';
    // "dhrsse" gives 'd', "hr" and "sse", hence EngineHRSSE<double>; "frh" leaves the form empty
    // and gives EngineRH<float>.
    const std::string_view layout = name.substr(1, 2), form = name.substr(3);
    const bool rh = layout == "rh";
    if (!rh && layout != "hr") return nullptr;
    if (form.empty()) return rh ? make<EngineRH>(isDouble) : make<EngineHR>(isDouble);
    if (form == "sse") return rh ? make<EngineRHSSE>(isDouble) : make<EngineHRSSE>(isDouble);
    if (form == "avx") return rh ? make<EngineRHAVX>(isDouble) : make<EngineHRAVX>(isDouble);
    return nullptr;
}
