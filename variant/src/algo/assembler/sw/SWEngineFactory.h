// Engine choice: one Smith-Waterman engine per thread, named by the
// environment variable `swimpl` (orig, base-ra, base-ar, sse2-ra, sse2-ar,
// sse4-ra, sse4-ar) or, when it is unset, sse4-ar on processors with SSE4.1
// and sse2-ar on the others.
#pragma once

#include <memory>
#include <string>

namespace SMITHWATERMAN {

class SWEngine;

// The calling thread's engine, created at its first call and deleted when
// the thread ends; callers never delete it. Throws InvalidArgument as
// checkEngineChoice does.
SWEngine* create();

// Throws InvalidArgument when `swimpl` names no engine, or an SSE4.1 engine
// on a processor without SSE4.1. Algos that align call it from their
// constructor so the fault ends the run before any worker starts.
void checkEngineChoice();

// The engine name `swimpl` or the processor chooses (not checked).
std::string engineChoice();

// A new engine of that name (unchecked against the processor); null for an
// unknown name. The caller owns it.
std::unique_ptr<SWEngine> newEngine(const std::string& name);

// CPUID leaf 1, ECX bit 19 (or the test override).
bool processorHasSse41();

// Test only: 0 or 1 replaces the processor's SSE4.1 answer, -1 asks the
// processor again. Process-wide; set it before the engines are created.
void overrideSse41ForTesting(int answer);

}  // namespace SMITHWATERMAN
