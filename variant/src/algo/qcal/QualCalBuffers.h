// Working buffers of a QualCalModel, reused from read to read: they grow to
// the largest read and operation count seen and are never shrunk.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "algo/qcal/QualCalModel.h"

// One entry of a read's operation list: class (1 aligned, 2 insertion,
// 4 deletion, 16 soft clip) and length.
struct QualCalOp {
    uint32_t kind;
    int32_t length;
};

// Operation classes of the list.
constexpr uint32_t QCAL_OP_ALIGNED = 1;
constexpr uint32_t QCAL_OP_INSERTION = 2;
constexpr uint32_t QCAL_OP_DELETION = 4;
constexpr uint32_t QCAL_OP_SOFT_CLIP = 16;
constexpr uint32_t QCAL_OP_GAP = 0x80000000u;

// What the alignment quality needs of a prepared read (offsets in the
// trimmed read, length `length`).
struct QualCalAlignment {
    int32_t length = 0;
    const uint8_t* quals = nullptr;
    const char* bases = nullptr;
    const char* ref = nullptr;  // reference window
    int32_t refLength = 0;
    const QualCalOp* ops = nullptr;  // trimmed operation list
    int32_t opCount = 0;
    int32_t alignOffset = 0;               // aligned start's position in the window
    int32_t queryStart = 0, queryEnd = 0;  // read offsets of the aligned part
    bool windowCut = false;                // window end cut at the contig end
};

// What counting needs of a prepared read (offsets in the trimmed read).
struct QualCalReadCounts {
    int32_t length = 0;  // bases counted
    int32_t masked = 0;  // bases the known-site mask covers
    const uint8_t* quals = nullptr;
    const char* bases = nullptr;
    const char* bi = nullptr;  // insertion and deletion qualities, or null
    const char* bd = nullptr;
    bool reverse = false, second = false;
    int32_t id = -1, platform = -1;
    bool marked = false;  // any event mark (the errors were computed)
    bool hasMarks[EVENT_COUNT] = {false, false, false};
};

struct QualCalModel::Buffers {
    QualCalReadCounts counts;
    QualCalAlignment alignment;
    std::vector<QualCalOp> ops;
    std::vector<int32_t> marks;  // 3 x length: mismatch, insertion, deletion
    std::vector<uint8_t> mask;   // known-site mask, then skip flags
    std::vector<int32_t> mismatchCycles, indelCycles, contexts;
    std::vector<double> errors;     // 3 x length fractional errors
    std::vector<int32_t> states;    // alignment state per base
    std::vector<int32_t> baq;       // alignment quality, then its offset from the base quality
    std::vector<double> hmm;        // forward and backward matrices, one lane per read of a batch
    std::vector<double> emissions;  // the HMM's base codes and emissions, one lane per read of a batch
};
