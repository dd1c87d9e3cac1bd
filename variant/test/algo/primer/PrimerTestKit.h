// Fixtures of the primer tests: a reference with amplicon tables, trimmers
// built from parameter text, and reads given field by field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/primer/ReadLite.h"
#include "algo/primer/TrimPrimer.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reference/FAHandle.h"
#include "support/TestSupport.h"

namespace primertest {

// chr1 of 3000 seeded bases, as ref.fa in a temporary folder.
class PrimerFixture {
public:
    PrimerFixture();
    const std::string& bases() const { return bases_; }
    std::string path(const std::string& name) const { return dir_.file(name); }
    // A trimmer named "TrimPrimerReadTransform" over `table` (written as
    // amp.bed) with "amplicon_table=amp.bed" and `params` ("" for none);
    // null when setParams or init fails (their messages go to stderr).
    std::unique_ptr<TrimPrimer> trimmer(const std::string& table, const std::string& params = "");
    FAHandle& reference() { return *reference_; }

private:
    testkit::TempDir dir_;
    std::string bases_;
    std::unique_ptr<FAHandle> reference_;
};

// A read given by its fields; contig "chr1", mate on "chr1".
struct FakeRead : ReadLite {
    std::string readName = "r";
    uint32_t flags = 0;
    uint32_t pos = 0;
    uint32_t endPos = 0;
    uint32_t matePos = 0;
    int32_t tlen = 0;
    int32_t leading = 0;
    int32_t trailing = 0;
    std::string seq;  // empty: `len` N bases
    int32_t len = 100;

    const char* name() const override { return readName.c_str(); }
    const char* contigName() const override { return "chr1"; }
    const char* mateContigName() const override { return "chr1"; }
    int32_t length() const override { return seq.empty() ? len : int32_t(seq.size()); }
    uint32_t flag() const override { return flags; }
    const char* bases() const override;
    uint32_t start() const override { return pos; }
    uint32_t end() const override { return endPos; }
    uint32_t mateStart() const override { return matePos; }
    int32_t insertSize() const override { return tlen; }
    void softClipLengths(int32_t& l, int32_t& t) const override {
        l = leading;
        t = trailing;
    }

private:
    mutable std::string fill_;
};

// CIGAR text to operations ("20S80M").
std::vector<CigarOp> parseCigar(const std::string& text);
// A mapped record on contig 0 at `pos` with `cigar`, `length` bases of
// `bases` (or A's), qualities 30 + i % 10, and the aux `tags` given as
// (name, Z text) pairs.
void makeRecord(BamRecord& record, int32_t pos, const std::string& cigar, int32_t length,
                const std::vector<std::pair<std::string, std::string>>& tags = {}, const std::string& bases = "",
                uint16_t flag = 0);
// The Z text of tag `name`, or "<none>".
std::string tagText(const BamRecord& record, const char* name);

}  // namespace primertest
