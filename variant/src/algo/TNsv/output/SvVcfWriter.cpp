#include "algo/TNsv/output/SvVcfWriter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/reference/FAHandle.h"

const char* const SvTypeNames[8] = {"INV", "DEL", "DUP", "FUS", "INS", "BND", "L", "R"};

namespace {

#define SV_VCF_COMMON_LINES                                                                                        \
    "##fileformat=VCFv4.1\n"                                                                                       \
    "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for imprecise "           \
    "variants\">\n"                                                                                                \
    "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"Confidence interval around END for imprecise "           \
    "variants\">\n"                                                                                                \
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position of the variant described in this record\">\n" \
    "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise structural variation\">\n"                    \
    "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n"                         \
    "##INFO=<ID=SVLEN,Number=.,Type=Integer,Description=\"Difference in length between REF and ALT alleles\">\n"   \
    "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic mutation in primary\">\n"                         \
    "##INFO=<ID=VAF,Number=1,Type=Float,Description=\"Variant Allele Frequency\">\n"                               \
    "##INFO=<ID=DPR,Number=1,Type=Float,Description=\"Avg Depth in Region (+/- 1bp)\">\n"                          \
    "##INFO=<ID=MATEID,Number=1,Type=String,Description=\"Breakend mate\">\n"                                      \
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"                                             \
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the order " \
    "listed\">\n"                                                                                                  \
    "##FILTER=<ID=q30,Description=\"Quality below 30\">\n"
#define SV_VCF_COLUMNS "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT"

// QUAL and FILTER of scored records.
struct ScoredColumns {
    int qual;
    std::string filter;
};
ScoredColumns scoredColumns(double score, double threshold) {
    int qual = static_cast<int>(score + 0.5);
    int pass = static_cast<int>(threshold + 0.5);
    return {qual, qual >= pass ? std::string("PASS") : formatText("q%d", pass)};
}

int refCount(int32_t depth, int32_t support) {
    return std::max(0, depth - support);
}

}  // namespace

const char* const SV_VCF_SYMBOLIC_TEMPLATE = SV_VCF_COMMON_LINES
    "##ALT=<ID=INV,Description=\"Inversion\">\n"
    "##ALT=<ID=DUP,Description=\"Duplication\">\n"
    "##ALT=<ID=DEL,Description=\"Deletion\">\n"
    "##ALT=<ID=INS,Description=\"Insertion\">\n" SV_VCF_COLUMNS;
const char* const SV_VCF_BREAKEND_TEMPLATE = SV_VCF_COMMON_LINES
    "##ALT=<ID=BND,Description=\"Breakend\">\n"
    "##ALT=<ID=INS,Description=\"Insertion\">\n" SV_VCF_COLUMNS;

uint32_t ParseSVType(const char* text, size_t length) {
    std::string word(text, length);
    for (char& c : word) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    static const std::pair<const char*, uint32_t> words[] = {
        {"INV", SV_TYPE_INV}, {"DEL", SV_TYPE_DEL}, {"DUP", SV_TYPE_DUP}, {"FUS", SV_TYPE_FUS}, {"ALL", SV_TYPE_ALL}};
    for (const auto& [name, bits] : words)
        if (word == name) return bits;
    fprintf(stderr, "Error: unrecognized SV Type: %s\n", word.c_str());
    return 0;
}

uint32_t parseSvTypeList(const std::string& text, int synMode) {
    uint32_t bits = 0;
    if (text.empty()) {
        bits = synMode != 0 ? SV_TYPE_DEL | SV_TYPE_INV | SV_TYPE_DUP : SV_TYPE_FUS;
    } else {
        std::vector<std::string> elements = splitByChar(text, ',');
        bool all = false;
        for (const std::string& e : elements) {
            if (!e.empty() && e[0] == '-') continue;
            uint32_t word = ParseSVType(e.data(), e.size());
            all = all || word == SV_TYPE_ALL;
            bits |= word;
        }
        for (const std::string& e : elements)
            if (all && !e.empty() && e[0] == '-') bits &= ~ParseSVType(e.data() + 1, e.size() - 1);
    }
    std::string enabled;
    static const std::pair<uint32_t, const char*> shown[] = {
        {SV_TYPE_DEL, "DEL"}, {SV_TYPE_INV, "INV"}, {SV_TYPE_DUP, "DUP"}, {SV_TYPE_FUS, "FUS"}};
    for (const auto& [bit, name] : shown)
        if (bits & bit) enabled += std::string(name) + " ";
    fprintf(stderr, "SV detections with %s\n", enabled.c_str());
    return bits;
}

SomaticSvVcf::SomaticSvVcf(const std::string& outputPath) : workPath_(outputPath + ".unsorted") {
    file_ = std::make_unique<TextOutputFile>(workPath_);
    if (!file_->isOpen())
        throw RuntimeError(errorMessage("Failed to open file %s: %s", workPath_.c_str(), strerror(errno)));
}

SomaticSvVcf::~SomaticSvVcf() = default;

