// The frame of the SV calling run in-process, on evidence that the driver's
// TNsv collects from the kit's small set: the load against bcftools, an
// event across two windows, the header-only SV VCF, the call writers on
// points from that evidence, the scores against a Python transcription, the
// seeds against an unpacked version, adjacent-point insertions and the
// synthetic-mode merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/TNsv/CallSomaticSVs.h"
#include "algo/TNsv/DetectionStages.h"
#include "algo/TNsv/evidence/SvPointLoad.h"
#include "algo/TNsv/evidence/SvRunState.h"
#include "algo/TNsv/evidence/SvScores.h"
#include "algo/TNsv/output/SvCallWriters.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TNsv/seq/PackedSeq.h"
#include "algo/TNsv/seq/SeqText.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/OpenAlignmentFile.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::shellIn;
using testkit::splitText;
using testkit::TempDir;

std::vector<std::string> tabs(const std::string& line) {
    return splitText(line, '\t');
}

// The kit's small set with the evidence the driver collects from it (once
// for the suite), its reference and contigs.
class SvRun : public testing::Test {
public:
    // An early return, or a driver run that fails, leaves ready_ false, and SetUp then stops each
    // test before its body. That matters because data() and mate() dereference evidence_, which is
    // still null after an early return.
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("small");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("tabix")) return;
        evidence_ = new TempDir;
        // The two output names are relative and the driver gets evidence_->path() as its folder;
        // data() and mate() look for the same two names there, so a change of either name has to
        // be made in both places.
        const testkit::DriverRun r =
            testkit::runDriver(evidence_->path(), "-t 8 -r " + sim_ + "/ref.fa -i " + sim_ + "/tumor.bam -i " + sim_ +
                                                      "/normal.bam --algo TNsv --tumor_sample tumor --normal_sample "
                                                      "normal --data_tmp_output data.vcf.gz --mate_tmp_output "
                                                      "mate.vcf.gz ev");
        ready_ = r.status == 0;
        if (!ready_) std::cerr << r.err;
    }
    // Setting the pointer to null keeps the pair of set-up and tear-down repeatable: when the next
    // suite's set-up returns early, its tear-down deletes a null pointer, which does nothing.
    static void TearDownTestSuite() {
        delete evidence_;
        evidence_ = nullptr;
    }
    // Both checks are fatal, and gtest does not run a test's body after a fatal failure in SetUp.
    // The tests can therefore use the evidence files, reference_ and contigs_ without checking
    // them again.
    void SetUp() override {
        if (sim_.empty()) FAIL() << "no simulation set, bcftools or tabix";
        ASSERT_TRUE(ready_);
        // The reference handle is opened anew for each test. contigs_ keeps the order chr1, chr2,
        // chr3 that the header test expects, so contig index 0 in the writer cases below means
        // chr1 and index 1 means chr2.
        reference_ = std::make_unique<FAHandle>(sim_ + "/ref.fa");
        std::map<std::string, int32_t> index;
        reference_->getContigs(contigs_, index);
    }
    static std::string data() { return evidence_->file("data.vcf.gz"); }
    static std::string mate() { return evidence_->file("mate.vcf.gz"); }
    // The evidence points, unfiltered.
    BreakendMap load(SeqBlockPool& arena) const {
        // The cache is local and closes on return, while the arena belongs to the caller and stays
        // alive beside the returned points. The count of records that loadClipPoints returns is
        // not needed here.
        VCFCache cache(data(), GenomeIndex::Param());
        BreakendMap points;
        (void)loadClipPoints(cache, contigs_, false, 0, points, arena);
        return points;
    }
    // Positions are 1-based as in a VCF, but fetch takes a 0-based start and an exclusive end:
    // position 5000 asks for 4999 to 5000, one base. If nothing is fetched, the check fails and
    // the result stays N.
    char base(const std::string& contig, uint32_t position) {
        char c = 'N';
        EXPECT_EQ(reference_->fetch(contig.c_str(), position - 1, position, &c), 1);
        return c;
    }

    static std::string sim_;
    static TempDir* evidence_;
    static bool ready_;
    std::unique_ptr<FAHandle> reference_;
    std::vector<Contig> contigs_;
};
std::string SvRun::sim_;
TempDir* SvRun::evidence_ = nullptr;
bool SvRun::ready_ = false;

// ---- the load ----

TEST_F(SvRun, LoadTakesEveryEventOnceAndFiltersByMeanMapq) {
    // An independent reading of the same evidence file. The columns of a row are 0 contig, 1
    // position, 2 type, 3 rct, 4 tmapq, 5 rd, 6 alt and 7 ref, and the comparisons below address
    // them by these numbers.
    const std::vector<std::string> rows = splitText(
        shellIn("/",
                "bcftools query -f '%CHROM\\t%POS\\t%INFO/type\\t%INFO/rct\\t%INFO/tmapq\\t%INFO/rd\\t%INFO/alt\\t"
                "%INFO/ref\\n' " +
                    data() + " 2>&1"),
        '\n');
    ASSERT_GT(rows.size(), 10u);
    size_t above6 = 0, above3 = 0;
    for (const std::string& row : rows) {
        const std::vector<std::string> f = tabs(row);
        // The mean is tmapq divided by rct, worked out in float like the threshold handed to the
        // load. The comparison is strict: a sum of 30 over 5 reads is exactly 6 and does not count
        // as above it.
        const float mean = static_cast<float>(std::stoul(f[4])) / static_cast<float>(std::stoul(f[3]));
        if (mean > 6.0f) {
            ++above6;
            if (std::stoul(f[3]) > 3) ++above3;
        }
    }
    for (bool filter : {false, true}) {
        SCOPED_TRACE(filter ? "mean mapping quality above 6" : "every record");
        SeqBlockPool arena;
        BreakendMap points;
        VCFCache cache(data(), GenomeIndex::Param());
        // The return value counts the records read, not the points kept, so it equals the number
        // of rows with the filter on as well. How many points were kept is seen from
        // chooseReadSupport.
        EXPECT_EQ(loadClipPoints(cache, contigs_, filter, 6.0f, points, arena), rows.size());
        const ReadSupportChoice choice = chooseReadSupport(points);
        EXPECT_EQ(choice.kept, filter ? above6 : rows.size());
        // above3 was counted among the rows whose mean is above 6, so it can be compared just with
        // the filtered load.
        if (filter) {
            EXPECT_EQ(choice.above3, above3);
        }
        EXPECT_EQ(choice.minReadSupport, 3);
        // The comparison row by row needs a point for each row, which holds only for the
        // unfiltered load.
        if (filter) continue;
        // One index runs through the rows across all contigs. This works as long as the evidence
        // file lists its contigs in the order of contigs_ and the load keeps the order of the
        // records within a contig.
        size_t i = 0;
        for (const Contig& contig : contigs_)
            for (const PointMtStruct& p : points[contig.name]) {
                const std::vector<std::string> f = tabs(rows[i++]);
                EXPECT_EQ(f[0], contig.name);
                EXPECT_EQ(std::to_string(p.position), f[1]);
                EXPECT_EQ(std::string(1, p.side), f[2]);
                EXPECT_EQ(std::to_string(p.readCount) + " " + std::to_string(p.mapqSum) + " " + std::to_string(p.depth),
                          f[3] + " " + f[4] + " " + f[5]);
                // The unpacked text has the alt bases in front of the ref bases for an L point and
                // behind them for an R point. With alt TT and ref ACG, L gives TTACG and R gives
                // ACGTT.
                EXPECT_EQ(BreakendSeq::unpack(p), p.side == 'L' ? f[6] + f[7] : f[7] + f[6]);
                // The state of a freshly loaded point: available and in no group. The call writers
                // and the synthetic-mode merge change this state later.
                EXPECT_EQ(p.available, 1);
                EXPECT_EQ(p.groupIndex, -1);
            }
        // The loops above visit points, not rows, so a row without a point would go unnoticed
        // there. This check finds it.
        EXPECT_EQ(i, rows.size());
        const LoadedContigs loaded = indexLoadedContigs(contigs_, points);
        // This has to be fatal, because the loop below indexes list with a counter that runs over
        // order.
        ASSERT_EQ(loaded.list.size(), loaded.order.size());
        uint32_t next = 0;
        // The numbers in order have to run 0, 1, 2 in its iteration order, and list has to hold
        // the same name at each number, so that a contig's index and its name can be exchanged
        // either way.
        for (const auto& [name, index] : loaded.order) {
            EXPECT_EQ(index, next);
            EXPECT_EQ(loaded.list[next++].name, name);
        }
    }
}

