// Kelvano at the end of a run: the SV stage over the evidence files, the
// join of the small-variant and SV calls into the output VCF, the removal
// of the temporary files; and the merges of partial files of sharded runs.
#include "algo/onco/kelvano/Kelvano.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/TNsv/TNsv.h"
#include "algo/TNsv/evidence/SvEvidenceRecord.h"
#include "algo/TempFile.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/RunFile.h"
#include "base/StringUtils.h"
#include "base/ThreadCoop.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/OutputFileGuard.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfLineParser.h"
#include "readdata/vcf/VcfPartWriter.h"

namespace {

const Logger& joinLogger() {
    // Built at the first call and shared by later ones.
    static const Logger log("Vavo2Ravi");
    return log;
}

// The integer after `key` in `info`, when `key` occurs.
bool integerAfter(const std::string& info, const char* key, size_t from, long& value) {
    // On false, value is left as it was. Parsing stops at the first character that is not part of
    // the number, so for "CIPOS=-20,35" the result is -20, the first of the pair.
    const size_t at = info.find(key, from);
    if (at == std::string::npos) return false;
    value = strtol(info.c_str() + at + strlen(key), nullptr, 10);
    return true;
}

// Ends the writer's current contig; its index joins the writer's.
void endJoinContig(VCFWriter& writer) {
    VCFWriter::Result finished;
    writer.endContig(finished);
    if (finished.ci) writer.genomeIndex()->addContigIndex(std::move(finished.ci));
}

}  // namespace

// Works out the span in which small variants give way to this SV: its start and end, widened by
// the confidence intervals if it is imprecise, then by margin. Start 1000, END=2000, CIPOS=-20,20,
// CIEND=-30,30 and margin 50 give low 1000-20-50 = 930 and high 2000+30+50 = 2080.
void svMaskRange(SvJoinRecord& record, int32_t margin) {
    // The parsed end stands when INFO has no END item. The sums are made in 64 bits, so that
    // adding an offset or the margin does not overflow on the way.
    int64_t low = record.start, high = record.end;
    // INFO is the eighth column of the kept line.
    std::string info;
    size_t column = 0, at = 0;
    // Steps past seven tabs. A line with fewer columns leaves at at npos, and info then stays
    // empty.
    while (column < 7 && at != std::string::npos) {
        at = record.text.find('\t', at);
        if (at != std::string::npos) ++at;
        ++column;
    }
    if (at != std::string::npos) info = record.text.substr(at, record.text.find_first_of("\t\n", at) - at);
    // Goes item by item so that END= matches only at the start of an item; a plain search would
    // also hit the tail of CIEND=.
    for (size_t item = 0; item <= info.size();) {
        size_t stop = info.find(';', item);
        if (stop == std::string::npos) stop = info.size();
        if (info.compare(item, 4, "END=") == 0) {
            high = strtol(info.c_str() + item + 4, nullptr, 10);
            break;
        }
        item = stop + 1;
    }
    if (info.find("IMPRECISE") != std::string::npos) {
        long value = 0;
        // The first CIPOS value is the outer bound on the left, normally zero or negative, so
        // adding it moves low outwards. The result is held at 0.
        if (integerAfter(info, "CIPOS=", 0, value)) low = std::max<int64_t>(0, low + value);
        const size_t ciend = info.find("CIEND=");
        if (ciend != std::string::npos) {
            // The outer bound on the right is the second CIEND value, hence the search for the
            // comma. Without a comma high stays as it is.
            const size_t comma = info.find(',', ciend);
            if (comma != std::string::npos) {
                value = strtol(info.c_str() + comma + 1, nullptr, 10);
                high = std::max<int64_t>(0, high + value);
            }
        }
    }
    // Compared before subtracting, so low stops at 0: a margin of 50 with low 30 gives 0.
    low = margin < low ? low - margin : 0;
    high += margin;
    record.maskStart = low;
    record.maskEnd = high;
}