void SomaticSvVcf::writeHeader(int synMode, const std::string& tumor, const std::string& normal) {
    tumorOnly_ = normal.empty();
    std::string text = synMode != 0 ? SV_VCF_SYMBOLIC_TEMPLATE : SV_VCF_BREAKEND_TEMPLATE;
    text += "\t" + tumor;
    if (!tumorOnly_) text += "\t" + normal;
    writeLine(text + "\n");
}

void SomaticSvVcf::writeLine(const std::string& line) {
    // A failed write leaves the stream's error set; close() reports it.
    if (file_->isOpen()) (void)file_->write(line);
}

void SomaticSvVcf::writeCall(const std::string& lines) {
    writeLine(lines);
    ++calls_;
}

char referenceBaseAt(FAHandle* reference, const std::string& contig, uint32_t pos, char fallback) {
    char base = 0;
    if (reference && pos >= 1 && reference->fetch(contig.c_str(), pos - 1, pos, &base) >= 1)
        return static_cast<char>(toupper(static_cast<unsigned char>(base)));
    return fallback;
}

void SomaticSvVcf::close() {
    if (!file_->finish())
        throw RuntimeError(errorMessage("Failed to close file %s: %s", workPath_.c_str(), strerror(errno)));
    file_->keep();
}

void WriteSymbolicSV(SomaticSvVcf& out, const char* type, const std::string& contig, uint32_t x, uint32_t y,
                     int& counter, char refBase, bool echo, const std::string& contig2) {
    ++counter;
    uint32_t pos = std::min(x, y), end = std::max(x, y) + 1;
    bool sameContig = contig2 == "=" || contig2 == contig;
    if (!sameContig && !echo) return;
    if (sameContig) refBase = referenceBaseAt(out.reference(), contig, pos, refBase);
    std::string line = formatText(
        "%s\t%u\t.\t%c\t<%s>\t%d\tPASS\tCIPOS=%d,%d;IMPRECISE;SVTYPE=%s;SVLEN=%u;SOMATIC;CIEND=%d,%d;END=%u\tGT\t./"
        ".%s\n",
        contig.c_str(), pos, refBase, type, 100, -100, 100, type, end - pos, -100, 100, end,
        out.tumorOnly() ? "" : "\t./.");
    if (sameContig)
        out.writeCall(line);
    else
        fprintf(stderr, "%s\t%s", contig2.c_str(), line.c_str());
}

void WriteBNDPair(SomaticSvVcf& out, const SvBreakendPair& p, int& counter) {
    ScoredColumns scored = scoredColumns(p.score, p.threshold);
    char bracket1 = p.secondIsRight ? ']' : '[';
    char bracket2 = p.firstIsLeft ? '[' : ']';
    std::string alt1 = p.firstIsLeft ? formatText("%c%s:%u%c%s%c", bracket1, p.contig2.c_str(), p.position2, bracket1,
                                                  p.inserted1.c_str(), p.refBase1)
                                     : formatText("%c%s%c%s:%u%c", p.refBase1, p.inserted1.c_str(), bracket1,
                                                  p.contig2.c_str(), p.position2, bracket1);
    std::string alt2 = p.secondIsRight ? formatText("%c%s%c%s:%u%c", p.refBase2, p.inserted2.c_str(), bracket2,
                                                    p.contig1.c_str(), p.position1, bracket2)
                                       : formatText("%c%s:%u%c%s%c", bracket2, p.contig1.c_str(), p.position1, bracket2,
                                                    p.inserted2.c_str(), p.refBase2);
    const char* trailer = out.tumorOnly() ? "" : "\t./.:.";
    auto n = static_cast<unsigned>(counter);
    const char* format = "%s\t%u\tbnd_%u\t%c\t%s\t%d\t%s\tSVTYPE=BND;MATEID=bnd_%u;SOMATIC\tGT:AD\t./.:%d,%d%s\n";
    out.writeCall(formatText(format, p.contig1.c_str(), p.position1, n, p.refBase1, alt1.c_str(), scored.qual,
                             scored.filter.c_str(), n + 1, refCount(p.depth1, p.support1), p.support1, trailer) +
                  formatText(format, p.contig2.c_str(), p.position2, n + 1, p.refBase2, alt2.c_str(), scored.qual,
                             scored.filter.c_str(), n, refCount(p.depth2, p.support2), p.support2, trailer));
    counter += 2;
}

void WriteInsertionSV(SomaticSvVcf& out, const SvInsertionCall& call, int& counter) {
    ScoredColumns scored = scoredColumns(call.score, call.threshold);
    out.writeCall(formatText("%s\t%u\tins_%d\t%c\t<%s>\t%d\t%s\tSVTYPE=%s;SOMATIC\tGT:AD\t./.:%d,%d%s\n",
                             call.contig.c_str(), call.position, counter, call.refBase, "INS", scored.qual,
                             scored.filter.c_str(), "INS", refCount(call.depth, call.support), call.support,
                             out.tumorOnly() ? "" : "\t./.:."));
    ++counter;
}
