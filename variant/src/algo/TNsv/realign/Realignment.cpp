/*
 * Runs one realignment pass: gathers the clip points that no junction explains, writes them and
 * the four candidate lists as queries, runs the mapper, reads its alignments back and writes the
 * calls. realignCandidates drives these stages in a fixed order over the shared SvRunState. Read
 * names carry list indexes, so nothing may be added to, removed from or reordered in the lists
 * between writing the queries and reading the answers. The unexplained points are pointers into
 * run.points, which must stay in place until the last call is made.
 */
#include "algo/TNsv/realign/Realignment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/TNsv/detect/ShiftedPairTest.h"
#include "algo/TNsv/evidence/SvEvidenceParams.h"
#include "algo/TNsv/evidence/SvRunState.h"
#include "algo/TNsv/output/SvFastq.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TNsv/realign/MapperProcess.h"
#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"

namespace {

// One entry per candidate, in list order: the index in a read name leads an alignment back to its
// candidate, so leaving one out here would shift the later answers onto the wrong candidates.
std::vector<SvFastqEntry> singleEntries(const std::vector<SvCandidate>& list) {
    std::vector<SvFastqEntry> entries;
    for (const SvCandidate& c : list) entries.push_back({c.sequence1, c.contig, ""});
    return entries;
}

std::vector<SvFastqEntry> pairEntries(const std::vector<SvCandidate>& list) {
    std::vector<SvFastqEntry> entries;
    for (const SvCandidate& c : list) entries.push_back({c.sequence1, "L", c.sequence2});
    return entries;
}

// Writes the queries in their fixed order: IS, ID pairs, DS, DD pairs, then
// the RS queries of every contig (which creates its hit slots).
void writeQueries(SvRunState& run, const RealignInputs& in, const UnexplainedPointMap& unexplained, RealignHitMap& hits,
                  const std::string& fastqPath) {
    TextOutputFile fastq(fastqPath);
    if (!fastq.isOpen())
        throw RuntimeError(errorMessage("Failed to open file %s: %s", fastqPath.c_str(), strerror(errno)));
    writeFastqSingles(singleEntries(run.realign.IS), fastq, "IS");
    writeFastqPairs(pairEntries(run.realign.ID), fastq, "ID");
    writeFastqSingles(singleEntries(run.realign.DS), fastq, "DS");
    writeFastqPairs(pairEntries(run.realign.DD), fastq, "DD");
    const ClipQueryThresholds t{in.param.MinMutLen, in.param.MinReadSupport, in.param.InitMinMutLen,
                                in.param.InitMinReadSupport};
    // hits[contig] makes the slot list even when no point of the contig passes the thresholds, so
    // CallFromClipHits finds a record for each contig of the map.
    for (const auto& [contig, points] : unexplained)
        WriteClipQueries(points, contig, run.groups, run.points, hits[contig], fastq, t);
    // Tested before the mapper starts, so a write that fails late ends the step instead of handing
    // over a shortened query file.
    if (!fastq.finish())
        throw RuntimeError(errorMessage("Failed to close file %s: %s", fastqPath.c_str(), strerror(errno)));
    fastq.keepAtOnce();
}

// Runs the mapper over the queries. A mapper that cannot be started, that
// fails or that is stopped ends the run: its output cannot be trusted, and
// calls made without it would be taken for the run's (RuntimeError
// "Error in realigning: ..." with the reason).
void mapQueries(const RealignInputs& in, const std::string& fastqPath, const std::string& samPath) {
    const std::vector<std::string> words = mapperWords(in.mapCommand);
    const MapperOutcome r = runMapper(words, in.referencePath, MapperFiles{fastqPath, samPath, in.verbose});
    // With no words there is no program name, and front() on an empty vector is undefined, so the
    // message quotes the raw command.
    const std::string mapper = "Error in realigning: the mapper " +
                               (words.empty() ? "command '" + std::string(in.mapCommand) + "'" : words.front());
    // Ordered from the earliest failure to the latest: r.code is a signal number or an exit status
    // depending on r.signaled, and is looked at only after a start and a wait without error.
    if (!r.started) throw RuntimeError(mapper + " cannot be started: " + strerror(r.error));
    if (r.error != 0) throw RuntimeError(mapper + " could not be waited for: " + strerror(r.error));
    if (r.signaled)
        throw RuntimeError(mapper + " was stopped by signal " + std::to_string(r.code) + " (" + strsignal(r.code) +
                           ")");
    if (r.code != 0) throw RuntimeError(mapper + " exited with status " + std::to_string(r.code));
}

[[maybe_unused]] uint64_t coverageBytes(const std::vector<SvCoverageCache>& caches) {
    uint64_t bytes = 0;
    for (const SvCoverageCache& c : caches) bytes += c.bytesRead;
    return bytes;
}

// Both limits are inclusive. The compare is done in 64 bits, so a maxSize above 2147483647 stays
// positive.
bool withinSize(int64_t size, const SvEvidenceParams& param, uint32_t maxSize) {
    return size >= param.MinSVSize && size <= static_cast<int64_t>(maxSize);
}

// The candidates with the ends the alignments left: IS and ID as INV, DS
// and DD as DEL or DUP.
void writeCandidates(SvRunState& run, const RealignInputs& in) {
    for (const std::vector<SvCandidate>* list : {&run.realign.IS, &run.realign.ID})
        for (const SvCandidate& c : *list) {
            // The ends can come in either order. Both belong to the inversion, hence the + 1: ends
            // 1000 and 1149 give a size of 150. Testing lo >= 1 first keeps a negative position
            // from wrapping in the cast to uint32_t.
            const int64_t lo = std::min(c.position1, c.position2), hi = std::max(c.position1, c.position2);
            if (lo >= 1 && withinSize(hi - lo + 1, in.param, run.maxSvSize))
                WriteSymbolicSV(in.out, "INV", c.contig, static_cast<uint32_t>(lo), static_cast<uint32_t>(hi),
                                run.svCount, c.refBase, false, "=");
        }
    for (const std::vector<SvCandidate>* list : {&run.realign.DS, &run.realign.DD})
        for (const SvCandidate& c : *list) {
            // m is the end that offset1 shifts, o the one taken as it is, and e lies one past the
            // shifted end. Direction 1, position1 1000, position2 1500 and offset1 5 give e =
            // 1496, size 496 and a DEL from 1000 to 1495. With the positions swapped and offset1
            // 0, e is 1001 and o 1500: a DUP from 1001 to 1499, size 499. The type compares o with
            // m, not e, so the offset has no say in it.
            const int64_t m = c.direction == 1 ? c.position2 : c.position1;
            const int64_t o = c.direction == 1 ? c.position1 : c.position2;
            const int64_t e = m + 1 - c.offset1;
            const int64_t size = e > o ? e - o : o - e;
            if (std::min(e, o) >= 1 && withinSize(size, in.param, run.maxSvSize))
                WriteSymbolicSV(in.out, o < m ? "DEL" : "DUP", c.contig, static_cast<uint32_t>(std::min(e, o)),
                                static_cast<uint32_t>(std::max(e, o) - 1), run.svCount, c.refBase, true, "=");
        }
}

}  // namespace

