/*
 * Turns aligned reads into a realigned stream, one shard per engine. The constructor settles
 * options, target intervals, known sites and platform flags, which the engines then read through a
 * pointer to the algo. In an engine, begin() widens the shard and resets the state, and exec()
 * then runs window by window in rising order: it scans new loci for targets, fetches reads, and
 * passes them through emitUpTo() and processTarget() to the mate fixer. The windows are tied
 * together by scanPos_, lastEmitted_, the held target in scan_.pending and start, so a read is
 * handed on once although fetches overlap.
 */
#include "algo/realign/Realigner.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/AlgoOption.h"
#include "algo/realign/AlignedRead.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/ReadWriterFactory.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

const AlgoOption REALIGNER_OPTIONS[] = {
    {"known_sites", required_argument, 'k', "VCF file of known indel"},
    {"chunk_size", required_argument, 0, nullptr},
    {"bam_compression", required_argument, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"interval_list", required_argument, 0, "Interval list to create realign targets"},
    {"max_isize_for_matefix", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The match is exact and case-sensitive, and a null platform counts as not 454. Ion Torrent reads
// are put in the same class, so they are left uncleaned too.
bool is454(const char* platform) {
    return platform && (std::strcmp(platform, "454") == 0 || std::strcmp(platform, "LS454") == 0 ||
                        std::strcmp(platform, "IONTORRENT") == 0);
}

// Takes a signed 64-bit value so that a subtraction can fall below zero before it is clamped: 1000
// - 3500 gives -2500, which becomes 0 instead of wrapping to a huge position.
uint32_t clampPosition(int64_t value) {
    return uint32_t(std::clamp<int64_t>(value, 0, UINT32_MAX));
}

// Resident and peak memory in MiB, 0 where unknown.
void memoryMiB(int& current, int& peak) {
    current = peak = 0;
    TextTableFormat format;
    format.comment = "";
    TextTableReader status("/proc/self/status", format);
    while (status.next()) {
        long kb = 0;
        if (sscanf(status.lineText(), "VmRSS: %ld", &kb) == 1) current = int(kb / 1024);
        if (sscanf(status.lineText(), "VmHWM: %ld", &kb) == 1) peak = int(kb / 1024);
    }
}

}  // namespace

Realigner::Realigner(const DriverContext* context, int argc, char** argv)
    : ReadWriterAlgo(context, argc > 0 ? argv[0] : "Realigner") {
    setCommandLine(argc, argv);
    AlgoOptionTable table;
    table.addTable(REALIGNER_OPTIONS);
    std::string intervalPath;
    const auto wholeNumberText = [](const OptionFault& fault) {
        return fault.owner + ": invalid option --" + fault.option + " " + fault.value + ", a whole number expected";
    };
    table.bind("chunk_size", chunkSize, Range{0, INT32_MAX}).faultText(wholeNumberText);
    table.bind("max_isize_for_matefix", maxIsizeForMatefix, Range{0, INT32_MAX}).faultText(wholeNumberText);
    table.bind("interval_list", intervalPath).input();
    ReadWriterOptions outputOptions;
    outputOptions.bind(table);
    // Help returns before the output, reference and reads are asked for, so the members set
    // further down keep their defaults; Engine::begin() returns early in help mode as well.
    if (showHelp(table, "Usage for " + name() +
                            ":\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo " +
                            name() + " [algo_options] output.bam\n\n"))
        return;
    // known_sites, the one row left: each VCF's contigs are checked as it is read.
    parseOptions(table, argc, argv, [&](const std::string&, const char* value) {
        readsFile(value);
        checkVcfOption(value, false);
        knownSitesPaths.emplace_back(value);
    });
    setOutputOptions(outputOptions);
    output_ = singleOutput(argc, argv, optind);
    if (outputFormat_.empty() && outputFormatOfName(output_).empty())
        throw InvalidArgument(name() + ": output " + output_ +
                              " is of no known kind: its name ends neither in .bam nor in .cram");
    requireReferenceAndReads();
    addSupportedMode(MODE_SHARDED_TRAVERSAL);

    if (!intervalPath.empty()) {
        IntervalList list;
        if (!list.loadFile(intervalPath)) throw RuntimeError(name() + ": Failed to load interval list " + intervalPath);
        list.merge();
        std::vector<Contig> contigs;
        std::map<std::string, int32_t> indexByName;
        context->reference->getContigs(contigs, indexByName);
        if (list.checkContigs(contigs) < 1)
            throw RuntimeError(name() + ": the contigs in target list don't match the reference");
        for (size_t c = 0; c < list.intervals.size(); ++c)
            for (const GenomeInterval& interval : list.intervals[c])
                if (interval.start < interval.end) {
                    GenomeInterval copy = interval;
                    copy.contig = nullptr;  // the list's names die with it
                    targetIntervals[list.contigs[c].name].push_back(std::move(copy));
                }
        // scanWanted() and collectEvents() walk these intervals with an index that moves forward,
        // so they must be ordered by start.
        for (auto& [contig, intervals] : targetIntervals)
            std::sort(intervals.begin(), intervals.end(),
                      [](const GenomeInterval& a, const GenomeInterval& b) { return a.start < b.start; });
        hasIntervals = true;
    }
    for (const std::string& path : knownSitesPaths)
        knownSites.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));

    // Base 0 lets the level be written in decimal, hex or octal: 32, 0x20 and 040 all select the
    // same trace bit.
    if (const char* level = getenv("dbglevel")) {
        traceLevel = int(std::strtol(level, nullptr, 0));
    } else if (context->intervals) {
        throw InvalidArgument(name() + ": interval is not supported");
    }
    // A header without read groups is not 454-like: its reads are cleaned.
    const auto& groups = context->readCache->header->readGroups;
    // Starts true when there is at least one group and is cleared by the first group of another
    // platform, so a mix ends with anyPlatform454 set and allPlatform454 clear.
    allPlatform454 = !groups.empty();
    anyPlatform454 = false;
    for (const ReadGroup& group : groups) {
        if (is454(group.platform))
            anyPlatform454 = true;
        else
            allPlatform454 = false;
    }
}

