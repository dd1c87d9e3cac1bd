#pragma once
// Records of local assembly: the genomic interval, the haplotype with its
// CIGAR against the reference, the events a haplotype carries, the set of
// distinct haplotypes of one assembly, and the base-code tables.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"

// 0-based half-open interval on a contig whose name is borrowed.
struct GenomeLoc {
    int32_t start = 0;
    int32_t end = 0;
    const char* contigName = nullptr;

    // "contig:start+1-end"; contigName must not be null.
    std::string toString() const;
};

class Haplotype;

// One difference of a haplotype from the reference; valid while `haplotype` lives.
struct HaplotypeEvent {
    enum Type : int32_t { SUBSTITUTION = 0, INSERTION = 1, DELETION = 2, SOFT_CLIP = 3 };
    int32_t type = SUBSTITUTION;
    GenomeLoc loc;
    const Haplotype* haplotype = nullptr;
    int32_t alleleOffset = 0;  // first allele base in haplotype->bases
    int32_t alleleLength = 0;

    std::string alleleText() const;
};

class Haplotype {
public:
    const char* bases = nullptr;
    size_t len = 0;
    GenomeLoc loc;  // the CIGAR starts at loc.start
    bool isRef = false;
    bool ownsBases = false;
    double score = 0;
    std::vector<CigarOp> cigar;

    Haplotype() = default;
    // A haplotype that borrows `bases` (ownsBases false).
    Haplotype(const char* b, size_t n, GenomeLoc l, bool ref, double s, std::vector<CigarOp> c);
    Haplotype(const Haplotype&) = delete;
    Haplotype& operator=(const Haplotype&) = delete;
    virtual ~Haplotype();

    // A copy that owns a NUL-terminated copy of the bases.
    Haplotype* clone() const;

    // Appends the events against `refHaplotype` (whose loc covers this one's)
    // in CIGAR order; substitutions at most maxMnpDistance apart merge when it is above 0.
    void getEvents(const Haplotype& refHaplotype, std::vector<HaplotypeEvent>& events, int maxMnpDistance) const;
    // "bases=...,len=...,GenomeLoc=...,isRef=t|f,score=N*.001,cigar=..."
    std::string toString(bool withScore) const;
    // toString, then ",events=EventMap{" and "loc/allele," per event, then "}"; no line end.
    void printEvents(FILE* file, const Haplotype& refHaplotype, bool withScore) const;
};

// Shorter first; equal lengths bytewise.
struct HaplotypeLess {
    bool operator()(const Haplotype* a, const Haplotype* b) const;
};

// The distinct haplotypes of one assembly, owned as copies in insertion order.
class AssemblyResultSet {
public:
    std::set<Haplotype*, HaplotypeLess> distinct;
    std::vector<Haplotype*> haplotypes;
    Haplotype* refHaplotype = nullptr;  // first reference haplotype added

    AssemblyResultSet() = default;
    AssemblyResultSet(const AssemblyResultSet&) = delete;
    AssemblyResultSet& operator=(const AssemblyResultSet&) = delete;
    ~AssemblyResultSet();

    // False when a haplotype with the same bases is held; otherwise stores a
    // copy and returns true. The caller keeps `h`; h must not be null.
    bool add(const Haplotype* h);
    // True when a haplotype with these n bases is held (add would refuse it).
    bool holds(const char* bases, size_t n) const;
};

// Base codes: A/a 0, C/c 1, G/g 2, T/t 3, anything else 4; read-only after start-up.
extern const uint8_t* const baseToCode;
// "ACGTND" indexed by code.
extern const char codeToBase[6];
// True when the `n` bases at `s` are all upper-case A, C, G or T (true for
// n 0): the only bases an event may carry into the callers' allele lists.
bool acgtOnly(const char* s, size_t n);
