/*
 * Runs the driver once between two snapshots of the input folder and compares them, so a changed,
 * added or removed input fails the row even when status and message are right.
 */
#include "e2e/families/HostileRow.h"

namespace e2e {

std::string hostileRowName(const ::testing::TestParamInfo<HostileRow>& info) {
    return info.param.name;
}

void expectHostileRow(const Fixture& fixture, const std::string& inputs, const std::string& outputs,
                      const HostileRow& row) {
    const std::string state = "find " + inputs + " -path " + outputs +
                              " -prune -o -type f -print | sort | xargs -r md5sum && ls -aR " + inputs;
    // Made before the first snapshot, since ls -aR lists this folder too when it lies inside the
    // inputs.
    fixture.shell("mkdir -p " + outputs);
    const std::string before = fixture.shell(state);
    const DriverRun run = fixture.driver(row.args);
    EXPECT_EQ(run.status, row.status) << run.err;
    // Only this many leading characters are compared, so an empty message matches whatever the run
    // prints.
    const std::string message = row.message;
    EXPECT_EQ(run.firstMessage().substr(0, message.size()), message) << run.err;
    EXPECT_EQ(fixture.shell(state), before);
    EXPECT_EQ(fixture.shell("ls -A " + outputs), "") << run.err;
    EXPECT_EQ(fixture.shell("ls -d job* 2>/dev/null"), "");
    fixture.shell("rm -rf " + outputs + " && mkdir -p " + outputs);
}

}  // namespace e2e
