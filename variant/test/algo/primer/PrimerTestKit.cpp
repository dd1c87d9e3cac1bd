/*
 * Builds the inputs that the primer tests share. The fixture writes a seeded reference to its own
 * temporary folder and opens it, then makes trimmers over table text that is written beside it.
 * Records are assembled from CIGAR text, with the end coordinate worked out from the operations,
 * and tags are read back as plain strings so that tests can compare them directly. A helper that
 * cannot build a record aborts the test program.
 */
#include "PrimerTestKit.h"

#include <cstdlib>
#include <cstring>

#include "readdata/bam/BamAux.h"
#include "support/SyntheticGenome.h"

namespace primertest {

PrimerFixture::PrimerFixture() : bases_(testkit::seededBases(63, 3000)) {
    testkit::writeFasta(dir_.file("ref.fa"), {{"chr1", bases_, 60}});
    reference_ = std::make_unique<FAHandle>(dir_.file("ref.fa"));
}

std::unique_ptr<TrimPrimer> PrimerFixture::trimmer(const std::string& table, const std::string& params) {
    testkit::writeFile(dir_.file("amp.bed"), table);
    auto trimmer = std::make_unique<TrimPrimer>("TrimPrimerReadTransform");
    std::string text = "amplicon_table=" + dir_.file("amp.bed");
    if (!params.empty()) text += "," + params;
    if (!trimmer->setParams(text.c_str()) || !trimmer->init(reference_.get())) return nullptr;
    return trimmer;
}

const char* FakeRead::bases() const {
    // The N text is rebuilt on each call, so a pointer from an earlier call must not be kept.
    if (!seq.empty()) return seq.c_str();
    fill_.assign(size_t(len), 'N');
    return fill_.c_str();
}

std::vector<CigarOp> parseCigar(const std::string& text) {
    std::vector<CigarOp> ops;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        // For "20S80M" strtoul reads 20 and stops at S, whose place in CIGAR_LETTERS is the
        // operation code; parsing resumes at the 8.
        const unsigned long n = strtoul(p, &end, 10);
        const char* letter = strchr(CIGAR_LETTERS, *end);
        ops.push_back(makeCigarOp(uint32_t(n), uint32_t(letter - CIGAR_LETTERS)));
        p = end + 1;
    }
    return ops;
}

void makeRecord(BamRecord& record, int32_t pos, const std::string& cigar, int32_t length,
                const std::vector<std::pair<std::string, std::string>>& tags, const std::string& bases,
                uint16_t flag) {
    const std::vector<CigarOp> ops = parseCigar(cigar);
    const std::string seq = bases.empty() ? std::string(size_t(length), 'A') : bases;
    std::vector<uint8_t> quals(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) quals[size_t(i)] = uint8_t(30 + i % 10);
    // The end is needed before the record exists, so a probe with just the position and operation
    // count is passed to bamRecordEnd.
    BamRecord probe;
    probe.pos = pos;
    probe.cigarCount = uint16_t(ops.size());
    const int64_t end = bamRecordEnd(probe, ops.data());
    if (setBamRecord(record, "read1", 5, flag, 0, pos, int32_t(end), 60, uint16_t(ops.size()), ops.data(), -1, -1, 0,
                     length, seq.c_str(), quals.data(), 0, nullptr) < 0)
        abort();
    // The extra byte stores the terminating zero that a Z tag needs.
    for (const auto& [name, text] : tags)
        if (appendAuxTag(record, name.c_str(), 'Z', text.size() + 1, text.c_str()) < 0) abort();
}

std::string tagText(const BamRecord& record, const char* name) {
    const uint8_t* value = getAuxTag(record, name);
    if (!value) return "<none>";
    if (*value == 'i' || *value == 'c' || *value == 'C' || *value == 's' || *value == 'S' || *value == 'I')
        return std::to_string(auxToInt(value));
    return auxToString(value);
}

}  // namespace primertest
