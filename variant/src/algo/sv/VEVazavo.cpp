/*
 * Sets up the run, then rewrites the input VCF with mate ALTs once the breakends are loaded and
 * paired. All real work happens in finish, whose three steps need that order: the map must be full
 * before solving, and paired before writing. writeOutput walks the input a second time with the
 * walkRecords that loading uses, and finds each allele again by its place and ALT index. The entry
 * found leads to an Adjacency, from which mateAlt builds the new allele, so neither the map nor
 * the vector may change between solve and writeOutput.
 */
#include "algo/sv/VEVazavo.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/reference/Contig.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

const AlgoOption VEVAZAVO_OPTIONS[] = {
    {"vcf", required_argument, 'v', "Input VCF file\n"},
    {"min_support", required_argument, 0, nullptr},
    {"min_match", required_argument, 0, nullptr},
    {"max_insertion", required_argument, 0, nullptr},
    {"max_overlap", required_argument, 0, nullptr},
    {"dump_matches", no_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// A negative length or bound gives search windows out of range; the other
// refusals keep the catalog's text.
std::string negativeFaultText(const OptionFault& fault) {
    // Only the sign picks this text: "-5" gets it, while a value that is too large has no leading
    // '-' and gets the empty string.
    if (fault.outOfRange && !fault.value.empty() && fault.value[0] == '-')
        return fault.owner + ": " + fault.option + " must not be negative";
    return "";
}

bool isBreakendAllele(const char* text, size_t length) {
    // The minimum of two characters keeps a lone ".", the missing ALT, from counting as a
    // breakend.
    return length >= 2 && (text[0] == '.' || text[length - 1] == '.');
}

}  // namespace

VEVazavo::VEVazavo(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "VEVazavo") {
    AlgoOptionTable table;
    table.addTable(VEVAZAVO_OPTIONS);
    constexpr Range NOT_NEGATIVE{0, INT32_MAX};
    table.bind("vcf", vcfPath).input();
    // Negative thresholds are allowed here; the int32_t bounds matter because loadBreakends casts
    // the value to int32_t.
    table.bind("min_support", params.minSupport, Range{INT32_MIN, INT32_MAX});
    table.bind("min_match", params.minMatch, NOT_NEGATIVE).faultText(negativeFaultText);
    table.bind("max_insertion", params.maxInsertion, NOT_NEGATIVE).faultText(negativeFaultText);
    table.bind("max_overlap", params.maxOverlap, NOT_NEGATIVE).faultText(negativeFaultText);
    table.bind("dump_matches", params.dumpMatches);
    const std::string usage = formatText(
        "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
        "output.vcf[.gz]\n\n",
        name().c_str(), name().c_str());
    // Leaving here keeps both paths empty and skips the output and reference checks, so finish and
    // outputFiles test for help mode first.
    if (showHelp(table, usage)) return;
    parseOptions(table, argc, argv);
    outputPath = singleOutput(argc, argv, optind, true);
    if (!context->reference) throw InvalidArgument(errorMessage("%s: Missing reference", name().c_str()));
}

VEVazavo::~VEVazavo() = default;

void VEVazavo::finish() {
    if (context()->mode == MODE_HELP) return;
    loadBreakends();
    solve();
    writeOutput();
}

void VEVazavo::merge(const Shard&, std::unique_ptr<Algo::Result>) {}

std::unique_ptr<Algo::Engine> VEVazavo::createEngine(const DriverContext* context) {
    return std::make_unique<Engine>(context, this);
}

std::vector<AlgoOutputFile> VEVazavo::outputFiles() const {
    if (context()->mode == MODE_HELP || outputPath.empty()) return {};
    return {{outputPath, ""}, {indexPathOf(outputPath), outputPath}};
}

void VEVazavo::Engine::exec(uint32_t, uint32_t windowEnd) {
    start = windowEnd;
}

std::unique_ptr<Algo::Result> VEVazavo::Engine::result() {
    return std::make_unique<Algo::Result>();
}

void VEVazavo::walkRecords(VCFCache& cache, const std::function<void(const Contig&)>& onContig,
                           const std::function<void(VcfEvent&)>& onRecord,
                           const std::function<void(const Contig&)>& onContigEnd) {
    std::vector<VcfEvent*> events;
    for (const Contig& contig : cache.getContigs()) {
        cache.setContig(contig.name);
        if (onContig) onContig(contig);
        const uint32_t length = contig.length > 0 ? uint32_t(contig.length) : 0;
        // The step is capped by what is left of the contig, so s ends exactly at length and cannot
        // wrap around: a length of 2500 gives [0,1000), [1000,2000) and [2000,2500).
        for (uint32_t s = 0; s < length; s += std::min(WINDOW, length - s)) {
            const uint32_t e = s + std::min(WINDOW, length - s);
            cache.advance(s, e);
            events.clear();
            cache.query(s, e, events);
            for (VcfEvent* event : events) {
                // A record belongs to the window that holds its start. One spanning 990 to 1010 is
                // passed on in [0,1000) and skipped if [1000,2000) returns it again. The break
                // below relies on the events being ordered by pos.
                if (event->pos < 0 || uint32_t(event->pos) < s) continue;
                if (uint32_t(event->pos) >= e) break;
                onRecord(*event);
            }
        }
        if (onContigEnd) onContigEnd(contig);
    }
}

std::string VEVazavo::mateAlt(const Adjacency& a, const Breakend& b) const {
    // Sides are told apart by address, so b must be the map's own key, not an equal copy;
    // writeRecord therefore passes found->first and not its search key.
    const bool first = &b == a.b1;
    const Breakend& m = first ? *a.b2 : *a.b1;
    const int64_t mateOffset = first ? a.offset2 : a.offset1;
    // The mate's own offset moves its position, and the 1 turns 0-based into VCF's 1-based: pos 99
    // with offset -3 gives 97.
    const int64_t position = int64_t(m.pos) + mateOffset + 1;
    if (position < 1) return "";
    const char bracket = "[]"[m.orient];
    std::string text;
    text += bracket;
    text += m.chrom;
    appendFormat(text, ":%lld", static_cast<long long>(position));
    text += bracket;

    const int64_t s = a.shift;
    const int64_t ins = b.insertion();
    const int64_t insMate = m.insertion();
    auto part = [](const std::string& hap, int64_t from, int64_t to) {
        from = std::clamp<int64_t>(from, 0, int64_t(hap.size()));
        to = std::clamp<int64_t>(to, from, int64_t(hap.size()));
        return hap.substr(size_t(from), size_t(to - from));
    };
    // The junction is read in haplotype direction and ends with b's first reference base,
    // hap[ins]. With ins 3, shift 0 or more gives that base alone. Shift -2 gives hap[1,4), the
    // last two inserted bases and the reference base. Shift -5 needs two bases more than b has, so
    // the mate's last two inserted bases are reverse-complemented and put before hap[0,4).
    std::string junction;
    if (s >= 0) {
        junction = part(b.hap, ins, ins + 1);
    } else if (s >= -ins) {
        junction = part(b.hap, ins + s, ins + 1);
    } else {
        const int64_t k = -(s + ins);
        junction = VEVAZAVO::revcomp(part(m.hap, insMate - k, insMate)) + part(b.hap, 0, ins + 1);
    }
    // An orient 1 haplotype is stored reverse-complemented, so the junction is turned back to the
    // forward strand and precedes the bracket text; for orient 0 it follows.
    return b.orient == 1 ? VEVAZAVO::revcomp(junction) + text : text + junction;
}

void VEVazavo::writeOutput() {
    VCFCache cache(vcfPath, GenomeIndex::Param{});
    VCFHeader header;
    cache.getHeader(header);
    VCFWriter writer(name());
    writer.param.type = "vcf";
    writer.open(outputPath);
    writer.genomeIndex()->setContigs(cache.getContigs());
    header.addInfo("CIPOS", "2", "Integer", "\"Confidence interval around POS for imprecise variants\"");
    header.addInfo("BNDOVL", "A", "Integer", "\"Overlapped bases between breakend mates\"");
    writer.writeHeader(header);

    Breakend key;
    std::vector<std::string> alleles;
    std::vector<const Adjacency*> chosen;
    std::string line;
    auto writeRecord = [&](VcfEvent& event) {
        const char* alt = event.column(VcfEvent::ALT);
        alleles = splitByChar(alt, ',');
        chosen.assign(alleles.size(), nullptr);
        int64_t ciposLow = 0, ciposHigh = 0;
        bool paired = false;
        key.chrom = event.text;
        key.pos = uint32_t(event.pos);
        key.end = uint32_t(event.end);
        for (size_t k = 0; k < alleles.size(); ++k) {
            if (!isBreakendAllele(alleles[k].data(), alleles[k].size())) continue;
            key.index = int32_t(k);
            // The lookup compares chrom, pos, end and index alone, so the key's other fields can
            // stay unset.
            const auto found = breakends.find(key);
            if (found == breakends.end() || !found->second) continue;
            const Adjacency& a = *found->second;
            std::string mate = mateAlt(a, found->first);
            if (mate.empty()) continue;
            alleles[k] = std::move(mate);
            chosen[k] = &a;
            // Mates that share bases can be joined at more than one place. The record has a single
            // CIPOS, so it covers 0 and the own offset of each such allele: offsets -3 and 4 give
            // CIPOS=-3,4.
            if (a.shift > 0) {
                const int64_t offset = &found->first == a.b1 ? a.offset1 : a.offset2;
                ciposLow = std::min(ciposLow, offset);
                ciposHigh = std::max(ciposHigh, offset);
            }
            paired = true;
        }
        line.clear();
        appendFormat(line, "%s\t%d\t%s\t%s\t", event.text, event.pos + 1, event.column(VcfEvent::ID),
                     event.column(VcfEvent::REF));
        if (paired) {
            for (size_t k = 0; k < alleles.size(); ++k) {
                if (k) line += ',';
                line += alleles[k];
            }
        } else {
            line += alt;
        }
        appendFormat(line, "\t%s\t%s\t%s", event.column(VcfEvent::QUAL), event.column(VcfEvent::FILTER),
                     event.column(VcfEvent::INFO));
        if (paired) {
            if (ciposLow || ciposHigh)
                appendFormat(line, ";CIPOS=%lld,%lld", static_cast<long long>(ciposLow),
                             static_cast<long long>(ciposHigh));
            line += ";BNDOVL";
            // BNDOVL needs one value for each ALT, so alleles left unpaired get 0: with only the
            // second of three paired at 35 bases, this writes =0,35,0.
            for (size_t k = 0; k < alleles.size(); ++k)
                appendFormat(line, "%c%d", k ? ',' : '=', chosen[k] ? chosen[k]->overlap : 0);
        }
        if (event.has(VcfEvent::FORMAT)) {
            line += '\t';
            line += event.column(VcfEvent::FORMAT);
        }
        if (event.has(VcfEvent::SAMPLES)) {
            line += '\t';
            line += event.column(VcfEvent::SAMPLES);
        }
        line += '\n';
        writer.writeLine(line.data(), line.size(), event.pos, event.end);
    };
    walkRecords(
        cache, [&](const Contig& contig) { writer.beginContig(contig.name); }, writeRecord,
        [&](const Contig&) {
            VCFWriter::Result done;
            writer.endContig(done);
            if (done.ci) writer.genomeIndex()->addContigIndex(std::move(done.ci));
        });
    writer.close();
}
