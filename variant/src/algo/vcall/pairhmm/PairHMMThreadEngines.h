// The calling thread's pair-HMM kernels: the primary kernel and its
// double-precision fallback, both empty when the thread starts, chosen by
// selectPairHMMEngines and released when the thread ends (fallback first).
#pragma once

#include <memory>
#include <string>

#include "algo/vcall/pairhmm/PairHMMEngine.h"

struct PairHMMThreadEngines {
    std::unique_ptr<PairHMM::Engine> primary;
    std::unique_ptr<PairHMM::Engine> fallback;  // none for a double-precision primary
    ~PairHMMThreadEngines();
};

// The calling thread's storage; tests may install kernels of their own.
PairHMMThreadEngines& threadPairHMMEngines();

// The kernel name the processor supports best: "fhravx", "frhsse" or "frh".
std::string cpuPairHMMEngineName();

// Fills the calling thread's storage unless its primary kernel is present:
// the kernel named by the environment variable phmm (a name of no kernel
// warns once and takes the processor's choice), else the processor's choice;
// for a single-precision kernel also its double twin as fallback. Throws the
// kernels' RuntimeError when phmm names an instruction set the processor lacks.
void selectPairHMMEngines();
