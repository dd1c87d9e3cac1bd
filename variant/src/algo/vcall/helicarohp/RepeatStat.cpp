/*
 * Counts how often reads show a repeat tract longer or shorter than the reference and fits a pair
 * of gap qualities per unit class and count. In a traversal each engine finds the tracts that
 * start in its window, counts reads at them and adds the sites that pass the filters to its
 * per-unit totals, which merge() sums. Without reads, finish() loads such totals from the detail
 * file instead. On both routes it then pools the units of a class, fits them and writes the
 * results. Slot i of a unit's entries stands for count i + 1.
 */
#include "algo/vcall/helicarohp/RepeatStat.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algo/AlgoOption.h"
#include "algo/TextOutputFile.h"
#include "algo/vcall/helicarohp/RepeatOptions.h"
#include "algo/vcall/helicarohp/RepeatSimulator.h"
#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/StringUtils.h"
#include "readdata/io/TextTableReader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"

namespace {

const AlgoOption REPEAT_STAT_OPTIONS[] = {
    {"max_repeat_unit_size", required_argument, 0, "Maximum repeat unit size (default: 3)"},
    {"min_repeat_count", required_argument, 0, "Minimum repeat count (default: 3)"},
    {"max_repeat_count", required_argument, 0, "Maximum repeat count (default: 100)"},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality (default: 20)"},
    {"min_depth", required_argument, 0, "Minimum depth (default: 1)"},
    {"max_allele_frac", required_argument, 0, "Maximum allele fraction (default: 0.1)"},
    {"detail", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Unmapped, secondary, QC-fail and duplicate reads are not counted.
constexpr uint32_t REPEAT_STAT_READ_MASK = 0x704;
// Counts above this are never fitted on their own line.
constexpr int32_t MAX_FITTED_COUNT = 20;
// Entries with fewer informative reads are pooled with every later count.
constexpr int64_t MIN_FIT_TOTAL = 10000;
// Fields of a detail line after the unit: count, netUnits, 15 bins.
constexpr int DETAIL_NUMBERS = 17;

const Logger& logger() {
    static const Logger log("RepeatStat");
    return log;
}

// The detail line's 15 bins in their written order: deletions[6] .. [0],
// noChange, insertions[0] .. [6].
int64_t* detailBin(RepeatCountStat& s, int k) {
    // Bin 0 is a loss of seven or more units, bin 7 no change and bin 8 a gain of one, so a single
    // index runs from the shortest tract to the longest.
    if (k < RepeatCountStat::MAX_UNITS) return &s.deletions[size_t(RepeatCountStat::MAX_UNITS - 1 - k)];
    if (k == RepeatCountStat::MAX_UNITS) return &s.noChange;
    return &s.insertions[size_t(k - RepeatCountStat::MAX_UNITS - 1)];
}

// Parses the numbers of one detail line after its unit (fields 2 on) into
// `count` and `stat`; false when fewer than all of them convert.
bool parseDetailNumbers(const std::vector<std::string>& fields, int64_t& count, RepeatCountStat& stat) {
    if (fields.size() < size_t(1 + DETAIL_NUMBERS)) return false;
    int64_t values[DETAIL_NUMBERS];
    for (int i = 0; i < DETAIL_NUMBERS; ++i) {
        if (parseWholeLong(fields[size_t(i) + 1], values[i]) != 0) return false;
        if (i != 1 && values[i] < 0) return false;  // only netUnits may be negative
    }
    // Nothing is written to the outputs until all 17 numbers have passed; fields beyond them are
    // ignored.
    count = values[0];
    stat.netUnits = values[1];
    for (int k = 0; k < 15; ++k) *detailBin(stat, k) = values[k + 2];
    return true;
}

}  // namespace

int64_t RepeatCountStat::informativeTotal() const {
    int64_t total = noChange;
    for (int i = 0; i < MAX_UNITS; ++i) total += insertions[size_t(i)] + deletions[size_t(i)];
    return total;
}

RepeatCountStat& RepeatCountStat::operator+=(const RepeatCountStat& other) {
    netUnits += other.netUnits;
    noChange += other.noChange;
    for (size_t i = 0; i < size_t(MAX_UNITS); ++i) {
        insertions[i] += other.insertions[i];
        deletions[i] += other.deletions[i];
    }
    return *this;
}

// The total must not be 0, or the division gives NaN; finish() fits no entry without unchanged
// reads.
std::array<double, 15> RepeatCountStat::distribution() const {
    const double n = double(informativeTotal());
    RepeatCountStat copy = *this;
    std::array<double, 15> out{};
    for (int k = 0; k < 15; ++k) out[size_t(k)] = double(*detailBin(copy, k)) / n;
    return out;
}

std::pair<int32_t, int32_t> fitStutterQualities(const std::string& unit, int32_t c, const RepeatCountStat& stat) {
    int32_t ins = 0, del = 0;
    initialStutterQuals(stat.insertions[0], stat.deletions[0], stat.informativeTotal(), c, int32_t(unit.size()),
                        ins, del);
    // Counts below 0 units do not exist, so a small c shortens the range: c = 3 gives 0 to 10, and
    // the first four of the 15 slots are skipped to leave 11 values that line up with the
    // simulated ones.
    const int32_t lo = std::max(0, c - RepeatCountStat::MAX_UNITS);
    RepeatSimulator sim(unit, c, lo, c + RepeatCountStat::MAX_UNITS);
    // The 15 slots stand for c - 7 .. c + 7 units; slots below 0 units drop out.
    const std::array<double, 15> slots = stat.distribution();
    const std::vector<double> observed(slots.begin() + (lo - (c - RepeatCountStat::MAX_UNITS)), slots.end());
    fitStutterQuals(sim, ins, del, observed);
    return {ins, del};
}

// Help mode returns before the output path and the inputs are checked. Otherwise a run needs reads
// or a detail file; with both, the detail file is an output.
RepeatStat::RepeatStat(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "RepeatStat") {
    AlgoOptionTable table;
    table.addTable(REPEAT_STAT_OPTIONS);
    table.setUnknownOptionText("invalid option");
    table.setFaultText(invalidOptionText);
    // The scan compares every unit length up to max_repeat_unit_size.
    table.bind("max_repeat_unit_size", maxRepeatUnitSize, Range{0, MAX_REPEAT_UNIT_SIZE});
    table.bind("min_repeat_count", minRepeatCount, Range{0, MAX_REPEAT_COUNT});
    table.bind("max_repeat_count", maxRepeatCount, Range{1, MAX_REPEAT_COUNT});
    table.bind("min_map_qual", minMapQual, Range{0, INT32_MAX});
    table.bind("min_depth", minDepth, Range{0, INT32_MAX});
    table.bind("max_allele_frac", maxAlleleFrac, RealRange{0, std::numeric_limits<double>::max()});
    table.bind("detail", detailPath);
    if (showHelp(table, "Usage for " + name() + ":\n  driver -i input.bam [driver_options] \\\n         --algo " +
                            name() + " [algo_options]\n\n"))
        return;
    parseOptions(table, argc, argv);
    outputPath = singleOutput(argc, argv, optind);
    checkOptionRanges();
    if (!context->readCache && detailPath.empty()) throw InvalidArgument(name() + ": missing bam input");
    if (!context->readCache) readsFile(detailPath);  // without reads the detail file is the input
}

// The bound range lets a unit size of 0 through, so it is refused here, as is a count pair in the
// wrong order, which neither option's own range can see.
void RepeatStat::checkOptionRanges() const {
    if (maxRepeatUnitSize < 1)
        throw InvalidArgument(name() + ": invalid max_repeat_unit_size " + std::to_string(maxRepeatUnitSize));
    if (maxRepeatCount < minRepeatCount)
        throw InvalidArgument(name() + ": max_repeat_count smaller than min_repeat_count (" +
                              std::to_string(maxRepeatCount) + " < " + std::to_string(minRepeatCount) + ")");
}

void RepeatStat::init() {
    // Lets the algo run without reads, with the detail file as its input.
    addSupportedMode(MODE_NON_TRAVERSAL);
    Algo::init();
}

std::vector<AlgoOutputFile> RepeatStat::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    if (!outputPath.empty()) files.push_back({outputPath, ""});
    // Without reads the detail file is the input.
    if (!detailPath.empty() && context()->readCache) files.push_back({detailPath, ""});
    return files;
}

// Sums `from` into `into` and uses `from` up: the first entries seen for a unit are moved across,
// so the caller must not read them afterwards. Vectors of one unit must have equal length, which
// holds because exec() and readDetail() both size them to max_repeat_count.
void RepeatStat::addStats(RepeatStatMap& into, RepeatStatMap& from) {
    for (auto& [unit, entries] : from) {
        std::vector<RepeatCountStat>& target = into[unit];
        if (target.empty()) {
            target = std::move(entries);
            continue;
        }
        VARIANT_CHECK(target.size() == entries.size(), "target.size() == entries.size()");
        for (size_t i = 0; i < entries.size() && i < target.size(); ++i) target[i] += entries[i];
    }
}

void RepeatStat::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    auto* own = static_cast<Result*>(result.get());
    addStats(stats, own->stats);
}

