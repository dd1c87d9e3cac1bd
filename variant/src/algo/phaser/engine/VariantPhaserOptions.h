// The VariantPhaser options block: one per algo, read by every engine and
// by the region methods through a pointer; written only at construction.
#pragma once

#include <cstdint>

#include "readdata/read/ReadFlagWord.h"

// The options block every engine reads through a pointer, in table order.
struct VariantPhaserOptions {
    // Unmapped, secondary, QC failure, duplicate, Malformed, nomapqual,
    // badCigar, Ncigar.
    int32_t read_flag_mask = READ_FLAGS_UNUSABLE_SECONDARY_DUP;
    // The bits read_flag_mask cannot clear: all of the above but secondary
    // and duplicate.
    int32_t fixed_flag_bits = READ_FLAGS_UNUSABLE;
    int32_t var_type = 1;  // 1 SNP, 2 INDEL, 3 BOTH or ALL; stored only
    int32_t ploidy = 2;
    double call_conf = 30;  // a join across a shard boundary needs |t - u| x 10 >= call_conf
    int32_t buffer_margin = 10000;
    int32_t max_region_size = 100000000;
    int32_t max_region_vars = 50000000;
    int32_t min_region_link = 1;
    bool trust_input_gt = false;  // stored only
    int32_t prune_factor = 3;
    double prune_ratio = 0.15;
    int32_t min_phase_depth = 0;
    double min_phase_depth_ratio = 0.2;
    double min_phase_relative_ratio = 0.2;
    double max_poor_depth_ratio = 1.0;
    int32_t ignore_del_len = 300;
    bool output_bed_tag = false;
};
