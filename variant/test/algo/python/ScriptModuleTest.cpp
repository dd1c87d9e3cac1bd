// The module `brevanto` as scripts see it: Latin-1 str values, bytearray
// quals, Python ints, types that cannot be created or subclassed, refused
// reversed ranges, the safe sys.path, purged reads, and an engine's
// context in a worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "algo/AlgoReadTestBam.h"
#include "algo/python/PythonAlgo.h"
#include "algo/python/PythonTestKit.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using pytest::buildPython;
using pytest::captureStderr;

// One read with a Latin-1 name, a Latin-1 text tag and an integer array,
// one more read, and a read group whose sample name is Latin-1.
const char* SAM =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:100\n"
    "@RG\tID:rg1\tSM:Jos\xe9\n"
    "r\xe9" "1\t0\tchr1\t5\t60\t5H10M2I3D10M5S\t*\t0\t0\tACGTACGTACGTACGTACGTACGTACG\tIIIIIIIIIIIIIIIIIIIIIIIIIII\t"
    "RG:Z:rg1\tXZ:Z:caf\xe9\tXB:B:s,-1,2,300\n"
    "r2\t16\tchr1\t11\t30\t5M\t*\t0\t0\tACGTA\t+++++\tRG:Z:rg1\n";

// The sequence of chr1, 100 bases to agree with LN:100 in the SAM header. Position i holds
// "ACGTTGCA"[i % 8], so the text at an offset can be worked out by hand: positions 10 to 13 take
// indexes 2 to 5 and give GTTG, which the engine test expects.
std::string reference() {
    std::string bases;
    for (int i = 0; i < 100; ++i) bases += "ACGTTGCA"[i % 8];
    return bases;
}

// The checks, run in non-traversal mode from run(); a failed assertion
// prints its traceback and fails finish().
const char* INTERFACE_SCRIPT = R"(
import os, site, sys
import brevanto

def expect_raise(kind, text, call, *args):
    try:
        call(*args)
    except kind as e:
        assert text is None or str(e) == text, (str(e), text)
        return
    raise AssertionError("no %s from %r" % (kind.__name__, call))