std::unique_ptr<Algo::Engine> RepeatStat::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

void RepeatStat::writeDetail(TextOutputFile& out) const {
    for (const auto& [unit, entries] : stats)
        for (size_t i = 0; i < entries.size(); ++i) {
            RepeatCountStat s = entries[i];
            // exec() accepts no site without unchanged reads, so in a traversal noChange is 0 just
            // for counts without a site; finish() skips the same entries.
            if (s.noChange == 0) continue;
            out.printf("%s\t%zu\t%" PRId64, unit.c_str(), i + 1, s.netUnits);
            for (int k = 0; k < 15; ++k) out.printf("\t%" PRId64, *detailBin(s, k));
            out.printf("\n");
        }
}

void RepeatStat::readDetail() {
    // The unit and its numbers at blanks; a line that starts with a blank
    // has no unit and is passed over, as are lines that do not read.
    TextTableFormat format;
    format.comment = "";
    format.splitAtBlanks = true;
    TextTableReader table(detailPath, format);
    if (!table.isOpen())
        throw RuntimeError(name() + ": Failed open detail file " + detailPath + ": " + strerror(table.openError()));
    int64_t outOfRange = 0;
    while (table.next()) {
        if (isspace(static_cast<unsigned char>(table.line()[0]))) continue;
        int64_t count = 0;
        RepeatCountStat stat;
        if (!parseDetailNumbers(table.fields(), count, stat)) continue;
        // The count indexes a vector of max_repeat_count slots: with a limit of 100, count 100
        // goes to slot 99, and 101 is skipped and tallied for the one warning at the end.
        if (count < 1 || count > maxRepeatCount) {
            ++outOfRange;
            continue;
        }
        std::vector<RepeatCountStat>& entries = stats[table.field(0)];
        if (entries.empty()) entries.resize(size_t(maxRepeatCount));
        // Assignment, not addition: of two lines with the same unit and count the later one
        // stands.
        entries[size_t(count - 1)] = stat;
    }
    if (table.readError() != 0) throw RuntimeError(name() + ": Failed to read detail file " + detailPath);
    if (outOfRange > 0) {
        const std::string text = name() + ": skipped " + std::to_string(outOfRange) + " detail lines of " +
                                 detailPath + " with a count outside 1.." + std::to_string(maxRepeatCount);
        logger().warn(text.c_str());
    }
}

