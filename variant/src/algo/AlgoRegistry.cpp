/*
 * Looks up algo builders by name in one shared registry and lets the builder found construct the
 * algo; the help topic takes the same path with a help-mode context.
 */
#include "algo/AlgoRegistry.h"

#include <cstdio>

namespace {
using Algos = Registry<AlgoBuilder*>;
}  // namespace

void AlgoRegistry::add(const char* name, AlgoBuilder* builder, Listing listing) {
    Algos::instance().add(name, builder, listing);
}

std::unique_ptr<Algo> AlgoRegistry::create(const DriverContext* context, int argc, char** argv) {
    const char* name = argc > 0 && argv[0] ? argv[0] : "";
    // find() yields a pointer to the stored builder pointer, hence the double dereference below.
    AlgoBuilder* const* builder = Algos::instance().find(name);
    if (!builder) {
        fprintf(stderr, "Unknown algo %s\n", name);
        return nullptr;
    }
    return (*builder)->create(context, argc, argv);
}

std::vector<std::string> AlgoRegistry::listNames() {
    return Algos::instance().names(false);
}

void showAlgoHelp(int argc, char** argv) {
    if (argc < 1) return;
    if (argc == 1) {
        fprintf(stderr, "\nAvailable algos:\n");
        for (const std::string& name : AlgoRegistry::listNames()) fprintf(stderr, "  %s\n", name.c_str());
        fprintf(stderr, "\nFor specific algo help information, type\n");
        fprintf(stderr, "  driver --help algo algo_name\n");
        return;
    }
    DriverContext help = DriverContext::helpContext();
    for (int i = 1; i < argc; ++i) {
        // Each name becomes a null-terminated segment of one word. The algo is destroyed right
        // after it is built, and an unknown name does not stop the loop.
        char* segment[] = {argv[i], nullptr};
        std::unique_ptr<Algo> algo = AlgoRegistry::create(&help, 1, segment);
    }
}
