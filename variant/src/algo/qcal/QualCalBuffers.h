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

struct QualCalModel::Buffers {
    std::vector<QualCalOp> ops;
    std::vector<int32_t> marks;  // 3 x length: mismatch, insertion, deletion
    std::vector<uint8_t> mask;   // known-site mask, then skip flags
    std::vector<int32_t> mismatchCycles, indelCycles, contexts;
    std::vector<double> errors;   // 3 x length fractional errors
    std::vector<int32_t> states;  // alignment state per base
    std::vector<int32_t> baq;     // alignment quality, then its offset from the base quality
    std::vector<double> hmm;      // forward and backward matrices
    std::vector<double> scale;
    std::vector<uint8_t> refIndex;   // HMM reference base codes
    std::vector<double> rowEmission;  // per query base its match emission by reference code
};