// Fills record from one VCF line and returns whether its FILTER is "." or PASS. The record is
// filled in both cases, so a caller that wants filtered records as well can ignore the answer. A
// malformed line or a contig outside the reference throws.
bool parseJoinRecord(SvJoinRecord& record, char* line, size_t size, const std::map<std::string, int32_t>& contigIndex,
                     int32_t margin, const std::string& algo, const std::string& path) {
    // The copy is taken first because the code below ends the line in place, and the output needs
    // the text with its newline.
    record.text.assign(line, size);
    while (size > 0 && (line[size - 1] == '\n' || line[size - 1] == '\r')) --size;
    // Writes into the caller's buffer. For a line with no newline this is the byte just past size,
    // so the buffer must have room for it.
    line[size] = '\0';
    VcfEvent event;
    if (parseVcfEventLine(event, line) != 0)
        throw RuntimeError(algo + ": malformed VCF line in " + path + ": " +
                           std::string(line, std::min<size_t>(size, 100)));
    // Contigs are compared by their reference index from here on, which gives both inputs one
    // common order.
    auto found = contigIndex.find(event.text);
    if (found == contigIndex.end())
        throw RuntimeError(algo + ": record on contig " + event.text + " not in the reference: " + path);
    record.contig = found->second;
    record.start = event.pos;
    record.end = event.end;
    // A margin of -1 means no mask is wanted, and the mask fields are then not set here.
    if (margin != -1) svMaskRange(record, margin);
    const std::string filter = event.column(VcfEvent::FILTER);
    return filter == "." || filter == "PASS";
}

// Records must arrive grouped by contig, since a change of contig closes the one before.
// currentContig belongs to the caller, begins at -1, and still names an open contig after the last
// record; the caller has to end that one.
void writeJoinRecord(const SvJoinRecord& record, VCFWriter& writer, int32_t& currentContig,
                     const std::vector<Contig>& contigs) {
    if (record.contig != currentContig) {
        if (currentContig >= 0) endJoinContig(writer);
        writer.beginContig(contigs[record.contig].name);
        currentContig = record.contig;
    }
    writer.writeLine(record.text.data(), record.text.size(), record.start, record.end);
}

// Index names are the full path plus a suffix chosen by its ending: a.vcf.gz matches only .gz and
// adds a.vcf.gz.tbi, while a.vcf adds a.vcf.idx.
void removeWithIndex(const std::string& path) {
    static const char* const PAIRS[][2] = {{".bam", ".bai"}, {".cram", ".crai"}, {".cram", ".bai"},
                                           {".vcf", ".idx"}, {".gvcf", ".idx"},  {".gz", ".tbi"}};
    std::vector<std::string> files{path};
    for (const auto& pair : PAIRS) {
        // The length test comes first, since a path shorter than the suffix would make the
        // subtraction wrap around.
        const size_t n = strlen(pair[0]);
        if (path.size() >= n && path.compare(path.size() - n, n, pair[0]) == 0) files.push_back(path + pair[1]);
    }
    // The data file goes before its indexes. A failed unlink ends the removal without an error, so
    // a path that does not exist is no reason for the run to fail.
    for (const std::string& file : files)
        if (unlink(file.c_str()) != 0) return;
}

namespace {

// Copies the file `from` into the guarded output `to`; RuntimeError
// "<algo>: Failed to open output file <to>" when it cannot be created, else
// "<algo>: Failed to copy <from> to <to>: <error>".
void copyInto(const std::string& from, OutputFileGuard& to, const std::string& toName, const std::string& algo) {
    // Reads errno when it is called, so nothing that may change errno should run between the
    // failure and this call.
    auto fail = [&] {
        throw RuntimeError(algo + ": Failed to copy " + from + " to " + toName + ": " + strerror(errno));
    };
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) fail();
    // The writers' text when the output cannot be created.
    const int out = to.takeDescriptor();
    if (out < 0) {
        close(in);
        throw RuntimeError(errorMessage("%s: Failed to open output file %s\n", algo.c_str(), toName.c_str()));
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    // A read of 0 bytes is the end of the file. The inner loop is needed because write may take
    // less than asked: if 40000 of 65536 bytes go out, the next call starts at byte 40000 with
    // 25536 left.
    for (ssize_t n; ok && (n = read(in, buffer.data(), buffer.size())) != 0;) {
        if (n < 0) ok = false;
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buffer.data() + done, size_t(n - done));
            if (w < 0) ok = false;
            done += w;
        }
    }
    // Closing the input may change errno, so the reason for a failed read or write is put aside
    // first and restored for the message.
    const int saved = errno;
    close(in);
    // A failed close counts as a failed copy, since some file systems report a write error only
    // then.
    if (close(out) != 0) ok = false;
    if (!ok) {
        errno = saved;
        fail();
    }
}

}  // namespace

