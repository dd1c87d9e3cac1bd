// The pair-HMM kernels by name: precision (d, f), layout (rh read-major, hr
// haplotype-major) and vector form (none, sse, avx), e.g. "fhravx".
#pragma once

#include <memory>
#include <string_view>

#include "algo/vcall/pairhmm/PairHMMEngine.h"

// The twelve kernel names, scalar single-precision read-major ("frh") first.
extern const std::string_view PAIRHMM_ENGINE_NAMES[12];

// A new, empty kernel of that name (exact, case-sensitive), or null for any
// other name. A vector form throws RuntimeError when the processor lacks its
// instruction set.
std::unique_ptr<PairHMM::Engine> createPairHMMEngine(std::string_view name);