class Algo:
    def __init__(self, ctx, ref):
        self.ctx = ctx
        self.ref = ref

    def open(self):
        pass

    def run(self):
        ctx = self.ctx
        assert brevanto.__doc__ == "Brevanto builtin module"
        assert not hasattr(brevanto, "Context") and not hasattr(brevanto, "Read")
        assert ctx.mode == "passthru" and ctx.fragment is None and ctx.contig is None

        # Read groups: read-only mappings, Latin-1 text.
        groups = ctx.read_groups
        assert type(groups) is tuple and len(groups) == 1
        assert groups[0]["ID"] == "rg1" and groups[0]["SM"] == "Jos\u00e9", dict(groups[0])
        def setitem():
            groups[0]["SM"] = "x"
        expect_raise(TypeError, None, setitem)

        # Reference text.
        ref = ctx.fetch_ref("chr1", 0, 10)
        assert type(ref) is str and ref == self.ref[:10], ref
        assert ctx.fetch_ref("chr1", 95, 4000000000) == self.ref[95:]
        assert ctx.fetch_ref("chr1", 100, 200) == ""
        expect_raise(ValueError, None, ctx.fetch_ref, "chr1", 10, 5)
        expect_raise(OverflowError, None, ctx.fetch_ref, "chr1", -1, 5)

        reads = ctx.fetch_reads("chr1", 0, 100)
        assert [r.name for r in reads] == ["r\u00e91", "r2"], [r.name for r in reads]
        r, r2 = reads
        assert ctx.fetch_reads("chr1", 60, 90) == []
        reads = ctx.fetch_reads("chr1", 0, 100)
        r, r2 = reads

        # Values and their Python types.
        assert type(r.bases) is str and r.bases == "ACGTACGTACGTACGTACGTACGTACG"
        assert r.bases is r.bases
        assert type(r.quals) is bytearray and list(r.quals) == [40] * 27
        assert r.quals is r.quals
        assert type(r.start) is int and (r.start, r.end) == (4, 27)
        assert (r.flags, r2.flags, r.map_qual, r.insert_size, r.mate_start) == (0, 16, 60, 0, 0xffffffff)
        assert r.chr == "chr1" and r.mate_chr is None
        assert r.cigar == "5H10M2I3D10M5S"
        assert r.cigar_blocks == [("M", 4, 14, 0, 10), ("I", 14, 14, 10, 12), ("D", 14, 17, 12, 12),
                                  ("M", 17, 27, 12, 22), ("S", 27, 27, 22, 27)], r.cigar_blocks
        assert r.cigar_blocks is r.cigar_blocks
        assert r.group is groups[0]
        assert r.aux("XZ") == "caf\u00e9" and r.aux("XB") == (-1, 2, 300) and r.aux("NM") is None
        assert r.aux() == [("RG", "rg1"), ("XZ", "caf\u00e9"), ("XB", (-1, 2, 300))], r.aux()
        expect_raise(ValueError, None, r.aux, "X")

        # Depth: M blocks only, clipped to the range.
        depth = ctx.coverage(0, 30, reads)
        want = [0] * 30
        for p in list(range(4, 14)) + list(range(17, 27)) + list(range(10, 15)):
            want[p] += 1
        assert depth == tuple(want), depth
        assert ctx.coverage(12, 12, reads) == ()
        assert ctx.coverage(50, 60, reads) == (0,) * 10
        expect_raise(ValueError, None, ctx.coverage, 10, 5, reads)
        expect_raise(TypeError, "The third argument is not a sequence", ctx.coverage, 0, 1, 5)
        expect_raise(TypeError, "Element 1 is not a Read object", ctx.coverage, 0, 1, [r, "x"])

        # Neither type can be created or subclassed.
        for t in (type(ctx), type(r)):
            expect_raise(TypeError, None, t)
            def subclass():
                class Sub(t):
                    pass
            expect_raise(TypeError, None, subclass)

        # The extension attribute.
        assert ctx.extension == (0, 0)
        ctx.extension = (3, 4)
        assert ctx.extension == (3, 4)
        expect_raise(TypeError, "Cannot delete the extension attribute", delattr, ctx, "extension")
        expect_raise(TypeError, "The extension attribute value must be a tuple of size 2", setattr, ctx,
                     "extension", (1,))
        expect_raise(TypeError, "The extension attribute values must be integers", setattr, ctx, "extension",
                     (1, "2"))
        expect_raise(ValueError, None, setattr, ctx, "extension", (-1, 0))

        # Temporary files in the run directory.
        path = ctx.tempfile("part.txt", 4)
        assert type(path) is str and os.path.dirname(path) == os.environ["RUN_DIR"], path
        assert path.endswith(".txt") and os.path.getsize(path) == 0
        expect_raise(ValueError, None, ctx.tempfile, "x", 1)

        # A new fetch purges the reads of the last one.
        ctx.fetch_reads("chr1", 0, 5)
        expect_raise(RuntimeError, "The read has been purged", getattr, r, "name")
        expect_raise(RuntimeError, "The read has been purged", getattr, r, "bases")

        # Safe path: no current directory, no user site directory.
        assert "" not in sys.path and "." not in sys.path and os.getcwd() not in sys.path, sys.path
        assert sys.flags.safe_path and not site.ENABLE_USER_SITE
        try:
            import planted
            raise AssertionError("a module from the current directory was imported")
        except ImportError:
            pass
        open(os.path.join(os.environ["RUN_DIR"], "checked"), "w").close()

    def close(self):
        pass
)";

