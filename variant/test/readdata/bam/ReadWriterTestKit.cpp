/*
 * Builds one data set with samtools, writes it through a single writer or as parts merged in shard
 * order, and checks the output against samtools. Data::get creates the set on its first call and
 * the other functions read it, so a caller must know that it is not null before using them. Its
 * temporary directory holds the reference, the input and the part files. checkOutput chooses
 * BamFormat or CramFormat by the format's name for reading records back and comparing the index.
 */
#include "readdata/bam/ReadWriterTestKit.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <sstream>

#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/cram/CramApi.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramTestFiles.h"

namespace writertest {

using testkit::readFile;
using testkit::runCommand;

namespace {

// A contig's place in this list serves as its tid when the shards are cut.
const testkit::SyntheticGenome::Lengths WRITER_CONTIGS = {{"chr1", 600000}, {"chr2", 1100000}, {"chr3", 250000}};

// A final newline adds no empty line, and an empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::unique_ptr<Data> buildWriterData() {
    if (!testkit::haveTool("samtools")) return nullptr;
    auto data = std::make_unique<Data>();
    const testkit::SyntheticGenome& genome = data->genome;
    data->fasta = data->dir.file("ref.fa");
    genome.writeFasta(data->fasta);

    testkit::ReadDrawer drawer(genome, 7);
    drawer.nEvery = 300;
    testkit::ReadPlan plan;
    plan.reads = 14000;
    // The span on the reference often differs from the read length: 30M5D70M covers 105 bases and
    // 60M300N40M covers 400, so a writer that took the end from the read length would index such
    // reads wrongly.
    plan.cigars = {"100M", "50M2I48M", "30M5D70M", "10S90M", "60M300N40M", "95M5H"};
    plan.placedUnmappedEvery = 20;
    plan.unplaced = 450;
    // The 1 is the tid of chr2.
    plan.gaps = {{1, GAP_BEGIN, GAP_END}};
    plan.tags = {"RG:Z:g1"};
    plan.decorate = [&drawer](testkit::SyntheticRead& r) {
        // Unmapped reads keep only the RG tag.
        if (r.flag & 0x4) return;
        r.tags.push_back("NM:i:" + std::to_string(r.editDistance));
        r.tags.push_back("XS:i:" + std::to_string(drawer.below(100)));
        // Only some reads get XA, so the set of tags varies between records and not just the
        // values.
        if (drawer.below(3) == 0) r.tags.push_back("XA:Z:alt");
    };
    const std::string sam = data->dir.file("in.sam");
    testkit::writeFile(sam, testkit::samText(genome, drawer.draw(plan), "@RG\tID:g1\tSM:s1\n"));
    data->input = data->dir.file("in.bam");
    if (runCommand("samtools view -b -o '" + data->input + "' '" + sam + "'").status != 0)
        throw std::runtime_error("samtools cannot convert " + sam);

    data->records = cramtest::readRecords(data->input, data->fasta, &data->header);

    // The last window of a contig may be shorter: chr3 with 250000 bases gets shards at 0, 100000
    // and 200000. The three contigs give 6, 11 and 3 shards, and the unplaced one makes 21.
    for (int32_t tid = 0; tid < int32_t(WRITER_CONTIGS.size()); ++tid)
        for (int32_t b = 0; b < int32_t(WRITER_CONTIGS[size_t(tid)].second); b += SHARD_SIZE)
            data->shards.push_back({tid, b, {}});
    data->shards.push_back({-1, 0, {}});
    // A read belongs to the window where it starts: one at position 199990 goes to the shard at
    // 100000 even if it reaches into the next. Records keep their input order within a shard. The
    // shards hold plain pointers into data->records, which must therefore stay unchanged.
    for (const auto& r : data->records) {
        data->unplaced += r->tid < 0;
        for (auto& s : data->shards)
            if (r->tid == s.tid && (r->tid < 0 || (r->pos >= s.begin && r->pos < s.begin + SHARD_SIZE)))
                s.records.push_back(r.get());
    }
    data->view = runCommand("samtools view '" + data->input + "'").output;
    return data;
}

}  // namespace

Data::Data() : genome(WRITER_CONTIGS, 20240611) {}

// The static is initialized once even with several callers at a time. If building throws, the next
// call tries again, while a null result is kept.
const Data* Data::get() {
    static const std::unique_ptr<Data> data = buildWriterData();
    return data.get();
}

