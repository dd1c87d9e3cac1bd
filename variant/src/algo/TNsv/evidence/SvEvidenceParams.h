// The one parameter block of the structural-variant core: filled by the
// TNsv options or by its owner, read by the evidence collection (TNsv and
// its engine) and carried on to the calling run. Fields are signed 32-bit
// words in block order; a comparison with an unsigned value converts
// explicitly. Beside it: the label under which the calling run's parameter
// report prints each field that has one.
#pragma once

#include <cstddef>
#include <cstdint>

// Upper bounds of the size options, in bases: larger values are refused on
// the command line rather than run (a cluster gap or padding past them only
// makes the work of each window grow; an SV size past them is longer than
// any contig).
constexpr int32_t SV_MAX_LOCUS_GAP = 1000000;
constexpr int32_t SV_MAX_SEQ_PADDING = 100000;
constexpr int32_t SV_MAX_SV_SIZE = 1000000000;

struct SvEvidenceParams {
    int32_t max_locus_gap = 0;          // clip breakpoints this far apart or less join one cluster
    int32_t min_read_support = 3;       // synthetic mode: a position cluster needs more clip reads
    int32_t max_seq_padding = 150;      // carried for the core
    int32_t min_mut_len = 10;           // shortest clip of a seed and of a reported breakpoint
    int32_t init_min_read_support = 1;  // a cluster side needs more records, a consensus more reads
    int32_t gaptolinit = 20;
    int32_t SVIntrusionThres = 10;  // reference-like read count, when intrusionThresGiven
    int32_t MinSVSize = 150;
    int32_t MaxSVSize = 1000000;
    int32_t MinMutLen = 40;
    int32_t MinReadSupport = 8;
    int32_t InitMinMutLen = 70;
    int32_t InitMinReadSupport = 5;
    int32_t minMatchLen = 40;
    int32_t minReadPairSupport = 10;
    int32_t isize_margin = 500;
    int32_t min_maq_sv = 6;    // lowest mapping quality of pair evidence
    int32_t syn_mode = 0;      // non-zero: the synthetic-data rules of the clip evidence
    int32_t min_isize = -500;  // pairs whose mate distance lies strictly between these are normal
    int32_t max_isize = 1000;
    int32_t pairend_mode = 1;
    int32_t callMinReadSupport = -1000;
    // Set by the owner's min_map_qual, MaxSVSize, MinSVSize and
    // SVIntrusionThres (one byte each); false stand-alone.
    bool minMapQGiven = false;
    bool maxSVSizeGiven = false;
    bool minSVSizeGiven = false;
    bool intrusionThresGiven = false;
    // The read flag mask of the evidence collection and the bits of it that
    // the read_flag_mask option may not change.
    uint32_t readFlagMask = 0;
    uint32_t readFlagMaskFixed = 0;
};

// A field of the block and the label the calling run prints it under.
struct SvParamLabel {
    const char* field;
    const char* label;
};
// Every field with a label, in block order.
extern const SvParamLabel SV_PARAM_LABELS[];
extern const size_t SV_PARAM_LABEL_COUNT;
