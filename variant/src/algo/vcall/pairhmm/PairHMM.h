// PairHMM: read-versus-candidate likelihoods under a pair hidden Markov model.
// This header names the class and its kernel type PairHMM::Engine; the
// kernels live in PairHMMEngine.h and PairHMMKernels.h.
#pragma once

class PairHMM {
public:
    class Engine;
};
