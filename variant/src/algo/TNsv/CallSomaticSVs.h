// The structural-variant calling run over the two evidence files of TNsv:
// the work file "<SV VCF>.unsorted" with the SV VCF header, the detection
// stages, and the sort of the work file into the indexed SV VCF. Called once
// per run by the combined caller's finish, on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/TNsv/evidence/SvEvidenceParams.h"
#include "readdata/reference/Contig.h"

class FAHandle;
class ReadCache;
class thread_coop;

// The sample and file names an owner hands the evidence stage and the run.
struct SvNamesBlock {
    std::string normalSample;
    std::string tumorSample;
    std::string evidenceBase;  // the evidence collector's output name
    std::string dataOption;    // the data evidence file option, or empty
    std::string mateOption;    // the mate evidence file option, or empty
};

// The evidence collector's block as it stood after the traversal (with the
// read flag mask and fixed bits it computed), its read_flag_mask text and
// the text after it.
struct SvStageParams {
    SvEvidenceParams params;
    std::string readFlagMaskText;
    std::string svType;
};

// Writes the SV VCF at `svVcfPath` (sorted by `refContigs`, indexed, the
// header of template 1 when `param.syn_mode` is not 0, else template 2, the
// tumor column, then the normal one when named) and removes the work file
// and the file at `mapPrefix`. `mapCommand` null: no realignment. Throws
// RuntimeError when a file cannot be opened, written, closed or sorted; the
// work file is gone afterwards either way.
void CallSomaticSVs(const std::string& algoName, thread_coop* pool, const std::string& dataPath,
                    const std::string& matePath, const std::string& svVcfPath, const SvEvidenceParams& param,
                    const SvNamesBlock& names, const char* mapCommand, const std::string& referencePath,
                    const std::string& mapPrefix, const std::vector<std::string>& pileupNames,
                    const std::vector<Contig>& refContigs, bool debug, FAHandle* reference, ReadCache* reads,
                    int32_t tumorSampleIndex, const SvStageParams& stageParam, const std::string& runDir);