void RepeatStat::finish() {
    const bool traversal = context()->readCache != nullptr;
    std::unique_ptr<TextOutputFile> detail;
    if (!detailPath.empty()) {
        if (traversal) {
            detail = std::make_unique<TextOutputFile>(detailPath, name() + ": Failed open detail file ");
            writeDetail(*detail);
        } else {
            readDetail();
        }
    }
    // Opened after readDetail(), so a detail file that cannot be read throws before this output is
    // opened.
    TextOutputFile out(outputPath, name() + ": Failed open output file ");

    // Classes: every unit, its rotations and reverse-complement forms.
    std::map<std::string, std::vector<std::string>> classes;  // canonical -> members
    std::map<std::string, std::string> canonicalOf;
    for (const auto& entry : stats) {
        if (canonicalOf.count(entry.first)) continue;
        std::vector<std::string> members = repeatUnitClass(entry.first);
        for (const std::string& m : members) canonicalOf[m] = members.front();
        classes[members.front()] = std::move(members);
    }
    RepeatStatMap pooled;
    for (auto& [unit, entries] : stats) {
        RepeatStatMap one;
        // addStats() drains its source, so it gets a copy and `stats` stays whole.
        one[canonicalOf[unit]] = entries;
        addStats(pooled, one);
    }

    for (const auto& [canonical, entries] : pooled) {
        struct Fit {
            int32_t count, ins, del;
        };
        std::vector<Fit> fits;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].noChange == 0) continue;
            const int32_t c = int32_t(i + 1);
            if (c > MAX_FITTED_COUNT) break;
            RepeatCountStat record = entries[i];
            // A thin entry takes in all higher counts and becomes the last fit of the class: if
            // count 12 has 8000 reads, 12 and up share one line at 12. The added reads are fitted
            // as if their reference count were 12.
            const bool pool = record.informativeTotal() < MIN_FIT_TOTAL;
            if (pool)
                for (size_t j = i + 1; j < entries.size(); ++j) record += entries[j];
            const auto [ins, del] = fitStutterQualities(canonical, c, record);
            fits.push_back({c, ins, del});
            if (pool) break;
        }
        // Members that no read showed get the lines too, because the fit belongs to the whole
        // class.
        for (const std::string& member : classes[canonical])
            for (const Fit& f : fits) out.printf("%s\t%d\t%d\t%d\n", member.c_str(), f.count, f.ins, f.del);
    }
    // Both files move into place only once both are complete.
    if (detail) detail->close();
    out.close();
}

