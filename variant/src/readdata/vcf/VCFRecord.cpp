/*
 * Builds the fields of one VCF record and prints them as a tab-separated line. Setters format each
 * value to text at once and append it to the key's list, so printing only joins strings. Alleles
 * are pointer and length pairs that do not own their bytes, and two symbolic alleles are held as
 * one-byte codes that are turned back into text on output. FORMAT keys are ordered with GT first,
 * and the printing of sample columns relies on that order.
 */
#include "readdata/vcf/VCFRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "readdata/io/IOHandle.h"

namespace {

// Code strings: only the first byte counts.
constexpr char CODE_EMPTY[] = "";
// These bytes must agree with the cases in symbolicText: "\x04" is 4 and "\x0e" is 14. Both lie
// outside the letters, so they cannot be mistaken for a one-base allele.
constexpr char CODE_DEL[] = "\x04";
constexpr char CODE_NON_REF[] = "\x0e";

// Symbolic texts by code byte; only codes 4 and 14 are defined.
const char* symbolicText(unsigned char code) {
    switch (code) {
        case 4:
            return "<*:DEL>";
        case 14:
            return "<NON_REF>";
        default:
            return nullptr;
    }
}

// Holds texts of up to 63 characters, as the ending NUL takes one byte.
constexpr size_t VALUE_STACK_BUFFER = 64;

// Formats into a 64-byte stack buffer, formatting again at the exact size for
// longer texts, so values are never cut.
std::string formatValue(const char* format, va_list args) {
    // The first pass runs on a copy because vsnprintf uses up its va_list, and the original is
    // needed again for a long text.
    char buffer[VALUE_STACK_BUFFER];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    // A formatting error yields an empty value instead of no value.
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, n);
    std::string text(static_cast<size_t>(n), '\0');
    // The extra byte lets vsnprintf write its NUL over the string's own terminator; with the plain
    // size the last character would be lost.
    vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// REF bytes: upper-cased A, C, G, T kept, anything else written as N.
void appendRef(std::string& out, const VCFRecord::Allele& ref) {
    // Any other letter becomes N, so "acRt" is written as "ACNT" and the length never changes.
    for (uint32_t i = 0; i < ref.len; ++i) {
        char c = ref.text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        out.push_back(c == 'A' || c == 'C' || c == 'G' || c == 'T' ? c : 'N');
    }
}

void appendValues(std::string& out, const VCFRecord::Values& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out.push_back(',');
        out += values[i];
    }
}

}  // namespace

// Shared constants whose text is static, so copies of these alleles stay valid for the whole run.
const VCFRecord::Allele NON_REF_ALLELE{CODE_NON_REF, 1};
const VCFRecord::Allele STAR_ALLELE{"*", 1};
const VCFRecord::Allele EMPTY_ALLELE{"", 0};
const VCFRecord::Values EMPTY_VALUES;

// Orders GT before any non-empty key and the rest by bytes: AD, GT, DP sorts as GT, AD, DP.
bool formatKeyLess(const std::string& a, const std::string& b) {
    // GT compares as the empty string.
    auto isGt = [](const std::string& k) { return k.size() == 2 && k[0] == 'G' && k[1] == 'T'; };
    std::string_view ka = isGt(a) ? std::string_view() : std::string_view(a);
    std::string_view kb = isGt(b) ? std::string_view() : std::string_view(b);
    return ka < kb;
}

bool FormatKeyLess::operator()(const std::string& a, const std::string& b) const { return formatKeyLess(a, b); }

// Matches the whole text exactly and returns a static string, never null; an empty string means
// that the text has no code.
const char* symbolicAlleleCode(const char* text, size_t len) {
    if (len == 7 && memcmp(text, "<*:DEL>", 7) == 0) return CODE_DEL;
    if (len == 9 && memcmp(text, "<NON_REF>", 9) == 0) return CODE_NON_REF;
    return CODE_EMPTY;
}

// The length is tested before the byte is read, so an empty allele with a null text is accepted. A
// single base such as "A" has no symbolic text and gives false.
bool isSymbolicAllele(const VCFRecord::Allele& allele) {
    return allele.len == 1 && symbolicText(static_cast<unsigned char>(allele.text[0])) != nullptr;
}

std::string alleleText(const VCFRecord::Allele& allele) {
    if (isSymbolicAllele(allele)) return symbolicText(static_cast<unsigned char>(allele.text[0]));
    // The null check lets an allele with no text and length 0 become an empty string.
    return std::string(allele.text ? allele.text : "", allele.len);
}

// Nothing is copied: unless the text maps to a code, the allele points at the caller's bytes,
// which must outlive it. An unknown symbol such as "<DUP>" is kept as plain text.
VCFRecord::Allele alleleFromText(const char* text, size_t len) {
    if (len > 2 && text[0] == '<' && text[len - 1] == '>') {
        const char* code = symbolicAlleleCode(text, len);
        if (code[0] != 0) return VCFRecord::Allele{code, 1};
    }
    return VCFRecord::Allele{text, static_cast<uint32_t>(len)};
}

VCFRecord::VCFRecord() : ref{nullptr, 0} { clear(); }

// `ref` is not reset here, only set to empty by the constructor, so a reused record keeps its old
// reference allele until a new one is assigned.
void VCFRecord::clear() {
    alts.clear();
    chrom.clear();
    id.clear();
    filters.clear();
    info.clear();
    format.clear();
    pos = 0;
    end = 0;
    // NaN marks a missing quality and prints as "."; 0 would print as "0.00".
    qual = std::numeric_limits<double>::quiet_NaN();
}

