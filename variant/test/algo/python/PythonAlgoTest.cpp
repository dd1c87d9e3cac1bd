// The Python algo: sub-interpreters and thread states across threads, the
// start-up and tear-down order, load failures, mode checks and failing
// script methods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <sstream>
#include <thread>

#include "algo/python/PythonAlgo.h"
#include "algo/python/PythonInterpreter.h"
#include "algo/python/PythonTestKit.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using pytest::buildPython;
using pytest::captureStderr;

// Logs every call to a file named by the first class argument, tagged by
// the second; `steps` is a module global, one per sub-interpreter.
const char* LIFECYCLE_SCRIPT = R"(
steps = 0

class Eng:
    def __init__(self, owner):
        self.owner = owner
    def start(self):
        pass
    def step(self, start, end):
        global steps
        steps += 1
    def stop(self):
        return steps
    def __del__(self):
        self.owner.log("engine released")

class Algo:
    def __init__(self, ctx, logpath, tag):
        self.logpath = logpath
        self.tag = tag
        self.total = 0
        self.log("built")
    def log(self, what):
        with open(self.logpath, "a") as f:
            f.write(self.tag + " " + what + "\n")
    def open(self):
        self.log("open")
    def engine(self, ctx):
        self.log("engine")
        return Eng(self)
    def accumulate(self, value):
        self.total = max(self.total, value)
    def close(self):
        self.log("close %d" % self.total)
    def __del__(self):
        self.log("released")
)";

// The lines of `text` that start with `tag` and a blank, tag removed.
std::vector<std::string> linesOf(const std::string& text, const std::string& tag) {
    // rfind with position 0 tests only the beginning of the line, so it acts as a prefix check.
    // The blank after the tag keeps tag "a" from taking lines of a longer tag such as "ab". Lines
    // keep their order, which the lifecycle checks depend on.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(tag + " ", 0) == 0) lines.push_back(line.substr(tag.size() + 1));
    return lines;
}

