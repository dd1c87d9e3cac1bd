/*
 * Checks that an Algo runs only in modes whose bit is set in its mask, and what it holds after
 * normal and help construction. Engine ranges are checked too: an engine starts at 0 to 0 and
 * takes its range from the worker's shard in begin(), so the shard must be filled before that
 * call.
 */
#include <gtest/gtest.h>

#include "ArgvBuilder.h"
#include "TestAlgos.h"
#include "algo/Algo.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

class MaskAlgo : public ProbeAlgo {
public:
    // The count is fixed at 2, so argv must hold the algo name and one output word. The mask
    // replaces the one set by the base constructor: with mask 4, mode 0 is refused.
    MaskAlgo(const DriverContext* context, uint32_t mask, char** argv) : ProbeAlgo(context, 2, argv) {
        setSupportedModes(mask);
    }
};

struct ModeCase {
    const char* name;
    uint32_t mask;
    int mode;
    const char* message;  // null: init() accepts the mode
};

class ModeCheck : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeCheck, InitRefusesUnsupportedModes) {
    DriverContext context;
    context.mode = MODE_TRAVERSAL;
    ArgvBuilder args{"ModeAlgo", "out.txt"};
    MaskAlgo algo(&context, GetParam().mask, args.argv());
    // The mode changes after construction, so init() has to read it from the context again.
    context.mode = GetParam().mode;
    if (GetParam().message) {
        EXPECT_THROW_MSG(algo.init(), RuntimeError, GetParam().message);
    } else {
        EXPECT_NO_THROW(algo.init());
    }
}

// The bit tested is the mode modulo 32: 35 gives bit 3, which mask 8 holds, and 40 gives bit 8,
// which mask 1 lacks. The message still prints the full 40.
INSTANTIATE_TEST_SUITE_P(
    Masks, ModeCheck,
    testing::Values(
        ModeCase{"TraversalOnlyRunsTraversal", 1, 0, nullptr},
        ModeCase{"TraversalOnlyRefusesSharded", 1, 1, "Algo ModeAlgo does not support sharded traversal mode"},
        ModeCase{"TraversalOnlyRefusesNonTraversal", 1, 2, "Algo ModeAlgo does not support non-traversal mode"},
        ModeCase{"ShardedMaskRunsSharded", 3, 1, nullptr},
        ModeCase{"NonTraversalOnlyRefusesTraversal", 4, 0, "Algo ModeAlgo does not support traversal mode"},
        ModeCase{"ModeThreeIsUnknown", 7, 3, "Algo ModeAlgo unknown mode 3"},
        ModeCase{"ModeThreeWithItsBitRuns", 8, 3, nullptr}, ModeCase{"ModeTakenModulo32", 8, 35, nullptr},
        ModeCase{"LargeUnknownMode", 1, 40, "Algo ModeAlgo unknown mode 40"}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(Algo, ConstructionStartsTraversalOnlyAndHelpModeAddsBit31) {
    DriverContext context;
    ArgvBuilder args{"ProbeAlgo", "out.txt"};
    ProbeAlgo algo(&context, args.argc(), args.argv());
    EXPECT_EQ(algo.supportedModes(), 1u);
    EXPECT_EQ(algo.name(), "ProbeAlgo");
    EXPECT_EQ(algo.output, "out.txt");

    DriverContext help = DriverContext::helpContext();
    ArgvBuilder helpArgs{"ProbeAlgo"};
    testing::internal::CaptureStderr();
    ProbeAlgo helpAlgo(&help, helpArgs.argc(), helpArgs.argv());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(helpAlgo.supportedModes(), 1u | (1u << 31));
    EXPECT_EQ(help.reference, nullptr);
    EXPECT_EQ(help.pool, nullptr);
    EXPECT_TRUE(help.runDir.empty());
}

TEST(AlgoEngine, BeginTakesTheNeededRangeFromTheWorkersShard) {
    DriverContext mainContext;
    ArgvBuilder args{"ProbeAlgo", "out.txt"};
    ProbeAlgo algo(&mainContext, args.argc(), args.argv());
    DriverContext worker = mainContext;
    std::unique_ptr<Algo::Engine> engine = algo.createEngine(&worker);
    EXPECT_EQ(engine->start, 0u);
    EXPECT_EQ(engine->end, 0u);
    // The engine already exists here, so begin() must read the worker's shard at call time.
    worker.shard.start = 1000000;
    worker.shard.end = 2000000;
    engine->begin();
    EXPECT_EQ(engine->start, 1000000u);
    EXPECT_EQ(engine->end, 2000000u);
    EXPECT_EQ(engine->algo, &algo);
    algo.merge(worker.shard, engine->result());
    EXPECT_EQ(algo.merges, 1);
    algo.destroyEngine(std::move(engine));
    // A null engine must be accepted.
    algo.destroyEngine(nullptr);
}

}  // namespace
