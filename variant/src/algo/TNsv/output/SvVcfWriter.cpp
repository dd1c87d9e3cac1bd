/*
 * Turns structural-variant calls into tab-separated VCF text for one work file, and parses the
 * list of wanted types. The record functions format a whole line, or both lines of a pair, before
 * handing it to writeCall, so a call goes out in one write. writeHeader has to run before them,
 * because it sets the tumor-only state that decides whether they add a column for the normal
 * sample. A write that throws RuntimeError is remembered instead of passed on, later writes are
 * skipped, and close() is where the caller learns of it.
 */
#include "algo/TNsv/output/SvVcfWriter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

// The order here is not that of the SV_TYPE bits: entry 0 is INV, whose bit is 2, so a bit value
// cannot serve as an index.
const char* const SvTypeNames[8] = {"INV", "DEL", "DUP", "FUS", "INS", "BND", "L", "R"};

namespace {

// QUAL and FILTER of scored records.
struct ScoredColumns {
    int qual;
    std::string filter;
};
// Both numbers are rounded before they are compared, so FILTER agrees with the QUAL that is
// printed. With a threshold of 30, a score of 29.6 becomes 30 and passes, while 29.4 becomes 29
// and gets "q30".
ScoredColumns scoredColumns(double score, double threshold) {
    int qual = static_cast<int>(score + 0.5);
    int pass = static_cast<int>(threshold + 0.5);
    return {qual, qual >= pass ? std::string("PASS") : formatText("q%d", pass)};
}

// Reads that do not support the call, for the first AD number. Support may exceed the depth, so 10
// reads with 12 supporting gives 0 and not -2.
int refCount(int32_t depth, int32_t support) {
    return std::max(0, depth - support);
}

}  // namespace

VCFHeader svVcfHeader(int synMode, const std::string& tumor, const std::string& normal) {
    VCFHeader header;
    struct InfoLine {
        const char* id;
        const char* number;
        const char* type;
        const char* description;
    };
    static const InfoLine INFO_LINES[] = {
        {"CIPOS", "2", "Integer", "\"Confidence interval around POS for imprecise variants\""},
        {"CIEND", "2", "Integer", "\"Confidence interval around END for imprecise variants\""},
        {"END", "1", "Integer", "\"End position of the variant described in this record\""},
        {"IMPRECISE", "0", "Flag", "\"Imprecise structural variation\""},
        {"SVTYPE", "1", "String", "\"Type of structural variant\""},
        {"SVLEN", ".", "Integer", "\"Difference in length between REF and ALT alleles\""},
        {"SOMATIC", "0", "Flag", "\"Somatic mutation in primary\""},
        {"VAF", "1", "Float", "\"Variant Allele Frequency\""},
        {"DPR", "1", "Float", "\"Avg Depth in Region (+/- 1bp)\""},
        {"MATEID", "1", "String", "\"Breakend mate\""},
    };
    for (const InfoLine& line : INFO_LINES) header.addInfo(line.id, line.number, line.type, line.description);
    header.addFormat("GT", "1", "String", "\"Genotype\"");
    header.addFormat("AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\"");
    header.addLine("FILTER", "q30", "Description", "\"Quality below 30\"", static_cast<const char*>(nullptr));
    using AltLine = std::pair<const char*, const char*>;
    static const AltLine symbolic[] = {
        {"INV", "\"Inversion\""}, {"DUP", "\"Duplication\""}, {"DEL", "\"Deletion\""}, {"INS", "\"Insertion\""}};
    static const AltLine breakend[] = {{"BND", "\"Breakend\""}, {"INS", "\"Insertion\""}};
    // The two arrays differ in length and so in type; the spans give both branches of the choice
    // one common type.
    const std::span<const AltLine> alts =
        synMode != 0 ? std::span<const AltLine>(symbolic) : std::span<const AltLine>(breakend);
    for (const auto& [id, description] : alts)
        header.addLine("ALT", id, "Description", description, static_cast<const char*>(nullptr));
    // The sample order is fixed by the records, which write the tumor column first and append the
    // normal one as a trailer.
    header.addSample(tumor);
    if (!normal.empty()) header.addSample(normal);
    return header;
}