// Copies a file and, if there is one, its index to their final names. Neither name is kept until
// its own copy is complete, and the data file is kept last, so an index copy that throws leaves
// the data file not kept either.
void Kelvano::publishCopy(const std::string& from, const std::string& to) const {
    OutputFileGuard data(to);
    copyInto(from, data, to, name());
    std::unique_ptr<OutputFileGuard> index;
    const std::string fromIndex = indexPathOf(from);
    if (access(fromIndex.c_str(), F_OK) == 0) {
        const std::string toIndex = indexPathOf(to);
        // Declared after data, so this guard is destroyed first and the pointer it receives stays
        // valid for its whole life.
        index = std::make_unique<OutputFileGuard>(toIndex, &data);
        copyInto(fromIndex, *index, toIndex, name());
        index->keep();
    }
    data.keep();
}

// Redirects files the user named into the run directory while they are written. The user's names
// stay in smallInputs and svNames, where publishNamedFiles() finds them later. The sub-algo behind
// each name that is set must already exist, and an unnamed file keeps the path its sub-algo has.
void Kelvano::nameWorkFiles() {
    const std::string& runDir = context()->runDir;
    auto workName = [&](const std::string& named) { return tempfile(runDir, named, 7).path(); };
    if (!smallInputs.preOutput.empty()) smallCaller->outputPath = workName(smallInputs.preOutput);
    if (!svNames.dataOption.empty()) svCollector->dataTmpOutput = workName(svNames.dataOption);
    if (!svNames.mateOption.empty()) svCollector->mateTmpOutput = workName(svNames.mateOption);
}

void Kelvano::publishNamedFiles() const {
    // Pairs of where a file was written and what the user called it. Equal paths mean that it is
    // already in place.
    const std::pair<const std::string*, const std::string*> files[] = {
        {&smallVcfPath, &smallInputs.preOutput}, {&dataPath, &svNames.dataOption}, {&matePath, &svNames.mateOption}};
    for (const auto& [work, named] : files)
        if (!named->empty() && *work != *named) publishCopy(*work, *named);
}

// Pairs each temporary file to be kept with its lasting name. The work side is a pointer to a
// member, because outputFiles() may ask for the names before finish() has filled in the paths. The
// pointers hold as long as this object does.
std::vector<Kelvano::KeptFile> Kelvano::keptFiles() const {
    if (!keepTmpOutput || svDisabled || mergeMode != 0 || context()->mode != MODE_TRAVERSAL) return {};
    // The suffix is appended to the whole output name: out.vcf.gz gives out.vcf.gz_sv.vcf.gz.
    std::vector<KeptFile> files{{&svVcfPath, outputPath + "_sv.vcf.gz"}};
    // A solver run reads the evidence and small-variant files as inputs, so the SV VCF is the one
    // file it adds.
    if (svSolver) return files;
    // From here on just the unnamed files are listed; named ones are copied by
    // publishNamedFiles().
    if (smallInputs.preOutput.empty()) files.push_back({&smallVcfPath, smallInputs.tmpBase});
    if (svNames.dataOption.empty()) files.push_back({&dataPath, svNames.evidenceBase + ".data.vcf.gz"});
    if (svNames.mateOption.empty()) files.push_back({&matePath, svNames.evidenceBase + ".mat.vcf.gz"});
    return files;
}

