// Registration of the algo "Python"; compiled into the OBJECT library
// python_registrations so the linker keeps it. The builder finalises the
// embedded interpreter when the process exits.
#include "algo/AlgoRegistry.h"
#include "algo/python/PythonAlgo.h"

namespace {

AlgoRegistrar<PythonAlgo, PythonAlgoBuilder> python("Python");

}  // namespace
