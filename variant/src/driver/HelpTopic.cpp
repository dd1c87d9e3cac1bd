#include "driver/HelpTopic.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {
std::map<std::string, HelpTopicHandler>& topics() {
    static std::map<std::string, HelpTopicHandler> map;
    return map;
}
}  // namespace

void HelpTopicRegistry::add(const char* name, HelpTopicHandler handler) {
    topics()[name] = handler;
}

HelpTopicHandler HelpTopicRegistry::find(const char* name) {
    if (!name) return nullptr;
    auto it = topics().find(name);
    return it == topics().end() ? nullptr : it->second;
}

std::vector<std::string> HelpTopicRegistry::names(bool includeHidden) {
    std::vector<std::string> list;
    for (const auto& [name, handler] : topics()) {
        if (includeHidden || name.empty() || name[0] != '_') list.push_back(name);
    }
    return list;
}

void HelpTopicRegistry::run(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "";
    HelpTopicHandler handler = find(name);
    if (handler) {
        handler(argc, argv);
        fflush(stderr);
        exit(0);
    }
    fprintf(stderr, "Unknown --help %s\n", name);
    printHelpTopicList();
    exit(1);
}

void printHelpTopicList() {
    fprintf(stderr, "\nFor algo or other help information, type\n");
    for (const std::string& name : HelpTopicRegistry::names(false))
        fprintf(stderr, "  driver --help %s\n", name.c_str());
}
