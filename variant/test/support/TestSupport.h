// Shared test kit: temporary directories, file helpers, running commands and
// checking exception texts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace testkit {

// A fresh directory under TMPDIR (or /tmp), removed with its contents when the
// object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// The temporary files a writer of `finalPath` is writing or has left
// beside it (".<name>.<6 letters or digits>.tmp").
std::vector<std::string> temporaryOutputs(const std::string& finalPath);

// True when `path` names something (a link: what it points at).
bool pathExists(const std::string& path);

// Whole-file helpers; both throw std::runtime_error on failure.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

struct CommandResult {
    int status = -1;     // exit status, or -1 when the command did not exit normally
    std::string output;  // standard output
};
// Runs `command` through /bin/sh; standard error is left alone unless the
// command redirects it.
CommandResult runCommand(const std::string& command);
// True when `tool` is on PATH (or, given as a path, executable); false after
// recording a failure of the running test: scripts/setup installs every tool
// a test uses, so a missing one is a fault of the machine, never a skip.
bool haveTool(const std::string& tool);
// The interpreter scripts/setup installs the test modules into (numpy,
// scipy, sklearn, pysam, h5py, ...). Tests never take python3 from PATH,
// which may be another interpreter without them.
inline constexpr const char* PYTHON = "/usr/bin/python3";
// True when PYTHON imports every module of `modules` (names separated by
// spaces); false after recording a failure that names the missing ones.
bool havePythonModules(const std::string& modules);
// The folder of the simulation set `name` (variant_sim_set in CMake, named by
// SIM_<NAME>_DIR through variant_sim_use), or "" after recording a failure
// when the set was not made. A set is read-only: write into a TempDir.
std::string simSet(const std::string& name);
// Path of an executable the build produced (build/bin/<name>).
std::string binaryPath(const std::string& name);
// True in a sanitizer build's tests (VARIANT_SANITIZER set by CTest), whose
// instrumented code runs many times slower: a test that repeats one check
// over many random rounds or equivalent runs takes fewer there, keeping
// every assertion and at least one run of each kind (-t 8, small shards,
// sharded and merged).
bool underSanitizer();
// What a user's tools say of the VCF at `path` (plain or bgzipped): empty
// when vcf-validator -u prints no message and bcftools norm -m- takes every
// record, else their messages (or that a tool is missing). Every test that
// writes a call set checks it: EXPECT_EQ(testkit::vcfProblems(vcf), "").
std::string vcfProblems(const std::string& path);
// vcfProblems with `path` written as "VCF", so that the findings of two files
// compare: EXPECT_EQ(vcfProblemsUnnamed(out), vcfProblemsUnnamed(in)) for an
// output that keeps its input's header.
std::string vcfProblemsUnnamed(const std::string& path);

// How long a test waits for a server or child it started to get ready or to
// end: generous, as CI machines may be loaded many times over.
constexpr int WAIT_SECONDS = 120;
// Asks `done` every 10 ms until it is true (true) or `seconds` have passed
// (false, after one last ask).
bool waitFor(const std::function<bool()>& done, int seconds = WAIT_SECONDS);

// EXPECT_NEAR with a tolerance relative to `expected`, floored at `absolute`
// for values near 0.
void expectRelativelyNear(double expected, double actual, double relative, double absolute = 1e-15);

}  // namespace testkit

// Checks that `statement` throws `type` whose what() equals `message` exactly.
#define EXPECT_THROW_MSG(statement, type, message)                            \
    do {                                                                      \
        bool caught_ = false;                                                 \
        try {                                                                 \
            statement;                                                        \
        } catch (const type& e_) {                                            \
            caught_ = true;                                                   \
            EXPECT_EQ(std::string(e_.what()), std::string(message));          \
        } catch (const std::exception& e_) {                                  \
            ADD_FAILURE() << "wrong exception type, what(): " << e_.what();   \
            caught_ = true;                                                   \
        }                                                                     \
        if (!caught_) ADD_FAILURE() << "expected " #type " from " #statement; \
    } while (0)