// Closes the sub-algos in turn, then calls SVs from the evidence, joins both call sets, copies out
// the files to keep and deletes the rest. Each step reads paths set by the one before it, so the
// order is fixed. A sharded run stops once its sub-algos are finished.
void Kelvano::finish() {
    const int mode = context()->mode;
    if (mode == MODE_NON_TRAVERSAL || mode == MODE_HELP) return;
    bool svDue = false;
    int32_t tumorSampleIndex = -1;
    SvStageParams stage;
    // Takes the values the SV stage needs out of the collector, which no longer exists when that
    // stage runs.
    auto takeStage = [&](TNsv& collector) {
        tumorSampleIndex = collector.tumorSampleIndex;
        stage = {collector.params, collector.readFlagMaskText, collector.svType};
    };
    if (svCollector) {
        takeStage(*svCollector);
        svCollector->finish();
        // The paths must be read before the reset destroys the collector that holds them.
        dataPath = svCollector->dataTmpOutput;
        matePath = svCollector->mateTmpOutput;
        // Deleting the collector has to come before the SV stage, because its evidence sorters
        // rewrite the evidence files as they go.
        svCollector.reset();
        svDue = true;
    } else if (svSolver) {
        // Built only for its tumor sample index and its copy of the block:
        // its init would make evidence sorters, which rewrite both evidence
        // files when it is deleted.
        takeStage(*makeSvCollector());
        svDue = true;
    }
    if (smallCaller) {
        smallCaller->finish();
        // As with the collector, the path is saved before its owner goes; the join opens this file
        // by it.
        smallVcfPath = smallCaller->outputPath;
        smallCaller.reset();
    }
    // A shard leaves its small-variant and evidence files behind. The SV stage and the join need
    // the calls of the whole genome.
    if (mode == MODE_SHARDED_TRAVERSAL) return;
    // This sets svVcfPath, which the join opens.
    if (svDue) runSvCaller(tumorSampleIndex, stage);
    joinSvCalls();
    // In a solver run the named files are inputs and already stand where the user put them.
    if (!svSolver && !svDisabled) publishNamedFiles();
    // The run directory goes at exit: kept files are copied out of it.
    for (const KeptFile& file : keptFiles())
        if (!file.work->empty() && *file.work != file.name) publishCopy(*file.work, file.name);
    // Has to be last, since the join and the copies above read these files.
    if (!svDisabled && !keepTmpOutput) removeTemporaries();
}

// Turns the two evidence files into the SV VCF. dataPath and matePath must be set, and the
// evidence files complete, before the call.
void Kelvano::runSvCaller(int32_t tumorSampleIndex, const SvStageParams& stageParam) {
    if (svDisabled) return;
    std::vector<std::string> pileupNames;
    // An empty list means that no pileups were asked for.
    if (outputSvPileup) pileupNames = {"sv_normal_pileup", "sv_tumor_pileup"};
    const std::string& runDir = context()->runDir;
    // Kept in a member because the join, the copy for keptFiles() and the removal all find the
    // file through it.
    svVcfPath = tempfile(runDir, outputPath + "_sv.vcf.gz", 7).path();
    const std::string mapPrefix = tempfile(runDir, svVcfPath + "_map_tmp", 0).path();
    FAHandle* reference = context()->reference;
    if (!reference) throw RuntimeError(name() + ": Missing reference");
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> contigIndex;
    reference->getContigs(contigs, contigIndex);
    joinLogger().info(("Calling structural variants from " + dataPath + " and " + matePath).c_str());
    CallSomaticSVs(name(), context()->pool, dataPath, matePath, svVcfPath, svParams, svNames, svMapCommand,
                   reference->path(), mapPrefix, pileupNames, contigs, svDebug, reference, context()->readCache,
                   tumorSampleIndex, stageParam, runDir);
}

// Reads both headers and writes the joined one. This leaves each input at its first record, where
// the line readers made afterwards take over.
void Kelvano::writeJoinHeader(IOHandle& small, IOHandle& sv, VCFWriter& writer, const std::vector<Contig>& contigs) {
    VCFHeader header, svHeader;
    if (!header.read(small))
        throw RuntimeError(errorMessage("Failed to read file %s: %s", smallVcfPath.c_str(), small.error_text()));
    if (!svHeader.read(sv))
        throw RuntimeError(errorMessage("Failed to read file %s: %s", svVcfPath.c_str(), sv.error_text()));
    // Record lines are copied without touching their sample columns, so the two files must agree
    // on the samples and on their order.
    if (svHeader.samples() != header.samples())
        throw RuntimeError(name() + ": sample columns of " + svVcfPath + " and " + smallVcfPath + " differ");
    // The reference supplies the contig lines if the small-variant header has none.
    if (header.getContigs().empty()) header.addContigs(contigs, nullptr);
    // Meta and structured lines only: the small-variant header keeps its
    // sample list. A contig line the small header lacks stops the merge,
    // which is not acted upon.
    svHeader.setSamples({});
    std::vector<int> sampleIndex;
    (void)header.merge(svHeader, sampleIndex);
    writer.writeHeader(header);
}

