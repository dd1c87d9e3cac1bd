// TNcnv: allele-specific copy number of a tumor against its matched normal.
// The traversal (TNcnvEngine.cpp) counts both samples' bases at the
// positions of the interval list and keeps the normal's heterozygous sites
// with the tumor's counts there; without read input the tumor's sites come
// from a het pileup file (`tumor_het`). finish writes the two het pileup
// files, joins the neutral copy-ratio segments of the `cnv` file, segments
// the tumor's minor-allele fraction (AllelicFraction), joins both
// segmentations and merges the small joint segments, and fits the
// allele-specific models (ACNVModeller), which write the segment and
// parameter tables. Traversal mode only.
//
// Errors: option and input faults are InvalidArgument, file faults
// RuntimeError; nothing is caught here but the loaders' own faults, which
// become the option's failure text. The het files and the tables are moved
// into place together at the end of finish, so a failed run leaves none.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/cnv/targets/CoverageTable.h"
#include "algo/cnv/tncnv/AllelicFraction.h"
#include "algo/cnv/tncnv/HetPileup.h"
#include "readdata/reference/IntervalList.h"

class Segments;
class TextOutputFile;
class ACNVModeller;
struct AcnvSegment;

// The option values of TNcnv.
struct TNcnvOptions {
    std::string tumorSample;
    std::string normalSample;
    int debug = 0;
    std::string tanNormal;
    std::string cnv;
    std::string tumorHet;
    int minMapQual = 30;
    int minBaseQual = 20;
    HetSiteTest siteTest;  // min_raw_reads, pThresh
    bool noMergeNeutral = false;
    int maxSnpIterations = 25;
    int minSnpWidth = 3;
    // Handed to the modeller as one block, in this order.
    int numCopyRatioSamples = 100;
    int numCopyRatioBurnin = 50;
    int numAlleleFractionSamples = 200;
    int numAlleleFractionBurnin = 100;
    double copyRatioThreshold = 2.0;
    double alleleFractionThreshold = 2.0;
    int segmentMergingIterations = 2;
    int resampleAfterIterations = 1;
    // Unmapped, secondary, QC failure, duplicate, supplementary, Malformed,
    // N CIGAR operation.
    uint32_t readFlagMask = 0x220f04;
};

class TNcnv : public Algo {
public:
    class Engine;
    class Result;

    // The bits of the read flag mask the user cannot clear.
    static constexpr uint32_t FIXED_FLAG_BITS = 0x220204;

    // Parses and checks the options (help mode: prints the usage).
    TNcnv(const DriverContext* context, int argc, char** argv);
    ~TNcnv() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Read by the engines during the traversal (fixed after init).
    const TNcnvOptions& options() const { return options_; }
    bool noBamInput() const { return noBamInput_; }
    const GenomeIntervalMap& contigIntervals() const { return contigIntervals_; }

    // The SNP segmentation of the last finish (over its site list), or null.
    const AllelicFraction& allelicFraction() const { return allelicFraction_; }

private:
    void parseOption(const std::string& option, const char* value);
    void loadTangentNormal(const char* path);
    void checkInputs(int argc, char** argv);
    // The targets of the tangent-normal table in reference order, the tumor
    // column and its copy-ratio segments.
    void loadCopyRatios();
    void checkSamples() const;
    // The end of finish, from the joint segments after the small-segment
    // merge: the models, their merges and the segment and parameter files
    // (added to outputs_, kept with the het files).
    void modelJointSegments(std::vector<AcnvSegment> merged);
    std::string normalHetPath() const { return outputPrefix_ + "_normal.het"; }
    std::string tumorHetPath() const { return outputPrefix_ + "_tumor.het"; }
    // One fit of the modeller, its chains' costs on stderr at debug level 2.
    void fitModel(ACNVModeller& modeller) const;

    TNcnvOptions options_;
    std::string outputPrefix_;
    bool noBamInput_ = false;
    GenomeIntervalMap contigIntervals_;
    std::vector<CnvTarget*> targetOrder_;
    std::vector<HetPileup> normalSites_;
    std::vector<HetPileup> tumorSites_;
    CoverageTable tangentNormal_;
    int32_t tumorColumn_ = -1;
    std::unique_ptr<double[]> tumorRatios_;  // the tumor column, read by cnvSegments_
    std::unique_ptr<Segments> cnvSegments_;
    AllelicFraction allelicFraction_;
    std::vector<std::unique_ptr<TextOutputFile>> outputs_;
};
