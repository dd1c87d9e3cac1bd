/*
 * Parses the options, cuts and writes each shard's reads in steps, and gathers counts per step
 * into histograms. For a shard, begin sets the read range, exec turns a window into a process
 * range, loads the reference and reads around it and calls writeStep, which writes what splitReads
 * returns; result then hands over the part and the counts. merge adds those counts to the totals
 * that finish turns into text. Neighbouring steps share reads, so a piece is assigned to a step by
 * its start after clipping, not by the read it came from.
 */
#include "algo/rnasplit/RNASplitReadsAtJunction.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/AlgoOption.h"
#include "algo/TextOutputFile.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BamRecordOrder.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

const AlgoOption RNA_SPLIT_OPTIONS[] = {
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"splices_hist", required_argument, 0, nullptr},
    {"reads_hist", required_argument, 0, nullptr},
    {"reassign_mapq", required_argument, 0, "Set mapq mapping as mapq_from:mapq_to"},
    {"ignore_overhang", no_argument, 0, "Do not fix overhanging sections of the reads"},
    {"overhang_max_bases", required_argument, 0, "Maximum bases in overhang, no clip if > (default: 40)"},
    {"overhang_max_mismatches", required_argument, 0, "Maximum mismatches in overhang, clip if > (default: 1)"},
    {nullptr, 0, 0, nullptr},
};

// `value` minus `amount`, not below 0.
int64_t minus(int64_t value, int64_t amount) {
    return std::max<int64_t>(0, value - amount);
}

// Positions are computed in 64 bits and clamped here, so a shard end plus readahead beyond the
// 32-bit range becomes UINT32_MAX instead of wrapping to a small number.
uint32_t toPosition(int64_t value) {
    return uint32_t(std::clamp<int64_t>(value, 0, UINT32_MAX));
}

// "from:to", two whole numbers and nothing else.
bool parseMapqPair(const char* text, int32_t& from, int32_t& to) {
    const char* colon = std::strchr(text, ':');
    return colon && parseWholeInt(std::string(text, size_t(colon - text)), from) && parseWholeInt(colon + 1, to);
}

int32_t largestKey(const StepCounts& counts) {
    return counts.empty() ? 0 : counts.rbegin()->first;
}

}  // namespace

// The leading digit of the basis is rounded up to 1, 2, 5 or 10 and its other digits become zeros.
// A largest key of 700 gives basis 35, hence width 50 and 15 bins; 1400 gives basis 70 and width
// 100.
int32_t histogramBinWidth(int32_t largest) {
    const int64_t basis = (int64_t(largest) + 10) / 20;
    if (basis <= 0) return 1;
    const std::string digits = std::to_string(basis);
    const int lead = digits[0] - '0';
    int64_t width = lead == 1 ? 1 : lead == 2 ? 2 : lead <= 5 ? 5 : 10;
    for (size_t k = 1; k < digits.size(); ++k) width *= 10;
    return int32_t(width);
}

std::string histogramText(const StepCounts& counts) {
    if (counts.empty()) return "";
    const int32_t width = histogramBinWidth(largestKey(counts));
    // The extra bin is for the largest key itself: with key 300 the width is 10, and that key
    // falls into bin 30, the last of 31. A key below 0 would count in bin 0.
    std::vector<int64_t> bins(size_t(std::max(largestKey(counts), 0) / width) + 1, 0);
    for (const auto& [key, steps] : counts) bins[size_t(std::max(key, 0) / width)] += steps;
    std::string text;
    char line[64];
    for (size_t i = 0; i < bins.size(); ++i) {
        snprintf(line, sizeof line, "%zu %d\n", i * size_t(width), int(bins[i]));
        text += line;
    }
    return text;
}

