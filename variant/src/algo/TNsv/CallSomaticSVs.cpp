/*
 * Carries one structural-variant run from the evidence files to the sorted VCF, with a single
 * SvRunState on the stack passing data from step to step. The thresholds and the contig list are
 * set first, because loading the clip points takes both. The detection stages then read the points
 * from that state and write calls to a work file, which is closed before it is sorted into the
 * final path. Local guard objects remove the temporary files, so where they are declared decides
 * what is cleaned up when a step throws.
 */
#include "algo/TNsv/CallSomaticSVs.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "algo/TNsv/DetectionStages.h"
#include "algo/TNsv/evidence/SvRunState.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TempFile.h"
#include "base/Timer.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"

SvRunState::SvRunState() : weights(defaultSvScoreWeights()) {}
SvRunState::~SvRunState() = default;

namespace {

// Sets the largest SV length and the mapping-quality threshold; with
// sv_debug, prints the parameter report.
void reportParameters(SvRunState& run, const SvEvidenceParams& param, const SvNamesBlock& names, bool verbose) {
    // A given option wins over the mode. Without one, syn_mode 0 allows lengths up to the largest
    // signed 32-bit value, and other modes stop at 1000000.
    run.maxSvSize = param.maxSVSizeGiven  ? static_cast<uint32_t>(param.MaxSVSize)
                    : param.syn_mode == 0 ? 2147483647u
                                          : 1000000u;
    // The mean mapping quality the load and the read test compare with.
    run.mapqThreshold = param.minMapQGiven ? static_cast<float>(param.min_maq_sv) : param.syn_mode == 0 ? 6.0f : -1.0f;
    // Both thresholds are set before this return, since the load and the stages read them in quiet
    // runs too.
    if (!verbose) return;
    fprintf(stderr, "Input params: \n");
    auto line = [](const char* label, const std::string& value) { fprintf(stderr, "\t%s=%s\n", label, value.c_str()); };
    auto number = [&](const char* label, long long value) { line(label, std::to_string(value)); };
    char mapq[32];
    snprintf(mapq, sizeof mapq, "%g", static_cast<double>(run.mapqThreshold));
    number("syn_mode", param.syn_mode);
    number("pairend_mode", param.pairend_mode);
    line("sv_type", "");
    line("min_mapQ", mapq);
    line("Normal sample", names.normalSample);
    line("Tumor_sample", names.tumorSample);
    number("gaptolinit", param.gaptolinit);
    number("MinSVSize", param.MinSVSize);
    number("MaxSVSize", run.maxSvSize);
    number("MinMutLen", param.MinMutLen);
    number("MinReadSupport", param.MinReadSupport);
    number("InitMinMutLen", param.InitMinMutLen);
    number("InitMinReadSupport", param.InitMinReadSupport);
    number("minMatchLen", param.minMatchLen);
    number("MaxGap", param.max_isize);
    number("MinGap", param.min_isize);
    number("isize_margin", param.isize_margin);
    number("minReadPairSupport", param.minReadPairSupport);
    // This prints the option as given. The value in force is settled later by
    // prepareSharedStructures and printed by reportFinalParameters.
    number("min_read_support", param.callMinReadSupport);
    printSvMemoryLine();
    run.clockStart = wallSeconds();
}

// Loads the clip points from the data file, numbers their contigs, opens the
// mate file and chooses the automatic read support.
void loadEvidence(SvRunState& run, const std::string& dataPath, const std::string& matePath, int synMode,
                  bool verbose) {
    // The data cache lives only for this call, and what it yields stays in run.points and
    // run.arena. The mate cache goes into run.mates instead, so it remains open for the stages.
    const GenomeIndex::Param defaults;
    VCFCache data(dataPath, defaults);
    VCFHeader header;
    data.getHeader(header);
    const uint64_t records = loadClipPoints(data, run.contigs, synMode == 0, run.mapqThreshold, run.points, run.arena);
    // Numbering follows the load because it works from the points found. The stages look contigs
    // up in run.loaded, and pairAdjacentInsertions skips a contig that has no number there.
    run.loaded = indexLoadedContigs(run.contigs, run.points);
    if (verbose) fprintf(stderr, "Read %llu records\n", static_cast<unsigned long long>(records));
    run.mates = std::make_unique<VCFCache>(matePath, defaults);
    // The chosen support is only a fallback for when the caller gave no min_read_support. The
    // count above 3 later decides how strict clusterReadPairs is about points.
    const ReadSupportChoice support = chooseReadSupport(run.points);
    run.minReadSupport = support.minReadSupport;
    run.pointsAbove3 = support.above3;
    if (!verbose) return;
    fprintf(stderr, "With default min_read_support (3), there are %zu breaking points\n", support.above3);
    fprintf(stderr, "With min_read_support %d, there are %zu breaking points\n", support.minReadSupport,
            support.aboveAutomatic);
    fprintf(stderr, "With MapQ threshold %g, there are %zu breaking points\n", static_cast<double>(run.mapqThreshold),
            support.kept);
    printSvMemoryLine();
    fprintf(stderr, "\rLoad %zu.%21s\n", support.kept, "");
}

}  // namespace

