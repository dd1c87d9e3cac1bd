#pragma once
// The input of one local assembly: the reference haplotype, the given
// haplotypes and the read pieces (reads cut at 'N' and low-quality bases), all
// borrowed, never copied; and the assembler interface with its shared settings.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class AssemblyResultSet;
class Haplotype;
class Read;
struct ReadSegment;

// Sample text of the reference and the given haplotypes (one static string).
extern const char* const UNNAMED_SAMPLE;

// One sequence to thread into a k-mer graph; points into text owned elsewhere.
struct ReadSequence {
    const char* sampleName = nullptr;  // grouped by pointer identity
    const char* name = nullptr;        // "ref", "activeAllele" or the read name
    const char* bases = nullptr;       // start and stop index into it
    int32_t start = 0;
    int32_t stop = 0;  // exclusive
    int32_t count = 0;  // weight of every k-mer transition
    bool isRef = false;

    // "name:start-stop:count:bases:r" ("-" in place of "r" off the reference).
    std::string toString() const;
};

// The sequences of one assembly in insertion order: the reference, the given
// haplotypes, then the read pieces. The counters cover the read pieces only.
class ReadSequenceSet {
public:
    int32_t minLength = 0;   // shorter read pieces are dropped
    int8_t minBaseQual = 0;  // a base below this quality cuts a read
    int32_t maxLength = 0;
    int64_t totalLength = 0;
    int32_t count = 0;
    std::vector<ReadSequence> sequences;

    // Appends one sequence with exactly these fields; the counters stay.
    void add(const char* name, const char* sampleName, const char* bases, int32_t start, int32_t stop,
             int32_t count, bool isRef);
    // Cuts the read's bases [clipStart, clipStop) at 'N' (upper case only)
    // and at qualities below minBaseQual, appending every piece of at least
    // minLength bases. `quals` holds the qualities of that range, quals[0]
    // being the one of read position clipStart.
    void addRead(const Read& read, int32_t clipStart, int32_t clipStop, const uint8_t* quals);
};

// A new set (caller owns) of the reference, the given haplotypes (count 1000
// each) and the pieces of every clip, cut at minBaseQual (low byte). With
// `debugOut` every clip is listed on it, after "sorted read clips : " and the
// `afterHeader` text. `quals` (when set) gives a clip's qualities from
// [readStart, readEnd), using the scratch space of that many bytes when it
// must; by default ReadSegment::getQuals.
using ClipQuals = std::function<const uint8_t*(const ReadSegment& clip, uint8_t* scratch)>;
ReadSequenceSet* buildReadSequenceSet(const std::vector<ReadSegment>& clips, const Haplotype& refHaplotype,
                                      const std::vector<const Haplotype*>& givenHaplotypes, FILE* debugOut,
                                      int32_t minLength, int32_t minBaseQual, const std::string& afterHeader,
                                      const ClipQuals& quals);

// Stable sample pointer of a read: one per sample of the read's header, the
// read group's own text without a header, "" without a read group or sample.
const char* readSampleName(const Read& read);

// Base of the read-threading assemblers; one object per region, run once.
class AssemblerBase {
public:
    AssemblerBase() = default;
    AssemblerBase(const AssemblerBase&) = delete;
    AssemblerBase& operator=(const AssemblerBase&) = delete;
    virtual ~AssemblerBase();

    // Assembles the region: adds the reference haplotype, then every accepted
    // haplotype, to `result`. A failed assembly leaves fewer haplotypes.
    virtual void runLocalAssembly_(ReadSequenceSet& sequences, const Haplotype& refHaplotype,
                                   AssemblyResultSet& result) = 0;

    int32_t debugFlags = 0;      // bit value 4: graph dumps on standard error
    int32_t minBaseQual = 0;     // low byte cuts the reads
    int32_t pruneFactor = 2;
    int32_t maxPruneFactor = 15;
};