// An event whose END reaches two windows further is read once, in the window
// where it starts; a mean mapping quality equal to the threshold is dropped.
TEST_F(SvRun, EventAcrossWindowsReadOnce) {
    TempDir dir;
    // All three records have 5 reads, so the sums 31, 30 and 40 give means of 6.2, 6 and 8.
    // Against the threshold of 6 the record at 1000 is dropped and the other two are kept.
    shellIn(dir.path(),
            "(printf '##fileformat=VCFv4.2\\n##contig=<ID=chr1,length=100000>\\n##INFO=<ID=END,Number=1,Type=Integer,"
            "Description=\"e\">\\n#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\n';"
            " printf 'chr1\\t900\\t*\\t*\\t*\\t0\\t*\\tEND=2500;rct=5;type=L;ref=ACGT;alt=TTTT;tmapq=31;rd=10\\n';"
            " printf 'chr1\\t1000\\t*\\t*\\t*\\t0\\t*\\trct=5;type=R;ref=ACGT;alt=GG;tmapq=30;rd=10\\n';"
            " printf 'chr1\\t1001\\t*\\t*\\t*\\t0\\t*\\trct=5;type=R;ref=CA;alt=GG;tmapq=40;rd=10\\n')"
            " | bgzip > d.vcf.gz && tabix -p vcf d.vcf.gz");
    SeqBlockPool arena;
    BreakendMap points;
    VCFCache cache(dir.file("d.vcf.gz"), GenomeIndex::Param());
    // Three records are read although two points remain: the dropped record still counts, and the
    // long event counts once.
    EXPECT_EQ(loadClipPoints(cache, contigs_, true, 6.0f, points, arena), 3u);
    ASSERT_EQ(points["chr1"].size(), 2u);
    EXPECT_EQ(points["chr1"][0].position, 900u);
    // The stored end is one past the END of the record, 2501 for END=2500.
    EXPECT_EQ(points["chr1"][0].endPosition, 2501u);
    EXPECT_EQ(points["chr1"][1].position, 1001u);
    // This is an R point, so its ref CA comes before its alt GG.
    EXPECT_EQ(BreakendSeq::unpack(points["chr1"][1]), "CAGG");
}

// A count that is not wholly a number of its type refuses the record instead
// of loading as 0 or as its leading digits.
TEST_F(SvRun, EvidenceCountThatIsNotANumberRefusesTheRecord) {
    // Each string spoils one of the three counts and leaves the other two valid, so the refusal
    // can be put down to that one. 4294967296 is two to the power of 32, one more than an unsigned
    // 32-bit number holds; the others have a trailing letter, a minus sign, a fraction or no
    // digits.
    for (const char* info : {"rct=5x;tmapq=31;rd=10", "rct=5;tmapq=4294967296;rd=10", "rct=5;tmapq=-1;rd=10",
                             "rct=5;tmapq=31;rd=", "rct=;tmapq=31;rd=10", "rct=5;tmapq=31;rd=1.5"}) {
        SCOPED_TRACE(info);
        TempDir dir;
        shellIn(dir.path(), std::string("(printf '##fileformat=VCFv4.2\\n##contig=<ID=chr1,length=100000>\\n"
                                        "#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\n';"
                                        " printf 'chr1\\t900\\t*\\t*\\t*\\t0\\t*\\ttype=L;ref=AC;alt=GG;") +
                                info + "\\n') | bgzip > d.vcf.gz && tabix -p vcf d.vcf.gz");
        SeqBlockPool arena;
        BreakendMap points;
        VCFCache cache(dir.file("d.vcf.gz"), GenomeIndex::Param());
        // A try block rather than a plain throw check, since two separate parts of the message
        // matter: the place of the record, chr1:900, and the reason. With the filter off, the
        // record's mapping quality cannot be a ground for leaving it out.
        try {
            (void)loadClipPoints(cache, contigs_, false, 0, points, arena);
            ADD_FAILURE() << "loaded";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find("chr1:900"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("is not a number"), std::string::npos) << e.what();
        }
    }
}

// ---- the run's SV VCF ----

TEST_F(SvRun, SvVcfHeaderWithAndWithoutPool) {
    // The text of the run without a pool, kept by normal sample name. The inner loop has to take
    // false before true, because the pooled run is compared with the entry that the first run
    // stored.
    std::map<std::string, std::string> texts;
    for (const char* normal : {"normal", ""})
        for (bool pooled : {false, true}) {
            SCOPED_TRACE(std::string(normal) + (pooled ? " pooled" : ""));
            TempDir dir;
            const std::string out = dir.file("sv.vcf.gz");
            SvEvidenceParams param;
            SvNamesBlock names;
            names.tumorSample = "tumor";
            names.normalSample = normal;
            // The threads are spawned with an empty function before the call and joined after it
            // returns, so the pool that the run gets a pointer to exists for the whole call.
            thread_coop pool;
            if (pooled)
                for (int i = 0; i < 3; ++i) pool.spawn([] {});
            // The argument after names is null here and in the other runs without realignment;
            // RealignmentFailureLeavesNoOutput passes "true" in that place.
            CallSomaticSVs("Kelvano", pooled ? &pool : nullptr, data(), mate(), out, param, names, nullptr,
                           sim_ + "/ref.fa", dir.file("map_tmp"), {}, contigs_, false, reference_.get(), nullptr, 0,
                           SvStageParams{param, "", ""}, dir.path());
            if (pooled) pool.join();
            EXPECT_TRUE(testkit::pathExists(out + ".tbi"));
            // The listing has to show the VCF and its index and nothing else. The same folder is
            // given to the run for map_tmp and as its last argument, so a work or prefix file left
            // behind would appear here.
            EXPECT_EQ(shellIn(dir.path(), "ls"), "sv.vcf.gz\nsv.vcf.gz.tbi\n");
            const std::string text = shellIn(dir.path(), "bgzip -dc sv.vcf.gz");
            std::vector<std::string> lines = splitText(text, '\n');
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "##fileformat=VCFv4.2");
            // The column line ends the header; the carried-over candidates
            // follow it (no read source here: no read pair counted).
            const auto body = std::find_if(lines.begin(), lines.end(),
                                           [](const std::string& l) { return !l.empty() && l[0] != '#'; });
            // std::prev below needs an element in front of body. Without any data line body is the
            // end of the list, and the element before it is still the last header line.
            ASSERT_NE(body, lines.begin());
            EXPECT_EQ(*std::prev(body), std::string("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor") +
                                            (*normal ? "\tnormal" : ""));
            std::vector<std::string> info, contig;
            for (const std::string& line : lines) {
                // The number 11 is the length of the text "##INFO=<ID=" and 13 that of
                // "##contig=<ID=". The ID runs from there to the first comma of the line.
                if (line.rfind("##INFO=<ID=", 0) == 0) info.push_back(line.substr(11, line.find(',') - 11));
                if (line.rfind("##contig=<ID=", 0) == 0) contig.push_back(line.substr(13, line.find(',') - 13));
            }
            // Comparing whole vectors checks the order of the header lines too: the INFO fields
            // have to come sorted by ID and the contigs in reference order.
            EXPECT_EQ(info, (std::vector<std::string>{"CIEND", "CIPOS", "DPR", "END", "IMPRECISE", "MATEID", "SOMATIC",
                                                      "SVLEN", "SVTYPE", "VAF"}));
            EXPECT_EQ(contig, (std::vector<std::string>{"chr1", "chr2", "chr3"}));
            // The order of the redirections matters: standard error goes to the captured output
            // first, then standard output is thrown away. Swapped, both would go to /dev/null and
            // a complaint of bcftools would be lost.
            const testkit::CommandResult view = testkit::runCommand("bcftools view " + out + " 2>&1 >/dev/null");
            EXPECT_EQ(view.status, 0);
            EXPECT_EQ(view.output, "");
            texts[normal] += pooled ? "" : text;
            if (pooled) {
                EXPECT_EQ(text, texts[normal]);
            }
        }
}

