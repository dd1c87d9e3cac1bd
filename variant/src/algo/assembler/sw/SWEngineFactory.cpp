/*
 * Maps an engine name to a Smith-Waterman engine and keeps one engine per thread. create checks
 * the choice first and builds afterwards, so a bad `swimpl` throws and leaves the thread without
 * an engine.
 */
#include "algo/assembler/sw/SWEngineFactory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "algo/assembler/sw/SWEngineAR.h"
#include "algo/assembler/sw/SWEngineOrig.h"
#include "algo/assembler/sw/SWEngineRA.h"
#include "base/CpuFeatures.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"

namespace SMITHWATERMAN {
namespace {

// A negative value means no override; 0 and above are taken as the answer.
std::atomic<int> sse41Override{-1};

}  // namespace

bool processorHasSse41() {
    int answer = sse41Override.load();
    if (answer >= 0) return answer != 0;
    // The processor is asked once per process; the override is read first, so a later return to -1
    // uses this cached answer.
    static const bool hasSse41 = cpuHasSse41();
    return hasSse41;
}

void overrideSse41ForTesting(int answer) {
    sse41Override.store(answer);
}

std::string engineChoice() {
    const char* name = std::getenv("swimpl");
    if (name) return name;
    return processorHasSse41() ? "sse4-ar" : "sse2-ar";
}

// A name added here also belongs in the message of checkEngineChoice.
std::unique_ptr<SWEngine> newEngine(const std::string& name) {
    if (name == "orig") return std::make_unique<SWEngineOrig>();
    if (name == "base-ra") return std::make_unique<SWEngineRA>();
    if (name == "base-ar") return std::make_unique<SWEngineAR>();
    if (name == "sse2-ra") return std::make_unique<SWEngineRASSE2>();
    if (name == "sse2-ar") return std::make_unique<SWEngineARSSE2>();
    if (name == "sse4-ra") return std::make_unique<SWEngineRASSE4>();
    if (name == "sse4-ar") return std::make_unique<SWEngineARSSE4>();
    return nullptr;
}

void checkEngineChoice() {
    std::string name = engineChoice();
    if (!newEngine(name)) {
        throw InvalidArgument(errorMessage(
            "Unknown swimpl value %s (orig, base-ra, base-ar, sse2-ra, sse2-ar, sse4-ra, sse4-ar)", name.c_str()));
    }
    // The prefix test covers both sse4-ra and sse4-ar, even when `swimpl` asks for them
    // explicitly.
    if (name.compare(0, 4, "sse4") == 0 && !processorHasSse41()) {
        throw InvalidArgument(errorMessage("swimpl %s needs SSE4.1, which this processor lacks", name.c_str()));
    }
}

SWEngine* create() {
    thread_local std::unique_ptr<SWEngine> engine;
    if (!engine) {
        checkEngineChoice();
        engine = newEngine(engineChoice());
    }
    return engine.get();
}

}  // namespace SMITHWATERMAN
