// Helpers of the Python algo tests: the algo built through the registry,
// and standard error captured around a call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"

namespace pytest {

// Builds "Python" with the segment words `args` (argv[1...]); what the
// constructor throws passes through.
std::unique_ptr<Algo> buildPython(const DriverContext& context, const std::vector<std::string>& args);

// Runs `body` with standard error (file descriptor 2, so Python's output
// too) captured; returns the capture and stores the exception text of a
// std::exception that left `body` in `error` ("" when none).
std::string captureStderr(const std::function<void()>& body, std::string* error = nullptr);

}  // namespace pytest
