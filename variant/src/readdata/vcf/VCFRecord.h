// In-memory form of one VCF data line. Callers build a record field by field
// and write it as one text line; readers fill one from a parsed line
// (VcfLineParser.h). Alleles are views into text the caller keeps alive; the
// two symbolic alleles <*:DEL> and <NON_REF> are carried as one-byte codes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class IOHandle;

// Orders FORMAT keys: GT first, then the other keys in ascending byte order.
struct FormatKeyLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
bool formatKeyLess(const std::string& a, const std::string& b);

class VCFRecord {
public:
    // A view of allele text (not terminated, not owned). A one-byte allele
    // whose byte is 4 or 14 stands for a symbolic allele.
    struct Allele {
        const char* text = nullptr;
        uint32_t len = 0;
    };
    using Values = std::vector<std::string>;
    using InfoMap = std::map<std::string, Values>;
    using SampleFormat = std::map<std::string, Values, FormatKeyLess>;
    using FormatMap = std::map<std::string, SampleFormat>;

    Allele ref;
    std::vector<Allele> alts;
    std::string chrom;        // "." when empty
    int32_t pos = 0;          // 0-based position of the first REF base
    int32_t end = 0;          // 0-based exclusive end (for indexing; never written)
    std::string id;           // "." when empty
    std::set<std::string> filters;
    double qual = 0;          // NaN means missing
    InfoMap info;             // a key with no values is a flag
    FormatMap format;         // sample name -> key -> values

    VCFRecord();

    // Empties alts, chrom, id, filters, info and format; pos = end = 0; qual
    // NaN. The ref allele is left as it was.
    void clear();

    // Append one formatted value to INFO `key` (created when absent); several
    // calls give several comma-joined values. Values are never cut.
    void setInfo(const char* key, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void setInfoV(const char* key, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    void setInfoInt(const char* key, int32_t value);
    void setInfoLong(const char* key, int64_t value);
    void setInfoSize(const char* key, size_t value);
    void setInfoFixed2(const char* key, double value);
    // on: the key becomes a bare flag (its values are dropped); off: removed.
    void setInfoFlag(const char* key, bool on);

    // Append one formatted value to FORMAT `key` of `sample` (both created
    // when absent).
    void setFormat(const char* sample, const char* key, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void setFormatV(const char* sample, const char* key, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    void setFormatInt(const char* sample, const char* key, int32_t value);
    void setFormatLong(const char* sample, const char* key, int64_t value);
    void setFormatSize(const char* sample, const char* key, size_t value);
    void setFormatFixed2(const char* sample, const char* key, double value);

    // Writes the record as one text line; `samples` fixes which sample columns
    // are written and in which order (none: no FORMAT column). Write failures
    // are recorded by the handle; the caller checks its error state.
    void write(IOHandle& handle, const std::vector<std::string>& samples) const;
    // Appends the same line text to `out` (write() sends exactly this text).
    void appendText(std::string& out, const std::vector<std::string>& samples) const;
};

// Code string of the symbolic allele whose text is exactly text[0, len)
// ("<*:DEL>" -> code 4, "<NON_REF>" -> code 14); otherwise the empty code
// string (first byte 0). Only the first byte of a code string is meaningful.
const char* symbolicAlleleCode(const char* text, size_t len);
// Symbolic text of a one-byte code-4/14 allele, else a copy of its bytes.
std::string alleleText(const VCFRecord::Allele& allele);
// True for a one-byte allele carrying code 4 or 14.
bool isSymbolicAllele(const VCFRecord::Allele& allele);
// The allele view for allele text read from a file: a known bracketed symbolic
// allele becomes its one-byte code view; anything else (also an unknown
// bracketed allele) stays a view of the text.
VCFRecord::Allele alleleFromText(const char* text, size_t len);

// Shared constants: the <NON_REF> allele, the "*" allele, the empty allele
// and an empty value list.
extern const VCFRecord::Allele NON_REF_ALLELE;
extern const VCFRecord::Allele STAR_ALLELE;
extern const VCFRecord::Allele EMPTY_ALLELE;
extern const VCFRecord::Values EMPTY_VALUES;