// Tests each usable point against the junctions until one overlaps. A contig whose points are all
// explained gets no entry. The returned pointers dangle if a vector in run.points grows or is
// reordered.
UnexplainedPointMap collectUnexplainedPoints(SvRunState& run) {
    std::vector<SplitSequence> junctions;
    for (const auto& [text, split] : run.junctions) junctions.push_back({text, split});
    UnexplainedPointMap unexplained;
    for (auto& [contig, points] : run.points)
        for (PointMtStruct& p : points) {
            // A grouped point goes by its group's flag, so once a group is used none of its
            // members is queried.
            if (!breakendUsable(p, run.groups)) continue;
            SplitSequence forward, reverse;
            ReadWithSplit(p, forward, reverse);
            bool explained = false;
            for (size_t j = 0; j < junctions.size() && !explained; ++j)
                explained =
                    SplitSequencesOverlap(junctions[j], forward) || SplitSequencesOverlap(junctions[j], reverse);
            if (!explained) unexplained[contig].push_back(&p);
        }
    return unexplained;
}

void realignCandidates(SvRunState& run, const RealignInputs& in) {
    if (in.verbose) fprintf(stderr, "\rRealigning...   \r");
    const std::string fastqPath = in.mapPrefix + ".fq", samPath = in.mapPrefix + ".sam";
    // Every outcome removes both files.
    struct RemoveFiles {
        // References are enough, since both strings are declared earlier and so outlive this
        // object. It exists before the queries are written, so an exception from writeQueries or
        // mapQueries also removes the files; unlinking one not yet created fails and is ignored.
        const std::string &fastq, &sam;
        ~RemoveFiles() {
            (void)unlink(fastq.c_str());
            (void)unlink(sam.c_str());
        }
    } removeFiles{fastqPath, samPath};
    UnexplainedPointMap unexplained = collectUnexplainedPoints(run);
    RealignHitMap hits;
    // Also sizes the slots in hits that ReadRealignHits fills later.
    writeQueries(run, in, unexplained, hits, fastqPath);
    mapQueries(in, fastqPath, samPath);
    RealignHitInputs readIn{
        unexplained, SvCoverageReaders{run.coverage, in.pileupPrefixes}, hits, run.realign, run.maxSvSize, true};
    const uint64_t before = coverageBytes(run.coverage);
    const int result = ReadRealignHits(samPath, readIn);
    if (in.verbose)
        fprintf(stderr, "Realignment: %llu bytes of coverage read for the alignments\n",
                static_cast<unsigned long long>(coverageBytes(run.coverage) - before));
    // A bad line stops the reader with some candidates already moved, so neither the candidates
    // nor the clip calls are written from a partial read.
    if (result != 0) return;
    writeCandidates(run, in);
    // Both writers count in run.svCount, so these calls come after the candidates. A negative
    // MinSVSize is raised to 0, because the cast would turn it into a huge minimum.
    ClipCallInputs calls{in.out,
                         run.svCount,
                         run.groups,
                         run.points,
                         run.junctions,
                         (run.kindMask & SV_TYPE_FUS) != 0,
                         static_cast<uint32_t>(std::max(in.param.MinSVSize, 0)),
                         run.maxSvSize};
    CallFromClipHits(unexplained, hits, calls);
}