// Fixture that owns a one-contig BAM and FASTA and a driver context over them. The context holds
// bare pointers into `bam` and `fa`, and the member order matters: destruction runs in reverse, so
// the context goes first, then the two readers, and the directory with their files last.
class ScriptModuleTest : public testing::Test {
protected:
    void SetUp() override {
        testkit::writeBam(dir.file("in.bam"), SAM);
        testkit::writeFasta(dir.file("ref.fa"), {{"chr1", reference(), 100}});
        // The files are written before their readers open them, and `main` is filled from the
        // opened readers. A test that needs another mode sets it on `main` before it builds the
        // algo.
        bam = std::make_unique<AlgoReadTestBam>(dir.file("in.bam"));
        fa = std::make_unique<FAHandle>(dir.file("ref.fa"));
        main.reference = fa.get();
        main.readCache = bam->cache.get();
        main.runDir = dir.path();
    }

    testkit::TempDir dir;
    std::unique_ptr<AlgoReadTestBam> bam;
    std::unique_ptr<FAHandle> fa;
    DriverContext main;
};

TEST_F(ScriptModuleTest, ScriptInterface) {
    const std::string script = dir.file("iface.py");
    testkit::writeFile(script, INTERFACE_SCRIPT);
    // A module planted in the working directory must not be importable.
    testkit::TempDir work;
    // The script tries `import planted` and accepts nothing but ImportError, so this directory has
    // to be the current one while Python runs.
    testkit::writeFile(work.file("planted.py"), "planted = True\n");
    char cwd[4096];
    // Keeps the old directory, since chdir acts on the whole process and would carry over into
    // later tests.
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    // Set before the algo is built because os.environ is filled when Python first imports os; a
    // later setenv would not show in it. The script writes its marker file there and expects
    // ctx.tempfile() to use the same directory.
    setenv("RUN_DIR", dir.path().c_str(), 1);
    // No traversal means no current fragment or contig: the script expects None for both and reads
    // this mode as "passthru".
    main.mode = MODE_NON_TRAVERSAL;
    std::string error;
    const std::string err = captureStderr(
        [&] {
            // The first word is the script, the second the class in it, and the third reaches the
            // constructor as `ref`, so fetched bases are compared with the same text the FASTA was
            // written from. The algo is destroyed inside the captured body, so output from its
            // teardown counts too.
            std::unique_ptr<Algo> algo = buildPython(main, {script, "Algo", reference()});
            algo->init();
            algo->finish();
        },
        &error);
    // Reached even when the algo throws a std::exception, as captureStderr stores the text in
    // `error`. Going back comes before the checks and before `work` is destroyed.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(error, "") << err;
    // Catches a warning or traceback that was printed without any exception reaching this test.
    EXPECT_EQ(err, "");
    // The script creates this file as the last act of run(), so a run() that was not called or
    // returned early cannot pass unnoticed.
    EXPECT_EQ(access(dir.file("checked").c_str(), F_OK), 0) << "the checks did not run to their end";
}