RepeatStat::Engine::Engine(const DriverContext* context, RepeatStat* algo) : Algo::Engine(context, algo), algo_(*algo) {}

// Scans from left to right and records a tract at its first base; an empty unit in a slot means
// that no tract starts there. Beginning before the window lets a tract that runs into it be
// stepped over rather than be reported as a shorter one at the window's start.
void RepeatStat::Engine::findSites(const char* ref, uint32_t refStart, uint32_t refEnd, uint32_t start, uint32_t end,
                                   int32_t maxUnit, int32_t minCount, std::vector<Site>& sites) {
    sites.assign(end - start, Site());
    const uint64_t e = refEnd;
    for (uint64_t f = refStart; f < end;) {
        const char* at = ref + (f - refStart);
        if (maxUnit == 0 || *at == 'N') {
            ++f;
            continue;
        }
        bool found = false;
        // Shorter units come first and the first hit wins, so AAAA is A four times and not AA
        // twice.
        for (uint64_t j = 1; j <= uint64_t(maxUnit); ++j) {
            if (f + j * uint64_t(minCount) > e) break;
            if (f + 2 * j > e) continue;
            uint64_t c = 1;
            while (f + (c + 1) * j <= e && memcmp(at + c * j, at, j) == 0) ++c;
            // Two copies are the least, even with min_repeat_count at 0 or 1.
            if (c < 2 || c < uint64_t(minCount)) continue;
            if (f >= start) sites[f - start] = Site{std::string(at, j), int32_t(c)};
            // Moves to the second base of the last copy: ACACAC at 10 continues at 15, so a tract
            // that begins inside that copy is still found. For a one-base unit this is the base
            // after the tract.
            f += (c - 1) * j + 1;
            found = true;
            break;
        }
        if (!found) ++f;
    }
}

void RepeatStat::Engine::exec(uint32_t start, uint32_t end) {
    lastEnd_ = end;
    if (!context->readCache || !context->reference || end <= start) return;
    const int32_t u = algo_.maxRepeatUnitSize;
    // The scan begins one longest unit before the window; near the contig start the unsigned
    // subtraction would wrap, hence the 0.
    const uint32_t fs = start < uint32_t(u) ? 0 : start - uint32_t(u);
    // Computed in 64 bits, since the reach past the window can exceed 32 bits, and cut to the
    // largest coordinate below.
    const uint64_t fe = uint64_t(end) + uint64_t(u) * uint64_t(algo_.maxRepeatCount);
    const uint32_t fetchEnd = uint32_t(std::min<uint64_t>(fe, UINT32_MAX));
    ref_.assign(fetchEnd - fs, 0);
    const int64_t n = context->reference->fetch(context->shard.contig, fs, fetchEnd, ref_.data());
    if (n <= 0) return;
    reads_.clear();
    context->readCache->fetch(start, end, REPEAT_STAT_READ_MASK, reads_);
    if (reads_.empty()) return;
    findSites(ref_.data(), fs, fs + uint32_t(n), start, end, u, algo_.minRepeatCount, sites_);
    counts_.assign(end - start, RepeatCountStat());
    for (const Read* read : reads_)
        if (read->mapq >= algo_.minMapQual) countRead(*read, start, end);
    for (uint32_t i = 0; i < end - start; ++i) {
        const Site& site = sites_[i];
        if (site.unit.empty()) continue;
        const RepeatCountStat& s = counts_[i];
        const int64_t total = s.informativeTotal();
        // With a fraction of 0.1 and 100 unchanged reads, 9 changed ones pass (109 < 110) and 11
        // do not. A site whose reads mostly show another length thus stays out, and one with no
        // unchanged read never passes.
        if (!(double(total) < (1 + algo_.maxAlleleFrac) * double(s.noChange)) || total < algo_.minDepth) continue;
        std::vector<RepeatCountStat>& entries = stats_[site.unit];
        if (entries.empty()) entries.resize(size_t(algo_.maxRepeatCount));
        // A tract longer than max_repeat_count is added to the last slot: 130 copies with a limit
        // of 100 go to slot 99.
        entries[size_t(std::min(site.count, algo_.maxRepeatCount) - 1)] += s;
    }
}