// Without a read-pair stage (pairend_mode 0) the run writes its breakend
// pairs and adjacent-point insertions directly: mated bnd_ records and
// ins_ records that bcftools reads, the same without a pool and on one of
// eight threads, and most planted translocations and insertions among them.
TEST_F(SvRun, DirectCallsOfTheDefaultMode) {
    // Filled by the run without a pool, which comes first, and compared with the run on eight
    // threads. An empty body could not pass unseen, as both record counts have to be above 0.
    std::string first;
    for (int threads : {0, 8}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::string out = dir.file("sv.vcf.gz");
        SvEvidenceParams param;
        param.pairend_mode = 0;
        SvNamesBlock names;
        names.tumorSample = "tumor";
        names.normalSample = "normal";
        thread_coop pool;
        for (int i = 0; i < threads; ++i) pool.spawn([] {});
        // gtest allows one capture of standard error at a time, so it has to be ended by
        // GetCapturedStderr before the next round of the loop starts another.
        testing::internal::CaptureStderr();
        CallSomaticSVs("Kelvano", threads ? &pool : nullptr, data(), mate(), out, param, names, nullptr,
                       sim_ + "/ref.fa", dir.file("map_tmp"), {}, contigs_, false, reference_.get(), nullptr, 0,
                       SvStageParams{param, "", ""}, dir.path());
        (void)testing::internal::GetCapturedStderr();
        if (threads) pool.join();
        EXPECT_EQ(testkit::runCommand("bcftools view " + out + " 2>&1 >/dev/null").output, "");
        const std::string body = shellIn(dir.path(), "bcftools view -H sv.vcf.gz");
        if (first.empty()) first = body;
        EXPECT_EQ(body, first);
        size_t bnd = 0, ins = 0;
        std::map<std::string, std::string> mates;
        for (const std::string& line : splitText(body, '\n')) {
            const std::vector<std::string> f = tabs(line);
            if (f[2].rfind("bnd_", 0) == 0) {
                ++bnd;
                const size_t at = f[7].find("MATEID=");
                ASSERT_NE(at, std::string::npos) << line;
                // The value starts 7 characters on, after "MATEID=", and ends at the next
                // semicolon. If MATEID is the last field, find gives npos and the length becomes
                // huge, which substr cuts at the end of the text.
                mates[f[2]] = f[7].substr(at + 7, f[7].find(';', at) - at - 7);
            } else {
                EXPECT_EQ(f[2].rfind("ins_", 0), 0u) << line;
                ++ins;
            }
        }
        EXPECT_GT(bnd, 0u);
        EXPECT_GT(ins, 0u);
        for (const auto& [id, mate] : mates) {
            // The number follows the four characters of "bnd_". The two ends of a pair have
            // consecutive numbers starting with an even one: bnd_0 and bnd_1 name each other, and
            // so do bnd_6 and bnd_7.
            const uint32_t n = static_cast<uint32_t>(std::stoul(id.substr(4)));
            EXPECT_EQ(mate, "bnd_" + std::to_string(n % 2 ? n - 1 : n + 1)) << id;
        }
        // The body on eight threads was compared with the first one above, so the scores are
        // worked out once, on the run without a pool.
        if (threads) continue;
        std::cerr << shellIn(
            dir.path(), "/usr/bin/python3 " + std::string(SV_SCORE) + " " + sim_ + "/sv.vcf.gz sv.vcf.gz | head -9");
        for (const char* type : {"TRA", "INS"}) {
            // The score script writes JSON, from which a second Python command takes the recall of
            // one type among the clonal events. If either command fails there is no number to
            // read, std::stod throws and the test fails.
            const std::string recall =
                shellIn(dir.path(),
                        "/usr/bin/python3 " + std::string(SV_SCORE) + " " + sim_ +
                            "/sv.vcf.gz sv.vcf.gz --json --classes "
                            "clonal | /usr/bin/python3 -c \"import json,sys; print(json.load(sys.stdin)['types']['" +
                            type + "']['recall'])\"");
            EXPECT_GE(std::stod(recall), 0.9) << type;
        }
    }
}