TEST(PythonAlgoTest, TwoInterpretersOnTwoThreadsStartAndEndInOrder) {
    testkit::TempDir dir;
    const std::string script = dir.file("life.py");
    const std::string log = dir.file("log.txt");
    testkit::writeFile(script, LIFECYCLE_SCRIPT);
    DriverContext main;
    // The count covers the whole process, so the test compares against this starting value and
    // does not assume zero.
    const int before = liveSubInterpreters();
    // The list is the script, the class name and then the class arguments, which reach __init__
    // after ctx as logpath and tag. Both algos load the same script, so only separate interpreters
    // can keep their steps globals apart.
    std::unique_ptr<Algo> a = buildPython(main, {script, "Algo", log, "a"});
    std::unique_ptr<Algo> b = buildPython(main, {script, "Algo", log, "b"});
    EXPECT_EQ(liveSubInterpreters(), before + 2);
    a->init();
    b->init();

    // Two workers, each with an engine of both algos; every step is done
    // before any stop, so stop() sees the interpreter's final global.
    const GenomeRegion contig{"chr1", 0, 1000};
    // Counts the two workers. It must outlive both threads, which the joins below ensure.
    std::latch stepsDone(2);
    // One list per worker, each written by its own thread alone, so no lock is needed. Slot 0 is
    // the result for a, slot 1 the one for b; the merge loop relies on that order.
    std::vector<std::unique_ptr<Algo::Result>> results[2];
    auto worker = [&](int index, int stepsA, int stepsB) {
        // Each thread has its own context, while contig is shared and only read. The context
        // points into the test's frame, which stays in place until the joins.
        DriverContext context;
        context.contig = &contig;
        context.shard.contig = "chr1";
        context.shard.start = 0;
        context.shard.end = 1000;
        // Each thread enters both interpreters in turn, so a thread state left over from one algo
        // would show up when the other is used.
        std::unique_ptr<Algo::Engine> ea = a->createEngine(&context);
        std::unique_ptr<Algo::Engine> eb = b->createEngine(&context);
        ea->begin();
        eb->begin();
        for (int i = 0; i < stepsA; ++i) ea->exec(uint32_t(i), uint32_t(i + 1));
        for (int i = 0; i < stepsB; ++i) eb->exec(uint32_t(i), uint32_t(i + 1));
        // Without this wait a fast worker could call stop() while the other is still stepping, and
        // the total for a might come out as 3 or 5 where 8 is expected.
        stepsDone.arrive_and_wait();
        results[index].push_back(ea->result());
        results[index].push_back(eb->result());
        // Ownership goes back to the algo that made the engine, on the thread that used it. Each
        // engine logs its release here, so these lines come before close.
        a->destroyEngine(std::move(ea));
        b->destroyEngine(std::move(eb));
    };
    std::thread first(worker, 0, 3, 2);
    std::thread second(worker, 1, 5, 2);
    // Both joins must come before the merge, which reads the lists the workers filled.
    first.join();
    second.join();

    Shard shard;
    for (auto& perWorker : results) {
        // Merging hands each stop() value to accumulate, which keeps the largest. Both workers
        // return the final 8 for a, so the total is 8, not 16.
        a->merge(shard, std::move(perWorker[0]));
        b->merge(shard, std::move(perWorker[1]));
    }
    // finish() calls the script's close(), which logs the total, so it must come after the merges
    // and before the algos are destroyed.
    a->finish();
    b->finish();
    // The instance logs its release from __del__, which runs as the algo goes away. The log can
    // therefore be read only after both resets.
    a.reset();
    b.reset();
    EXPECT_EQ(liveSubInterpreters(), before);

    // Separate globals (a: 3 + 5 steps, b: 2 + 2); engines released before
    // close, the instance when its sub-interpreter ends.
    const std::string text = testkit::readFile(log);
    // Shared globals would give 12 steps for both algos instead of 8 and 4. The exact list also
    // fixes the order and the number of calls, not just the totals.
    EXPECT_EQ(linesOf(text, "a"), (std::vector<std::string>{"built", "open", "engine", "engine", "engine released",
                                                            "engine released", "close 8", "released"}))
        << text;
    EXPECT_EQ(linesOf(text, "b"), (std::vector<std::string>{"built", "open", "engine", "engine", "engine released",
                                                            "engine released", "close 4", "released"}))
        << text;
}

