// One row of a family's hostile-input table and the check every row gets:
// the run's exit status, the start of its first own message, every file of
// the row's input folder unchanged (checksums and names), nothing in its
// output folder and no run directory left behind.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/E2EFixture.h"

namespace e2e {

struct HostileRow {
    const char* name;     // the row's name in the test's name
    const char* args;     // the driver's arguments, run in the fixture folder
    int status;           // the exit status expected
    const char* message;  // the start of the run's first own message
    friend void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }
};

// The name generator of INSTANTIATE_TEST_SUITE_P over HostileRow values.
std::string hostileRowName(const ::testing::TestParamInfo<HostileRow>& info);

// Runs `row` and checks it: `inputs` and `outputs` are folders of the
// fixture ("tf" and "tf/o", say; the output folder may lie inside the input
// folder and is left out of its checksums), the second emptied afterwards.
void expectHostileRow(const Fixture& fixture, const std::string& inputs, const std::string& outputs,
                      const HostileRow& row);

}  // namespace e2e
