/*
 * Holds the table that pairs parameter fields with their report labels.
 */
#include "algo/TNsv/evidence/SvEvidenceParams.h"

// Four labels differ from their field. Note that "min_read_support" is the label of
// callMinReadSupport, not of the field min_read_support.
const SvParamLabel SV_PARAM_LABELS[] = {
    {"gaptolinit", "gaptolinit"},
    {"MinSVSize", "MinSVSize"},
    {"MaxSVSize", "MaxSVSize"},
    {"MinMutLen", "MinMutLen"},
    {"MinReadSupport", "MinReadSupport"},
    {"InitMinMutLen", "InitMinMutLen"},
    {"InitMinReadSupport", "InitMinReadSupport"},
    {"minMatchLen", "minMatchLen"},
    {"minReadPairSupport", "minReadPairSupport"},
    {"isize_margin", "isize_margin"},
    {"min_maq_sv", "min_mapQ"},
    {"syn_mode", "syn_mode"},
    {"min_isize", "MinGap"},
    {"max_isize", "MaxGap"},
    {"pairend_mode", "pairend_mode"},
    {"callMinReadSupport", "min_read_support"},
};

// Derived from the array, so a new row needs no other change here.
const size_t SV_PARAM_LABEL_COUNT = sizeof SV_PARAM_LABELS / sizeof SV_PARAM_LABELS[0];