// The read-pair clustering on the small set's reads: the same SV VCF with
// no pool and on pools of 2 and 8, in tasks of 50 kb (two per contig), and
// through the whole run; the planted events it finds.
TEST_F(SvRun, ReadPairClusteringSameAtAnyPoolSize) {
    // The unique pointers own the file handles and ReadCache gets plain pointers to them. They are
    // declared before reads so that they are destroyed after it.
    std::unique_ptr<BAMHandle> tumor = openAlignmentFile(sim_ + "/tumor.bam", nullptr, true);
    std::unique_ptr<BAMHandle> normal = openAlignmentFile(sim_ + "/normal.bam", nullptr, true);
    ReadCache reads(std::vector<BAMHandle*>{tumor.get(), normal.get()}, {});
    // The tumor sample is found through the read groups of the merged header, whose sample name
    // may be null. The value -1 remains if no group names the tumor, and the check below then ends
    // the test.
    int32_t tumorIndex = -1;
    for (const ReadGroup& g : reads.header->readGroups)
        if (g.sample && std::string(g.sample) == "tumor") tumorIndex = g.sampleIndex;
    ASSERT_GE(tumorIndex, 0);
    SvEvidenceParams param;
    std::string first;
    // Eight threads without breakend pairs (no FUS bit: `doBnd` off): only the
    // insertion writers run, and no read pair makes a breakend pair.
    for (int threads : {0, 2, 8, -8}) {
        SCOPED_TRACE(threads);
        // The sign carries the choice and has to be read before std::abs drops it: -8 means eight
        // threads without breakend pairs.
        const bool withBnd = threads >= 0;
        threads = std::abs(threads);
        TempDir dir;
        // The state is filled by hand instead of by CallSomaticSVs, which lets the test set the
        // task size of 50000 and read the work file. The order counts: the points are loaded
        // first, then the contigs are indexed and the read support is chosen from them.
        SvRunState run;
        run.maxSvSize = 2147483647u;
        run.mapqThreshold = 6.0f;
        run.kindMask = parseSvTypeList(withBnd ? "" : "DEL", 0);
        run.contigs = contigs_;
        {
            VCFCache cache(data(), GenomeIndex::Param());
            (void)loadClipPoints(cache, contigs_, true, run.mapqThreshold, run.points, run.arena);
        }
        run.loaded = indexLoadedContigs(run.contigs, run.points);
        run.mates = std::make_unique<VCFCache>(mate(), GenomeIndex::Param());
        const ReadSupportChoice support = chooseReadSupport(run.points);
        run.minReadSupport = support.minReadSupport;
        run.pointsAbove3 = support.above3;
        SomaticSvVcf work(dir.file("sv.vcf.gz"));
        // The header goes into the work file before the stages add records, and the file is closed
        // before its text is read below.
        work.writeHeader(0, "tumor", "normal");
        thread_coop pool;
        for (int i = 0; i < threads; ++i) pool.spawn([] {});
        const std::vector<std::string> prefixes;
        SvDetectionInputs in{
            param, threads ? &pool : nullptr, work, prefixes, reference_.get(), false, &reads, tumorIndex, &param,
            50000};
        testing::internal::CaptureStderr();
        runDetectionStages(run, in);
        const std::string err = testing::internal::GetCapturedStderr();
        if (threads) pool.join();
        work.close();
        // Adds 1 for each line that starts with the progress text. At least one and at most 20
        // such lines are accepted, whatever the number of threads.
        size_t progress = 0;
        for (const std::string& line : splitText(err, '\n')) progress += line.rfind("TNsv 3rd stage: progress", 0) == 0;
        EXPECT_GE(progress, 1u);
        EXPECT_LE(progress, 20u);
        // This is the work file as the stages wrote it, compared byte for byte. The records
        // therefore have to come out in the same order at any pool size, not merely be the same
        // set.
        const std::string body = testkit::readFile(work.workPath());
        // The tab ties the search to the start of a column, so it looks for a record's ID. The
        // search for the column line shows that the file was written at all; without it, an empty
        // file would pass too. This round then skips the comparison with first, which holds
        // breakend pairs.
        if (!withBnd) {
            EXPECT_EQ(body.find("\tbnd_"), std::string::npos);
            EXPECT_NE(body.find("#CHROM"), std::string::npos);
            continue;
        }
        EXPECT_NE(body.find("\tbnd_"), std::string::npos);
        if (first.empty()) first = body;
        EXPECT_EQ(body, first);
    }
    // The whole run on eight threads: bcftools reads it; the scores go to
    // the log.
    TempDir dir;
    thread_coop pool;
    for (int i = 0; i < 8; ++i) pool.spawn([] {});
    SvNamesBlock names;
    names.tumorSample = "tumor";
    names.normalSample = "normal";
    testing::internal::CaptureStderr();
    // Unlike the header and direct-call tests, this call hands over the read cache and the tumor's
    // sample index, so the read-pair stage has reads to work on.
    CallSomaticSVs("Kelvano", &pool, data(), mate(), dir.file("sv.vcf.gz"), param, names, nullptr, sim_ + "/ref.fa",
                   dir.file("map_tmp"), {}, contigs_, false, reference_.get(), &reads, tumorIndex,
                   SvStageParams{param, "", ""}, dir.path());
    (void)testing::internal::GetCapturedStderr();
    pool.join();
    EXPECT_EQ(testkit::runCommand("bcftools view " + dir.file("sv.vcf.gz") + " 2>&1 >/dev/null").output, "");
    std::cerr << shellIn(dir.path(),
                         "/usr/bin/python3 " + std::string(SV_SCORE) + " " + sim_ + "/sv.vcf.gz sv.vcf.gz | head -12");
}

// A stage that fails (here the coverage reader of the inversion scan, on a
// coverage "file" that is a directory) ends the run with its error and
// leaves neither the work file nor the SV VCF.
TEST_F(SvRun, StageFailureLeavesNoOutput) {
    TempDir dir;
    // The run gets the prefix "cov" and looks for one file per contig, the prefix followed by an
    // underscore, the contig name and ".bpu". All three names exist, but as directories.
    shellIn(dir.path(), "mkdir cov_chr1.bpu cov_chr2.bpu cov_chr3.bpu");
    SvEvidenceParams param;
    param.syn_mode = 1;
    SvNamesBlock names;
    names.tumorSample = "tumor";
    names.normalSample = "normal";
    // The capture is ended after the try block, so that it ends whether the run throws or returns.
    testing::internal::CaptureStderr();
    try {
        CallSomaticSVs("Kelvano", nullptr, data(), mate(), dir.file("sv.vcf.gz"), param, names, nullptr,
                       sim_ + "/ref.fa", dir.file("map_tmp"), {dir.file("cov")}, contigs_, false, reference_.get(),
                       nullptr, 0, SvStageParams{param, "", ""}, dir.path());
        ADD_FAILURE() << "no failure";
    } catch (const RuntimeError& e) {
        // The expected text stops after "cov_chr", so the check does not depend on which contig's
        // coverage is read first.
        EXPECT_NE(std::string(e.what()).find("coverage file " + dir.file("cov_chr")), std::string::npos) << e.what();
    }
    (void)testing::internal::GetCapturedStderr();
    // The three directories are the test's own. Nothing else may be left, neither the VCF with its
    // index nor a work file.
    EXPECT_EQ(shellIn(dir.path(), "ls"), "cov_chr1.bpu\ncov_chr2.bpu\ncov_chr3.bpu\n");
}

// The realignment's FASTQ in a folder that does not exist ends the run with
// its error; the work file, the SV VCF and the prefix file are gone, and so
// is the prefix file after a run that succeeds.
TEST_F(SvRun, RealignmentFailureLeavesNoOutput) {
    SvEvidenceParams param;
    param.syn_mode = 1;
    SvNamesBlock names;
    names.tumorSample = "tumor";
    names.normalSample = "normal";
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails);
        TempDir dir;
        // In the failing round the folder "gone" is never created, so opening the FASTQ under it
        // fails. In the other round the prefix lies directly in the test folder.
        const std::string prefix = fails ? dir.file("gone/map_tmp") : dir.file("map_tmp");
        // Creating the file beforehand gives the listing at the end its meaning: the run has to
        // delete a prefix file that was there when it started.
        if (!fails) testkit::writeFile(prefix, "");  // the caller's unique name
        testing::internal::CaptureStderr();
        if (fails) {
            EXPECT_THROW_MSG(CallSomaticSVs("Kelvano", nullptr, data(), mate(), dir.file("sv.vcf.gz"), param, names,
                                            "true", sim_ + "/ref.fa", prefix, {}, contigs_, false, reference_.get(),
                                            nullptr, 0, SvStageParams{param, "", ""}, dir.path()),
                             RuntimeError, "Error: Failed to open file " + prefix + ".fq: No such file or directory");
        } else {
            CallSomaticSVs("Kelvano", nullptr, data(), mate(), dir.file("sv.vcf.gz"), param, names, "true",
                           sim_ + "/ref.fa", prefix, {}, contigs_, false, reference_.get(), nullptr, 0,
                           SvStageParams{param, "", ""}, dir.path());
        }
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(shellIn(dir.path(), "ls"), fails ? "" : "sv.vcf.gz\nsv.vcf.gz.tbi\n");
    }
}

// ---- the call writers ----

// Two points of the evidence (refLen >= 40, altLen >= 50, so terms 2 and 10
// give their largest values), with mean mapping quality 60 (term 1 gives
// 11) and 5 reads (term 8 gives 0), and what a case builds on them.
struct Bench {
    std::vector<PointMtStruct> points;  // a, b
    std::vector<std::string> refTexts;  // their evidence ref texts
    std::vector<PMUGroup> groups;
    CalledBreakpointRegistry registry;
    // Owns the objects that pairs points to. insertions holds its entries by value and needs no
    // arena.
    BndPairArena arena;
    BndCandidateMap pairs;
    InsCandidateMap insertions;
    bool tumorOnly = false;
    bool withReference = true;