// Merges the two call sets by position. SV records are few enough to be held in memory and sorted,
// while the small variants are streamed and must already be in order. A small variant that
// overlaps the mask of a neighbouring SV is left out.
void Kelvano::joinSvCalls() {
    if (svDisabled) return;
    auto openInput = [](const std::string& path) {
        std::unique_ptr<IOHandle> in = openHandleAuto(path, "r");
        if (!in) throw RuntimeError("Failed to open file " + path + ", " + strerror(errno));
        return in;
    };
    std::unique_ptr<IOHandle> small = openInput(smallVcfPath);
    std::unique_ptr<IOHandle> sv = openInput(svVcfPath);
    // Compressing the output and inflating the small-variant input are most
    // of the join's work.
    thread_coop* pool = context()->pool && context()->pool->threadCount() >= 2 ? context()->pool : nullptr;
    // Read-ahead applies to block-compressed input only; any other handle is read as usual.
    if (auto* blocks = dynamic_cast<BGZFHandle*>(small.get()); blocks && pool) blocks->setReadAhead(pool);
    std::vector<Contig> contigs;
    std::map<std::string, int32_t> contigIndex;
    context()->reference->getContigs(contigs, contigIndex);

    VCFWriter writer("Kelvano");
    writer.param.type = "vcf";
    writer.open(outputPath);
    if (pool) (void)writer.setAsync(pool);
    // Must precede the readers below, which expect the handles to stand past the headers.
    writeJoinHeader(*small, *sv, writer, contigs);

    auto readFault = [&](IOHandle& in) { throw RuntimeError(name() + ": " + in.error_text()); };
    // Records are copied as they stand, their newline with them.
    const TextTableFormat recordLines{.cutFields = false, .keepNewline = true};
    TextTableReader svLines(*sv, svVcfPath, recordLines);
    TextTableReader smallLines(*small, smallVcfPath, recordLines);
    auto nextLine = [&](TextTableReader& lines, IOHandle& in) {
        // A false answer may mean the end or an error. Without the check, a read error would pass
        // for the end of the file and the output would be cut short unnoticed.
        if (lines.next()) return true;
        if (lines.readError() != 0) readFault(in);
        return false;
    };
    std::vector<SvJoinRecord> svRecords;
    while (nextLine(svLines, *sv)) {
        SvJoinRecord record;
        // SV records that did not pass their filter are dropped here, so they are neither written
        // nor used as masks.
        if (parseJoinRecord(record, svLines.lineText(), svLines.line().size(), contigIndex, svMaskExt, name(),
                            svVcfPath))
            svRecords.push_back(std::move(record));
    }
    // The loop below needs contig and start order. The stable sort keeps records with the same
    // start in their file order.
    std::stable_sort(svRecords.begin(), svRecords.end(), [](const SvJoinRecord& a, const SvJoinRecord& b) {
        return a.contig != b.contig ? a.contig < b.contig : a.start < b.start;
    });

    SvJoinRecord smallRecord;
    bool haveSmall = false;
    // One record is reused for the stream. The answer on FILTER is ignored, so filtered small
    // variants still reach the output, and -1 skips the mask, which only SVs need.
    auto nextSmall = [&] {
        haveSmall = nextLine(smallLines, *small);
        if (haveSmall)
            (void)parseJoinRecord(smallRecord, smallLines.lineText(), smallLines.line().size(), contigIndex, -1, name(),
                                  smallVcfPath);
    };
    // Overlap of two ranges whose ends are exclusive. With a mask of 930 to 2080, a record at
    // 2079-2080 is masked and one at 2080-2081 is not. A null neighbour masks nothing.
    auto masks = [&](const SvJoinRecord* sv) {
        return sv && sv->contig == smallRecord.contig && smallRecord.start < sv->maskEnd &&
               sv->maskStart < smallRecord.end;
    };

    // The SVs on either side of the current position. For A and B they are none and A at first,
    // then A and B from the moment A is written. They point into svRecords, which must not grow
    // from here on.
    const SvJoinRecord* previous = nullptr;
    const SvJoinRecord* next = svRecords.empty() ? nullptr : &svRecords.front();
    size_t written = 0;  // SV records written
    int32_t currentContig = -1;
    nextSmall();
    // Runs until both inputs are used up. When one has ended, the rest of the other is written in
    // its own order.
    while (haveSmall || written < svRecords.size()) {
        const bool svLeft = written < svRecords.size();
        const SvJoinRecord* sv = svLeft ? &svRecords[written] : nullptr;
        // The comparison is strict, so at the same contig and start the SV is written first. Once
        // the SVs are used up, sv is null and the small record is taken.
        const bool smallFirst = haveSmall && (!sv || smallRecord.contig < sv->contig ||
                                              (smallRecord.contig == sv->contig && smallRecord.start < sv->start));
        if (smallFirst) {
            // A mask extension of 0 switches masking off altogether. A masked record is simply
            // passed over, and the next one is read.
            if (svMaskExt == 0 || (!masks(previous) && !masks(next)))
                writeJoinRecord(smallRecord, writer, currentContig, contigs);
            nextSmall();
            continue;
        }
        // Here sv cannot be null: with no SV left the loop runs only while a small record remains,
        // and that one took the branch above.
        writeJoinRecord(*sv, writer, currentContig, contigs);
        ++written;
        // After the last SV record the two neighbours stay the last two.
        if (written < svRecords.size()) {
            previous = sv;
            next = &svRecords[written];
        }
    }
    // writeJoinRecord() ends a contig only when the next begins, so the last one is ended here.
    // With no record written there is none to end.
    if (currentContig >= 0) endJoinContig(writer);
    writer.close();
    (void)small->close();
    (void)sv->close();
}