// Defined here because the header merely forward-declares VCFCache, and destroying the unique_ptr
// members needs the complete type. The engine's destructor is placed here for the same reason.
Realigner::~Realigner() = default;

std::unique_ptr<Algo::Engine> Realigner::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this,
                                    ReadWriter::create(output_, context->reference, writerOptions_, outputFormat_));
}

Realigner::Engine::Engine(const DriverContext* context, Realigner* algo, std::unique_ptr<ReadWriter> writer)
    : ReadWriterAlgo::Engine(context, algo, std::move(writer)),
      realigner_(algo),
      mateFixer_([this](const BamRecord& record) { writeRecord(record); }, algo->maxIsizeForMatefix, MAX_MOVE,
                 MAX_QUEUED_RECORDS) {
    // The engine works on its own copies of the caches, because setContig(), query() and advance()
    // are called on them for this engine's shard. cleanSettings_ keeps raw pointers to these
    // copies, so knownSites_ must be filled first and must not be replaced while the engine lives.
    for (const auto& sites : algo->knownSites) knownSites_.push_back(std::make_unique<VCFCache>(*sites));
    for (const auto& sites : knownSites_) cleanSettings_.knownSites.push_back(sites.get());
    cleanSettings_.reference = context->reference;
    cleanSettings_.maxIsize = algo->maxIsizeForMatefix;
    cleanSettings_.chunkSize = algo->chunkSize;
    cleanSettings_.pool = context->pool;
    cleanSettings_.trace = algo->traceLevel & 0x2 ? stderr : nullptr;
    scan_.traceLevel = algo->traceLevel;
    scan_.hasIntervals = algo->hasIntervals;
}

Realigner::Engine::~Engine() = default;