    // pair() and insertion() store the addresses of these two elements. The vector must not grow
    // after the first of those calls, or the stored pointers would dangle.
    PointMtStruct& a() { return points[0]; }
    PointMtStruct& b() { return points[1]; }
    // A pair of a and b at (contig index, position) each, with its support.
    BNDIndex& pair(uint32_t c1, uint32_t p1, uint32_t c2, uint32_t p2, std::vector<uint32_t> support) {
        BNDIndex* d = arena.make();
        d->first = &a();
        d->second = &b();
        d->contig1 = c1;
        d->contig2 = c2;
        // The position is written into the point and the candidate together, so the two cannot
        // disagree. In the pair cases the third support value is the number of tumor read pairs;
        // in the insertion cases the first two are tumor counts and the last two normal counts.
        d->pos1 = a().position = p1;
        d->pos2 = b().position = p2;
        for (size_t i = 0; i < 4; ++i) d->support[i] = support[i];
        // The outer key merely groups the entries here. The contig written to the VCF comes from
        // the candidate's own index: the key "0" goes with an expected CHROM of chr1.
        pairs[std::to_string(c1)][p1].push_back(d);
        return *d;
    }
    // An insertion of a and b at (contig index, position).
    BNDIndex& insertion(uint32_t c, uint32_t position, std::vector<uint32_t> support) {
        BNDIndex d;
        d.first = &a();
        d.second = &b();
        d.contig1 = c;
        // Both points get the same position, and contig2 and pos2 keep their initial values, since
        // an insertion lies at one place.
        d.pos1 = a().position = b().position = position;
        for (size_t i = 0; i < 4; ++i) d.support[i] = support[i];
        std::vector<BNDIndex>& list = insertions["c"][position];
        list.push_back(d);
        return list.back();
    }
};

// The CARRIED_ values call the same function as their plain counterparts, with its last argument
// true. The two NEAR values use writers of their own, which look for calls already in the
// registry.
enum class Writer { INSERTIONS, CARRIED_INSERTIONS, PAIRS, CARRIED_PAIRS, PAIRS_NEAR, INSERTIONS_NEAR };

struct WriterCase {
    const char* name;
    Writer writer;
    std::function<void(Bench&)> setup;
    // Columns CHROM POS ID REF ALT QUAL FILTER and the samples, joined by
    // blanks; "*" matches any column; REF "{a}"/"{b}" is the reference base
    // at the a or b end, "{ra}" a's first evidence ref base.
    std::vector<std::string> expected;
    // Registry entries after the run: "L chr1 5000" ...
    std::vector<std::string> registered;
    // Flags of a and b after the run.
    std::string usable;
};

// The sample columns follow from the points, which have depth 20 and 5 reads each. An end of a
// pair shows 20 - 5 = 15 reference reads and 5 event reads, written 15,5; an insertion adds up
// both points to 30,10. The last string has one digit for a and one for b: 1 if the point is still
// usable, 0 if it was claimed or its group was.
const WriterCase WRITER_CASES[] = {
    {"InsertionQuality29IsQ30",
     Writer::INSERTIONS,
     [](Bench& b) {
         // A quality of 29 gets the filter q30 and leaves the registry empty, yet both points are
         // claimed: being written is enough for that.
         b.insertion(0, 5000, {20, 20, 0, 0});
     },
     {"chr1 5000 ins_0 {a} <INS> 29 q30 ./.:30,10 ./.:."},
     {},
     "00"},
    {"InsertionQuality33PassesAndRegisters",
     Writer::INSERTIONS,
     [](Bench& b) {
         b.insertion(0, 5000, {30, 30, 0, 0});
     },
     {"chr1 5000 ins_0 {a} <INS> 33 PASS ./.:30,10 ./.:."},
     {"L chr1 5000", "R chr1 5000"},
     "00"},
    {"CarriedInsertionWithTwoNormalPairsSkipped",
     Writer::CARRIED_INSERTIONS,
     [](Bench& b) {
         // One normal pair on each side makes two, and the carried insertion is not written. Its
         // points stay usable for later writers. The next case has a single normal pair and is
         // written, at quality 18.
         b.insertion(0, 5000, {30, 30, 1, 1});
     },
     {},
     {},
     "11"},
    {"CarriedInsertionWithOneNormalPairWritten",
     Writer::CARRIED_INSERTIONS,
     [](Bench& b) {
         b.insertion(0, 5000, {30, 30, 0, 1});
     },
     {"chr1 5000 ins_0 {a} <INS> 18 q30 ./.:30,10 ./.:."},
     {},
     "00"},
    {"InsertionOfAClaimedGroupSkipped",
     Writer::INSERTIONS,
     [](Bench& b) {
         // The group's first field is 0, which marks it as taken. Through groupIndex this makes b
         // unusable, so the insertion is not written and a stays free.
         b.groups.push_back({0, {}});
         b.b().groupIndex = 0;
         b.insertion(0, 5000, {30, 30, 0, 0});
     },
     {},
     {},
     "10"},
    {"ReferenceCountNeverBelowZero",
     Writer::INSERTIONS,
     [](Bench& b) {
         // With depth 1 and 5 reads the difference would be -4 for each point. The reference count
         // is written as 0 instead, and quality and filter stay as they were.
         b.a().depth = b.b().depth = 1;
         b.insertion(0, 5000, {30, 30, 0, 0});
     },
     {"chr1 5000 ins_0 {a} <INS> 33 PASS ./.:0,10 ./.:."},
     {"L chr1 5000", "R chr1 5000"},
     "00"},
    {"TumorOnlyInsertionHasTenColumns",
     Writer::INSERTIONS,
     [](Bench& b) {
         // The eight fixed columns, FORMAT and one sample make ten. The test also writes the
         // header without a normal name in this case.
         b.tumorOnly = true;
         b.insertion(0, 5000, {30, 30, 0, 0});
     },
     {"chr1 5000 ins_0 {a} <INS> 33 PASS ./.:30,10"},
     {"L chr1 5000", "R chr1 5000"},
     "00"},
    {"PackedBaseWithoutReference",
     Writer::INSERTIONS,
     [](Bench& b) {
         // The context gets a null reference, so REF has to come from the evidence itself: the
         // first base of a's packed ref text.
         b.withReference = false;
         b.insertion(0, 5000, {30, 30, 0, 0});
     },
     {"chr1 5000 ins_0 {ra} <INS> 33 PASS ./.:30,10 ./.:."},
     {"L chr1 5000", "R chr1 5000"},
     "00"},
    // L at 5000, R at 4200 on one contig: g = 800 lies within MaxGap 1000 +
    // isize_margin 500, an ordinary read pair; term 7 gives 4, term 5 32.
    {"CarriedReadPairLikePairWrittenNotRegistered",
     Writer::CARRIED_PAIRS,
     [](Bench& b) {
         b.pair(0, 5000, 0, 4200, {0, 0, 10, 0});
     },
     {"chr1 5000 bnd_0 {a} ]chr1:4200]{a} 49 PASS ./.:15,5 ./.:.",
      "chr1 4200 bnd_1 {b} {b}[chr1:5000[ 49 PASS ./.:15,5 ./.:."},
     {},
     "00"},
    {"CarriedPairOnTwoContigsWithoutTumorPairSkipped",
     Writer::CARRIED_PAIRS,
     [](Bench& b) {
         b.pair(0, 5000, 1, 4200, {0, 0, 0, 0});
     },
     {},
     {},
     "11"},
    {"CarriedPairOnTwoContigsRegisters",
     Writer::CARRIED_PAIRS,
     [](Bench& b) {
         // On two contigs the quality is 45, 4 less than in the case on one contig, which is the
         // share of term 7. Each end is registered under its own side and contig.
         b.pair(0, 5000, 1, 4200, {0, 0, 10, 0});
     },
     {"chr1 5000 bnd_0 {a} ]chr2:4200]{a} 45 PASS ./.:15,5 ./.:.",
      "chr2 4200 bnd_1 {b} {b}[chr1:5000[ 45 PASS ./.:15,5 ./.:."},
     {"L chr1 5000", "R chr2 4200"},
     "00"},
    {"ThirdStagePairNeverRegistered",
     Writer::PAIRS,
     [](Bench& b) {
         // The same pair as in the case before and the same two records, but through the plain
         // call, which leaves the registry empty.
         b.pair(0, 5000, 1, 4200, {0, 0, 10, 0});
     },
     {"chr1 5000 bnd_0 {a} ]chr2:4200]{a} 45 PASS ./.:15,5 ./.:.",
      "chr2 4200 bnd_1 {b} {b}[chr1:5000[ 45 PASS ./.:15,5 ./.:."},
     {},
     "00"},
    // An L end on a registered L position: distance 0, term 6 gives 10.
    {"LEndOnARegisteredPosition",
     Writer::PAIRS_NEAR,
     [](Bench& b) {
         b.registry.add('L', "chr1", 5000);
         b.pair(0, 5000, 1, 4200, {0, 0, 0, 0});
     },
     {"chr1 5000 bnd_0 {a} ]chr2:4200]{a} 23 q30 ./.:15,5 ./.:.",
      "chr2 4200 bnd_1 {b} {b}[chr1:5000[ 23 q30 ./.:15,5 ./.:."},
     {"L chr1 5000"},
     "00"},
    // An L end looks up only; the R end down, 100 away (term 6: 500/60).
    {"OneSidedDistances",
     Writer::PAIRS_NEAR,
     [](Bench& b) {
         // The L call at 4999 lies below the L end at 5000 and does not count; neither does the R
         // call at 4250, which lies above 4200. The R call at 4100 does. Term 6 falls from 10 at
         // distance 0 to about 8.3 at distance 100, and the quality from 23 to 21.
         b.registry.add('L', "chr1", 4999);
         b.registry.add('R', "chr2", 4100);
         b.registry.add('R', "chr2", 4250);
         b.pair(0, 5000, 1, 4200, {0, 0, 0, 0});
     },
     {"chr1 5000 bnd_0 {a} ]chr2:4200]{a} 21 q30 ./.:15,5 ./.:.",
      "chr2 4200 bnd_1 {b} {b}[chr1:5000[ 21 q30 ./.:15,5 ./.:."},
     {"L chr1 4999", "R chr2 4100", "R chr2 4250"},
     "00"},
    {"PairWithTumorReadPairNotNearCalls",
     Writer::PAIRS_NEAR,
     [](Bench& b) {
         // The L end lies exactly on a call, but a single tumor read pair is enough to keep the
         // candidate out of this writer.
         b.registry.add('L', "chr1", 5000);
         b.pair(0, 5000, 1, 4200, {0, 0, 1, 0});
     },
     {},
     {"L chr1 5000"},
     "11"},
    {"FarFromCallsNotWritten",
     Writer::PAIRS_NEAR,
     [](Bench& b) {
         // The distance is 300, equal to the limit handed to the writer. The limit itself is
         // already too far.
         b.registry.add('L', "chr1", 5300);
         b.pair(0, 5000, 1, 4200, {0, 0, 0, 0});
     },
     {},
     {"L chr1 5300"},
     "11"},
    // The right side has 10 tumor pairs, the left a call 100 above.
    {"InsertionNearACall",
     Writer::INSERTIONS_NEAR,
     [](Bench& b) {
         b.registry.add('L', "chr1", 5100);
         b.insertion(0, 5000, {10, 0, 0, 0});
     },
     {"chr1 5000 ins_0 {a} <INS> 26 q30 ./.:30,10 ./.:."},
     {"L chr1 5100"},
     "00"},
    {"InsertionWithoutSupportOnOneSide",
     Writer::INSERTIONS_NEAR,
     [](Bench& b) {
         // The same 10 tumor pairs as before, but the registered call is now an R call 100 below,
         // on the side that already has the pairs. The left side has neither pairs nor a call, and
         // both sides need one or the other.
         b.registry.add('R', "chr1", 4900);
         b.insertion(0, 5000, {10, 0, 0, 0});
     },
     {},
     {"R chr1 4900"},
     "11"},
};

