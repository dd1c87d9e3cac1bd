// Reads over records made in the test, for the realigner's unit tables.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"

namespace realigntest {

using bamtest::parseCigar;

// A read over its own record: bases as given, every quality `quality`
// unless `quals` is given (one value per base).
struct TestRead {
    std::unique_ptr<BamRecord> record;
    std::unique_ptr<BAMRead> read;
};

inline TestRead makeTestRead(const std::string& name, int32_t pos, const std::string& cigar,
                             const std::string& bases, uint8_t quality = 30, uint16_t flag = 0, uint8_t mapq = 60,
                             const std::vector<uint8_t>& quals = {}) {
    bamtest::RecordFields f;
    f.name = name;
    f.pos = pos;
    f.cigar = cigar;
    f.bases = bases;
    f.quals = quals.empty() ? std::vector<uint8_t>(bases.size(), quality) : quals;
    f.flag = flag;
    f.mapq = mapq;
    TestRead t;
    t.record = std::make_unique<BamRecord>(bamtest::makeRecord(f));
    t.read = std::make_unique<BAMRead>(*t.record, nullptr, false);
    return t;
}

}  // namespace realigntest
