// Runs the Python models of mixture_oracle.py for the mixture tests.
#pragma once

#include <string>

namespace mixture_oracle {

struct Result {
    bool available = false;  // false: the run failed (a failure is recorded)
    std::string output;      // standard output of a successful run
};

// Runs mixture_oracle.py with `arguments` (numeric libraries on one thread);
// a failing run is a test failure.
Result run(const std::string& arguments);

}  // namespace mixture_oracle
