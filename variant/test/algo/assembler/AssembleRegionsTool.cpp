// assemble_regions: a local assembler on regions of a BAM, with the germline
// caller's settings: read threading, single-k (--assembler rt, the default) or
// multi-k-mer (--assembler mk, reads downsampled to a depth of 1,000 first), or
// the feature graph (--assembler fg, with the caller's fg_ options). Each window is the region plus 100 bases
// on each side (inside the contig); its reads are cut to the window as the
// caller cuts them. Prints per region, in the order given:
//   REGION <region> WINDOW <window> HAPLOTYPES <n>
//   HAP <i> <R|A> <cigar>         (one per haplotype, the reference first)
//   EVENT <contig> <pos> <ref> <alt>   (1-based VCF form, each once per region)
// Test tool, never installed:
//   assemble_regions [--threads N] [--kmers 10,25] [--assembler rt|mk|fg] [--fg_<setting> V]...
//                    [--timing] ref.fa in.bam regions.txt
// fg settings: min_base_qual, min_depth, min_indel_support, min_indel_ratio,
// min_snp_support, min_snp_ratio, min_scaffold_support, max_haplotype,
// extend_softclip (1 sets it), extend_softclip_thresh.
// regions.txt holds one region text ("chr1:1001-1100") per line. --timing adds
// "TIME <region> <seconds>" lines on standard error.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algo/assembler/feature/FeatureGraphAssembler.h"
#include "algo/assembler/graph/LocalAssembler.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/assembler/multik/MultiKmerAssembler.h"
#include "base/StringUtils.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/bam/ReadHeaderModifier.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/reference/Contig.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"

namespace {

// Padding gives the assemblers reference sequence around the region. A region from 1000 to 1100
// gets the window 900 to 1200, shorter only where the contig ends.
constexpr uint32_t WINDOW_PADDING = 100;
constexpr uint32_t READ_FLAG_MASK = 0x360704;
constexpr uint8_t MIN_MAP_QUAL = 20;
// Applies to the read segments of every assembler and to the minBaseQual of rt and mk. The feature
// graph also carries its own value, set by --fg_min_base_qual.
constexpr int MIN_BASE_QUAL = 10;
constexpr int SEGMENT_FLAGS = SEGMENT_CUT_ADAPTOR;
constexpr int32_t PRUNE_FACTOR = 2;
constexpr int32_t EXPECTED_DEPTH_CAP = 1000;  // the caller's expect_dcov_MK
constexpr uint32_t DEPTH_WINDOW = 100;        // width of the minimum local depth

enum class AssemblerKind { READ_THREADING, MULTI_KMER, FEATURE_GRAPH };

// Filled once by parseOptions before any thread starts, then shared by all workers through a const
// reference, so nothing in it needs a lock.
struct Options {
    int threads = 1;
    // The rt assembler takes the whole list, mk only its smallest entry, and fg none of it.
    std::vector<int32_t> kmers{10, 25};
    AssemblerKind assembler = AssemblerKind::READ_THREADING;
    FeatureGraphParam fg;
    bool timing = false;
    AssemblyPruneParam pruneParam;
    std::string reference, bam, regions;
};

// A checked region: start counts from zero, end is exclusive, start is below end, and end is at
// most the contig length. Worker::assemble relies on these limits for its window arithmetic.
struct RegionText {
    std::string text;  // as given
    std::string contig;
    uint32_t start = 0, end = 0;
};

// Ends the process with status 2, unlike failures during the run, which make main return 1. It is
// called only from parsing and from readRegions, both of which finish before the first worker
// thread starts.
[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "assemble_regions: %s\nusage: assemble_regions [--threads N] [--kmers 10,25] "
                         "[--assembler rt|mk|fg] [--fg_<setting> V]... [--timing] ref.fa in.bam regions.txt\n",
                 why.c_str());
    std::exit(2);
}

// Thread counts and k-mer sizes share the range 1 to 1000; anything else ends the program through
// usage.
int32_t wholeNumber(const std::string& text, const char* what) {
    int32_t v = 0;
    if (!parseWholeInt(text, v) || v < 1 || v > 1000) usage(std::string("invalid ") + what + " " + text);
    return v;
}

