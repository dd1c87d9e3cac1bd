#include "DedupFixture.h"

#include <cstdlib>

namespace {

std::string python() {
    return testkit::pathExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

std::string scriptPath(const std::string& name) {
    const char* source = getenv("VARIANT_SOURCE_DIR");
    return std::string(source ? source : ".") + "/variant/test/algo/dedup/" + name;
}

}  // namespace

const DedupFixture* DedupFixture::get() {
    static DedupFixture* fixture = []() -> DedupFixture* {
        if (!getenv("VARIANT_SOURCE_DIR") || !testkit::haveTool("samtools") || !testkit::haveTool("python3"))
            return nullptr;
        auto* made = new DedupFixture;
        made->dir_ = std::make_unique<testkit::TempDir>();
        const std::string command = "cd " + made->dir() + " && " + python() + " " +
                                    scriptPath("make_dedup_fixture.py") + " . && samtools faidx ref.fa && " +
                                    "samtools sort -o sim.bam sim.sam 2>/dev/null && samtools index sim.bam";
        if (testkit::runCommand(command).status != 0) {
            ADD_FAILURE() << "fixture failed: " << command;
            return nullptr;
        }
        return made;
    }();
    return fixture;
}

std::string DedupFixture::expectedBody(const std::string& oracleArgs) const {
    const testkit::CommandResult r = testkit::runCommand("cd " + dir() + " && samtools view -h sim.bam | " + python() +
                                                         " " + scriptPath("score_info_oracle.py") + " " + oracleArgs);
    EXPECT_EQ(r.status, 0) << oracleArgs;
    return r.output;
}

void DedupFixture::linkInputs(const std::string& to) const {
    for (const char* name : {"ref.fa", "ref.fa.fai", "sim.bam", "sim.bam.bai"})
        EXPECT_EQ(testkit::runCommand("ln -s " + file(name) + " " + to + "/" + name).status, 0) << name;
}