RNASplitReadsAtJunction::RNASplitReadsAtJunction(const DriverContext* context, int argc, char** argv)
    : ReadWriterAlgo(context, argc > 0 ? argv[0] : "RNASplitReadsAtJunction") {
    setCommandLine(argc, argv);
    AlgoOptionTable table;
    table.addTable(RNA_SPLIT_OPTIONS);
    // Whole numbers only; the read ranges must not be negative.
    const auto invalidOption = [](const OptionFault& fault) {
        return fault.owner + ": invalid option --" + fault.option + " " + fault.value;
    };
    table.bind("readahead", readahead, Range{0, MAX_READ_REACH}).faultText(invalidOption);
    table.bind("readbehind", readbehind, Range{0, MAX_READ_REACH}).faultText(invalidOption);
    table.bind("overhang_max_bases", overhangMaxBases).faultText(invalidOption);
    table.bind("overhang_max_mismatches", overhangMaxMismatches).faultText(invalidOption);
    table.bind("splices_hist", splicesHistogram);
    table.bind("reads_hist", readsHistogram);
    table.bind("ignore_overhang", ignoreOverhang);
    table.setUnknownOptionText("invalid option ?");
    ReadWriterOptions outputOptions;
    outputOptions.bind(table);
    if (showHelp(table, "Usage for " + name() +
                            ":\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo " +
                            name() + " --reassign_mapq 255:60 [algo_options] \\\n         output.bam\n\n"))
        return;
    // reassign_mapq, the one row left: "from:to", both in 0..255.
    parseOptions(table, argc, argv, [&](const std::string&, const char* value) {
        if (!parseMapqPair(value, mapqFrom, mapqTo))
            throw InvalidArgument(name() + ": invalid reassign_mapq value, \"from:to\" expected");
        // The cast turns a negative number into a huge one, so a single comparison refuses both -1
        // and 256.
        if (uint32_t(mapqFrom) > 255 || uint32_t(mapqTo) > 255)
            throw InvalidArgument(name() + ": invalid mapq values, [0,255] expected");
    });
    setOutputOptions(outputOptions);
    // optind is getopt's index of the first word that is not an option, so the output can be
    // looked up only after the options are parsed.
    output_ = singleOutput(argc, argv, optind);
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
    addSupportedMode(MODE_NON_TRAVERSAL);
    requireReferenceAndReads();
}

std::vector<AlgoOutputFile> RNASplitReadsAtJunction::outputFiles() const {
    std::vector<AlgoOutputFile> files = ReadWriterAlgo::outputFiles();
    for (const std::string* path : {&readsHistogram, &splicesHistogram})
        if (!path->empty()) files.push_back({*path, ""});
    return files;
}

void RNASplitReadsAtJunction::finish() {
    // The histograms are written under temporary names first, so that a
    // failure leaves neither them nor the output behind.
    std::vector<std::unique_ptr<TextOutputFile>> histograms;
    const std::pair<const std::string*, const StepCounts*> files[] = {{&readsHistogram, &readsPerStep},
                                                                      {&splicesHistogram, &splicesPerStep}};
    for (const auto& [path, counts] : files) {
        if (path->empty()) continue;
        auto out = std::make_unique<TextOutputFile>(*path);
        if (!out->isOpen()) throw InvalidArgument(name() + ": cannot open file " + *path);
        const bool written = out->write(histogramText(*counts));
        // errno is saved at once because finish() may change it before the message is built; a
        // failed write is reported with the saved value, a failed finish with the current one.
        const int error = errno;
        if (!out->finish() || !written)
            throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", name().c_str(), path->c_str(),
                                            strerror(written ? errno : error)));
        histograms.push_back(std::move(out));
    }
    ReadWriterAlgo::finish();
    fprintf(stderr, "max reads per step %d\n", largestKey(readsPerStep));
    fprintf(stderr, "max splices per step %d\n", largestKey(splicesPerStep));
    for (auto& histogram : histograms) histogram->keep();
}

void RNASplitReadsAtJunction::merge(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    // The counts are read before the base class takes over the result, since own points into it.
    if (auto* own = dynamic_cast<Result*>(result.get())) {
        for (const auto& [key, steps] : own->readsPerStep) readsPerStep[key] += steps;
        for (const auto& [key, steps] : own->splicesPerStep) splicesPerStep[key] += steps;
    }
    ReadWriterAlgo::merge(shard, std::move(result));
}

std::unique_ptr<Algo::Engine> RNASplitReadsAtJunction::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this,
                                    ReadWriter::create(output_, context->reference, writerOptions_, outputFormat_));
}

RNASplitReadsAtJunction::Engine::Engine(const DriverContext* context, RNASplitReadsAtJunction* algo,
                                        std::unique_ptr<ReadWriter> writer)
    : ReadWriterAlgo::Engine(context, algo, std::move(writer)), rna_(algo) {}

void RNASplitReadsAtJunction::Engine::begin() {
    ReadWriterAlgo::Engine::begin();
    start = toPosition(minus(context->shard.start, rna_->readbehind));
    end = toPosition(int64_t(context->shard.end) + rna_->readahead);
    readsPerStep_.clear();
    splicesPerStep_.clear();
}