// As a suite of its own it runs the inherited set-up again, so the driver collects the evidence a
// second time for these cases.
class SvWriters : public SvRun, public testing::WithParamInterface<WriterCase> {};

TEST_P(SvWriters, WriteClaimAndRegister) {
    const WriterCase& c = GetParam();
    SeqBlockPool arena;
    BreakendMap loaded = load(arena);
    Bench bench;
    // Takes the first L point that is long enough as a and the first such R point after it as b.
    // The cases rely on these sides: a is the L end and b the R end of what they build.
    for (const auto& [contig, list] : loaded)
        for (const PointMtStruct& p : list)
            if (bench.points.size() < 2 && p.refLen >= 40 && p.altLen >= 50 &&
                p.side == (bench.points.empty() ? 'L' : 'R')) {
                bench.points.push_back(p);
                // These values replace the evidence's own, so that the expected qualities and
                // counts do not depend on which points were picked. A sum of 300 over 5 reads is
                // the mean of 60.
                bench.points.back().readCount = 5;
                bench.points.back().mapqSum = 300;
                bench.points.back().depth = 20;
                const std::string text = BreakendSeq::unpack(p);
                // An L point's text starts with its alt bases, so the ref part begins at altLen;
                // an R point's text starts with the ref part.
                bench.refTexts.push_back(p.side == 'L' ? text.substr(p.altLen) : text.substr(0, p.refLen));
            }
    // a() and b() index the vector without a check, so the test has to stop here if a point was
    // not found.
    ASSERT_EQ(bench.points.size(), 2u);
    // The set-up runs once both points are in place, as it stores their addresses.
    c.setup(bench);

    TempDir dir;
    const SvScoreWeights weights = defaultSvScoreWeights();
    // The counters behind the record IDs start at 0, hence ins_0, bnd_0 and bnd_1 in the expected
    // lines.
    int ins = 0, bnd = 0;
    {
        SomaticSvVcf out(dir.file("sv.vcf"));
        out.writeHeader(0, "tumor", bench.tumorOnly ? "" : "normal");
        SvCallContext ctx{out,
                          bench.groups,
                          bench.registry,
                          weights,
                          bench.withReference ? reference_.get() : nullptr,
                          contigs_,
                          0,
                          30,
                          30,
                          ins,
                          bnd};
        switch (c.writer) {
            case Writer::INSERTIONS:
            case Writer::CARRIED_INSERTIONS:
                writeInsertionCalls(bench.insertions, ctx, 10, c.writer == Writer::CARRIED_INSERTIONS);
                break;
            case Writer::PAIRS:
            case Writer::CARRIED_PAIRS:
                writeBreakendPairCalls(bench.pairs, ctx, SvPairGaps{-500, 1000, 500},
                                       c.writer == Writer::CARRIED_PAIRS);
                break;
            case Writer::PAIRS_NEAR:
                writeBreakendsNearCalls(bench.pairs, ctx, 300);
                break;
            case Writer::INSERTIONS_NEAR:
                writeInsertionsNearCalls(bench.insertions, ctx, 300, 10);
                break;
        }
        out.close();
    }
    std::vector<std::string> written;
    // The test reads the unsorted work file, which stays behind after close. The records are thus
    // compared in the order in which the writer made them, the L end of a pair first.
    for (const std::string& line : splitText(testkit::readFile(dir.file("sv.vcf.unsorted")), '\n'))
        if (line[0] != '#') written.push_back(line);
    ASSERT_EQ(written.size(), c.expected.size()) << testkit::readFile(dir.file("sv.vcf.unsorted"));
    for (size_t i = 0; i < written.size(); ++i) {
        std::string expected = c.expected[i];
        // The bases are looked up after the set-up because it moves the points. The contig of b is
        // contig2 of the one pair in the map; without a pair the case is an insertion, which lies
        // on chr1.
        const std::map<std::string, std::string> bases = {
            {"{a}", std::string(1, base(contigs_[0].name, bench.a().position))},
            {"{b}", std::string(1, base(bench.pairs.empty()
                                            ? "chr1"
                                            : contigs_[bench.pairs.begin()->second.begin()->second[0]->contig2].name,
                                        bench.b().position))},
            {"{ra}", bench.refTexts[0].substr(0, 1)}};
        // Replaces a token as often as it occurs, since the ALT column repeats the REF base. The
        // loop ends because the value put in is a single base and cannot contain a token.
        for (const auto& [token, value] : bases)
            for (size_t at; (at = expected.find(token)) != std::string::npos;)
                expected.replace(at, token.size(), value);
        const std::vector<std::string> want = splitText(expected, ' ');
        std::vector<std::string> got = tabs(written[i]);
        ASSERT_EQ(got.size(), want.size() + 2) << written[i];  // INFO and FORMAT are not compared
        // Removes columns 7 and 8, INFO and FORMAT, so that the samples move up behind FILTER as
        // in the expected line.
        got.erase(got.begin() + 7, got.begin() + 9);
        for (size_t k = 0; k < want.size(); ++k)
            if (want[k] != "*") {
                EXPECT_EQ(got[k], want[k]) << "column " << k << " of " << written[i];
            }
    }
    // The list is built with L entries before R entries, then by contig and position. The expected
    // lists have to be written in the same order.
    std::vector<std::string> registered;
    for (int side = 0; side < 2; ++side)
        for (const auto& [contig, positions] : bench.registry.sides[side])
            for (const auto& [position, count] : positions)
                registered.push_back(std::string(side == 0 ? "L " : "R ") + contig + " " + std::to_string(position));
    EXPECT_EQ(registered, c.registered);
    std::string usable;
    for (const PointMtStruct& p : bench.points) usable += breakendUsable(p, bench.groups) ? "1" : "0";
    EXPECT_EQ(usable, c.usable);
}