// Sets the feature-graph setting `name` (without "--fg_") as the caller reads
// its fg_ options: integers with atoi, ratios with atof. False for an unknown name.
bool setFeatureGraphOption(FeatureGraphParam& p, const std::string& name, const char* value) {
    // The maps hold pointers into p, so a lookup finds the field to write. A new setting of either
    // type needs only one more entry here.
    const std::map<std::string, int*> ints{{"min_base_qual", &p.minBaseQual},
                                           {"min_depth", &p.minDepth},
                                           {"min_indel_support", &p.minIndelSupport},
                                           {"min_snp_support", &p.minSnpSupport},
                                           {"min_scaffold_support", &p.minScaffoldSupport},
                                           {"extend_softclip_thresh", &p.extendSoftclipThresh}};
    const std::map<std::string, double*> ratios{{"min_indel_ratio", &p.minIndelRatio},
                                                {"min_snp_ratio", &p.minSnpRatio}};
    if (const auto i = ints.find(name); i != ints.end()) {
        *i->second = std::atoi(value);
    } else if (const auto r = ratios.find(name); r != ratios.end()) {
        *r->second = std::atof(value);
    } else if (name == "max_haplotype") {
        p.maxHaplotype = unsigned(std::atoi(value));
    } else if (name == "extend_softclip") {
        // Only a value that reads as 1 turns the setting on; 0, 2 or "true" turn it off.
        p.extendSoftclip = std::atoi(value) == 1;
    } else {
        return false;
    }
    return true;
}

