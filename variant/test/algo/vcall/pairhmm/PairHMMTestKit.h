// Reads, clips and recording kernels for the pair-HMM front and model tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/pairhmm/PairHMMEngine.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace pairhmmkit {

// A read over its own strings; BI and BD when given.
class TextRead : public Read {
public:
    // The strings are taken by value and moved into members, so callers can pass temporaries.
    // quals has no length of its own, so pass one quality per base.
    TextRead(std::string readName, std::string seq, std::vector<uint8_t> qualities, uint8_t mappingQuality = 60,
             std::string bi = "", std::string bd = "")
        : nameText(std::move(readName)),
          seqText(std::move(seq)),
          qualText(std::move(qualities)),
          biText(std::move(bi)),
          bdText(std::move(bd)) {
        // The base class holds plain pointers. They must be taken from the members, since the
        // parameters have been moved from, and they are good for as long as this object lives and
        // its strings stay unchanged.
        name = nameText.c_str();
        bases = seqText.c_str();
        quals = qualText.data();
        length = static_cast<int32_t>(seqText.size());
        mapq = mappingQuality;
    }
    // An empty string stands for a missing tag and is reported as nullptr, which makes the models
    // fall back to their own penalties.
    const char* getBaseInsertionQual() const override { return biText.empty() ? nullptr : biText.c_str(); }
    const char* getBaseDeletionQual() const override { return bdText.empty() ? nullptr : bdText.c_str(); }

private:
    std::string nameText, seqText;
    std::vector<uint8_t> qualText;
    std::string biText, bdText;
};

// The whole read as one clip over [refStart, refStart + length).
inline ReadSegment wholeClip(const Read& read, uint32_t refStart = 0) {
    ReadSegment clip;
    // The clip refers to the read without owning it, so the read must outlive the clip.
    clip.read = &read;
    clip.readStart = 0;
    clip.readEnd = read.length;
    clip.refStart = refStart;
    clip.refEnd = refStart + static_cast<uint32_t>(read.length);
    return clip;
}

// The fields are in the order of loadRead's arguments, which the braced push_back below depends
// on. The defaulted comparison lets tests compare whole vectors.
struct LoadCall {
    int32_t length, position, baseQuality, ins, del, gcp;
    bool operator==(const LoadCall&) const = default;
};

// Records every loadRead and compute; compute returns `result` (or the
// wrapped kernel's value when one is given).
class RecordingEngine : public PairHMM::Engine {
public:
    explicit RecordingEngine(std::unique_ptr<PairHMM::Engine> wrapped = nullptr, int* deletions = nullptr,
                             int order = 0)
        : inner(std::move(wrapped)), deleted(deletions), deletionMark(order) {}
    ~RecordingEngine() override {
        // Each destruction appends a decimal digit: starting from 0, marks 1 and then 2 give 12,
        // which shows the order. The counter must outlive the engine.
        if (deleted) *deleted = *deleted * 10 + deletionMark;
    }
    void setup(int32_t maxRead, int32_t maxHaplotype, int32_t scratchBytes) override {
        PairHMM::Engine::setup(maxRead, maxHaplotype, scratchBytes);
        ++setups;
        // The wrapped kernel is set up with no scratch of its own, as the requested bytes went to
        // this engine's base class.
        if (inner) inner->setup(maxRead, maxHaplotype, 0);
    }
    void loadRead(int32_t length, int32_t position, int32_t q, int32_t ins, int32_t del, int32_t gcp) override {
        loads.push_back({length, position, q, ins, del, gcp});
        if (inner) inner->loadRead(length, position, q, ins, del, gcp);
    }
    double compute(int32_t readLength, const uint8_t* readBases, int32_t hapLength, const uint8_t* hapBases,
                   bool debug) override {
        // The haplotype is copied by length, so the record stays good after the caller reuses its
        // buffer.
        haplotypes.emplace_back(reinterpret_cast<const char*>(hapBases), static_cast<size_t>(hapLength));
        debugFlags.push_back(debug);
        return inner ? inner->compute(readLength, readBases, hapLength, hapBases, debug) : result;
    }

    std::unique_ptr<PairHMM::Engine> inner;
    double result = -1.0;
    int setups = 0;
    std::vector<LoadCall> loads;
    std::vector<std::string> haplotypes;
    std::vector<bool> debugFlags;

private:
    int* deleted;
    int deletionMark;
};

}  // namespace pairhmmkit