void writeSingle(const std::string& format, FAHandle* reference, const std::string& out, int threads,
                 const WriterOptions& options) {
    const Data& data = *Data::get();
    thread_coop pool;
    auto writer = ReadWriter::create(out, reference, options, format);
    // With a null path the writer opens the output name it was created with.
    writer->open(nullptr, data.header.get(), 1, 1);
    auto body = [&] {
        if (threads) writer->setAsync(&pool);
        for (const auto& r : data.records)
            if (writer->write(*r) < 0) throw RuntimeError(writer->getError());
        if (writer->close() < 0) throw RuntimeError(writer->getError());
    };
    if (threads) {
        // The writer runs on a pool thread, as a worker engine does.
        pool.spawn(body);
        // These threads get no writing of their own: with threads at 4, one writes and three are
        // there for the writer's compression.
        for (int t = 1; t < threads; ++t) pool.spawn([] {});
        // The body refers to locals of this function, so the pool must be joined before returning.
        pool.join();
    } else {
        body();
    }
}

void assemble(const std::string& format, FAHandle* reference, const std::string& out, int threads,
              const WriterOptions& options, std::vector<int64_t>* partSizes) {
    const Data& data = *Data::get();
    const std::vector<Shard>& shards = data.shards;
    // One slot per shard, sized before the threads start. Each thread fills only the slot of the
    // index it drew, so no lock is needed.
    std::vector<std::unique_ptr<ParallelReadWriter::Result>> results(shards.size());
    std::atomic<size_t> next{0};
    thread_coop pool;
    for (int t = 0; t < threads; ++t)
        pool.spawn([&] {
            // fetch_add hands out each index once; a thread that draws one past the last shard
            // ends its loop.
            for (size_t i; (i = next.fetch_add(1)) < shards.size();) {
                auto writer = ReadWriter::create(out, reference, options, format);
                // The names repeat from call to call in the shared directory, so two calls must
                // not run at the same time.
                const std::string part = data.dir.file("part" + std::to_string(i));
                writer->open(part.c_str(), data.header.get(), 0, 1);
                writer->setAsync(&pool);
                for (const BamRecord* r : shards[i].records)
                    if (writer->write(*r) < 0) throw RuntimeError(writer->getError());
                if (writer->close() < 0) throw RuntimeError(writer->getError());
                auto result = std::make_unique<ParallelReadWriter::Result>();
                result->path = writer->outputPath;
                // Taken after close, when the part is finished; it travels with the path to the
                // merge.
                result->data = std::move(writer->data);
                results[i] = std::move(result);
            }
        });
    pool.join();
    // Measured before merging, because merge takes over the results and their paths.
    if (partSizes) {
        partSizes->clear();
        for (auto& r : results) partSizes->push_back(int64_t(readFile(r->path).size()));
    }
    auto final = ParallelReadWriter::create(out, reference, options, format);
    final->open(data.header.get());
    // Parts go in by shard index and not by the order in which they were finished, which keeps the
    // output sorted.
    for (auto& r : results) final->merge(std::move(r));
    final->merge(nullptr);
    final->close();
}

