/*
 * Turns short readable descriptions into packed BAM records, and packed records back into text for
 * comparison. A SAM line is first broken down into RecordFields; makeRecord then parses the CIGAR
 * and hands the pieces to setBamRecord. Aux data arrives there as one finished blob, joined from
 * the byte vectors of the aux helpers. Those helpers do not check that a name or type makes sense,
 * so malformed tags can be built as well.
 */
#include "readdata/bam/BamTestRecords.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "readdata/bam/BamAux.h"

namespace bamtest {

// Digits build up a length until a letter closes the operation: 3S10M becomes 3 with S, then 10
// with M. Empty text gives an empty list, and a letter with no number before it gets length 0.
std::vector<CigarOp> parseCigar(const std::string& text) {
    std::vector<CigarOp> ops;
    uint32_t len = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            len = len * 10 + uint32_t(c - '0');
            continue;
        }
        const char* at = std::strchr(CIGAR_LETTERS, c);
        // '#' stands for an operation code beyond the known ones (11).
        uint32_t code = c == '#' ? 11 : at ? uint32_t(at - CIGAR_LETTERS) : throw std::invalid_argument(text);
        ops.push_back(makeCigarOp(len, code));
        len = 0;
    }
    return ops;
}

std::string cigarText(const BamRecord& r) {
    std::string out;
    for (size_t k = 0; k < r.cigarCount; ++k) {
        CigarOp op = cigarOpAt(bamCigar(r), k);
        out += std::to_string(cigarOpLength(op)) + cigarCodeLetter(cigarOpCode(op));
    }
    return out;
}

std::string basesOf(const BamRecord& r) {
    std::string out(size_t(r.readLength), '?');
    decodeBamSeq(r, out.data(), false);
    return out;
}

std::vector<uint8_t> qualsOf(const BamRecord& r) {
    return std::vector<uint8_t>(bamQual(r), bamQual(r) + r.readLength);
}

BamRecord makeRecord(const RecordFields& f) {
    BamRecord r;
    std::vector<CigarOp> cigar = parseCigar(f.cigar);
    int64_t end = f.pos + 1;
    if (int rc = setBamRecord(r, f.name.c_str(), f.name.size(), f.flag, f.tid, f.pos, int32_t(end), f.mapq,
                              uint16_t(cigar.size()), cigar.data(), f.mateTid, f.matePos, f.insertSize,
                              int32_t(f.bases.size()), f.bases.c_str(), f.quals.empty() ? nullptr : f.quals.data(),
                              int32_t(f.aux.size()), f.aux.data());
        rc != 0)
        throw std::runtime_error("setBamRecord failed");
    // Now that the operations are stored, the bin is taken anew from the real extent: 10M at 100
    // covers 100 up to 110. A record without operations keeps the bin of the single base assumed
    // above.
    if (!cigar.empty()) r.bin = bamRegionToBin(r.pos, bamRecordEnd(r, bamCigar(r)));
    return r;
}

BamRecord makeRecord(const std::function<void(RecordFields&)>& set) {
    RecordFields f;
    set(f);
    return makeRecord(f);
}

namespace {

// The numbers of a comma-separated list.
std::vector<int32_t> arrayValues(const std::string& list) {
    std::vector<int32_t> values;
    // For "1,2" the first piece ends at the comma and from becomes 2; the second ends at the
    // list's size, 3, and from becomes 4, which stops the loop. An empty piece, as after a
    // trailing comma, makes std::stol throw std::invalid_argument.
    for (size_t from = 0; from <= list.size();) {
        const size_t comma = std::min(list.find(',', from), list.size());
        values.push_back(int32_t(std::stol(list.substr(from, comma - from))));
        from = comma + 1;
    }
    return values;
}

}  // namespace

