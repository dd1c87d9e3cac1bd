// The test-only caller, registered for driver_testkit and the tests only.
#include "ScriptCaller.h"
#include "algo/AlgoRegistry.h"

namespace {
AlgoRegistrar<ScriptCaller> scriptCaller("_ScriptCaller");
}  // namespace