void CallSomaticSVs(const std::string& algoName, thread_coop* pool, const std::string& dataPath,
                    const std::string& matePath, const std::string& svVcfPath, const SvEvidenceParams& param,
                    const SvNamesBlock& names, const char* mapCommand, const std::string& referencePath,
                    const std::string& mapPrefix, const std::vector<std::string>& pileupNames,
                    const std::vector<Contig>& refContigs, bool debug, FAHandle* reference, ReadCache* reads,
                    int32_t tumorSampleIndex, const SvStageParams& stageParam, const std::string& runDir) {
    // The prefix file of the realignment's files goes with every outcome.
    struct RemovePrefix {
        const std::string& path;
        ~RemovePrefix() {
            if (!path.empty()) (void)unlink(path.c_str());
        }
    } removePrefix{mapPrefix};
    SvRunState run;
    reportParameters(run, param, names, debug);
    // The mask gates the stages: scanInversions, scanDeletionsDuplications and pairBreakends
    // return at once when their type bits are missing.
    run.kindMask = parseSvTypeList("", param.syn_mode);
    run.contigs = refContigs;
    run.coverage.resize(pileupNames.size());
    loadEvidence(run, dataPath, matePath, param.syn_mode, debug);
    // Merging changes the points and groups, so it has to happen before a stage looks at them. It
    // runs for syn_mode 1 alone, not for other nonzero modes.
    if (param.syn_mode == 1) mergeMatchingPointPairs(run.points, run.groups, run.arena, debug);

    if (debug) fprintf(stderr, "\rDetecting%33s", "");
    auto work = std::make_unique<SomaticSvVcf>(svVcfPath);
    // Copied out of the writer, because the guard and the sort below still need the path after
    // work.reset() has destroyed it.
    const std::string workPath = work->workPath();
    // The header goes in before the stages run, as they write their calls straight into this file.
    work->writeHeader(param.syn_mode, names.tumorSample, names.normalSample);
    work->setReference(reference);
    SvDetectionInputs stages{
        param, pool, *work, pileupNames, reference, debug, reads, tumorSampleIndex, &stageParam.params};
    stages.mapCommand = mapCommand;
    stages.referencePath = referencePath;
    stages.mapPrefix = mapPrefix;
    runDetectionStages(run, stages);
    // The file is closed before the sort reads it, and the call count is fetched while the writer
    // still exists.
    work->close();
    const int written = work->callsWritten();
    work.reset();
    // From here on the work file is removed when the function leaves, also when the sort throws.
    struct RemoveWork {
        const std::string& path;
        ~RemoveWork() { (void)unlink(path.c_str()); }
    } removeWork{workPath};
    // The stages walk the contigs one after another, each from the start, so calls of one contig
    // can lie far apart in the work file. The sort brings them into the order of run.contigs and
    // takes its temporary names from runDir.
    sortVcfFiles(algoName, run.contigs, {workPath}, svVcfPath, runDir, nullptr, pool,
                 [](const std::string& dir, const std::string& file) { return tempfile(dir, file, 0).path(); });
    run.coverage.clear();
    if (debug) {
        fprintf(stderr, "\rIdentified %d SVs%13s\n", written, "");
        printSvMemoryLine();
    }
}