void Realigner::Engine::begin() {
    if (context->mode == MODE_HELP) return;
    ReadWriterAlgo::Engine::begin();
    const Shard& shard = context->shard;
    // Reads and targets of the previous shard mean nothing in the next one; a stale lastEmitted_
    // would make exec() look for a read that its fetch cannot return.
    lastEmitted_ = nullptr;
    scan_.pending.clear();
    if (!shard.contig || std::strcmp(shard.contig, NO_COOR_CONTIG) == 0) return;
    // With the default limit of 3000 the margin is 3500, so a shard [1000000, 2000000) is worked
    // on as [996500, 2003500), cut at 0 and at the contig's end. Mates and targets that cross the
    // shard's border are thereby seen whole.
    const int64_t margin = int64_t(realigner_->maxIsizeForMatefix) + 500;
    const uint32_t contigEnd = context->contig ? context->contig->end : shard.end;
    start = clampPosition(int64_t(shard.start) - margin);
    end = uint32_t(std::min<int64_t>(contigEnd, int64_t(shard.end) + margin));
    scanPos_ = start;
    for (auto& sites : knownSites_) sites->setContig(shard.contig);
    mateFixer_.setTrace(realigner_->traceLevel & 0x20 ? stderr : nullptr);
    // The fixer gets the widened start as its first position but the plain shard bounds as its
    // output filter, which keeps margin reads from being written twice.
    mateFixer_.reset(start, shard.start, shard.end);
    scan_.contig = shard.contig;
    scan_.shardStart = shard.start;
    scan_.shardEnd = shard.end;
    scan_.intervalIndex = 0;
    auto found = realigner_->targetIntervals.find(shard.contig);
    // Null here means that the contig has no target interval; when intervals are in use,
    // scanWanted() then turns down every window of it.
    scan_.intervals = found == realigner_->targetIntervals.end() ? nullptr : &found->second;
}

// Known sites must be marked before reads: markKnownSites() assigns farestPos outright, while
// markReads() merely raises it. In the other order a known site could pull back the reach that
// reads had given a locus.
void Realigner::Engine::findTargetEvents(uint32_t a, uint32_t b) {
    if (!scanWanted(scan_, a, b)) return;
    scan_.marks.assign(b - a, LocusMark());
    records_.clear();
    for (auto& sites : knownSites_) sites->query(a, b, records_);
    markKnownSites(scan_, a, b, records_);
    targetReads_.clear();
    context->readCache->fetch(a, b, TARGET_READ_MASK, targetReads_);
    markReads(scan_, a, b, targetReads_);
    collectEvents(scan_, a, b);
}

bool Realigner::Engine::cleanable(const Read& read) const {
    if (realigner_->allPlatform454) return false;
    if (read.flagWord() & NO_CLEAN_MASK) return false;
    if (read.insertSize < -MAX_CLEAN_INSERT || read.insertSize > MAX_CLEAN_INSERT) return false;
    // The read's own platform matters just for mixed input. A read without a group is then treated
    // as not 454 and may be cleaned.
    return !realigner_->anyPlatform454 || !read.readGroup || !is454(read.readGroup->platform);
}

void Realigner::Engine::emitUpTo(uint32_t bound, const ReadList& reads) {
    const bool trace = realigner_->traceLevel & 0x1;
    for (; cursor_ < reads.size(); ++cursor_) {
        Read* read = reads[cursor_];
        // Stops at the first read that reaches past the bound, even if later ones would fit. With
        // bound 500 and ends 480, 520, 490 one read is handed on; skipping ahead would break the
        // rule that everything up to lastEmitted_ is done.
        if (read->end > bound) break;
        lastEmitted_ = read;
        auto item = PendingRead::fromRead(*read);
        if (trace) {
            fputs("emit ", stderr);
            dumpMateItem(stderr, *item, true);
            fputc('\n', stderr);
        }
        mateFixer_.addRead(std::move(item), true);
    }
}

