/*
 * Builds a small aligned data set by running a Python script and samtools in a temporary folder,
 * and hands the same folder to each caller that asks for the same script and arguments. Callers
 * start with get, since it alone creates the folder that the other methods read from.
 */
#include "DedupFixture.h"

#include <cstdlib>
#include <map>
#include <memory>

namespace {

std::string python() {
    return testkit::PYTHON;
}

std::string scriptPath(const std::string& name) {
    const char* source = getenv("VARIANT_SOURCE_DIR");
    return std::string(source ? source : ".") + "/variant/test/algo/dedup/" + name;
}

}  // namespace

const DedupFixture* DedupFixture::get(const std::string& script, const std::string& args) {
    // Made once per process and kept to its exit, when the map's destruction
    // removes each fixture's folder.
    static std::map<std::string, std::unique_ptr<DedupFixture>> made;
    const std::string key = script + " " + args;
    if (made.count(key)) return made[key].get();
    // The empty entry goes in before the checks, so an attempt that fails is remembered: the next
    // call with this key returns null at once and neither reruns the command nor reports the
    // failure again.
    std::unique_ptr<DedupFixture>& fixture = made[key];
    if (!getenv("VARIANT_SOURCE_DIR") || !testkit::haveTool("samtools")) return nullptr;
    auto owned = std::make_unique<DedupFixture>();
    owned->dir_ = std::make_unique<testkit::TempDir>();
    // The script gets "." as its folder because the shell has already changed into it, and must
    // leave ref.fa and sim.sam there. The && chain stops at the first failing step.
    const std::string command = "cd " + owned->dir() + " && " + python() + " " + scriptPath(script) + " . " + args +
                                " && samtools faidx ref.fa && samtools sort -o sim.bam sim.sam 2>/dev/null && "
                                "samtools index sim.bam";
    if (testkit::runCommand(command).status != 0) {
        ADD_FAILURE() << "fixture failed: " << command;
        return nullptr;
    }
    fixture = std::move(owned);
    return fixture.get();
}

std::string DedupFixture::expectedBody(const std::string& oracleArgs) const {
    const testkit::CommandResult r = testkit::runCommand("cd " + dir() + " && samtools view -h sim.bam | " + python() +
                                                         " " + scriptPath("score_info_oracle.py") + " " + oracleArgs);
    EXPECT_EQ(r.status, 0) << oracleArgs;
    return r.output;
}

void DedupFixture::linkInputs(const std::string& to) const {
    // Each index is linked beside its data under the same name, as samtools-style lookup expects.
    // ln fails if the name already exists in the target folder.
    for (const char* name : {"ref.fa", "ref.fa.fai", "sim.bam", "sim.bam.bai"})
        EXPECT_EQ(testkit::runCommand("ln -s " + file(name) + " " + to + "/" + name).status, 0) << name;
}
