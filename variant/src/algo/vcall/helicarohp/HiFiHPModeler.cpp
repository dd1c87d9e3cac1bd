/*
 * Learns from aligned reads how often a repeat tract is read with too many or too few copies, and
 * writes this as model lines. Each engine's exec() measures the tracts of a window and counts
 * observed copies per unit and reference count, keeping only tracts that agree with the reference.
 * merge() adds the shards' counts together. finish() then pools units of one class and has
 * modelLines() turn each pool into text, so nothing is written to the model before all shards are
 * merged.
 */
#include "algo/vcall/helicarohp/HiFiHPModeler.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "algo/AlgoOption.h"
#include "algo/TextOutputFile.h"
#include "algo/vcall/helicarohp/RepeatSimulator.h"
#include "algo/vcall/helicarohp/RepeatKey.h"
#include "algo/vcall/helicarohp/RepeatOptions.h"
#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/bam/BamAux.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/read/BAMRead.h"

namespace {

const AlgoOption REPEAT_MODEL_OPTIONS[] = {
    {"detail", required_argument, 0, nullptr},
    {"min_decay", required_argument, 0, nullptr},
    {"min_group_count", required_argument, 0, nullptr},
    {"phased", optional_argument, 0, nullptr},
    {"read_flag_mask", required_argument, 0, nullptr},
    {"known_sites", required_argument, 'k', nullptr},
    {nullptr, 0, 0, nullptr},
};

// Observed lengths of one tract's accepted reads: copies -> reads.
using CopyCounts = std::map<int32_t, uint32_t>;

// Whether the tract's reads agree with the reference count c: the most
// supported count is c, the runner-up is c +- 1 and min decay times rarer.
bool agreesWithReference(const CopyCounts& copies, int32_t c, double minDecay) {
    // A lone count has no runner-up, and the distance test below would compare against -1.
    if (copies.size() == 1) return copies.begin()->first == c;
    // Finds the two best supported counts in one pass. The map runs upwards and the comparison is
    // strict, so on a tie the smaller count ranks first.
    int32_t top = -1, second = -1;
    uint32_t topReads = 0, secondReads = 0;
    for (const auto& [count, reads] : copies) {
        if (reads > topReads) {
            second = top;
            secondReads = topReads;
            top = count;
            topReads = reads;
        } else if (reads > secondReads) {
            second = count;
            secondReads = reads;
        }
    }
    // With c = 12 and a min decay of 2, 30 reads at 12 and 15 at 11 pass; 16 at 11 fail, as 32
    // exceeds 30.
    return top == c && std::abs(c - second) <= 1 && double(secondReads) * minDecay <= double(topReads);
}

}  // namespace

// Used in phased runs to keep the reads of a single haplotype, those whose HP tag is 1. A read
// that is not a BAMRead is left out.
bool isHaplotypeOneRead(const Read& read) {
    const auto* bam = dynamic_cast<const BAMRead*>(&read);
    return bam && auxToInt(getAuxTag(bam->record, "HP")) == 1;
}

HiFiHPModeler::HiFiHPModeler(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "RepeatModel") {
    AlgoOptionTable table;
    table.addTable(REPEAT_MODEL_OPTIONS).addTable(REPEAT_SCAN_OPTIONS);
    table.setUnknownOptionText("invalid option");
    table.setFaultText(invalidOptionText);
    table.bind("detail", detailPath);
    table.bind("min_decay", minDecay, RealRange{1, std::numeric_limits<double>::max()});
    table.bind("min_group_count", minGroupCount, Range{0, INT32_MAX});
    table.bind("known_sites", knownSitesPaths, '\0').input();
    bindRepeatScanOptions(table, params);
    if (showHelp(table, repeatUsage(name()))) return;
    // Two options of forms no binding has: phased takes an optional value
    // read by its first character, read_flag_mask edits the mask it was given.
    parseOptions(table, argc, argv, [&](const std::string& option, const char* value) {
        if (option == "phased") {
            phased = !value || value[0] != '0';  // any value but one starting with '0' turns it on
        } else {
            // read_flag_mask edits the current mask.
            params.readFlagMask = parseReadFlagMask(params.readFlagMask, value, REPEAT_FIXED_READ_FLAGS);
        }
    });
    outputPath = singleOutput(argc, argv, optind);
    checkRepeatCounts(name(), params);
    requireReferenceAndReads();
}