// With readahead 300 and a window [10000, 11000) well inside the shard, the process range is
// [9700, 10700), reads come from [9400, 11000) and reference bases from [9100, 11300). The next
// window starts its process range at 10700, so the ranges meet without gap or overlap. The last
// window processes right up to the shard's end.
void RNASplitReadsAtJunction::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    const Shard& shard = context->shard;
    const int64_t ahead = rna_->readahead;
    // The next step reads from twice `readahead` before its window on: the
    // read source keeps those reads even with a shorter `readbehind`.
    start = toPosition(minus(windowEnd, std::max<int64_t>(rna_->readbehind, 2 * ahead)));
    const int64_t processStart = std::max<int64_t>(minus(windowStart, ahead), shard.start);
    const int64_t processEnd = windowEnd == shard.end ? windowEnd : minus(windowEnd, ahead);
    // A window ending within readahead of the shard's start leaves nothing to process yet; the
    // next step still begins at the shard's start and covers those bases.
    if (processEnd <= processStart) return;
    const int64_t fetchStart = minus(processStart, ahead);
    const int64_t fetchEnd = processEnd + ahead;
    refStart_ = minus(fetchStart, ahead);
    const int64_t refEnd = fetchEnd + ahead;
    reference_.resize(size_t(refEnd - refStart_));
    const int64_t fetched =
        context->reference->fetch(shard.contig, toPosition(refStart_), toPosition(refEnd), reference_.data());
    if (fetched <= 0) return;
    // The range asked for may run past the contig, so its end is taken from the number of bases
    // fetched, which keeps checkOverhang from comparing beyond them.
    refEnd_ = refStart_ + fetched;
    ReadCache::ReadList reads;
    context->readCache->fetch(toPosition(fetchStart), toPosition(fetchEnd), rna_->readFlagMask(), reads);
    writeStep(processStart, processEnd, reads);
}

std::vector<RNASplitReadsAtJunction::Engine::StepPiece> RNASplitReadsAtJunction::Engine::splitReads(
    int64_t processStart, int64_t processEnd, const std::vector<Read*>& reads, int64_t startFrom) {
    // The fixer keeps a plain pointer into reference_, so the buffer must not be resized until the
    // pieces have been taken.
    fixer_.reset(rna_->overhangMaxBases, rna_->overhangMaxMismatches, reference_.data(), refStart_, refEnd_);
    const int64_t lo = minus(processStart, rna_->readahead);
    const int64_t hi = processEnd + rna_->readahead;
    OverhangFixer* fixer = rna_->ignoreOverhang ? nullptr : &fixer_;
    std::vector<ReadPiece> local;
    for (const Read* read : reads) splitAtJunctions(read, local, lo, hi, fixer);
    // Both counts are taken before takePieces, which empties the fixer's pieces, and before the
    // range filter below, so they can include pieces that this step does not write.
    ++readsPerStep_[int32_t(fixer_.pieceCount())];
    ++splicesPerStep_[int32_t(fixer_.spliceCount())];
    if (fixer) fixer_.takePieces(local);

    std::vector<StepPiece> pieces;
    for (ReadPiece& piece : local) {
        piece.applyClip();
        if (!piece.read) continue;
        const int64_t pieceStart = piece.read->start;
        // A piece covering no reference base counts as one base long; otherwise one placed exactly
        // at processStart would fail the overlap test.
        const int64_t pieceEnd = piece.read->end == piece.read->start ? pieceStart + 1 : int64_t(piece.read->end);
        // The test uses the start after clipping: a left clip that moves a piece from 10695 to
        // 10702 also moves it from the step ending at 10700 to the next one.
        if (pieceStart >= processEnd || pieceEnd <= processStart || pieceStart < startFrom) continue;
        pieces.push_back({std::move(piece), BamRecord()});
        pieces.back().piece.read->toBam(pieces.back().record);
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const StepPiece& a, const StepPiece& b) {
        return compareBamRecordsWithAux(a.record, b.record, 4, nullptr, nullptr, false, 0) < 0;
    });
    return pieces;
}

void RNASplitReadsAtJunction::Engine::writeStep(int64_t processStart, int64_t processEnd,
                                                const std::vector<Read*>& reads) {
    // Pieces starting before the bound were written by an earlier step.
    const int64_t bound = writeBound(toPosition(processStart));
    for (StepPiece& step : splitReads(processStart, processEnd, reads, bound)) {
        // mapqFrom is -1 by default, which no mapping quality equals. The change is made in the
        // record to be written, not in the piece's read.
        if (step.record.mapq == rna_->mapqFrom) step.record.mapq = uint8_t(rna_->mapqTo);
        writeRecord(step.record);
    }
}

std::unique_ptr<Algo::Result> RNASplitReadsAtJunction::Engine::result() {
    auto result = std::make_unique<RNASplitReadsAtJunction::Result>();
    closePart(*result);
    result->readsPerStep = std::move(readsPerStep_);
    result->splicesPerStep = std::move(splicesPerStep_);
    // A moved-from map is valid but not certain to be empty, so both are cleared before the engine
    // counts again.
    readsPerStep_.clear();
    splicesPerStep_.clear();
    return result;
}