// At exit the builder finalises the interpreter after a clean tear-down,
// and leaves it alone while a sub-interpreter is still alive.
TEST(PythonAlgoDeathTest, ExitAfterAndBeforeTearDown) {
    // In this style gtest runs the test program again for each death test and does not merely
    // fork, which matters with a library that may hold threads and locks. The child repeats the
    // test from its beginning, script file included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testkit::TempDir dir;
    const std::string script = dir.file("exit.py");
    // The atexit hook belongs to the interpreter that loads the script, so its line on standard
    // error shows that this interpreter was really ended.
    testkit::writeFile(script, R"(
import atexit, sys
atexit.register(lambda: print("sub-interpreter ended", file=sys.stderr))
class Algo:
    def __init__(self, ctx):
        pass
    def engine(self, ctx):
        return None
)");
    DriverContext main;
    EXPECT_EXIT(
        {
            buildPython(main, {script}).reset();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "sub-interpreter ended");
    // release() gives up ownership, so no destructor runs and the sub-interpreter is still alive
    // when exit starts. The exit handler has to cope with that and let the process end with status
    // 0.
    EXPECT_EXIT(
        {
            // The algo is left undestroyed on purpose: LeakSanitizer is told.
            [[maybe_unused]] Algo* kept = buildPython(main, {script}).release();
#if defined(__SANITIZE_ADDRESS__)
            __lsan_ignore_object(kept);
#endif
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// One load that must fail. Failures in the arguments raise InvalidArgument; those in the script
// share one exception text, so stderrHas and stderrLacks tell them apart by what was printed.
struct LoadCase {
    const char* name;
    const char* script;             // null: no file written
    std::vector<std::string> args;  // "@" stands for the script path
    bool invalidArgument;
    const char* message;
    const char* stderrHas;    // substring of standard error, or null
    const char* stderrLacks;  // must not occur, or null
};

class PythonLoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(PythonLoadTest, FailsWithItsMessage) {
    const LoadCase& c = GetParam();
    testkit::TempDir dir;
    const std::string path = dir.file("s.py");
    if (c.script) testkit::writeFile(path, c.script);
    std::vector<std::string> args;
    // Only an argument that is exactly "@" is replaced. The path is known at run time alone, since
    // the folder is made for each case.
    for (const std::string& arg : c.args) args.push_back(arg == "@" ? path : arg);
    DriverContext main;
    // Taken before the load, so that the final check sees a sub-interpreter left over from this
    // case and no other.
    const int before = liveSubInterpreters();
    std::string error;
    bool invalid = false;
    const std::string err = captureStderr(
        [&] {
            // The inner handler notes the exception's type and throws it on, because captureStderr
            // passes back only its message. For other exception types invalid stays false.
            try {
                buildPython(main, args);
            } catch (const InvalidArgument&) {
                invalid = true;
                throw;
            }
        },
        &error);
    EXPECT_EQ(error, c.message) << err;
    EXPECT_EQ(invalid, c.invalidArgument);
    // A null substring means the case makes no demand on standard error, and it must not reach
    // find, which needs a valid string.
    if (c.stderrHas) {
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
    }
    if (c.stderrLacks) {
        EXPECT_EQ(err.find(c.stderrLacks), std::string::npos) << err;
    }
    // A failed load leaves no sub-interpreter behind.
    EXPECT_EQ(liveSubInterpreters(), before);
}

// The general text of the exception for a failed load; the cause itself goes to standard error.
const char* LOAD_ERROR = "Python: Error loading script file";

// With no class name given, the class looked up is Algo, as ClassMissing shows. sys.exit() is
// treated in two ways: at the top level SystemExit: 3 is printed, while from __init__ no traceback
// may appear. In ClassArguments the class takes ctx and one argument but gets "1" and "2", which
// Python itself refuses with a TypeError.
INSTANTIATE_TEST_SUITE_P(
    Cases, PythonLoadTest,
    testing::Values(
        LoadCase{"UnknownOption", "", {"--fast", "@"}, true, "Python: unknown option", nullptr, nullptr},
        LoadCase{"MissingScript", nullptr, {}, true, "Python: missing script file", nullptr, nullptr},
        LoadCase{"NoFile",
                 nullptr,
                 {"/nonexistent/dir/s.py"},
                 false,
                 LOAD_ERROR,
                 "Python: Failed to open script file /nonexistent/dir/s.py, No such file or directory\n",
                 nullptr},
        LoadCase{"ScriptRaises", "x = 1 / 0\n", {"@"}, false, LOAD_ERROR, "ZeroDivisionError", nullptr},
        // A top-level sys.exit() is a failed load, never the end of the process.
        LoadCase{"TopLevelExit", "import sys\nsys.exit(3)\n", {"@"}, false, LOAD_ERROR, "SystemExit: 3", nullptr},
        LoadCase{"ClassMissing", "x = 1\n", {"@"}, false, LOAD_ERROR, "has no attribute 'Algo'", nullptr},
        LoadCase{"NotCallable", "K = 5\n", {"@", "K"}, false, LOAD_ERROR, "Python: K is not callable\n", nullptr},
        LoadCase{"ClassRaises",
                 "class Algo:\n    def __init__(self, ctx):\n        raise ValueError('bad arg')\n",
                 {"@"},
                 false,
                 LOAD_ERROR,
                 "ValueError: bad arg",
                 nullptr},
        LoadCase{"ClassExits",
                 "import sys\nclass Algo:\n    def __init__(self, ctx):\n        sys.exit(1)\n",
                 {"@"},
                 false,
                 LOAD_ERROR,
                 nullptr,
                 "Traceback"},
        LoadCase{"ClassArguments",
                 "class K:\n    def __init__(self, ctx, a):\n        pass\n",
                 {"@", "K", "1", "2"},
                 false,
                 LOAD_ERROR,
                 "TypeError",
                 nullptr}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// methods is Python source pasted into a class body, so its lines must be indented by four spaces
// and end in a newline.
struct ModeCase {
    const char* name;
    const char* methods;  // class body
    int mode;
    const char* message;  // "" when init passes
};

class PythonModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(PythonModeTest, InitChecksTheInstanceMethods) {
    const ModeCase& c = GetParam();
    testkit::TempDir dir;
    const std::string path = dir.file("m.py");
    // The fixed part supplies a constructor and open(), so the methods under test are the only
    // thing that differs between cases.
    testkit::writeFile(path, std::string("class A:\n    def __init__(self, ctx, *args):\n        self.args = args\n"
                                         "    def open(self):\n        pass\n") +
                                 c.methods);
    DriverContext main;
    // The mode is set before the build, yet the build must succeed even for an unsuitable class:
    // the check belongs to init().
    main.mode = c.mode;
    std::unique_ptr<Algo> algo = buildPython(main, {path, "A"});
    // Tests the first character of the message, so a case without a text expects init() to pass.
    if (*c.message)
        EXPECT_THROW_MSG(algo->init(), RuntimeError, c.message);
    else
        EXPECT_NO_THROW(algo->init());
}

// The bodies do nothing, since init() only asks whether the methods are defined and does not need
// what they return.
const char* RUN = "    def run(self):\n        pass\n";
const char* ENGINE = "    def engine(self, ctx):\n        pass\n";
const char* BOTH = "    def run(self):\n        pass\n    def engine(self, ctx):\n        pass\n";

// Both traversal modes need engine() and non-traversal mode needs run(); a class with both passes
// in all three. Mode 5 is refused even with both methods present. The messages carry the class
// name A from the script.
INSTANTIATE_TEST_SUITE_P(
    Cases, PythonModeTest,
    testing::Values(ModeCase{"RunOnlyTraversal", RUN, MODE_TRAVERSAL,
                             "A does not support traversal mode, A.engine() method is not defined"},
                    ModeCase{"RunOnlySharded", RUN, MODE_SHARDED_TRAVERSAL,
                             "A does not support sharded traversal mode, A.engine() method is not defined"},
                    ModeCase{"RunOnlyPassthru", RUN, MODE_NON_TRAVERSAL, ""},
                    ModeCase{"EngineOnlyPassthru", ENGINE, MODE_NON_TRAVERSAL,
                             "A does not support non-traversal mode, A.run() method is not defined"},
                    ModeCase{"BothTraversal", BOTH, MODE_TRAVERSAL, ""},
                    ModeCase{"BothSharded", BOTH, MODE_SHARDED_TRAVERSAL, ""},
                    ModeCase{"BothPassthru", BOTH, MODE_NON_TRAVERSAL, ""},
                    ModeCase{"UnknownMode", BOTH, 5, "A unknown mode 5"}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(PythonAlgoTest, HelpModePrintsUsage) {
    const DriverContext help = DriverContext::helpContext();
    std::unique_ptr<Algo> algo;
    // An empty argument list is an error in the other modes, "missing script file", but in help
    // mode it must still produce an algo.
    const std::string err = captureStderr([&] { algo = buildPython(help, {}); });
    EXPECT_EQ(err,
              "Usage for Python:\n  driver -r reference.fasta [driver_options] \\\n"
              "         --algo Python script.py [class [args]]\n");
    // An ASSERT, because the next line dereferences the pointer. supportedModes is a bit mask with
    // one bit per mode number, hence the shift.
    ASSERT_TRUE(algo);
    EXPECT_TRUE(algo->supportedModes() & (1u << MODE_HELP));
}

// A failing method ends its operation with "python execution error"; a
// SystemExit does so without a traceback.
TEST(PythonAlgoTest, FailingMethodsThrowExecutionError) {
    testkit::TempDir dir;
    const std::string path = dir.file("f.py");
    // The class argument chooses how open() fails. The constructor only stores it, so both algos
    // build without error and the failure appears in init().
    testkit::writeFile(path, R"(
import sys
class Algo:
    def __init__(self, ctx, how):
        self.how = how
    def open(self):
        if self.how == "exit":
            sys.exit(2)
        raise RuntimeError("boom in open")
    def run(self):
        pass
)");
    DriverContext main;
    main.mode = MODE_NON_TRAVERSAL;
    std::unique_ptr<Algo> raising = buildPython(main, {path, "Algo", "raise"});
    std::unique_ptr<Algo> exiting = buildPython(main, {path, "Algo", "exit"});
    std::string error;
    // captureStderr takes the exception and hands back its message through error, while the Python
    // details arrive in the returned text. The C++ message is the same for both kinds of failure.
    std::string err = captureStderr([&] { raising->init(); }, &error);
    EXPECT_EQ(error, "Python: python execution error");
    EXPECT_NE(err.find("Traceback"), std::string::npos) << err;
    EXPECT_NE(err.find("RuntimeError: boom in open"), std::string::npos) << err;
    err = captureStderr([&] { exiting->init(); }, &error);
    EXPECT_EQ(error, "Python: python execution error");
    EXPECT_EQ(err, "");
}

// finish runs run() then close() in non-traversal mode, close() only
// otherwise; the class arguments arrive as str; a context without inputs
// has nothing to fetch.
TEST(PythonAlgoTest, FinishCallsRunThenClose) {
    testkit::TempDir dir;
    const std::string path = dir.file("r.py");
    const std::string out = dir.file("out.txt");
    // The asserts stand in the constructor, so a failed one ends the build with a load error. Each
    // step appends its name to the file, which makes the order of calls visible; close() also
    // closes the file and so flushes it.
    testkit::writeFile(path, R"(
class Algo:
    def __init__(self, ctx, out, *rest):
        assert all(type(a) is str for a in rest), rest
        # Without read input or reference.
        assert ctx.read_groups is None and ctx.extension == (0, 0)
        assert ctx.fetch_reads("chr1", 0, 5) is None and ctx.fetch_ref("chr1", 0, 5) is None
        self.f = open(out, "a")
        self.f.write("args %s\n" % ",".join(rest))
    def open(self):
        self.f.write("open\n")
    def engine(self, ctx):
        return None
    def run(self):
        self.f.write("run\n")
    def close(self):
        self.f.write("close\n")
        self.f.close()
)");
    // Both modes append to the same file, so the result holds two blocks in the order of this
    // list.
    for (int mode : {MODE_NON_TRAVERSAL, MODE_TRAVERSAL}) {
        DriverContext main;
        main.mode = mode;
        // The last argument is one non-ASCII character in its two UTF-8 bytes. It has to come back
        // from Python as the same bytes. The algo is local to the loop body, so the first is gone
        // before the second is built.
        std::unique_ptr<Algo> algo = buildPython(main, {path, "Algo", out, "x", "\xc3\xa9"});
        algo->init();
        algo->finish();
    }
    // Only the first block, from non-traversal mode, contains run, even though the class defines
    // run() in both rounds. The comma-joined argument line shows that the script path, class name
    // and output path are not passed on among the rest.
    EXPECT_EQ(testkit::readFile(out),
              "args x,\xc3\xa9\nopen\nrun\nclose\n"
              "args x,\xc3\xa9\nopen\nclose\n");
}

}  // namespace
