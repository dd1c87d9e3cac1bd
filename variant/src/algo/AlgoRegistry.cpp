#include "algo/AlgoRegistry.h"

#include <cstdio>
#include <map>

namespace {
// Created on first use, so registrations from any translation unit find it
// whatever the order of static initialisation.
std::map<std::string, AlgoBuilder*>& builders() {
    static std::map<std::string, AlgoBuilder*> map;
    return map;
}
}  // namespace

void AlgoRegistry::add(const char* name, AlgoBuilder* builder) {
    builders()[name] = builder;
}

std::unique_ptr<Algo> AlgoRegistry::create(const DriverContext* context, int argc, char** argv) {
    const char* name = argc > 0 && argv[0] ? argv[0] : "";
    auto it = builders().find(name);
    if (it == builders().end()) {
        fprintf(stderr, "Unknown algo %s\n", name);
        return nullptr;
    }
    return it->second->create(context, argc, argv);
}

std::vector<std::string> AlgoRegistry::listNames() {
    std::vector<std::string> names;
    for (const auto& [name, builder] : builders()) {
        if (builder->listed()) names.push_back(name);
    }
    return names;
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
        char* segment[] = {argv[i], nullptr};
        std::unique_ptr<Algo> algo = AlgoRegistry::create(&help, 1, segment);
    }
}