void Realigner::Engine::processTarget(const TargetEvent& event, const ReadList& reads) {
    if (!event.reportable()) return;
    if ((realigner_->traceLevel & 0x4) && uint32_t(event.eventStart) >= context->shard.start &&
        uint32_t(event.eventStart) < context->shard.end) {
        fprintf(stderr, "%s:%d", event.contig, event.eventStart + 1);
        if (event.eventStop > event.eventStart) fprintf(stderr, "-%d", event.eventStop + 1);
        fputc('\n', stderr);
    }
    ReadList toClean;
    ReadList notToClean;
    for (; cursor_ < reads.size(); ++cursor_) {
        // Reads beyond the cap stay at cursor_ for a later emitUpTo() or target. Reaching exactly
        // MAX_TARGET_READS already counts as too many below, so such a target is not cleaned.
        if (toClean.size() + notToClean.size() >= MAX_TARGET_READS) break;
        Read* read = reads[cursor_];
        if (int64_t(read->start) > event.eventStop) break;
        lastEmitted_ = read;
        // Read ends are exclusive and event positions are 0-based bases: for an event at 1000, a
        // read [900, 1000) stops short of it and is passed through, while [950, 1001) covers it
        // and may be cleaned.
        if (int64_t(read->end) > event.eventStart && cleanable(*read))
            toClean.push_back(read);
        else
            notToClean.push_back(read);
    }
    CleanedMap cleaned;
    // A target of too many reads is handed on as it is.
    const bool tooMany = toClean.size() + notToClean.size() >= MAX_TARGET_READS;
    if (!toClean.empty() && !tooMany) {
        cleanSettings_.contig = context->shard.contig;
        cleanSettings_.knownSitesFrom = start;
        cleanSettings_.lastFlushedPos = mateFixer_.lastFlushedPos();
        cleanReads(cleanSettings_, event, toClean, cleaned);
    }
    if (!toClean.empty() || !notToClean.empty()) emitTargetReads(toClean, notToClean, cleaned);
}

void Realigner::Engine::emitTargetReads(const ReadList& toClean, const ReadList& notToClean, CleanedMap& cleaned) {
    const int trace = realigner_->traceLevel;
    std::vector<std::unique_ptr<PendingRead>> items;
    items.reserve(toClean.size() + notToClean.size());
    // The reads left alone go first, so items[0, notToClean.size()) are theirs; the trace below
    // relies on that split until the sort mixes both groups.
    for (const ReadList* list : {&notToClean, &toClean}) {
        for (const Read* read : *list) {
            auto found = cleaned.find(read);
            if (found == cleaned.end())
                items.push_back(PendingRead::fromRead(*read));
            else
                items.push_back(std::make_unique<PendingRead>(found->second->buildRecord(true), 0xFF));
        }
    }
    if (trace & 0x2) {
        fputs("readsNotToClean:\n", stderr);
        for (size_t i = 0; i < notToClean.size(); ++i) {
            dumpMateItem(stderr, *items[i], true);
            fputc('\n', stderr);
        }
        fputs("readsToClean:\n", stderr);
        for (size_t i = notToClean.size(); i < items.size(); ++i) {
            dumpMateItem(stderr, *items[i], true);
            fputc('\n', stderr);
        }
        fputs("-----\n", stderr);
    }
    // Two lists were joined and cleaning may have moved reads, so the target is put back in order
    // before the fixer sees it. The stable sort keeps ties in their joined order.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return compareReadOrder(*a, *b) < 0; });
    for (auto& item : items) {
        if (trace & 0x1) {
            fputs("emit ", stderr);
            dumpMateItem(stderr, *item, true);
            fputc('\n', stderr);
        }
        // Passing false keeps a full queue from being written out in the middle of a target.
        mateFixer_.addRead(std::move(item), false);
    }
}

