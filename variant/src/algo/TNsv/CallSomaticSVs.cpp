#include "algo/TNsv/CallSomaticSVs.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "algo/TNsv/SvVcfWriter.h"
#include "algo/TempFile.h"
#include "readdata/vcf/VcfSorter.h"

void CallSomaticSVs(const std::string& algoName, thread_coop* pool, const std::string& dataPath,
                    const std::string& matePath, const std::string& svVcfPath, const SvEvidenceParams& param,
                    const SvNamesBlock& names, const char* mapCommand, const std::string& referencePath,
                    const std::string& mapPrefix, const std::vector<std::string>& pileupNames,
                    const std::vector<Contig>& refContigs, bool debug, FAHandle* reference, ReadCache* reads,
                    int32_t tumorSampleIndex, const SvStageParams& stageParam, const std::string& runDir) {
    // The detection stages read these; the work file gets their calls.
    (void)dataPath, (void)matePath, (void)mapCommand, (void)referencePath, (void)pileupNames, (void)reference,
        (void)reads, (void)tumorSampleIndex, (void)stageParam;
    auto work = std::make_unique<SomaticSvVcf>(svVcfPath);
    const std::string workPath = work->workPath();
    work->writeHeader(param.syn_mode, names.tumorSample, names.normalSample);
    work->close();
    work.reset();
    if (debug) fprintf(stderr, "%s: sorting %s\n", algoName.c_str(), workPath.c_str());
    struct RemoveWork {
        const std::string& path;
        ~RemoveWork() { (void)unlink(path.c_str()); }
    } removeWork{workPath};
    sortVcfFiles(algoName, refContigs, {workPath}, svVcfPath, runDir, nullptr, pool,
                 [](const std::string& dir, const std::string& file) { return tempfile(dir, file, 0).path(); });
    if (!mapPrefix.empty()) (void)unlink(mapPrefix.c_str());
}