// An empty path means that the file was never made in this run. A path equal to the user's own
// name is left alone.
void Kelvano::removeTemporaries() const {
    // Named files were written in the run directory and copied to their
    // names (normal run), or are the run's inputs (solver run).
    if (!smallVcfPath.empty() && smallVcfPath != smallInputs.preOutput) removeWithIndex(smallVcfPath);
    if (!svVcfPath.empty()) removeWithIndex(svVcfPath);
    if (!dataPath.empty() && dataPath != svNames.dataOption) removeWithIndex(dataPath);
    if (!matePath.empty() && matePath != svNames.mateOption) removeWithIndex(matePath);
}

namespace {

// What a partial file of a sharded run holds, told by its header.
enum class PartialKind { SMALL_VARIANTS, DATA_EVIDENCE, MATE_EVIDENCE };

const char* partialKindText(PartialKind kind) {
    switch (kind) {
        case PartialKind::DATA_EVIDENCE:
            return "a data evidence file";
        case PartialKind::MATE_EVIDENCE:
            return "a mate evidence file";
        default:
            return "a small-variant VCF";
    }
}

// The header of the partial `path`; RuntimeError "Failed to open file" or
// "Failed to read file" with the path and the reason.
VCFHeader readPartialVcfHeader(const std::string& path) {
    std::unique_ptr<IOHandle> in = openHandleAuto(path, "r");
    if (!in) throw RuntimeError(errorMessage("Failed to open file %s: %s", path.c_str(), strerror(errno)));
    VCFHeader header;
    // Evidence files have no FORMAT column, which read() counts against a
    // header: only a read error fails here.
    if (!header.read(*in) && in->error() != 0) {
        // The text is built before the handle is closed, while its error is still there to read.
        const std::string text = errorMessage("Failed to read file %s: %s", path.c_str(), in->error_text());
        (void)in->close();
        throw RuntimeError(text);
    }
    (void)in->close();
    return header;
}

// The header of the partial `path` without its command lines (which differ
// from shard to shard), and its kind.
std::string readPartialHeader(const std::string& path, PartialKind& kind) {
    // Tells the kind by which INFO key the header defines. The read count key is looked up first,
    // so a header with both keys counts as data evidence. The strings getInfoDef() fills in are
    // not used.
    VCFHeader header = readPartialVcfHeader(path);
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    kind = header.getInfoDef(SV_KEY_READ_COUNT, &number, &type, &description) ? PartialKind::DATA_EVIDENCE
           : header.getInfoDef(SV_KEY_GROUP, &number, &type, &description)    ? PartialKind::MATE_EVIDENCE
                                                                              : PartialKind::SMALL_VARIANTS;
    std::string kept;
    // The remaining lines keep their order, so two results are equal only if the headers agree
    // line for line.
    for (const std::string& line : splitByChar(header.text(), '\n'))
        if (line.compare(0, strlen(COMMAND_LINE_PREFIX), COMMAND_LINE_PREFIX) != 0) kept += line + "\n";
    return kept;
}

}  // namespace

