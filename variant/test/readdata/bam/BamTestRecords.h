// Builders for BamRecords in tests: records from short text fields, CIGARs
// from text and aux blobs from typed values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"

namespace bamtest {

std::vector<CigarOp> parseCigar(const std::string& text);
std::string cigarText(const BamRecord& r);
std::string basesOf(const BamRecord& r);
std::vector<uint8_t> qualsOf(const BamRecord& r);

struct RecordFields {
    std::string name = "r1";
    uint16_t flag = 0;
    int32_t tid = 0;
    int32_t pos = 100;
    uint8_t mapq = 60;
    std::string cigar;           // empty: no operations
    std::string bases;           // readLength = its size
    std::vector<uint8_t> quals;  // empty: absent (0xFF)
    int32_t mateTid = -1;
    int32_t matePos = -1;
    int32_t insertSize = 0;
    std::vector<uint8_t> aux;
};
BamRecord makeRecord(const RecordFields& f);
// Default fields changed by `set`.
BamRecord makeRecord(const std::function<void(RecordFields&)>& set);

// A record from one SAM line (tab-separated fields; RNAME and RNEXT looked
// up in `contigs`, "*" for none, "=" for RNAME). Beyond SAM, for damaged
// records: POS may be 0 or negative (a position before the contig start),
// the CIGAR letter '#' is operation code 11, SEQ need not match the CIGAR,
// and an aux field TAG:T:VALUE of a type T other than A, i, f, Z and B (of
// an integer subtype) is stored as name, T and the raw bytes of VALUE.
// Throws std::invalid_argument.
BamRecord recordFromSam(const std::string& line, const std::vector<std::string>& contigs);

// Aux blob pieces: name + type + value bytes.
std::vector<uint8_t> auxText(const char* name, const std::string& text, char type = 'Z');
std::vector<uint8_t> auxInt(const char* name, char type, int64_t value);
std::vector<uint8_t> auxChar(const char* name, char value);
std::vector<uint8_t> auxFloat(const char* name, float value);
std::vector<uint8_t> auxArray(const char* name, char subtype, const std::vector<int32_t>& values);
std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts);

// Text forms of all tags of a record, in order ("NM:i:1 RG:Z:a").
std::string auxSummary(const BamRecord& r);

}  // namespace bamtest