void Realigner::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    const Shard& shard = context->shard;
    // The shard's last window is stretched to the widened end, so the right margin is handled in
    // this same call and c == end marks the end of the shard.
    const uint32_t c = windowEnd == shard.end ? end : windowEnd;
    for (auto& sites : knownSites_) sites->advance(start, c);
    // scanPos_ begins at the widened start, so the first window also covers the left margin. Later
    // calls scan just the new loci, as a second pass would add the same events to pending again.
    if (c > scanPos_) {
        findTargetEvents(scanPos_, c);
        scanPos_ = c;
    }
    const uint32_t fetchStart = lastEmitted_ ? std::max(start, lastEmitted_->start) : start;
    if (realigner_->traceLevel & 0x40) fprintf(stderr, "s = %u e = %u s_ = %u \n", windowStart, c, fetchStart);
    ReadList reads;
    context->readCache->fetch(fetchStart, c, realigner_->readFlagMask(), reads);
    cursor_ = 0;
    if (lastEmitted_) {
        // The fetch returns reads already handed on as well, so the list is resumed right behind
        // lastEmitted_. The search compares pointers, not names or positions.
        auto found = std::find(reads.begin(), reads.end(), lastEmitted_);
        // The needed start keeps the last read handed on in the window.
        if (found == reads.end())
            throw RuntimeError(errorMessage("%s: read %s handed on last is missing from the window at %s:%u",
                                            realigner_->name().c_str(), lastEmitted_->name, shard.contig,
                                            windowStart + 1));
        cursor_ = size_t(found - reads.begin()) + 1;
    }

    // The position up to which reads can go out ahead of a target. A target without an event start
    // (-1) falls back to its first locus.
    auto bound = [](const TargetEvent& e) {
        return e.eventStart >= 0 && uint32_t(e.eventStart) >= e.start ? uint32_t(e.eventStart) : e.start;
    };
    auto& pending = scan_.pending;
    if (pending.empty()) {
        emitUpTo(c, reads);
    } else {
        // The last target may still grow in the next window, so it is taken out and judged apart;
        // the ones before it are closed, because collectEvents() merges into the back entry alone.
        TargetEvent last = std::move(pending.back());
        pending.pop_back();
        for (const TargetEvent& e : pending) {
            emitUpTo(bound(e), reads);
            processTarget(e, reads);
        }
        pending.clear();
        emitUpTo(bound(last), reads);
        // The next window's loci begin at c, and merging needs farestPos beyond the new locus.
        // With c = 5000, a target reaching 5000 is finished, while one reaching 5001 is held back
        // for the next call.
        if (c == end || last.farestPos <= 0 || uint32_t(last.farestPos) <= c) {
            processTarget(last, reads);
            emitUpTo(c, reads);
        } else {
            const bool reportable = last.reportable();
            pending.push_back(std::move(last));
            // A held target that is not reportable has nothing to clean yet, so it does not hold
            // back the reads ending by c.
            if (!reportable) emitUpTo(c, reads);
        }
    }
    if (c == end) {
        emitUpTo(UINT32_MAX, reads);
        mateFixer_.flushAtShardEnd();
    }

    // The next start is the lowest position still needed: the held target, the last read handed on
    // and the fixer's last output. With c = 5000, a reportable target at 4800, a last read at 4700
    // and last output at 4100, it becomes 4100. The outer max keeps it from moving backwards.
    uint32_t s = c;
    if (!pending.empty()) {
        const TargetEvent& first = pending.front();
        if (first.eventStart >= 0 && bound(first) > 0) s = first.reportable() ? bound(first) : c;
    }
    if (lastEmitted_) s = std::max(start, std::min(lastEmitted_->start, s));
    s = std::max(start, std::min(mateFixer_.lastOutputPos(), s));
    start = s;
    if ((realigner_->traceLevel & 0x80) && lastEmitted_) {
        int current = 0;
        int peak = 0;
        memoryMiB(current, peak);
        fprintf(stderr,
                "after exec %u, last_output_readpos=%u, lastMateFixLoc=%u, newstart=%u read_cnt=%zu curr_mem=%d "
                "peak_mem=%d ",
                windowStart, lastEmitted_->start, mateFixer_.lastOutputPos(), s, reads.size() - cursor_, current, peak);
        if (pending.empty())
            fputc('\n', stderr);
        else
            fprintf(stderr, "remaining ev : %d-%d\n", pending.back().eventStart + 1, pending.back().farestPos + 1);
    }
}
