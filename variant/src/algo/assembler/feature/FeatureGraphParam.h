#pragma once
// Thresholds of the feature-graph assembler, filled once by the caller from
// its options and read by every region's assembler through a pointer.

struct FeatureGraphParam {
    int minReadLength = 10;           // a read segment must hold at least this many bases
    int minMapQual = 20;              // smallest mapping quality of a read
    int minBaseQual = 15;             // a base counts only when its quality is greater
    int minDepth = 0;                 // smallest depth of a site
    int minIndelSupport = 2;          // smallest read count of an indel feature
    double minIndelRatio = 0.01;      // smallest share of the depth for an indel feature
    int minSnpSupport = 2;            // smallest read count of a one-base feature
    double minSnpRatio = 0.01;        // smallest share of the depth for a one-base feature
    int minScaffoldSupport = 0;       // smallest read count of a scaffold
    unsigned int maxHaplotype = 128;  // most colours made into haplotypes
    bool recomputeCigar = true;       // recompute each haplotype's CIGAR by alignment
    bool extendSoftclip = false;      // use soft-clipped read ends
    int extendSoftclipThresh = -10;   // smallest soft-clip alignment score per clip base
};
