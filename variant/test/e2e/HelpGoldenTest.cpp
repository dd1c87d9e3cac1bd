// The usage texts of the driver, of every registered algo and of every read
// filter, compared byte for byte with the texts in help_golden/ (see
// help_golden/README.note): the option tables drive them, so a change in how
// options are declared or parsed must leave them as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/AlgoRegistry.h"
#include "readdata/read/ReadFilter.h"
#include "support/TestSupport.h"

namespace {

// Standard error of `driver <args>`, the driver's path written as "driver".
std::string helpText(const std::string& args, int& status) {
    const std::string driver = testkit::binaryPath("driver");
    const testkit::CommandResult run = testkit::runCommand("'" + driver + "' " + args + " 2>&1 >/dev/null");
    status = run.status;
    std::string text = run.output;
    for (size_t at = text.find(driver); at != std::string::npos; at = text.find(driver, at))
        text.replace(at, driver.size(), "driver");
    return text;
}

void expectGolden(const std::string& args, const std::string& file) {
    SCOPED_TRACE("driver " + args);
    std::string golden;
    ASSERT_NO_THROW(golden = testkit::readFile(std::string(HELP_GOLDEN_DIR) + "/" + file))
        << "no " << file << ": a new algo or filter adds its help text there";
    int status = -1;
    EXPECT_EQ(helpText(args, status), golden);
    EXPECT_EQ(status, 0);
}

TEST(HelpGolden, DriverUsage) {
    expectGolden("--help", "driver.txt");
}

TEST(HelpGolden, EveryAlgo) {
    const std::vector<std::string> names = AlgoRegistry::listNames();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) expectGolden("--help algo " + name, "algo_" + name + ".txt");
}

TEST(HelpGolden, EveryReadFilter) {
    const std::vector<std::string> names = ReadFilterRegistry::list(true);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) expectGolden("--help read_filter " + name, "read_filter_" + name + ".txt");
}

}  // namespace
