// Physical phasing of the calls of one active region: calls whose ALT allele
// lies on the same haplotypes share a phase group in phase, calls on the
// complementary haplotypes join it in opposite phase. BuggyPhaser writes
// PGT, PID and optionally PS per sample; PhaserAnnotator declares PGT and PID.
//
// BuggyPhaser is named for what it is: it links sites pair by pair in add
// order and gives up on the whole region when a pair finds its later site
// grouped and its earlier site not, so the outcome depends on the order of
// the calls (A,H,B phases where A,B,H does not). Callers rely on exactly this
// behaviour; do not mend it here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/vcall/annotator/Annotator.h"

class VCFRecord;

class Phaser {
public:
    virtual ~Phaser() = default;
    // One called site, right after its record was appended to the records:
    // `alts` the record's ALT texts, `alleleHaps` per allele (REF first) the
    // indices of the haplotypes that carry it.
    virtual void add(const std::vector<std::string>& alts, const std::vector<std::vector<int32_t>>& alleleHaps) = 0;
    // Works out the phase groups and writes the sample's FORMAT values.
    virtual void phase(const char* sample) = 0;
};

class BuggyPhaser : public Phaser {
public:
    // `records` (not owned) must hold the region's records until phase.
    // `refHap`: index of the reference haplotype, -1 for none.
    BuggyPhaser(int32_t hapCount, int32_t refHap, std::vector<VCFRecord>* records);
    // Sites with exactly one ALT allele other than "" and <NON_REF> are kept.
    void add(const std::vector<std::string>& alts, const std::vector<std::vector<int32_t>>& alleleHaps) override;
    // May be called once per sample; every call finds the same groups and
    // adds their spans to phasedSpan again.
    void phase(const char* sample) override;
    virtual void setWritePS(bool on) { writePS = on; }

    int32_t hapCount;
    int32_t refHap;
    std::vector<VCFRecord>* records;
    int32_t phasedSpan = 0;
    std::vector<bool> workSet;
    std::vector<std::vector<bool>> siteSets;
    std::vector<int32_t> siteRecords;  // +/- 1-based record number; + when the first non-ref haplotype carries it
    bool writePS = false;
};

// PGT and PID header rows; the values come from the phaser.
class PhaserAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord&, const AnnotationContext&) const override {}
    static const AnnotationDef DEFS[];
};