// An engine's context in a worker: the worker forms of the fetches, the
// extension widening the read range, advance keeping the needed start, reads
// purged after the step, and the context refused on another thread.
TEST_F(ScriptModuleTest, EngineContextInAWorker) {
    const std::string script = dir.file("eng.py");
    // The value to follow is the tuple returned by stop(). step() collects the read names and
    // bases 10 to 13, stop() touches a read kept from step() and records whether it was purged,
    // accumulate() appends the tuple on the merging thread, and close() compares it. The error
    // texts expected in accumulate() and close() depend on when the test below destroys the
    // engine.
    testkit::writeFile(script, R"(
class Eng:
    def __init__(self, owner, ctx):
        self.owner = owner
        self.ctx = ctx
    def start(self):
        assert self.ctx.extension == (0, 0)
        self.ctx.extension = (2, 5)
    def step(self, start, end):
        ctx = self.ctx
        assert ctx.mode == "unsharded"
        assert ctx.fragment == ("chr1", 10, 50) and ctx.contig == ("chr1", 0, 100)
        reads = ctx.fetch_reads(start, end)
        self.names = [r.name for r in reads]
        self.kept = reads[0]
        self.ref = ctx.fetch_ref(start, start + 4)
        ctx.advance(start - 3)
    def stop(self):
        try:
            self.kept.name
            purged = False
        except RuntimeError as e:
            purged = str(e) == "The read has been purged"
        return (self.names, self.ref, purged)
def expect_error(text, call):
    try:
        call()
    except RuntimeError as e:
        assert str(e) == text, str(e)
    else:
        raise AssertionError("no error from %r" % call)
class Algo:
    def __init__(self, ctx):
        self.values = []
    def open(self):
        pass
    def engine(self, ctx):
        self.engine_ctx = ctx
        return Eng(self, ctx)
    def accumulate(self, value):
        self.values.append(value)
        # The engine is alive on its worker: this thread may not use it.
        expect_error("The context belongs to another engine's thread", lambda: self.engine_ctx.fetch_ref(0, 1))
    def close(self):
        assert self.values == [(["r\u00e91", "r2"], "GTTG", True)], self.values
        # The engine is gone: so is its context.
        expect_error("The context is no longer valid", lambda: self.engine_ctx.fragment)
)");
    std::unique_ptr<Algo> algo = buildPython(main, {script});
    algo->init();
    std::unique_ptr<Algo::Result> result;
    uint32_t start = 0, end = 0, needed = 0;
    // Two one-shot gates order the threads. `ready` opens when the worker has its result or has
    // failed, `merged` when the main thread is done merging. In between the engine is alive but
    // idle, the state accumulate() needs for its wrong-thread check.
    std::latch ready(1), merged(1);
    std::string workerError;
    std::thread worker([&] {
        // The worker reads through its own clones and not through the fixture's readers. They are
        // declared before `engine`, as are `contig` and `context`, so what the context points to
        // outlives the engine.
        std::unique_ptr<ReadCache> clone = bam->cache->clone(nullptr);
        std::unique_ptr<FAHandle> reference = fa->clone();
        const GenomeRegion contig{"chr1", 0, 100};
        DriverContext context = main;
        context.readCache = clone.get();
        context.reference = reference.get();
        context.contig = &contig;
        context.shard.contig = "chr1";
        context.shard.start = 10;
        context.shard.end = 50;
        std::unique_ptr<Algo::Engine> engine;
        // An exception leaving a thread function ends the process, and one that skipped
        // count_down() would leave the main thread waiting. It is kept as text instead and checked
        // after the wait.
        try {
            engine = algo->createEngine(&context);
            engine->begin();
            // start() in the script set the extension to (2, 5), so the shard 10 to 50 widens to
            // 10 - 2 = 8 and 50 + 5 = 55. The cache window is loaded with these wider bounds,
            // while exec() gets the shard's own.
            start = engine->start;
            end = engine->end;
            clone->setContig("chr1");
            clone->loadWindow(engine->start, engine->end);
            engine->exec(10, 50);
            // step() called advance(start - 3) with start 10, so the engine's start is now 7.
            needed = engine->start;
            result = engine->result();
        } catch (const std::exception& e) {
            workerError = e.what();
        }
        ready.count_down();
        merged.wait();
        // Destroyed on the thread that created it, after the merge and before the join, so that
        // close() finds the context no longer valid.
        if (engine) algo->destroyEngine(std::move(engine));
    });
    ready.wait();
    // EXPECT and not ASSERT until join(): a failed ASSERT would return with the thread still
    // joinable, and destroying such a std::thread calls std::terminate. The latch also makes the
    // worker's writes to these variables visible here.
    EXPECT_EQ(workerError, "");
    EXPECT_EQ(start, 8u);
    EXPECT_EQ(end, 55u);
    EXPECT_EQ(needed, 7u);
    std::string mergeError;
    // Skipped when the worker failed and left no result. As `mergeError` is passed, a
    // std::exception from the merge is stored, so the count_down() below still runs and releases
    // the worker.
    if (result) captureStderr([&] { algo->merge(Shard{}, std::move(result)); }, &mergeError);
    merged.count_down();
    worker.join();
    EXPECT_EQ(mergeError, "");
    std::string error;
    // Has to follow the join: close() checks that the context of a destroyed engine is refused.
    const std::string err = captureStderr([&] { algo->finish(); }, &error);
    EXPECT_EQ(error, "") << err;
}

}  // namespace
