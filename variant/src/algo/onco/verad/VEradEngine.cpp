// VErad's engine: per-shard temporary files, the result handed to merge,
// and the window pass that classifies coverage and pre-selects alleles.
#include "algo/onco/verad/VErad.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/TempFile.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/reference/BaseCode.h"

// Runs one shard of VErad. begin binds the VCF caches to the shard's contig and opens a part file
// for each requested output; classifyWindow then settles coverage and candidate alleles per window
// position and emits the wiggle values as it goes; result closes the parts and hands their names
// to merge. The parts, the wiggle position state and the loci are shared between these steps, so
// begin has to run first and result last. The constructor gives the engine its own caches and VCF
// writer, made from those of the algorithm.
VErad::Engine::Engine(const DriverContext* context, VErad* algo) : Algo::Engine(context, algo), verad(*algo) {
    if (algo->dbsnpReader) dbsnpReader = std::make_unique<VCFCache>(*algo->dbsnpReader);
    for (const auto& reader : algo->cosmicReaders) cosmicReaders.push_back(std::make_unique<VCFCache>(*reader));
    for (const auto& reader : algo->ponReaders) ponReaders.push_back(std::make_unique<VCFCache>(*reader));
    if (algo->vcfWriter) vcfWriter = algo->vcfWriter->clone();
}

VErad::Engine::~Engine() {
    closeTempFiles(false);
}

// close() is evaluated before `report`, so a silent call still closes every open part and merely
// ignores a failure. The destructor relies on this, since it must not throw. With `report` set,
// the first failure throws and leaves later slots to the destructor.
void VErad::Engine::closeTempFiles(bool report) {
    for (size_t slot = 0; slot < tempFiles.size(); ++slot) {
        PartWriter& file = tempFiles[slot];
        if (!file.isOpen() || file.close() || !report) continue;
        perror(tempNames[slot].c_str());
        throw RuntimeError(verad.name() + ": failed to close tmp file");
    }
}

void VErad::Engine::begin() {
    Algo::Engine::begin();
    const Shard& shard = context->shard;
    if (end > shard.end) end = shard.end;
    contig = shard.contig ? shard.contig : "";
    if (dbsnpReader) dbsnpReader->setContig(contig.c_str());
    for (auto& reader : cosmicReaders) reader->setContig(contig.c_str());
    for (auto& reader : ponReaders) reader->setContig(contig.c_str());
    closeTempFiles(false);
    for (int slot = 0; slot < VERAD_SLOTS; ++slot) {
        std::string& name = tempNames[size_t(slot)];
        // An empty name marks a slot without output; result and writeCall test it before they
        // touch the VCF writer.
        name.clear();
        const std::string& output = verad.outputNames[size_t(slot)];
        if (output.empty()) continue;
        TempFile part = tempfileForEngine(*this, output, 0);
        name = part.path();
        // The VCF part is written through vcfWriter, so the PartWriter of this slot stays closed.
        if (slot == VERAD_VCF) {
            vcfWriter->open(name);
            vcfWriter->beginContig(contig);
            continue;
        }
        if (!tempFiles[size_t(slot)].open(std::move(part))) {
            perror(name.c_str());
            throw RuntimeError(verad.name() + ": failed to open temp file");
        }
    }
    // While this is set, the next wiggle value records firstPosition and gets no step line.
    noWiggleValue = true;
    firstPosition = 0;
    nextPosition = 0;
    contigLength_ = context->contig ? std::min(shard.end, context->contig->end) : shard.end;
}

// endContig must come before the VCF writer is closed, as it still works with the open part and
// the shard's result. The reporting close at the end is where write errors ignored by the wiggle
// and call-stats writers surface.
std::unique_ptr<Algo::Result> VErad::Engine::result() {
    auto shard = std::make_unique<Result>();
    shard->tempNames = tempNames;
    shard->firstContig = contig;
    shard->lastContig = contig;
    shard->firstPosition = firstPosition;
    shard->nextPosition = nextPosition;
    shard->noWiggleValue = noWiggleValue;
    if (vcfWriter && !tempNames[VERAD_VCF].empty()) {
        vcfWriter->endContig(*shard);
        vcfWriter->close();
    }
    closeTempFiles(true);
    return shard;
}

void VErad::Engine::classifyWindow() {
    const Param& p = verad.param;
    const bool noNormal = p.normalSample.empty();
    const size_t length = windowEnd - windowStart;
    candidatePositions.clear();
    std::string dump;
    for (size_t i = 0; i < length; ++i) {
        // Positions already ruled out get neither a wiggle value nor a place among the candidates.
        if (positionStatus[i] != 0) continue;
        VEradLocus& locus = loci[i];
        const uint64_t* counts = locus.tumorBaseCounts;
        // The sum is added to what tumorDepth already holds, so a second pass over the same loci
        // would count the bases twice.
        locus.tumorDepth += counts[0] + counts[1] + counts[2] + counts[3];
        const bool germline = germlineLike(locus.siteFlags);
        const bool tumorCovered = int32_t(locus.tumorDepth) >= 14;
        // A normal depth of 10 is enough at an ordinary site but not at a germline-like one, which
        // needs 19. Without a normal sample this test has no effect on coverage.
        const bool normalDeep = int32_t(locus.normalDepth) >= (germline ? 19 : 8);
        const bool covered = tumorCovered && (noNormal || normalDeep);
        if (covered)
            locus.siteFlags |= SITE_COVERED;
        else
            locus.siteFlags &= uint8_t(~SITE_COVERED);
        if (locus.debugLevel > 0) {
            auto tf = [](bool b) { return b ? 't' : 'f'; };
            appendFormat(dump,
                         "tumor_final_depth=%lu normal_final_depth=%lu isTumorCovered=%c isNormalCovered=%c "
                         "isGermline=%c noNormal=%c covered=%c\n",
                         (unsigned long)locus.tumorDepth, (unsigned long)locus.normalDepth, tf(tumorCovered),
                         tf(normalDeep), tf(germline), tf(noNormal), tf(covered));
        }
        // Needs tumorDepth and SITE_COVERED settled above, because both go into the tracks.
        if (locus.siteFlags & SITE_HAS_READS) writeWiggleValues(locus);
        const uint32_t position = windowStart + uint32_t(i);
        locus.ref_allele = refAt(position);
        const uint8_t r = BASE_CODES[uint8_t(locus.ref_allele)];
        bool candidate = false;
        for (int a = 0; a < 4; ++a) {
            if (a == r) {
                locus.alleleStatus[a] = ALLELE_IS_REFERENCE;
                continue;
            }
            const int32_t alt = int32_t(counts[a]);
            // With 30 reference and 2 alternative bases the fraction is 2 / 32 = 0.0625. If the
            // reference has no code below 4, no allele is skipped as the reference and the sum is
            // the alternative count alone.
            const int32_t sum = (r < 4 ? int32_t(counts[r]) : 0) + alt;
            locus.tumorAlleleFraction[a] = sum > 0 ? double(alt) / sum : 0;
            if (locus.tumorAlleleFraction[a] < double(p.min_tumor_allele_frac) && !p.out_all_locus) {
                locus.alleleStatus[a] = ALLELE_TOO_RARE;
                continue;
            }
            candidate = true;
        }
        if (candidate)
            candidatePositions.push_back(position);
        else
            positionStatus[i] = POSITION_NO_FRACTION;
    }
    if (!dump.empty()) debug_.write(dump);
    // windowEnd closes the ascending list without being a candidate, so the list is never empty.
    candidatePositions.push_back(windowEnd);
    window.setSites(candidatePositions);
}