uint32_t ParseSVType(const char* text, size_t length) {
    std::string word(text, length);
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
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
        // Two passes make the result independent of the order: "-DEL,ALL" and "ALL,-DEL" both give
        // 0xfffffffe. Without ALL the removals are ignored, so "DEL,-INV" is just DEL. An unknown
        // word contributes 0, which changes nothing in either pass.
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

SomaticSvVcf::SomaticSvVcf(const std::string& outputPath)
    : workPath_(outputPath + ".unsorted"), writer_(std::make_unique<VCFWriter>("sv")) {
    if (!writer_->openUnindexed(workPath_))
        throw RuntimeError(errorMessage("Failed to open file %s: %s", workPath_.c_str(), strerror(errno)));
}

// Defined here because the header only forward-declares VCFWriter, and unique_ptr needs the
// complete type to delete it.
SomaticSvVcf::~SomaticSvVcf() = default;

template <typename Write>
void SomaticSvVcf::attempt(Write write) {
    // The first failed write is kept for close() to report; later ones are
    // not tried.
    if (failed_) return;
    try {
        write();
    } catch (const RuntimeError&) {
        failed_ = true;
        failure_ = writer_->output()->error_text();
    }
}

void SomaticSvVcf::writeHeader(int synMode, const std::string& tumor, const std::string& normal) {
    // Set outside attempt(), so the column count of the records is right even if writing the
    // header fails.
    tumorOnly_ = normal.empty();
    VCFHeader header = svVcfHeader(synMode, tumor, normal);
    attempt([&] { writer_->writeHeader(header); });
}

void SomaticSvVcf::writeLine(const std::string& line) {
    attempt([&] { writer_->writeLine(line.data(), line.size(), 0, 0); });
}

void SomaticSvVcf::writeCall(const std::string& lines) {
    writeLine(lines);
    // Counts the call even when attempt() skipped or failed the write; close() then throws, so the
    // count matters only after a close that succeeds.
    ++calls_;
}

char referenceBaseAt(FAHandle* reference, const std::string& contig, uint32_t pos, char fallback) {
    char base = 0;
    // fetch takes a 0-based half-open range, so position 100 asks for 99 to 100, a single base
    // that fits the one char. The test for pos >= 1 comes first because 0 - 1 would wrap around in
    // uint32_t.
    if (reference && pos >= 1 && reference->fetch(contig.c_str(), pos - 1, pos, &base) >= 1)
        return static_cast<char>(toupper(static_cast<unsigned char>(base)));
    return fallback;
}

void SomaticSvVcf::close() {
    if (!failed_) {
        try {
            writer_->close();
        } catch (const RuntimeError&) {
            failed_ = true;
            // After a failed close the writer may have no output object left to ask, and errno is
            // then the source of the reason.
            failure_ = writer_->output() ? writer_->output()->error_text() : strerror(errno);
        }
    }
    if (failed_) throw RuntimeError(errorMessage("Failed to close file %s: %s", workPath_.c_str(), failure_.c_str()));
}

void WriteSymbolicSV(SomaticSvVcf& out, const char* type, const std::string& contig, uint32_t x, uint32_t y,
                     int& counter, char refBase, bool echo, const std::string& contig2) {
    ++counter;
    // Either order of x and y is accepted. With x = 500 and y = 200 the record has POS 200, END
    // 501 and SVLEN 301.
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
    // Each bracket describes the other breakend, while the side of a record's own breakend decides
    // whether REF and the inserted bases stand before or after it. With both flags false, REF A,
    // inserted bases GT and a partner at chr2:500, the first ALT is "AGT[chr2:500[". Its mate then
    // has the form "]chr1:100]" followed by its own inserted bases and REF.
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
    // Both lines go through one writeCall, so the pair counts as one call and a remembered failure
    // skips both. With the counter at 4 the records are bnd_4 and bnd_5, each naming the other as
    // MATEID, and the next free number is 6.
    out.writeCall(formatText(format, p.contig1.c_str(), p.position1, n, p.refBase1, alt1.c_str(), scored.qual,
                             scored.filter.c_str(), n + 1, refCount(p.depth1, p.support1), p.support1, trailer) +
                  formatText(format, p.contig2.c_str(), p.position2, n + 1, p.refBase2, alt2.c_str(), scored.qual,
                             scored.filter.c_str(), n, refCount(p.depth2, p.support2), p.support2, trailer));
    counter += 2;
}

void WriteInsertionSV(SomaticSvVcf& out, const SvInsertionCall& call, int& counter) {
    ScoredColumns scored = scoredColumns(call.score, call.threshold);
    // The trailer has two fields, "./.:.", because FORMAT is GT:AD here; symbolic records have GT
    // alone and use "./.".
    out.writeCall(formatText("%s\t%u\tins_%d\t%c\t<%s>\t%d\t%s\tSVTYPE=%s;SOMATIC\tGT:AD\t./.:%d,%d%s\n",
                             call.contig.c_str(), call.position, counter, call.refBase, "INS", scored.qual,
                             scored.filter.c_str(), "INS", refCount(call.depth, call.support), call.support,
                             out.tumorOnly() ? "" : "\t./.:."));
    ++counter;
}