// Checks the partials before any output is opened: none given twice, each of the kind the mode
// takes, and all with the same header apart from command lines. mergeMode indexes both tables, so
// it must lie between 0 and 3.
void Kelvano::refuseUnjoinablePartials(const std::vector<std::string>& partials) const {
    static const char* const MODE_OPTIONS[] = {"", "--merge", "--merge_sv_data", "--merge_sv_mate"};
    static const PartialKind MODE_KINDS[] = {PartialKind::SMALL_VARIANTS, PartialKind::SMALL_VARIANTS,
                                             PartialKind::DATA_EVIDENCE, PartialKind::MATE_EVIDENCE};
    const char* option = MODE_OPTIONS[mergeMode];
    std::string firstHeader;
    for (size_t i = 0; i < partials.size(); ++i) {
        const std::string& partial = partials[i];
        // Compares with each earlier partial through sameRunFile() rather than by path text, and
        // before the header is read. Merging one file twice would repeat its records.
        for (size_t j = 0; j < i; ++j)
            if (sameRunFile(partial, partials[j]))
                throw InvalidArgument(name() + ": partial file " + partial + " is given twice to " + option);
        PartialKind kind = PartialKind::SMALL_VARIANTS;
        const std::string header = readPartialHeader(partial, kind);
        if (kind != MODE_KINDS[mergeMode])
            throw InvalidArgument(name() + ": partial file " + partial + " is " + partialKindText(kind) + ", not " +
                                  partialKindText(MODE_KINDS[mergeMode]) + " as " + option + " takes");
        // The first partial sets the header that the others must match.
        if (i == 0)
            firstHeader = header;
        else if (header != firstHeader)
            throw InvalidArgument(name() + ": partial file " + partial + " was made from other inputs than " +
                                  partials.front() + " (their headers differ)");
    }
}

// Joins the partial files of one kind into outputPath; the list must not be empty. Mode 1 merges
// small-variant files through the GVCF writer. The evidence modes first try to copy the files
// block by block and fall back to a merge by position.
void Kelvano::mergePartials(const std::vector<std::string>& partials) {
    refuseUnjoinablePartials(partials);
    thread_coop* pool = context()->pool;
    if (mergeMode == 1) {
        GenomeIndex::Param param;
        param.type = "vcf";
        param.gvcf = true;
        GVCFWriter writer(name(), param);
        writer.open(outputPath);
        // The files are merged in the order in which they are listed.
        for (const std::string& partial : partials) writer.mergeFile(partial);
        writer.close();
        return;
    }
    // The contigs refer to the header's text: it lives as long as they do.
    const VCFHeader header = readPartialVcfHeader(partials.front());
    // The first partial's header can speak for all of them, because the check above found them
    // equal.
    const VCFHeader::ContigGroups groups = header.getContigs();
    fprintf(stderr, "hdr contig set size %d\n", static_cast<int>(groups.size()));
    // Takes the first contig group. A header without contigs gives an empty list.
    const std::vector<Contig> contigs = groups.empty() ? std::vector<Contig>() : groups.begin()->second;
    // Partials of shards in region order follow one another: their blocks
    // are copied as they are.
    if (copyVcfFilesInOrder("Kelvano", contigs, partials, outputPath, nullptr, pool)) return;
    // Reached when the partials could not simply be put one after another. Without a pool the
    // merge is told to use one thread.
    mergeVcfFiles("Kelvano", contigs, partials, outputPath, nullptr, pool ? pool->threadCount() : 1, pool);
}