// The case name becomes part of the gtest name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SvWriters, testing::ValuesIn(WRITER_CASES),
                         [](const testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// ---- scores and seeds ----

TEST(SvScores, AgainstTheTranscriptionOfTheTenTerms) {
    const SvScoreWeights w = defaultSvScoreWeights();
    // A fixed seed repeats the same inputs on each run, so a failing index can be looked into
    // again.
    std::mt19937_64 rng(117);
    auto real = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
    // One draw in eight gives 2147483647, the value called none in the fixed points below, and one
    // gives 0. The rest lie below 1200.
    auto count = [&]() -> uint64_t {
        const uint64_t pick = rng() % 8;
        return pick == 0 ? 2147483647u : pick == 1 ? 0 : rng() % 1200;
    };
    std::ostringstream inputs;
    // Seventeen significant digits are enough to restore a double exactly from text, so the script
    // scores the same inputs and the tolerance of 1e-12 covers its arithmetic alone.
    inputs.precision(17);
    std::vector<double> scores;
    for (int i = 0; i < 10000; ++i) {
        if (i % 2 == 0) {
            const int flag = static_cast<int>(rng() % 2);
            double x[9] = {real(0, 60),    real(0, 60),   real(0, 30), real(0, 4), real(0, 15),
                           real(-50, 900), real(0, 1500), real(0, 15), real(0, 40)};
            if (rng() % 4 == 0) x[5] = x[6] = 2147483647;
            scores.push_back(scoreBreakendPair(w, flag, x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8]));
            inputs << "B " << flag;
            for (double v : x) inputs << " " << v;
        } else {
            // The first two counts are reduced to 0 to 3; 2147483647 becomes 3. Braced lists are
            // evaluated from left to right, so the draws reach the fields in a fixed order.
            const uint64_t p[2] = {count() % 4, count() % 4}, q[2] = {count(), count()}, r[2] = {count(), count()};
            double x[5] = {real(0, 60), real(0, 60), real(0, 70), real(0, 15), real(0, 400)};
            scores.push_back(scoreInsertion(w, p, q, r, x[0], x[1], x[2], x[3], x[4]));
            inputs << "I " << p[0] << " " << p[1] << " " << q[0] << " " << q[1] << " " << r[0] << " " << r[1];
            for (double v : x) inputs << " " << v;
        }
        inputs << "\n";
    }
    TempDir dir;
    testkit::writeFile(dir.file("in.txt"), inputs.str());
    const testkit::CommandResult r =
        testkit::runCommand("/usr/bin/python3 " TNSV_SCORES_ORACLE " < " + dir.file("in.txt"));
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> expected = splitText(r.output, '\n');
    // The script answers with one score per input line. The sizes have to agree before the two
    // lists are compared by index.
    ASSERT_EQ(expected.size(), scores.size());
    size_t zeros = 0;
    for (size_t i = 0; i < scores.size(); ++i) {
        EXPECT_NEAR(scores[i], std::stod(expected[i]), 1e-12) << i;
        zeros += scores[i] == 0;
    }
    EXPECT_GT(zeros, 100u);  // sums below 0 do occur and give 0

    // The fixed points: every input at its low value scores 0; the penalty of
    // 20 is 3 with flag 0 and 30 with flag 1; the combined insertion term
    // with no read pair count and no distance is 32.
    const double none = 2147483647;
    EXPECT_EQ(scoreBreakendPair(w, 0, 6, 20, 10, 0, 0, none, none, 5, 0), 0);
    // Against the line above, the first input rises from 6 to 40 and gives 11, the fifth from 0 to
    // 10 and gives 32, and the last is the penalty of 20. The sum is 40 here and 13 with flag 1.
    EXPECT_NEAR(scoreBreakendPair(w, 0, 40, 20, 10, 0, 10, none, none, 5, 20), 11 + 32 - 3, 1e-12);
    EXPECT_NEAR(scoreBreakendPair(w, 1, 40, 20, 10, 0, 10, none, none, 5, 20), 11 + 32 - 30, 1e-12);
    const uint64_t zero[2] = {0, 0}, big[2] = {2147483647, 2147483647};
    EXPECT_NEAR(scoreInsertion(w, zero, big, big, 6, 20, 20, 5, 0), 32, 1e-12);
    EXPECT_EQ(scoreInsertion(w, big, zero, big, 6, 20, 20, 5, 0), 0);
}