// Options and file names may be mixed in any order, and the three file names are told apart only
// by their order. A repeated option overrides the earlier one.
Options parseOptions(int argc, char** argv) {
    Options o;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        const bool fgOption = a.rfind("--fg_", 0) == 0;
        // This test has to come before the branches below, because each of them takes its value
        // with argv[++i] unchecked, and argv[argc] is a null pointer.
        if ((a == "--threads" || a == "--kmers" || a == "--assembler" || fgOption) && i + 1 >= argc)
            usage(a + " needs a value");
        if (fgOption) {
            // Five is the length of "--fg_", so "--fg_min_depth" looks up "min_depth".
            if (!setFeatureGraphOption(o.fg, a.substr(5), argv[++i])) usage("unknown option " + a);
        } else if (a == "--assembler") {
            const std::string kind = argv[++i];
            if (kind == "rt") {
                o.assembler = AssemblerKind::READ_THREADING;
            } else if (kind == "mk") {
                o.assembler = AssemblerKind::MULTI_KMER;
            } else if (kind == "fg") {
                o.assembler = AssemblerKind::FEATURE_GRAPH;
            } else {
                usage("unknown assembler " + kind);
            }
        } else if (a == "--threads") {
            o.threads = wholeNumber(argv[++i], "thread count");
        } else if (a == "--kmers") {
            // Drops the default 10,25 or an earlier --kmers, so the new list replaces it instead
            // of adding to it.
            o.kmers.clear();
            std::string list = argv[++i];
            size_t p = 0;
            // For "10,25" the item ends c are 2 and 5, and p goes 0, 3, 6, where 6 is past the
            // size of 5 and ends the loop. With <= the body runs at least once even for an empty
            // text, so the list that leaves here is never empty.
            while (p <= list.size()) {
                // find gives npos for the last item, and min turns that into the end of the text.
                const size_t c = std::min(list.find(',', p), list.size());
                o.kmers.push_back(wholeNumber(list.substr(p, c - p), "kmer size"));
                p = c + 1;
            }
        } else if (a == "--timing") {
            o.timing = true;
        } else if (!a.empty() && a[0] == '-') {
            usage("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 3) usage("needs a reference, a BAM and a region file");
    o.reference = files[0];
    o.bam = files[1];
    o.regions = files[2];
    // The k-mer list is final only after the loop, since --kmers may come last. It has at least
    // one entry, which the dereference needs.
    const int32_t minK = *std::min_element(o.kmers.begin(), o.kmers.end());
    o.pruneParam.init(minK, PRUNE_FACTOR, 0.5 / 2, 1e-9, 80.0);
    return o;
}

// Keeps the order of the file and any repeated regions. The first bad line ends the program, so no
// assembly starts on a partly valid list.
std::vector<RegionText> readRegions(const std::string& path, const std::map<std::string, int32_t>& lengths) {
    std::ifstream in(path);
    if (!in) usage("cannot read " + path);
    std::vector<RegionText> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // parse gets its own NUL-terminated copy, so the line stays as given for the messages and
        // for the REGION output.
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        GenomeRegion r;
        if (!r.parse(text.data())) usage("bad region " + line);
        const auto len = lengths.find(r.contig);
        if (len == lengths.end()) usage("unknown contig in " + line);
        // An end past the contig is cut to its length. The start is left alone, so a region wholly
        // beyond the contig ends up with start >= end and is refused just below.
        RegionText rt{line, r.contig, r.start, std::min<uint32_t>(r.end, uint32_t(len->second))};
        if (rt.start >= rt.end) usage("empty region " + line);
        out.push_back(rt);
    }
    return out;
}

// The smallest mean depth of the segments over a DEPTH_WINDOW-base window
// centred in [start, end) (rounded up), the region's depth as the caller states it.
int32_t minLocalDepth(const std::vector<ReadSegment>& segs, uint32_t ws, uint32_t we, uint32_t start, uint32_t end) {
    // A difference array: each segment adds 1 where it starts and takes 1 away where it ends, and
    // a running sum then gives the depth. In a window from 900 to 1200, a segment from 950 to 1050
    // changes entries 50 and 150. The extra last entry takes the decrement of segments that reach
    // the window's end.
    std::vector<int64_t> depth(we - ws + 1, 0);
    for (const ReadSegment& s : segs) {
        const uint32_t a = std::max(s.refStart, ws), b = std::min(s.refEnd, we);
        // Drops segments that have no base left inside the window after clipping.
        if (a >= b) continue;
        ++depth[a - ws];
        --depth[b - ws];
    }
    for (size_t i = 1; i < depth.size(); ++i) depth[i] += depth[i - 1];
    // A window shorter than DEPTH_WINDOW is averaged as a whole. The width is at least 1, because
    // a region is never empty, so the division below is defined.
    const uint32_t w = std::min(DEPTH_WINDOW, we - ws), h = w / 2;
    int64_t best = -1;
    // Only centres whose full averaging window fits inside [ws, we) count. For the region 1000 to
    // 1100 in 900 to 1200, c runs from 1000 to 1099 and the averages cover 950 to 1050 up to 1049
    // to 1149.
    for (uint32_t c = std::max(start, ws + h); c < end && c - h + w <= we; ++c) {
        int64_t sum = 0;
        for (uint32_t i = c - h; i < c - h + w; ++i) sum += depth[i - ws];
        if (best < 0 || sum < best) best = sum;
    }
    // No centre may fit, as for a region 980 to 1000 at the end of a contig of 1000 bases, where c
    // could be at most 950; the depth is then 0. Otherwise the division rounds up: a sum of 250
    // over 100 bases gives 3.
    return best < 0 ? 0 : int32_t((best + w - 1) / w);
}

// One worker's inputs: its own reference and BAM handles and read cache.
struct Worker {
    // The member order matters: bam is opened with a raw pointer to fasta, and cache holds a raw
    // pointer to bam. Members are destroyed in reverse order, so each user goes before what it
    // points to.
    std::unique_ptr<FAHandle> fasta;
    std::unique_ptr<BAMHandle> bam;
    std::unique_ptr<ReadCache> cache;
    // The reference bases of the current window, reused between regions. The events' reference
    // alleles are read from it at the end of assemble, so it must stay unchanged until then.
    std::vector<char> buffer;

    explicit Worker(const Options& o) : fasta(std::make_unique<FAHandle>(o.reference)) {
        bam = openAlignmentFile(o.bam, fasta.get(), true);
        // Thrown instead of calling usage because this runs on a worker thread; main reports it
        // after all threads have joined.
        if (!bam) throw std::runtime_error("cannot open " + o.bam);
        cache = std::make_unique<ReadCache>(std::vector<BAMHandle*>{bam.get()},
                                            std::vector<std::unique_ptr<ReadHeaderModifier>>{});
    }

    // Returns the region's text instead of printing it, so that main can print in input order
    // whichever worker finishes first. One Worker serves one thread, since each call overwrites
    // the buffer and moves the cache.
    std::string assemble(const Options& o, const RegionText& r, uint32_t contigLength) {
        // The comparison keeps the unsigned subtraction from wrapping: a start of 60 gives 0, a
        // start of 1000 gives 900.
        const uint32_t ws = r.start > WINDOW_PADDING ? r.start - WINDOW_PADDING : 0;
        const uint32_t we = std::min(r.end + WINDOW_PADDING, contigLength);
        // The extra byte keeps the sequence NUL-terminated.
        buffer.assign(we - ws + 1, '\0');
        const int64_t got = fasta->fetch(r.contig.c_str(), ws, we, buffer.data());
        if (got != int64_t(we - ws)) throw std::runtime_error("cannot read the reference of " + r.text);
        // The contig is chosen first, then the window is loaded, and only then are reads fetched
        // from it.
        if (!cache->setContig(r.contig.c_str())) throw std::runtime_error("contig not in the BAM: " + r.text);
        cache->loadWindow(ws, we);
        ReadCache::ReadList reads;
        cache->fetch(ws, we, READ_FLAG_MASK, reads);
        // Only pointers are copied here, and the segments are built from them, so the cache must
        // not move to another window before the assembly is done.
        std::vector<Read*> kept;
        for (Read* read : reads)
            if (read->mapq >= MIN_MAP_QUAL) kept.push_back(read);
        std::vector<ReadSegment> segs;
        buildReadSegments(ws, we, MIN_BASE_QUAL, kept, segs, SEGMENT_FLAGS);
        buildMateReadSegments(segs, 20, 0, 255);

        const GenomeLoc loc{int32_t(ws), int32_t(we), r.contig.c_str()};
        // The reference haplotype spans the whole window as one match, 300M for a window of 300
        // bases. Haplotype events are taken against it.
        const Haplotype refHap(buffer.data(), we - ws, loc, true, 0, {makeCigarOp(we - ws, CIGAR_MATCH)});
        const int32_t minK = *std::min_element(o.kmers.begin(), o.kmers.end());
        AssemblyResultSet result;
        // Owns the raw pointer that buildReadSequences returns. It stays null for the feature
        // graph, which takes the segments directly.
        std::unique_ptr<ReadSequenceSet> set;
        switch (o.assembler) {
        case AssemblerKind::READ_THREADING: {
            HCLocalAssembler assembler(o.kmers);
            // minBaseQual is set before the read sequences are built and pruneFactor before the
            // assembly runs, so each setting is in place for the step that follows it.
            assembler.minBaseQual = MIN_BASE_QUAL;
            set.reset(assembler.buildReadSequences(segs, refHap, {}, nullptr, minK));
            assembler.pruneFactor = PRUNE_FACTOR;
            assembler.runLocalAssembly_(*set, refHap, result);
            break;
        }
        case AssemblerKind::MULTI_KMER: {
            MultiKmerAssembler assembler(minK, false, false);
            assembler.minBaseQual = MIN_BASE_QUAL;
            // The depth is measured on all segments, before downsampling, and then capped: a depth
            // of 1400 is passed as 1000.
            assembler.setPruneParam(o.pruneParam,
                                    std::min(EXPECTED_DEPTH_CAP, minLocalDepth(segs, ws, we, r.start, r.end)));
            std::vector<ReadSegment> selected;
            // From here on the assembly works on the selected segments only, while segs keeps the
            // full set.
            downsampleReadsForAssembly(segs, selected, int32_t(we - ws), EXPECTED_DEPTH_CAP);
            set.reset(assembler.buildReadSequences(selected, refHap, {}, nullptr, minK, {}));
            assembler.pruneFactor = PRUNE_FACTOR;
            assembler.runLocalAssembly_(*set, refHap, result);
            break;
        }
        case AssemblerKind::FEATURE_GRAPH:
            // Runs on all segments, without downsampling. It gets a pointer to the shared options,
            // which outlive the call.
            FeatureGraphAssembler(&o.fg, 0).run(refHap, segs, result);
            break;
        }

        std::string out = "REGION " + r.text + " WINDOW " + loc.toString() + " HAPLOTYPES " +
                          std::to_string(result.haplotypes.size()) + "\n";
        // Several haplotypes can carry the same event, so the finished line serves as the key. The
        // set is local, so an event found in two overlapping regions is printed for both.
        std::set<std::string> seen;
        // Collected apart from the output so that all HAP lines come before the first EVENT line.
        std::string events;
        for (size_t i = 0; i < result.haplotypes.size(); ++i) {
            const Haplotype& h = *result.haplotypes[i];
            out += "HAP " + std::to_string(i) + (h.isRef ? " R " : " A ") + cigarToString(h.cigar) + "\n";
            std::vector<HaplotypeEvent> evs;
            h.getEvents(refHap, evs, 0);
            for (const HaplotypeEvent& e : evs) {
                if (e.type == HaplotypeEvent::SOFT_CLIP) continue;
                // Positions inside the program count from zero, hence the + 1 for VCF.
                std::string line = "EVENT " + r.contig + " " + std::to_string(e.loc.start + 1) + " ";
                // The reference allele is cut from the window, not from the contig. With a window
                // starting at 900, an event from 1010 to 1011 takes the one base at offset 110 and
                // is printed at 1011.
                line.append(buffer.data() + (e.loc.start - loc.start), size_t(e.loc.end - e.loc.start));
                line += " " + e.alleleText() + "\n";
                // insert reports true only for a new line, so events keep the order in which the
                // haplotypes first show them.
                if (seen.insert(line).second) events += line;
            }
        }
        return out + events;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    try {
        std::vector<Contig> contigs;
        std::map<std::string, int32_t> indexByName;
        // Used for the contig names and lengths only; each worker opens its own handle.
        FAHandle fasta(o.reference);
        fasta.getContigs(contigs, indexByName);
        std::map<std::string, int32_t> lengths;
        for (const auto& [name, index] : indexByName) lengths[name] = contigs[size_t(index)].length;
        const std::vector<RegionText> regions = readRegions(o.regions, lengths);

        // Sized before the threads start and never resized while they run. Each worker writes only
        // the entries whose index it drew, so no lock is needed.
        std::vector<std::string> outputs(regions.size());
        std::atomic<size_t> next{0};
        std::mutex failureLock;
        std::exception_ptr failure;
        auto work = [&]() {
            try {
                // Built inside the try, because an exception that leaves a thread function would
                // terminate the process.
                Worker worker(o);
                // The atomic increment hands each index to exactly one worker, which spreads slow
                // and fast regions over the threads without a fixed split.
                for (size_t i = next++; i < regions.size(); i = next++) {
                    const auto t0 = std::chrono::steady_clock::now();
                    // at only reads the map, so the workers may call it at the same time;
                    // operator[] could insert.
                    outputs[i] = worker.assemble(o, regions[i], uint32_t(lengths.at(regions[i].contig)));
                    if (o.timing) {
                        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
                        // Written as each region finishes, so with several threads these lines
                        // need not follow the input order.
                        std::fprintf(stderr, "TIME %s %.6f\n", regions[i].text.c_str(), d.count());
                    }
                }
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureLock);
                // Only the first failure is kept. Moving next to the end stops the other workers
                // once they finish the region in hand.
                if (!failure) failure = std::current_exception();
                next = regions.size();
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < o.threads; ++t) pool.emplace_back(work);
        // Joining comes before any look at failure or outputs, so both are read without a lock.
        for (std::thread& t : pool) t.join();
        // Rethrown before the printing loop, so a failed run writes no region at all to standard
        // output.
        if (failure) std::rethrow_exception(failure);
        for (const std::string& text : outputs) std::fputs(text.c_str(), stdout);
        // A failed flush, such as on a full disk, becomes exit status 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "assemble_regions: %s\n", e.what());
        return 1;
    }
}
