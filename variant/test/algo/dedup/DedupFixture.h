// The seeded duplicate-marking fixture (make_dedup_fixture.py), sorted and
// indexed with samtools once per test executable, and the score file oracle.
#pragma once

#include <memory>
#include <string>

#include "support/TestSupport.h"

class DedupFixture {
public:
    // The fixture that `script` (make_dedup_fixture.py by default) writes
    // with `args`, made once per executable; null when python3 or samtools
    // is missing.
    static const DedupFixture* get(const std::string& script = "make_dedup_fixture.py", const std::string& args = "");

    const std::string& dir() const { return dir_->path(); }
    std::string file(const std::string& name) const { return dir_->file(name); }
    // Links the reference and the BAM with their indexes into `dir`.
    void linkInputs(const std::string& dir) const;
    // The score file body the oracle expects with `oracleArgs`.
    std::string expectedBody(const std::string& oracleArgs) const;

private:
    std::unique_ptr<testkit::TempDir> dir_;
};

#define DEDUP_FIXTURE_OR_SKIP(...)                                \
    const DedupFixture* fixture = DedupFixture::get(__VA_ARGS__); \
    if (!fixture) FAIL() << "python3 and samtools are needed for the fixture"