void RepeatStat::Engine::countRead(const Read& read, uint32_t start, uint32_t end) {
    uint32_t spanStart = read.start, spanEnd = read.end;
    // Adapter read-through of short fragments stays out of the counts.
    const bool pairedOpposite = (read.flag & 0x1) && !(read.flag & 0x4) && !(read.flag & 0x8) &&
                                bool(read.flag & 0x10) != bool(read.flag & 0x20);
    // Applies to pairs with both ends mapped on opposite strands and a fragment of 100 bases or
    // less. A forward read is cut at the fragment's end, so start 1000 with insert size 60 counts
    // up to 1060; a reverse read counts from its mate's start.
    if (pairedOpposite && read.insertSize != 0 && std::abs(int64_t(read.insertSize)) <= 100) {
        if (!(read.flag & 0x10)) {
            if (int64_t(read.mateStart) + read.insertSize >= int64_t(read.start))
                spanEnd = std::min<uint32_t>(spanEnd, read.start + uint32_t(std::abs(read.insertSize)));
        } else if (read.end > read.mateStart + 1) {
            spanStart = std::max(spanStart, read.mateStart);
        }
    }
    if (spanEnd <= spanStart) return;
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(read, it, spanStart, spanEnd, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL);
    while (AlignmentBlockIterator::next(read, it)) {
        const uint32_t bs = it.refStart, be = it.refEnd;
        if (bs >= end) break;
        // An insertion has no reference length, so its position is tested; testing its end would
        // drop one at the window's first base.
        if (it.opBit == ALIGN_BLOCK_INS ? bs < start : be <= start) continue;
        if (it.opBit == ALIGN_BLOCK_MATCH) {
            for (uint32_t j = std::max(bs, start); j < std::min(be, end); ++j) {
                const Site& site = sites_[j - start];
                if (site.unit.empty()) continue;
                // The block must reach past the tract on both sides: A five times at 100 needs a
                // block start below 100 and an end above 105. A block that starts at the tract, as
                // after an insertion there, is not counted as unchanged.
                if (j > bs && uint64_t(j) + site.unit.size() * uint64_t(site.count) < be) ++counts_[j - start].noChange;
            }
            continue;
        }
        VARIANT_CHECK(it.opBit == ALIGN_BLOCK_INS || it.opBit == ALIGN_BLOCK_DEL,
                      "it.opBit == ALIGN_BLOCK_INS || it.opBit == ALIGN_BLOCK_DEL");
        if (bs < start) continue;
        // A change counts when it sits at the tract's first base; one placed further inside is not
        // credited to that tract.
        const Site& site = sites_[bs - start];
        if (site.unit.empty()) continue;
        const uint32_t length = it.opBit == ALIGN_BLOCK_INS ? uint32_t(it.readEnd - it.readStart) : be - bs;
        if (length == 0 || length % site.unit.size() != 0) continue;
        const int64_t k = length / site.unit.size();
        // With unit AC, 4 bases are k = 2 and go to bin 1, while 3 bases were dropped above. Bin 6
        // takes seven units and more, but netUnits keeps the full k.
        const size_t bin = size_t(std::min<int64_t>(k, RepeatCountStat::MAX_UNITS) - 1);
        RepeatCountStat& s = counts_[bs - start];
        if (it.opBit == ALIGN_BLOCK_INS) {
            ++s.insertions[bin];
            s.netUnits += k;
        } else {
            ++s.deletions[bin];
            s.netUnits -= k;
        }
    }
}

std::unique_ptr<Algo::Result> RepeatStat::Engine::result() {
    auto out = std::make_unique<Result>();
    out->stats = std::move(stats_);
    // A moved-from map has no specified content, so it is emptied before the engine counts on.
    stats_.clear();
    return out;
}