void HiFiHPModeler::init() {
    Algo::init();
    if (context()->mode == MODE_HELP) return;
    for (const std::string& path : knownSitesPaths) {
        checkVcfOption(path, false);
        // Opened once here; each engine copies them in its constructor, so this must come before
        // engines are created.
        knownSites.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
    }
}

std::vector<AlgoOutputFile> HiFiHPModeler::outputFiles() const {
    std::vector<AlgoOutputFile> files;
    if (!outputPath.empty()) files.push_back({outputPath, ""});
    if (!detailPath.empty()) files.push_back({detailPath, ""});
    return files;
}

void HiFiHPModeler::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    for (auto& [key, from] : static_cast<Result*>(result.get())->counts) {
        std::vector<uint32_t>& into = counts[key];
        if (into.empty()) {
            into = std::move(from);
            continue;
        }
        // Holds because the engine sizes a vector from its key alone, by unit length and reference
        // count.
        VARIANT_CHECK(into.size() == from.size(), "merged repeat tables of different sizes");
        for (size_t i = 0; i < into.size(); ++i) into[i] += from[i];
    }
}

std::unique_ptr<Algo::Engine> HiFiHPModeler::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

void HiFiHPModeler::writeDetail(TextOutputFile& out) const {
    // Lists the merged counts as they are, before finish() pools them by class; copy numbers
    // without reads are left out.
    for (const auto& [key, v] : counts) {
        out.printf("%s\t%d", repeatKeyUnit(key).c_str(), repeatKeyCount(key));
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] != 0) out.printf("%c%zu:%u", i == 0 ? '\t' : ',', i, v[i]);
        out.printf("\n");
    }
}

std::string HiFiHPModeler::modelLines(const std::string& group, const std::vector<std::string>& members, int32_t c,
                                      const std::vector<uint32_t>& v, double minDecay, int64_t minGroupCount) {
    const int32_t size = int32_t(v.size());
    // Both neighbours c - 1 and c + 1 are read below, so they must exist in v.
    if (c <= 0 || c + 1 >= size) return "";
    // Grows a window outwards from c while the next count has at least 10 reads and is minDecay
    // times rarer than the one before. With c = 10, minDecay 2 and 1000, 100, 12 and 3 reads at
    // 10, 9, 8 and 7 copies, lo becomes 8 and the total so far 1112.
    int64_t total = v[size_t(c)];
    int32_t lo = 0;
    for (int32_t i = c; i > 0; --i) {
        if (v[size_t(i - 1)] < 10 || double(v[size_t(i)]) < double(v[size_t(i - 1)]) * minDecay) {
            lo = i;
            break;
        }
        total += v[size_t(i - 1)];
    }
    int32_t hi = c;
    while (hi < size - 1) {
        if (v[size_t(hi + 1)] < 10 || double(v[size_t(hi)]) < double(v[size_t(hi + 1)]) * minDecay) break;
        total += v[size_t(hi + 1)];
        ++hi;
    }
    // Needs a usable count on each side of c, so that both gains and losses can be estimated. With
    // minDecay at least 1, each count in the window is then 10 or more, and the logarithm below
    // never sees 0.
    if (!(lo < c && c < hi) || total < minGroupCount) return "";
    const int32_t unitLength = int32_t(group.size());
    int32_t ins = 0, del = 0;
    initialStutterQuals(v[size_t(c + 1)], v[size_t(c - 1)], total, c, unitLength, ins, del);
    RepeatSimulator sim(group, c, lo, hi);
    std::vector<double> observed;
    // Shares are taken of the window's total, not of all reads, and run from lo to hi like the
    // simulator's range.
    for (int32_t i = lo; i <= hi; ++i) observed.push_back(double(v[size_t(i)]) / double(total));
    fitStutterQuals(sim, ins, del, observed);
    std::string lines;
    char item[64];
    // All units of the class get the same numbers under their own name. A share of 0.1 is written
    // as 10.000000.
    for (const std::string& member : members) {
        lines += member + "\t" + std::to_string(c) + "\t" + std::to_string(ins) + "\t" + std::to_string(del);
        for (int32_t i = lo; i <= hi; ++i) {
            snprintf(item, sizeof item, "%c%d:%f", i == lo ? '\t' : ',', i,
                     -10.0 * std::log10(double(v[size_t(i)]) / double(total)));
            lines += item;
        }
        lines += "\n";
    }
    return lines;
}

