/*
 * Prepares the input of an assembly. buildReadSequenceSet stores the thresholds first, because
 * addRead depends on them, then adds the reference and the given haplotypes whole and has addRead
 * cut each clip into runs of good bases. The entries hold pointers, so reads and haplotypes must
 * outlive the set.
 */
#include "algo/assembler/graph/ReadSequence.h"

#include "algo/assembler/haplotype/Haplotype.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

const char* const UNNAMED_SAMPLE = "XXX_UNNAMED_XXX";

std::string ReadSequence::toString() const {
    std::string text = name;
    text += ':' + std::to_string(start) + '-' + std::to_string(stop) + ':' + std::to_string(count) + ':';
    text.append(bases + start, size_t(stop - start));
    text += isRef ? ":r" : ":-";
    return text;
}

void ReadSequenceSet::add(const char* name, const char* sampleName, const char* bases, int32_t start,
                          int32_t stop, int32_t cnt, bool isRef) {
    sequences.push_back(ReadSequence{sampleName, name, bases, start, stop, cnt, isRef});
}

void ReadSequenceSet::addRead(const Read& read, int32_t clipStart, int32_t clipStop, const uint8_t* quals) {
    const int32_t len = clipStop - clipStart;
    if (len <= 0) return;
    const char* bases = read.getSeq() + clipStart;
    // Compared unsigned, so a threshold of 128-255 cuts bases instead of none.
    const uint8_t minQual = uint8_t(minBaseQual);
    // bases already starts at the clip, so p indexes bases and quals alike, and stored starts and
    // stops count from the clip start.
    auto good = [&](int32_t p) { return bases[p] != 'N' && quals[p] >= minQual; };
    const char* sample = readSampleName(read);
    int32_t p = 0;
    while (p < len) {
        int32_t s = p;
        while (s < len && !good(s)) ++s;
        if (s >= len) break;
        int32_t e = s + 1;
        while (e < len && good(e)) ++e;
        // With minLength 3 and good qualities, ACNGTTA gives [0, 2), which is dropped, and [3, 7),
        // which is kept.
        if (e - s >= minLength) {
            add(read.name, sample, bases, s, e, 1, false);
            if (e - s > maxLength) maxLength = e - s;
            totalLength += e - s;
            ++count;
        }
        p = e + 1;
    }
}

const char* readSampleName(const Read& read) {
    // The graph builder groups reads by this pointer, so reads without a read group or sample text
    // have to share one string.
    static const char* const NO_SAMPLE = "";
    const ReadGroup* rg = read.readGroup;
    if (!rg) return NO_SAMPLE;
    // An index outside the header's list falls through to the read group's own text.
    if (rg->header && rg->sampleIndex >= 0 && size_t(rg->sampleIndex) < rg->header->samples.size())
        return rg->header->samples[size_t(rg->sampleIndex)];
    return rg->sample ? rg->sample : NO_SAMPLE;
}

AssemblerBase::~AssemblerBase() = default;

ReadSequenceSet* buildReadSequenceSet(const std::vector<ReadSegment>& clips, const Haplotype& refHaplotype,
                                      const std::vector<const Haplotype*>& givenHaplotypes, FILE* debugOut,
                                      int32_t minLength, int32_t minBaseQual, const std::string& afterHeader,
                                      const ClipQuals& clipQuals) {
    auto* set = new ReadSequenceSet;
    set->minLength = minLength;
    // A threshold of 200 is stored as -56, and addRead turns it back into 200.
    set->minBaseQual = int8_t(minBaseQual & 0xff);
    set->add("ref", UNNAMED_SAMPLE, refHaplotype.bases, 0, int32_t(refHaplotype.len), 1, true);
    for (const Haplotype* h : givenHaplotypes)
        set->add("activeAllele", UNNAMED_SAMPLE, h->bases, 0, int32_t(h->len), 1000, false);
    if (debugOut) {
        std::fputs("sorted read clips : \n", debugOut);
        std::fputs(afterHeader.c_str(), debugOut);
    }
    // The buffer is reused, so qualities in it last only until the next clip; addRead uses them at
    // once and stores none.
    std::vector<uint8_t> scratch;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadSegment& clip = clips[i];
        const Read& read = *clip.read;
        const int32_t len = clip.readEnd - clip.readStart;
        if (len > 0 && scratch.size() < size_t(len)) scratch.resize(size_t(len));
        const uint8_t* quals = nullptr;
        // For an empty clip quals stays null; the debug loop and addRead do not read it then.
        if (len > 0) quals = clipQuals ? clipQuals(clip, scratch.data()) : ReadSegment::getQuals(scratch.data(), clip);
        if (debugOut) {
            std::fprintf(debugOut, "%s %d:%u:%s\n", readSampleName(read), int(i), clip.refStart + 1, read.name);
            std::string line(read.getSeq() + clip.readStart, size_t(len > 0 ? len : 0));
            line += " Q:";
            // Phred+33 text as in FASTQ: quality 30 prints as '?'.
            for (int32_t p = 0; p < len; ++p) line += char(quals[p] + 33);
            line += '\n';
            std::fputs(line.c_str(), debugOut);
        }
        set->addRead(read, clip.readStart, clip.readEnd, quals);
    }
    return set;
}