// Seeds against the unpacked bases (bases past the end count 0).
TEST(SvSeeds, AgainstAnUnpackedVersion) {
    std::mt19937 rng(117);
    // At two bits a base, 32 bases fill a 64-bit word. The lengths 31, 32 and 33 and the alt
    // lengths up to 40 put the junction and the end before, on and behind a word boundary, and k
    // runs up to the 32 bases that a seed can hold.
    for (int altLen = 0; altLen <= 40; ++altLen)
        for (int refLen : {0, 1, 7, 24, 31, 32, 33, 60})
            for (int k = 1; k <= 32; ++k) {
                std::string alt, ref;
                for (int i = 0; i < altLen; ++i) alt += "ACGT"[rng() % 4];
                for (int i = 0; i < refLen; ++i) ref += "ACGT"[rng() % 4];
                SeqBlockPool pool(64);
                PointMtStruct p;
                // For an L point the packed order is alt then ref, which is what s joins below.
                p.side = 'L';
                BreakendSeq::pack(p, alt, ref, pool);
                setPointSeeds(p, k);
                const std::string s = alt + ref;
                const int n = static_cast<int>(s.size());
                // Base number j of the seed takes the bits 2j and 2j + 1, with A 0, C 1, G 2 and T
                // 3. GAT gives 2 + 0 + 3 * 16 = 50. A base past the end adds nothing and so looks
                // like an A.
                auto seed = [&](int from) {
                    uint64_t v = 0;
                    for (int j = 0; j < k; ++j)
                        if (from + j < n) v |= uint64_t(std::string("ACGT").find(s[from + j])) << (2 * j);
                    return v;
                };
                SCOPED_TRACE(std::to_string(altLen) + "+" + std::to_string(refLen) + " k " + std::to_string(k));
                // The junction seed has about half its bases on either side of the border between
                // alt and ref. With altLen 3 and k 8 the start is -1: seedStart keeps that value,
                // while the seed itself is read from 0.
                const int start = altLen - k / 2;
                ASSERT_EQ(p.seedStart, start);
                ASSERT_EQ(p.firstSeed, seed(0));
                ASSERT_EQ(p.junctionSeed, start > 0 ? seed(start) : seed(0));
                // A text shorter than k has no full seed at its end, so the last seed equals the
                // first.
                ASSERT_EQ(p.lastSeed, n >= k ? seed(n - k) : seed(0));
            }
}

// ---- adjacent points, released lists and the synthetic-mode merge ----

struct AdjacentCase {
    const char* name;
    char sideA;
    uint32_t positionA;
    char sideB;
    uint32_t positionB;
    uint32_t readsB;
    uint16_t altLenB;
    bool made;
    uint32_t pos1;
};

// Point a has 4 reads and 20 alt bases throughout. If the L point is lower, the insertion lies one
// before it, 99 for L at 100; if the R point is lower, it lies on it, at 100, whichever point is
// passed first. Three reads against the threshold of 3 are too few, and so are 19 alt bases where
// 20 are enough.
const AdjacentCase ADJACENT_CASES[] = {
    {"LBeforeR", 'L', 100, 'R', 105, 4, 20, true, 99},  {"RBeforeL", 'L', 105, 'R', 100, 4, 20, true, 100},
    {"RFirst", 'R', 100, 'L', 105, 4, 20, true, 100},   {"ReadCountAtThreshold", 'L', 100, 'R', 105, 3, 20, false, 0},
    {"ShortClip", 'L', 100, 'R', 105, 4, 19, false, 0},
};

class SvAdjacent : public testing::TestWithParam<AdjacentCase> {};

TEST_P(SvAdjacent, InsertionFromNeighbours) {
    const AdjacentCase& c = GetParam();
    PointMtStruct a, b;
    a.side = c.sideA;
    a.position = c.positionA;
    a.readCount = 4;
    a.altLen = 20;
    b.side = c.sideB;
    b.position = c.positionB;
    b.readCount = c.readsB;
    b.altLen = c.altLenB;
    std::vector<BNDIndex> list;
    // The argument 2 is the contig index, found again in contig1 below, and 3 is the read count
    // that both points have to exceed.
    EXPECT_EQ(pairAdjacentBreakpoints(a, b, 2, 3, list), c.made);
    ASSERT_EQ(list.size(), c.made ? 1u : 0u);
    if (!c.made) return;
    const BNDIndex& d = list[0];
    // The L point comes first in the result whatever the order of the arguments.
    EXPECT_EQ(d.first->side, 'L');
    EXPECT_EQ(d.second->side, 'R');
    EXPECT_EQ(d.contig1, 2u);
    EXPECT_EQ(d.contig2, 0u);
    EXPECT_EQ(d.pos1, c.pos1);
    // The fields are checked in one sum: a new candidate has no second position, no penalty and no
    // read pairs counted yet.
    EXPECT_EQ(d.pos2 + d.penaltyCount + d.support[0] + d.support[1] + d.support[2] + d.support[3], 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SvAdjacent, testing::ValuesIn(ADJACENT_CASES),
                         [](const testing::TestParamInfo<AdjacentCase>& info) { return std::string(info.param.name); });

TEST(SvPairs, ReleasedListsKeepNoPointer) {
    BndPairArena arena;
    BndCandidateMap map;
    // The even numbers 0, 2 and 4 go to chr2 and the odd numbers 1 and 3 to chr1, one candidate
    // per position.
    for (uint32_t i = 0; i < 5; ++i) map[i % 2 ? "chr1" : "chr2"][i].push_back(arena.make());
    // A null entry has to be accepted when the lists are released.
    map["chr1"][9].push_back(nullptr);
    freeBreakendLists(map);
    for (const auto& [contig, positions] : map)
        for (const auto& [position, list] : positions) EXPECT_TRUE(list.empty());
    // Releasing empties the lists but leaves the five candidates in the arena that owns them. The
    // null entry never came from it.
    EXPECT_EQ(arena.size(), 5u);
}

TEST_F(SvRun, SynModeMergeJoinsEqualPointsOnTwoContigs) {
    SeqBlockPool arena;
    BreakendMap loaded = load(arena);
    // Any evidence point will do as the model; the test takes its side and its sequences and
    // leaves the position aside.
    const PointMtStruct& model = loaded.begin()->second.front();
    const std::string text = BreakendSeq::unpack(model);
    // The reverse of unpack: an L point's text starts with altLen alt bases, while an R point's
    // alt bases begin after refLen ref bases.
    const std::string alt = model.side == 'L' ? text.substr(0, model.altLen) : text.substr(model.refLen);
    const std::string ref = model.side == 'L' ? text.substr(model.altLen) : text.substr(0, model.refLen);
    BreakendMap points;
    // Two copies go to chr1 and one to chr2. They have to end in a single group of three, so
    // points are joined within a contig as well as across contigs.
    for (const char* contig : {"chr1", "chr1", "chr2"}) {
        PointMtStruct p;
        p.side = model.side;
        BreakendSeq::pack(p, alt, ref, arena);
        points[contig].push_back(p);
    }
    std::vector<PMUGroup> groups;
    mergeMatchingPointPairs(points, groups, arena, false);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].members.size(), 3u);
    for (const auto& [contig, list] : points)
        for (const PointMtStruct& p : list) {
            EXPECT_EQ(p.groupIndex, 0);
            // The merge must leave the members' sequences as they were.
            EXPECT_EQ(BreakendSeq::unpack(p), text);
        }
}

TEST(SvRegistry, OneSidedDistances) {
    CalledBreakpointRegistry r;
    r.add('L', "chr1", 100);
    r.add('L', "chr1", 100);
    r.add('R', "chr1", 50);
    // Adding the same position twice raises its count instead of making a second entry. sides[0]
    // holds the L calls and sides[1] the R calls.
    EXPECT_EQ(r.sides[0]["chr1"][100], 2u);
    EXPECT_EQ(r.distance('L', "chr1", 100), 0u);
    // An L query looks upward: 90 finds the call at 100, and 101 finds nothing. An R query looks
    // downward: 60 finds the call at 50, and 49 finds nothing. A contig without calls gives NONE
    // as well.
    EXPECT_EQ(r.distance('L', "chr1", 90), 10u);
    EXPECT_EQ(r.distance('L', "chr1", 101), CalledBreakpointRegistry::NONE);
    EXPECT_EQ(r.distance('R', "chr1", 60), 10u);
    EXPECT_EQ(r.distance('R', "chr1", 49), CalledBreakpointRegistry::NONE);
    EXPECT_EQ(r.distance('R', "chr2", 60), CalledBreakpointRegistry::NONE);
}

}  // namespace
