// The realignment step of the SV calling run (after the read-pair
// clustering, only when the mapper command is given): clip points that no
// reported junction explains, and the four candidate lists of low mapping
// quality, go as FASTQ queries to the external mapper; its SAM output moves
// candidate ends and finds partners for the points, and the candidates and
// the calls from the points' hits are written into the run's work file.
// The FASTQ and SAM files (mapPrefix + ".fq", ".sam") are removed after
// every outcome. Main thread.
#pragma once

#include <string>
#include <vector>

#include "algo/TNsv/realign/RealignHits.h"

struct SvEvidenceParams;
struct SvRunState;

struct RealignInputs {
    const SvEvidenceParams& param;
    SomaticSvVcf& out;
    const std::vector<std::string>& pileupPrefixes;
    std::string mapCommand;  // words: the program and its leading arguments
    std::string referencePath;
    std::string mapPrefix;
    bool verbose = false;
};

// The usable clip points of `run` that no entry of the run's junction list
// matches in either orientation, per contig in point order.
UnexplainedPointMap collectUnexplainedPoints(SvRunState& run);

// The whole step. RuntimeError "Failed to open file %s: %s" or "Failed to
// close file %s: %s" for the FASTQ file (the files are gone then too). A
// mapper that cannot be started prints "Error in realigning"; one that
// exits with another status than 0 or dies by a signal prints a warning
// naming it and its output is read all the same.
void realignCandidates(SvRunState& run, const RealignInputs& in);