void checkOutput(const std::string& format, const std::string& out, const WriterOptions& options) {
    const bool bam = format == BamFormat::NAME;
    EXPECT_EQ(runCommand(cramtest::samtools("quickcheck " + cramtest::quote(out))).status, 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of records.
    EXPECT_TRUE((bam ? BamFormat::records(out) : CramFormat::records(out)) ==
                (bam ? BamFormat::expected() : CramFormat::expected()))
        << "records differ";
    const std::vector<std::string> indexes = outputIndexPaths(out, options, format);
    // Stops here on an empty list, since indexes[0] is read below.
    ASSERT_FALSE(indexes.empty());
    for (const std::string& index : indexes) EXPECT_EQ(::access(index.c_str(), F_OK), 0) << index;
    if (bam)
        BamFormat::checkIndex(out, indexes[0]);
    else
        CramFormat::checkIndex(out, indexes[0]);
}

// ---- BAM ----

std::vector<NamedOptions> BamFormat::variants() {
    return {{"async_budget", {{"async_pool_mem", "262144"}}}};
}

// samtools view prints records without the header, so header differences do not show up here.
std::vector<std::string> BamFormat::records(const std::string& path) {
    return lines(runCommand("samtools view '" + path + "'").output);
}

const std::vector<std::string>& BamFormat::expected() {
    static const std::vector<std::string> view = lines(Data::get()->view);
    return view;
}

void BamFormat::checkIndex(const std::string& path, const std::string& index) {
    // Random regions, ten of them one base long, and the stretch without reads.
    std::mt19937 rng(7);
    std::string regions;
    for (int i = 0; i < 40; ++i) {
        const auto& [name, length] = WRITER_CONTIGS[rng() % WRITER_CONTIGS.size()];
        // samtools regions count from 1, hence the added one.
        const uint32_t beg = uint32_t(rng() % length) + 1;
        const uint32_t len = i < 10 ? 1 : uint32_t(rng() % 60000);
        regions += " " + name + ":" + std::to_string(beg) + "-" + std::to_string(beg + len);
    }
    // In samtools' inclusive form the stretch is 200001-300000, the same bases as the half-open
    // range from GAP_BEGIN to GAP_END.
    regions += " chr2:" + std::to_string(GAP_BEGIN + 1) + "-" + std::to_string(GAP_END);

    // Ours beside a copy indexed by samtools.
    testkit::TempDir dir;
    const std::string ours = dir.file("ours.bam"), theirs = dir.file("theirs.bam");
    testkit::writeFile(ours, readFile(path));
    // The index may have been written under another name; beside the copy it gets the name
    // samtools looks for.
    testkit::writeFile(ours + ".bai", readFile(index));
    testkit::writeFile(theirs, readFile(path));
    ASSERT_EQ(runCommand("samtools index " + theirs).status, 0);
    // samtools runs each region through the index on its own.
    auto perRegion = [&](const std::string& bam) {
        return runCommand("samtools view " + bam + regions + " | cut -f 1-4");
    };
    const auto a = perRegion(ours), b = perRegion(theirs);
    EXPECT_EQ(a.status, 0);
    // Two empty answers would compare equal, so a minimum of output is required first.
    EXPECT_GT(a.output.size(), 1000u);
    EXPECT_TRUE(a.output == b.output) << "region answers differ";
    // idxstats takes its counts per contig from the index, so this compares the stored totals,
    // which region queries do not show.
    EXPECT_EQ(runCommand("samtools idxstats " + ours).output, runCommand("samtools idxstats " + theirs).output);
    // The region '*' selects the reads without a position, found through the index behind the last
    // placed read.
    EXPECT_EQ(runCommand("samtools view -c " + ours + " '*'").output, std::to_string(Data::get()->unplaced) + "\n");
}

// ---- CRAM ----

std::vector<NamedOptions> CramFormat::variants() {
    // Containers of 100 records: the file learns its statistics from the
    // first and encodes the rest on the pool.
    return {{"v30", {{"reads_per_slice", "100"}, {"version", "3.0"}}},
            {"v21", {{"reads_per_slice", "100"}, {"version", "2.1"}}}};
}

std::vector<std::string> CramFormat::records(const std::string& path) {
    return cramtest::viewRecords(path, Data::get()->fasta);
}

const std::vector<std::string>& CramFormat::expected() {
    // The input's view passes through cramtest::normalize first, unlike the BAM side, which
    // compares the text as it is.
    static const std::vector<std::string> view = cramtest::normalize(Data::get()->view);
    return view;
}

void CramFormat::checkIndex(const std::string& path, const std::string& index) {
    // A separate name keeps samtools from overwriting the index under test.
    const std::string theirs = path + ".theirs.crai";
    ASSERT_EQ(runCommand(cramtest::samtools("index " + cramtest::quote(path) + " " + cramtest::quote(theirs))).status,
              0);
    // Both indexes are gzip files, and equal contents may compress to different bytes, so the
    // unpacked text is compared.
    EXPECT_EQ(runCommand("gzip -dc " + cramtest::quote(index)).output,
              runCommand("gzip -dc " + cramtest::quote(theirs)).output);
}

void CramFormat::checkAssembled(const std::string& path) {
    cramtest::OpenReference reference(Data::get()->fasta);
    testkit::TempDir dir;
    CramFile* f = cram_api_open(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    cram_api_set_reference(f, CramRef::get(reference.get()));
    // The environment belongs to the whole process, so the variable is set just for the index
    // build and removed right after. The assertion on the open file comes earlier, so a failed
    // open cannot leave it set.
    setenv("cram_check_record_counter", "1", 1);
    EXPECT_EQ(cram_api_build_index(f, dir.file("counters").c_str()), 0);
    unsetenv("cram_check_record_counter");
    EXPECT_EQ(cram_api_close(f), 0);
}

}  // namespace writertest
