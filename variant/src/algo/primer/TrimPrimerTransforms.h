// The read transforms over TrimPrimer: TrimPrimerReadTransform (a read filter
// built by name, left out of the filter list), TrimPrimerRawReadTransform (on
// raw records in place) and TrimPrimerAndFixmate, which trims whole templates
// and brings the mate fields of the two primary reads back into line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/bam/RawReadFilter.h"
#include "readdata/read/ReadFilter.h"

class FAHandle;
class TrimPrimer;

class TrimPrimerReadTransform : public ReadFilter {
public:
    explicit TrimPrimerReadTransform(std::string name);
    ~TrimPrimerReadTransform() override;

    // TrimPrimer::trimRead (the read itself, a new read or null).
    Read* apply(Read* read) override;
    bool setParams(const char* text) override;
    // TrimPrimer::init with `reference`.
    bool init(const BAMHeader* header, FAHandle* reference, thread_coop* pool) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* fah) const override;
    bool independentReads() const override { return true; }
    // Reads starting before `start` were counted by an earlier window.
    void setCountStart(uint32_t start) override;
    // The statistics report (parent, after the clones are gone).
    bool finish() override;
    static void printHelp(const char* name);

    TrimPrimer& trimmer() { return *trimmer_; }

protected:
    // The trimmer's parameters, for help and tests (setParams is its own).
    void bindParams(OptionBindings& params) override;

private:
    std::unique_ptr<TrimPrimer> trimmer_;
};

class TrimPrimerRawReadTransform : public RawReadFilter {
public:
    explicit TrimPrimerRawReadTransform(std::string name);
    ~TrimPrimerRawReadTransform() override;

    // TrimPrimer::trimRecord; the input number is not used.
    BamRecord* apply(BamRecord* record, int32_t inputIndex) override;
    bool setParameter(const char* text) override;
    // The reference init uses (not owned; must outlive the transform).
    void setReference(FAHandle* reference) { reference_ = reference; }
    // TrimPrimer::init with the reference given by setReference.
    bool init() override;
    std::unique_ptr<RawReadFilter> clone(int32_t argument) const override;
    bool finish();

    TrimPrimer& trimmer() { return *trimmer_; }

private:
    std::unique_ptr<TrimPrimer> trimmer_;
    FAHandle* reference_ = nullptr;
};

class TrimPrimerAndFixmate {
public:
    // Throws RuntimeError "Failed to create TrimPrimerAndFixmate" for refused
    // parameters and "Failed to initialize TrimPrimerAndFixmate" when init
    // fails (reasons printed before). `reference` must outlive the facade.
    TrimPrimerAndFixmate(FAHandle* reference, const char* params);
    ~TrimPrimerAndFixmate();
    // One per thread; destroy clones before their parent.
    std::unique_ptr<TrimPrimerAndFixmate> clone() const;
    // Trims the `count` records of one template (contig numbers in the
    // reference's order); dropped[i] = 1 for each dropped record, else 0.
    // Then fixes the mate fields, flags, template length and MC tags of the
    // primary first and second reads, and the mate fields of secondary and
    // supplementary records. Returns the number of records kept.
    int process(BamRecord** records, int count, int* dropped);
    // The statistics report of the parent.
    bool finish();

    TrimPrimerRawReadTransform& transform() { return *transform_; }

private:
    TrimPrimerAndFixmate() = default;
    std::unique_ptr<TrimPrimerRawReadTransform> transform_;
};
