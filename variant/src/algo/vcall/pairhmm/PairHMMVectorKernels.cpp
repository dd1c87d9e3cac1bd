// Constructors of the vector kernels: the processor check runs in code
// compiled for the baseline instruction set, before any vector instruction.
#include "algo/vcall/pairhmm/PairHMMVectorKernels.h"

#include "base/CpuFeatures.h"
#include "base/Exception.h"

namespace {

void requireSse41() {
    if (!cpuHasSse41()) throw RuntimeError("SSE4.1 instructions are not supported");
}

void requireAvx() {
    if (!cpuHasAvx()) throw RuntimeError("AVX instructions are not supported");
}

}  // namespace

template <class T>
EngineRHSSE<T>::EngineRHSSE() {
    requireSse41();
}

template <class T>
EngineHRSSE<T>::EngineHRSSE() {
    requireSse41();
}

template <class T>
EngineRHAVX<T>::EngineRHAVX() {
    requireAvx();
}

template <class T>
EngineHRAVX<T>::EngineHRAVX() {
    requireAvx();
}

template EngineRHSSE<double>::EngineRHSSE();
template EngineRHSSE<float>::EngineRHSSE();
template EngineHRSSE<double>::EngineHRSSE();
template EngineHRSSE<float>::EngineHRSSE();
template EngineRHAVX<double>::EngineRHAVX();
template EngineRHAVX<float>::EngineRHAVX();
template EngineHRAVX<double>::EngineHRAVX();
template EngineHRAVX<float>::EngineHRAVX();
