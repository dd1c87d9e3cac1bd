/*
 * Runs the driver and shell commands inside a test directory and checks that thread count,
 * traversal and sharding leave the output records unchanged. The comparison first makes all the
 * BAM files through runDriver, then hashes their records through shellIn, with the single-threaded
 * run as the reference.
 */
#include "support/DriverRun.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/TestSupport.h"

namespace testkit {

bool DriverRun::hasLine(const std::string& line) const {
    // The added newlines force a whole-line match, the first line included; a last line without
    // its newline does not match.
    return ("\n" + err).find("\n" + line + "\n") != std::string::npos;
}

DriverRun runDriver(const std::string& dir, const std::string& args) {
    const testkit::CommandResult r = testkit::runCommand("cd " + dir + " && TMPDIR=" + dir + " " +
                                                         testkit::binaryPath("driver") + " " + args + " 2> err.txt");
    return {r.status, testkit::readFile(dir + "/err.txt")};
}

std::string shellIn(const std::string& dir, const std::string& command) {
    const testkit::CommandResult r = testkit::runCommand("cd " + dir + " && " + command);
    // Does not stop the caller, which still gets whatever output there was.
    EXPECT_EQ(r.status, 0) << command;
    return r.output;
}

std::vector<std::string> splitText(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string piece; std::getline(in, piece, separator);) out.push_back(piece);
    return out;
}

void expectSameRecordsInEveryRun(const std::string& dir, const std::string& algo, const std::string& bam,
                                 const std::string& traverse, const std::vector<std::string>& shardRuns,
                                 const std::string& driverOptions) {
    const std::string segment = " " + driverOptions + " -r ref.fa -i " + bam + " " + algo + " ";
    std::vector<std::string> runs = {"-t 1" + segment + "t1.bam", "-t 8" + segment + "t8.bam",
                                     "-t 8 --traverse_param " + traverse + segment + "small.bam"};
    // Starting with "true" lets each shard append "; samtools view ..." alike; the closed subshell
    // then feeds all parts, in shard order, to one md5sum.
    std::string joined = "(true";
    for (size_t i = 0; i < shardRuns.size(); ++i) {
        const std::string part = "part" + std::to_string(i) + ".bam";
        runs.push_back("-t 2 " + shardRuns[i] + segment + part);
        joined += "; samtools view " + part;
    }
    for (const std::string& args : runs) {
        const DriverRun r = runDriver(dir, args);
        // Returns at the first failed run, so no comparison reads a missing or partial BAM.
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
    }
    const std::string one = shellIn(dir, "samtools view t1.bam | md5sum");
    // Empty outputs would all hash alike, so the reference must hold at least one record.
    EXPECT_NE(shellIn(dir, "samtools view -c t1.bam"), "0\n");
    EXPECT_EQ(shellIn(dir, "samtools view t8.bam | md5sum"), one);
    EXPECT_EQ(shellIn(dir, "samtools view small.bam | md5sum"), one);
    if (!shardRuns.empty()) {
        EXPECT_EQ(shellIn(dir, joined + ") | md5sum"), one);
    }
}

}  // namespace testkit
