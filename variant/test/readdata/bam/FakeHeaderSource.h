// A header source for merged-header tests: a SAM header text and targets
// taken from its @SQ lines (or given), turned into a binary header when read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BamHeaderSource.h"
#include "readdata/bam/BamRawHeader.h"

class BAMHeader;
class ReadHeaderModifier;

namespace bamtest {

class FakeHeaderSource : public BamHeaderSource {
public:
    using Targets = std::vector<std::pair<std::string, uint32_t>>;
    FakeHeaderSource(std::string path, std::string text);
    FakeHeaderSource(std::string path, std::string text, Targets targets);

    const std::string& inputPath() const override { return path_; }
    BamRawHeader* inputHeader() const override { return header_.get(); }
    int readHeader() override;
    const char* getError() const override { return error_.c_str(); }

    // readHeader fails with `error`.
    void failWith(std::string error) { error_ = std::move(error), fail_ = true; }
    // readHeader succeeds without giving a header.
    void giveNoHeader() { noHeader_ = true; }

private:
    std::string path_, text_, error_;
    Targets targets_;
    bool fail_ = false, noHeader_ = false;
    BamRawHeaderPtr header_;
};

// Inputs named in1.bam, in2.bam, ... from header texts.
struct FakeInputs {
    explicit FakeInputs(const std::vector<std::string>& texts);
    std::vector<std::unique_ptr<FakeHeaderSource>> owned;
    std::vector<BamHeaderSource*> list;
};

// "@HD\tVN:1.6\tSO:coordinate\n" + body.
std::string sortedHeader(const std::string& body);

}  // namespace bamtest