void VCFRecord::setInfoV(const char* key, const char* fmt, va_list args) {
    // Adds to the key's values instead of replacing them: setting AC to 1 and then to 2 prints
    // "AC=1,2". Erase the key first to replace a value.
    info[key].push_back(formatValue(fmt, args));
}

void VCFRecord::setInfo(const char* key, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    setInfoV(key, fmt, args);
    va_end(args);
}

void VCFRecord::setInfoInt(const char* key, int32_t value) { setInfo(key, "%d", value); }
void VCFRecord::setInfoLong(const char* key, int64_t value) { setInfo(key, "%ld", static_cast<long>(value)); }
void VCFRecord::setInfoSize(const char* key, size_t value) { setInfo(key, "%zu", value); }
void VCFRecord::setInfoFixed2(const char* key, double value) { setInfo(key, "%.2f", value); }

// A flag is a key with an empty value list, which prints without "=". Switching it on also
// discards values the key had.
void VCFRecord::setInfoFlag(const char* key, bool on) {
    if (on)
        info[key].clear();
    else
        info.erase(key);
}

void VCFRecord::setFormatV(const char* sample, const char* key, const char* fmt, va_list args) {
    // Creates the sample and key entries on first use. The sample name must equal the one passed
    // to appendText, which looks the columns up by name.
    format[sample][key].push_back(formatValue(fmt, args));
}

void VCFRecord::setFormat(const char* sample, const char* key, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    setFormatV(sample, key, fmt, args);
    va_end(args);
}

void VCFRecord::setFormatInt(const char* sample, const char* key, int32_t value) { setFormat(sample, key, "%d", value); }
void VCFRecord::setFormatLong(const char* sample, const char* key, int64_t value) {
    setFormat(sample, key, "%ld", static_cast<long>(value));
}
void VCFRecord::setFormatSize(const char* sample, const char* key, size_t value) {
    setFormat(sample, key, "%zu", value);
}
void VCFRecord::setFormatFixed2(const char* sample, const char* key, double value) {
    setFormat(sample, key, "%.2f", value);
}

void VCFRecord::appendText(std::string& out, const std::vector<std::string>& samples) const {
    char number[64];
    out += chrom.empty() ? std::string_view(".") : std::string_view(chrom);
    // Positions are held from 0 and written from 1, so pos 99 prints as 100.
    snprintf(number, sizeof number, "\t%d\t", pos + 1);
    out += number;
    out += id.empty() ? std::string_view(".") : std::string_view(id);
    out.push_back('\t');
    appendRef(out, ref);
    out.push_back('\t');

    if (alts.empty()) out.push_back('.');
    for (size_t i = 0; i < alts.size(); ++i) {
        if (i) out.push_back(',');
        const Allele& a = alts[i];
        if (isSymbolicAllele(a))
            out += symbolicText(static_cast<unsigned char>(a.text[0]));
        else if (a.len)
            out.append(a.text, a.len);
    }
    out.push_back('\t');

    if (std::isnan(qual)) {
        out.push_back('.');
    } else {
        snprintf(number, sizeof number, "%4.2f", qual);
        out += number;
    }
    out.push_back('\t');

    if (filters.empty()) out.push_back('.');
    bool first = true;
    for (const std::string& f : filters) {
        if (!first) out.push_back(';');
        first = false;
        out += f;
    }
    out.push_back('\t');

    if (info.empty()) out.push_back('.');
    first = true;
    for (const auto& [key, values] : info) {
        if (!first) out.push_back(';');
        first = false;
        out += key;
        if (!values.empty()) {
            out.push_back('=');
            appendValues(out, values);
        }
    }

    // Without samples the line ends after INFO, as the header's column line does.
    if (samples.empty()) {
        out.push_back('\n');
        return;
    }

    // FORMAT column: every key any sample of the record carries.
    std::vector<const std::string*> keys;
    static const std::string GT_KEY = "GT";
    for (const auto& [name, sampleFormat] : format)
        for (const auto& [key, values] : sampleFormat) keys.push_back(&key);
    // Keys within one sample are already unique, so only several samples need merging. Sorting
    // must come first, since unique removes only adjacent repeats.
    if (format.size() > 1) {
        std::sort(keys.begin(), keys.end(),
                  [](const std::string* a, const std::string* b) { return formatKeyLess(*a, *b); });
        keys.erase(std::unique(keys.begin(), keys.end(),
                               [](const std::string* a, const std::string* b) { return *a == *b; }),
                   keys.end());
    }
    // Samples without any data still need a FORMAT entry to go with their "./." columns.
    if (keys.empty()) keys.push_back(&GT_KEY);
    out.push_back('\t');
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out.push_back(':');
        out += *keys[i];
    }

    for (const std::string& name : samples) {
        out.push_back('\t');
        auto it = format.find(name);
        // A sample without data gets a lone "./."; its remaining fields are left off.
        if (it == format.end() || it->second.empty()) {
            out += "./.";
            continue;
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i) out.push_back(':');
            // Values follow the shared key order, not the sample's own. With keys GT:AD:DP, a
            // sample holding GT 0/1 and DP 12 prints "0/1:.:12".
            auto kv = it->second.find(*keys[i]);
            if (kv == it->second.end() || kv->second.empty())
                out += i == 0 ? "./." : ".";
            else
                appendValues(out, kv->second);
        }
    }
    out.push_back('\n');
}

void VCFRecord::write(IOHandle& handle, const std::vector<std::string>& samples) const {
    // One buffer per thread keeps its capacity between records, so it must be cleared before each
    // use. The whole line goes out in a single write.
    thread_local std::string line;
    line.clear();
    appendText(line, samples);
    (void)handle.write(line.data(), line.size());
}
