// The base of the driver suites over one simulation set: the suite makes
// the files its tests share once in a folder of its own; each test links
// them into a fresh folder and runs the driver there.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

class SetDriverTest : public testing::Test {
protected:
    // Links the files of `shared` into the test's folder. Skips the test
    // (with `missing`) when the suite has no folder, fails it when the
    // suite's preparation failed.
    void linkShared(const testkit::TempDir* shared, bool made, const char* missing);
    // `driver <args>` in the test's folder; a failed run is a test failure.
    testkit::DriverRun run(const std::string& args);
    // Whether two files of the test's folder hold the same bytes.
    bool sameBytes(const std::string& a, const std::string& b);

    testkit::TempDir dir;
};
