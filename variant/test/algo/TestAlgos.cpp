/*
 * Supplies tiny algos, registered under several names during static initialization, for testing
 * the registry and option handling without real work. The constructor binds its options, stops
 * early in help mode, and otherwise parses and takes the first operand as output. Its engines do
 * nothing and return empty results; merging just counts calls.
 */
#include "TestAlgos.h"

#include <cstdio>

#include "algo/AlgoRegistry.h"
#include "base/Exception.h"

namespace {

const AlgoOption PROBE_OPTIONS[] = {
    {"count", required_argument, 'c', "Number of things (default: 1)"},
    {"verbose", no_argument, 0, "Talk more"},
    {nullptr, 0, 0, nullptr},
};

class ProbeEngine : public Algo::Engine {
public:
    using Engine::Engine;
    void exec(uint32_t, uint32_t) override {}
    std::unique_ptr<Algo::Result> result() override { return std::make_unique<Algo::Result>(); }
};

}  // namespace

ProbeAlgo::ProbeAlgo(const DriverContext* context, int argc, char** argv) : Algo(context, argv[0]) {
    AlgoOptionTable table;
    table.addTable(PROBE_OPTIONS);
    table.bind("count", count);
    table.bind("verbose", verbose);
    if (showHelp(table, "Usage for " + name() + ":\n  driver [driver_options] --algo " + name() +
                            " [algo_options] output.txt\n\n"))
        return;
    parseOptions(table, argc, argv);
    // Parsing leaves optind at the first operand: for "ProbeAlgo --count 3 out.txt" that is index
    // 3.
    if (optind >= argc) throw InvalidArgument(name() + ": no output given");
    output = argv[optind];
}

void ProbeAlgo::merge(const Shard&, std::unique_ptr<Result>) {
    ++merges;
}

std::unique_ptr<Algo::Engine> ProbeAlgo::createEngine(const DriverContext* context) {
    return std::make_unique<ProbeEngine>(context, this);
}

namespace {
AlgoRegistrar<ProbeAlgo> probeRegistrar("ProbeAlgo");
AlgoRegistrar<ProbeAlgo> hiddenRegistrar("HiddenProbe", Listing::HIDDEN);
AlgoRegistrar<ProbeAlgo> emptyNameRegistrar("EmptyNameProbe", Listing::SHOWN);

// Objects in one source file are initialized in order of declaration, so this registration
// precedes the second one under the same name.
AlgoRegistrar<ProbeAlgo> firstTwiceRegistrar("TwiceProbe", Listing::HIDDEN);
AlgoRegistrar<SecondProbeAlgo> secondTwiceRegistrar("TwiceProbe");
}  // namespace
