/*
 * Links a suite's shared files into the test's own folder, runs the driver there and compares
 * files in it; linking comes first, since the later calls resolve names against that folder.
 */
#include "SetDriverTest.h"

void SetDriverTest::linkShared(const testkit::TempDir* shared, bool made, const char* missing) {
    if (!shared) FAIL() << missing;
    ASSERT_TRUE(made);
    testkit::shellIn(dir.path(), "ln -s " + shared->path() + "/* .");
}

testkit::DriverRun SetDriverTest::run(const std::string& args) {
    testkit::DriverRun r = testkit::runDriver(dir.path(), args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return r;
}

bool SetDriverTest::sameBytes(const std::string& a, const std::string& b) {
    return testkit::runCommand("cmp -s " + dir.file(a) + " " + dir.file(b)).status == 0;
}
