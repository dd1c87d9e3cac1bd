/*
 * Builds a small variant site in memory, runs the registry's annotators on it and returns the
 * results as text. Site owns the allele texts, reads and matrix, while its AnnotationContext holds
 * pointers into them, so the storage must outlive the context and stay in place. Tests construct a
 * Site, attach reads or a reference window as needed, call genotype when called genotypes matter,
 * then annotate and read the record back through info and format. The free functions list header
 * IDs and make genotype likelihoods with one clear winner.
 */
#include "AnnotatorTestSite.h"

#include <algorithm>

#include "algo/vcall/annotator/AnnotatorRegistry.h"

namespace annotest {

// The context receives addresses of this object's own members, so a Site has to stay where it was
// constructed; after a move the pointers would still refer to the old object.
Site::Site(std::string refIn, std::vector<std::string> altsIn, std::vector<SampleLikelihoods> samples, int32_t pos)
    : refText(std::move(refIn)), altTexts(std::move(altsIn)), likelihoods(std::move(samples)) {
    ref = {refText.data(), static_cast<int32_t>(refText.size()), 0};
    // The alleles point into the strings of altTexts, which must not be changed or grown
    // afterwards. An empty text becomes an allele of length 0.
    for (const std::string& t : altTexts) alts.push_back({t.data(), static_cast<int32_t>(t.size()), 0});
    for (size_t k = 0; k < likelihoods.size(); ++k) {
        names.push_back("S" + std::to_string(k));
        // Output sample k is input sample k and uses likelihood column k, so tests can address
        // samples as S0, S1 and so on.
        source.push_back(static_cast<int32_t>(k));
        column.push_back(static_cast<int32_t>(k));
    }
    context.pos = pos;
    context.ref = &ref;
    context.alleles = &alts;
    context.qual = 50;
    context.sampleLikelihoods = &likelihoods;
    context.samples = &names;
    context.sampleSource = &source;
    context.sampleColumn = &column;
    context.afResult = &af;
    context.variantBits = AnnotationContext::variantBitsOf(ref, alts);
    context.calledGenotypes.assign(likelihoods.size(), {});
}

const Read* Site::addRead(const TestRead& in) {
    // A deque keeps references to its elements valid when more are appended. The Read built below
    // points into this copy, into its CIGAR vector and into its group, so a vector would not do
    // here.
    TestRead& held = heldReads.emplace_back(in);
    std::vector<CigarOp>& ops = cigars.emplace_back();
    uint32_t refLength = 0;
    int32_t readLength = 0;
    // Takes one number and one letter per turn. "3M4D3M" gives three operations, with k going 0,
    // 2, 4, 6, a reference length of 10 and a read length of 6. The letter's index in the string
    // is its operation code, so only letters listed there may be used.
    for (size_t k = 0; k < held.cigar.size();) {
        size_t used = 0;
        const uint32_t length = static_cast<uint32_t>(std::stoul(held.cigar.substr(k), &used));
        const char op = held.cigar[k + used];
        const uint32_t code = static_cast<uint32_t>(std::string("MIDNSHP=XB").find(op));
        ops.push_back(makeCigarOp(length, code));
        if (cigarCodeConsumesReference(code)) refLength += length;
        if (cigarCodeConsumesQuery(code)) readLength += static_cast<int32_t>(length);
        k += used + 1;
    }
    // Filled in only now because the default length comes from the CIGAR. Bases or qualities given
    // by a test are taken as they are and should match that length.
    if (held.bases.empty()) held.bases.assign(size_t(readLength), 'A');
    if (held.quals.empty()) held.quals.assign(size_t(readLength), uint8_t(held.qual));
    ReadGroup& group = groups.emplace_back();
    group.sampleIndex = held.sample;
    auto read = std::make_unique<Read>();
    read->name = held.name.c_str();
    read->bases = held.bases.c_str();
    read->quals = held.quals.data();
    read->length = readLength;
    read->mapq = static_cast<uint8_t>(held.mapq);
    read->flag = static_cast<uint16_t>(held.flag);
    read->tid = 0;
    read->start = static_cast<uint32_t>(held.pos);
    // The end is exclusive: 10M from 95 ends at 105.
    read->end = static_cast<uint32_t>(held.pos) + refLength;
    read->mateTid = held.mateStart >= 0 ? 0 : -1;
    read->mateStart = static_cast<uint32_t>(held.mateStart);
    read->insertSize = held.insertSize;
    read->cigar = ops.data();
    read->cigarCount = static_cast<int32_t>(ops.size());
    read->readGroup = &group;
    reads.push_back(std::move(read));
    return reads.back().get();
}

void Site::usePileup(const std::vector<TestRead>& in) {
    for (const TestRead& r : in) pileup.push_back(const_cast<Read*>(addRead(r)));
    // Stable, so reads with equal starts stay in the order the test gave them.
    std::stable_sort(pileup.begin(), pileup.end(), [](const Read* a, const Read* b) { return a->start < b->start; });
    context.pileup = &pileup;
}

void Site::useReads(const std::vector<TestRead>& in, const std::vector<std::vector<double>>& rows) {
    for (size_t i = 0; i < in.size(); ++i) {
        ReadSegment seg;
        seg.read = addRead(in[i]);
        seg.readStart = 0;
        seg.readEnd = seg.read->length;
        seg.refStart = seg.read->start;
        seg.refEnd = seg.read->end;
        segments.push_back(seg);
        std::vector<double> row = i < rows.size() ? rows[i] : std::vector<double>{};
        // Every row gets exactly one column for REF and one per ALT entry. Missing values become
        // -9, surplus ones are cut, and a read without a row gets -9 throughout.
        row.resize(alts.size() + 1, -9.0);
        matrix.insert(matrix.end(), row.begin(), row.end());
    }
    context.reads = &segments;
    // Taken after the loop, since each insert may reallocate the matrix.
    context.likelihoods = matrix.data();
}

void Site::useReference(uint32_t start, const std::string& bases) {
    window = bases;
    context.refStart = start;
    context.refEnd = start + static_cast<uint32_t>(bases.size());
    context.refBases = window.data();
}

void Site::genotype() {
    context.genotypeSamples(record);
}

void Site::annotate(const std::vector<std::string>& info, const std::vector<std::string>& format, bool gvcf) {
    const auto annotators = AnnotatorRegistry::createAnnotators({info.begin(), info.end()},
                                                                {format.begin(), format.end()}, nullptr, gvcf, header);
    // Annotators run in registry order on one shared record, so a later one sees what earlier ones
    // wrote.
    for (const auto& annotator : annotators) annotator->annotate(record, context);
}

std::string Site::info(const std::string& key) const {
    const auto found = record.info.find(key);
    if (found == record.info.end()) return "<none>";
    std::string text;
    for (size_t k = 0; k < found->second.size(); ++k) text += (k ? "," : "") + found->second[k];
    return text;
}

std::string Site::format(const std::string& sample, const std::string& key) const {
    const auto fields = record.format.find(sample);
    if (fields == record.format.end()) return "<none>";
    const auto found = fields->second.find(key);
    if (found == fields->second.end()) return "<none>";
    std::string text;
    for (size_t k = 0; k < found->second.size(); ++k) text += (k ? "," : "") + found->second[k];
    return text;
}

std::string headerIds(const VCFHeader& header, const std::string& kind) {
    std::string ids;
    const auto found = header.lines().find(kind);
    if (found == header.lines().end()) return ids;
    for (const VCFHeader::Line& line : found->second) ids += (ids.empty() ? "" : " ") + line.id;
    return ids;
}

SampleLikelihoods calledAs(int best, int genotypes, int ploidy) {
    SampleLikelihoods s;
    s.ploidy = ploidy;
    // calledAs(1, 3) gives -3, 0, -3, which is a 0/1 call with one ALT. `best` must be below
    // `genotypes`.
    s.gl.assign(size_t(genotypes), -3.0);
    s.gl[size_t(best)] = 0;
    return s;
}

}  // namespace annotest
