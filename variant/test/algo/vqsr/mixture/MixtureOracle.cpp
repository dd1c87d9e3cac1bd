/*
 * Builds a shell command for the Python oracle from VARIANT_SOURCE_DIR and hands back its output;
 * `available` stays false on each path that yields no usable output, so callers test it first.
 */
#include "MixtureOracle.h"

#include <cstdlib>

#include "support/TestSupport.h"

namespace mixture_oracle {

Result run(const std::string& arguments) {
    Result result;
    const char* source = getenv("VARIANT_SOURCE_DIR");
    if (!source) {
        ADD_FAILURE() << "VARIANT_SOURCE_DIR is not set";
        return result;
    }
    if (!testkit::havePythonModules("numpy scipy sklearn")) return result;
    const std::string script = std::string(source) + "/variant/test/algo/vqsr/mixture/mixture_oracle.py";
    const testkit::CommandResult run = testkit::runCommand(
        "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 " + std::string(testkit::PYTHON) + " " + script + " " + arguments);
    // Not an ASSERT: a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(run.status, 0) << "mixture_oracle.py " << arguments;
    result.available = run.status == 0;
    result.output = run.output;
    return result;
}

}  // namespace mixture_oracle
