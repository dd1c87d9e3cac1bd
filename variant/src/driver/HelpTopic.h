// Help topics: `driver --help TOPIC [words...]` runs the handler registered
// under TOPIC. Topics are registered from static initialisers in the
// driver's registration file (HelpTopics.cpp, an OBJECT library the driver
// links directly), one line per topic, into a Registry (base/Registry.h)
// created on first use. Read-only afterwards.
#pragma once

#include <string>
#include <vector>

// A topic handler: argv[0] is the topic name, the rest are the words after it.
using HelpTopicHandler = void (*)(int argc, char** argv);

class HelpTopicRegistry {
public:
    // Registers `handler` under `name`; a second registration replaces it.
    // A name starting with '_' is hidden from the topic list.
    static void add(const char* name, HelpTopicHandler handler);
    // The handler of `name`, or null.
    static HelpTopicHandler find(const char* name);
    // Topic names in byte order; names starting with '_' only with
    // `includeHidden`.
    static std::vector<std::string> names(bool includeHidden);
    // Runs the topic named argv[0] with all the arguments and exits 0; an
    // unknown topic prints "Unknown --help %s\n" and the topic list, exit 1.
    // Never returns.
    [[noreturn]] static void run(int argc, char** argv);
};

// Registers a topic from a static initialiser; does nothing else.
struct HelpTopicRegistrar {
    HelpTopicRegistrar(const char* name, HelpTopicHandler handler) { HelpTopicRegistry::add(name, handler); }
};

// "\nFor algo or other help information, type\n" and one "  driver --help %s\n"
// line per listed topic, on standard error.
void printHelpTopicList();