BamRecord recordFromSam(const std::string& line, const std::vector<std::string>& contigs) {
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
        const size_t tab = line.find('\t', from);
        // Two tabs in a row give an empty field. At the last field tab is npos, and substr takes
        // the rest of the line.
        fields.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    if (fields.size() < 11) throw std::invalid_argument("SAM line with fewer than 11 fields: " + line);
    // The value of same answers for "=": -1 for RNAME, which has nothing to refer to, and the
    // record's own tid for RNEXT.
    auto contig = [&](const std::string& name, int32_t same) {
        if (name == "*") return -1;
        if (name == "=") return same;
        for (size_t i = 0; i < contigs.size(); ++i)
            if (contigs[i] == name) return int32_t(i);
        throw std::invalid_argument("unknown contig " + name);
    };
    RecordFields f;
    f.name = fields[0];
    f.flag = uint16_t(std::stoi(fields[1]));
    f.tid = contig(fields[2], -1);
    // SAM counts from 1, the record from 0: POS 101 becomes 100, and POS 0 becomes -1.
    f.pos = std::stoi(fields[3]) - 1;
    f.mapq = uint8_t(std::stoi(fields[4]));
    f.cigar = fields[5] == "*" ? "" : fields[5];
    f.mateTid = contig(fields[6], f.tid);
    f.matePos = std::stoi(fields[7]) - 1;
    f.insertSize = std::stoi(fields[8]);
    f.bases = fields[9] == "*" ? "" : fields[9];
    // An asterisk leaves the list empty, which makeRecord passes on as null. Otherwise the SAM
    // offset of 33 is taken off: the letter I, code 73, gives 40.
    if (fields[10] != "*")
        for (char q : fields[10]) f.quals.push_back(uint8_t(q - 33));
    for (size_t i = 11; i < fields.size(); ++i) {
        const std::string& tag = fields[i];
        if (tag.size() < 5 || tag[2] != ':' || tag[4] != ':') throw std::invalid_argument("bad aux field " + tag);
        const std::string name = tag.substr(0, 2), value = tag.substr(5);
        std::vector<uint8_t> bytes;
        // Integers take the four-byte type i whatever their size. A B array of another subtype,
        // such as f, falls through to the last branch and is stored as the raw bytes of its text.
        if (tag[3] == 'A')
            bytes = auxChar(name.c_str(), value.at(0));
        else if (tag[3] == 'i')
            bytes = auxInt(name.c_str(), 'i', std::stoll(value));
        else if (tag[3] == 'Z')
            bytes = auxText(name.c_str(), value);
        else if (tag[3] == 'f')
            bytes = auxFloat(name.c_str(), std::stof(value));
        else if (tag[3] == 'B' && value.size() > 1 && std::strchr("cCsSiI", value[0]) && value[1] == ',')
            bytes = auxArray(name.c_str(), value[0], arrayValues(value.substr(2)));
        else
            bytes = concat({{uint8_t(name[0]), uint8_t(name[1]), uint8_t(tag[3])}, {value.begin(), value.end()}});
        f.aux.insert(f.aux.end(), bytes.begin(), bytes.end());
    }
    return makeRecord(f);
}

std::vector<uint8_t> auxText(const char* name, const std::string& text, char type) {
    // Built by appending to a reserved buffer: GCC 12 misreads an insert into
    // a three-byte vector as an out-of-bounds copy (-Warray-bounds).
    std::vector<uint8_t> out;
    out.reserve(text.size() + 4);
    out.push_back(uint8_t(name[0]));
    out.push_back(uint8_t(name[1]));
    out.push_back(uint8_t(type));
    for (char c : text) out.push_back(uint8_t(c));
    out.push_back(0);
    return out;
}

std::vector<uint8_t> auxInt(const char* name, char type, int64_t value) {
    std::vector<uint8_t> out{uint8_t(name[0]), uint8_t(name[1]), uint8_t(type)};
    size_t size = (type == 'c' || type == 'C') ? 1 : (type == 's' || type == 'S') ? 2 : 4;
    // Low byte first, as BAM stores numbers: 258 as type s gives 2, then 1. Higher bytes that do
    // not fit the type are dropped.
    for (size_t i = 0; i < size; ++i) out.push_back(uint8_t(uint64_t(value) >> (8 * i)));
    return out;
}

std::vector<uint8_t> auxChar(const char* name, char value) {
    return {uint8_t(name[0]), uint8_t(name[1]), 'A', uint8_t(value)};
}

std::vector<uint8_t> auxFloat(const char* name, float value) {
    std::vector<uint8_t> out{uint8_t(name[0]), uint8_t(name[1]), 'f', 0, 0, 0, 0};
    std::memcpy(out.data() + 3, &value, 4);
    return out;
}

// Eight bytes come before the values: the name, B, the subtype and a four-byte count. The values
// 1, 2, 3 as S therefore take 8 + 6 = 14 bytes.
std::vector<uint8_t> auxArray(const char* name, char subtype, const std::vector<int32_t>& values) {
    std::vector<uint8_t> out{uint8_t(name[0]), uint8_t(name[1]), 'B', uint8_t(subtype)};
    uint32_t count = uint32_t(values.size());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(count >> (8 * i)));
    size_t size = (subtype == 'c' || subtype == 'C') ? 1 : (subtype == 's' || subtype == 'S') ? 2 : 4;
    for (int32_t v : values)
        for (size_t i = 0; i < size; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return out;
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// When listAuxTags reports a failure, the text starts with "(damaged)", followed by whatever tags
// are in the list by then.
std::string auxSummary(const BamRecord& r) {
    std::vector<const uint8_t*> tags;
    std::string out = listAuxTags(r, tags) == 0 ? "" : "(damaged)";
    for (const uint8_t* t : tags) out += (out.empty() ? "" : " ") + formatAuxTag(t);
    return out;
}

}  // namespace bamtest