void HiFiHPModeler::finish() {
    std::unique_ptr<TextOutputFile> detail;
    if (!detailPath.empty()) {
        detail = std::make_unique<TextOutputFile>(detailPath, name() + ": Failed open detail file ");
        writeDetail(*detail);
    }
    // Classes by unit key, counts pooled per (class name, reference count).
    std::map<uint32_t, std::string> groupOf;
    std::map<std::string, std::vector<std::string>> members;
    std::map<std::string, std::map<int32_t, std::vector<uint32_t>>> pooled;
    for (const auto& [key, v] : counts) {
        const uint32_t unitKey = repeatUnitKey(key);
        // The first unit met registers its whole class, so later members find the same class name
        // and their counts join one pool.
        if (!groupOf.count(unitKey)) {
            std::vector<std::string> group = repeatUnitClass(repeatKeyUnit(key));
            for (const std::string& m : group) groupOf[repeatUnitKey(repeatKey(m, 0))] = group.front();
            members[group.front()] = std::move(group);
        }
        std::vector<uint32_t>& into = pooled[groupOf[unitKey]][repeatKeyCount(key)];
        if (into.empty()) into.assign(v.size(), 0);
        for (size_t i = 0; i < v.size() && i < into.size(); ++i) into[i] += v[i];
    }
    TextOutputFile out(outputPath, name() + ": Failed open output file ");
    // Both maps are sorted, so the lines come out by class name and count, whatever order the
    // shards were merged in.
    for (const auto& [group, byCount] : pooled)
        for (const auto& [c, v] : byCount)
            fputs(modelLines(group, members[group], c, v, minDecay, minGroupCount).c_str(), out.stream());
    if (detail) detail->close();
    out.close();
}

HiFiHPModeler::Engine::Engine(const DriverContext* context, HiFiHPModeler* algo)
    : Algo::Engine(context, algo), algo_(*algo) {
    for (const auto& sites : algo->knownSites) knownSites_.push_back(std::make_unique<VCFCache>(*sites));
    if (algo->phased) select_ = isHaplotypeOneRead;
}

void HiFiHPModeler::Engine::begin() {
    Algo::Engine::begin();
    for (const auto& sites : knownSites_) sites->setContig(context->shard.contig);
}

void HiFiHPModeler::Engine::exec(uint32_t s, uint32_t e) {
    start = e;
    if (!window_.load(*context, s, e, algo_.params, knownSites_, select_)) return;
    CopyCounts copies;
    for (uint32_t anchor = s; anchor < e; ++anchor) {
        const RepeatTract& tract = window_.tracts[anchor - s];
        if (tract.unit.empty()) continue;
        const int32_t l = int32_t(tract.unit.size());
        copies.clear();
        uint32_t accepted = 0, rejected = 0;
        for (const Read* read : window_.reads) {
            if (!window_.spans(*read, anchor)) continue;
            const TractMeasure m = window_.measure(*read, anchor);
            if (!m.accepted) {
                ++rejected;
                continue;
            }
            ++accepted;
            // Integer division drops a partial copy: 11 bases of a 2-base unit count as 5.
            ++copies[m.observedLength / l];
        }
        // Phased runs need only twice as many accepted as rejected reads, others ten times. With 2
        // rejected, 15 accepted pass only when phased.
        if (accepted == 0 || accepted < 2 * rejected || (!algo_.phased && accepted < 10 * rejected)) continue;
        // A tract that seems to differ from the reference would enter real variation as reading
        // errors.
        if (!agreesWithReference(copies, tract.count, algo_.minDecay)) continue;
        // Units without a key (bases other than A, C, G, T) and counts past
        // what a key holds are not modelled.
        const uint32_t key = repeatKey(tract.unit, tract.count);
        if (key == 0) continue;
        std::vector<uint32_t>& v = counts_[key];
        // Ten copies of a 2-base unit give 60 slots, for 0 to 59 observed copies; reads showing
        // more are not counted.
        if (v.empty()) v.assign(size_t(3 * tract.count * l), 0);
        for (const auto& [o, reads] : copies)
            if (o >= 0 && size_t(o) < v.size()) v[size_t(o)] += reads;
    }
}

std::unique_ptr<Algo::Result> HiFiHPModeler::Engine::result() {
    auto out = std::make_unique<Result>();
    out->counts = std::move(counts_);
    // A moved-from map has unspecified content, so it is cleared before the next shard counts into
    // it.
    counts_.clear();
    return out;
}
