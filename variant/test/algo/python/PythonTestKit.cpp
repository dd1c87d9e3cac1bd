/*
 * Gives the Python algo tests two tools: an algo made by the registry from a C-style argument
 * vector, and a call run under a standard error capture, whose exception is stored or rethrown.
 */
#include "algo/python/PythonTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

#include "algo/AlgoRegistry.h"

namespace pytest {

std::unique_ptr<Algo> buildPython(const DriverContext& context, const std::vector<std::string>& args) {
    std::vector<std::string> words{"Python"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return AlgoRegistry::create(&context, static_cast<int>(words.size()), argv.data());
}

std::string captureStderr(const std::function<void()>& body, std::string* error) {
    if (error) error->clear();
    fflush(stderr);
    testing::internal::CaptureStderr();
    try {
        body();
    } catch (const std::exception& e) {
        if (!error) {
            // Ends the capture before rethrowing, because gtest allows a single stderr capture at
            // a time and a later one would abort.
            fflush(stderr);
            testing::internal::GetCapturedStderr();
            throw;
        }
        *error = e.what();
    }
    fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

}  // namespace pytest
