/*
 * Keeps the help handlers in one Registry, keyed by topic name, and ends the process once a topic
 * has been run. A lookup yields a null handler for an unknown name, which run turns into the error
 * text, the topic list and status 1.
 */
#include "driver/HelpTopic.h"

#include <cstdio>
#include <cstdlib>

#include "base/Registry.h"

namespace {
using Topics = Registry<HelpTopicHandler>;
}  // namespace

void HelpTopicRegistry::add(const char* name, HelpTopicHandler handler) {
    // Reads name[0], so `name` must not be null here, unlike in find.
    Topics::instance().add(name, handler, name[0] == '_' ? Listing::HIDDEN : Listing::SHOWN);
}

HelpTopicHandler HelpTopicRegistry::find(const char* name) {
    const HelpTopicHandler* handler = name ? Topics::instance().find(name) : nullptr;
    return handler ? *handler : nullptr;
}

std::vector<std::string> HelpTopicRegistry::names(bool includeHidden) {
    return Topics::instance().names(includeHidden);
}

void HelpTopicRegistry::run(int argc, char** argv) {
    // With argc 0 the empty name is looked up, so argv[0] is not read.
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
