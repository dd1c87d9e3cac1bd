/*
 * Formats time-stamped lines and writes them to standard error through one shared engine. A logger
 * built with a tag borrows that engine and copies its level at that moment, so a later change of
 * the engine's level does not reach it. One built without a tag keeps a null engine.
 */
#include "base/Logger.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace {

const char* const LEVEL_NAMES[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};

const char* levelName(int level) {
    // The check guards the array index: 3 gives "DEBUG", while -1 or 5 gives a filler of the same
    // width.
    return level >= 0 && level <= Logger::TRACE ? LEVEL_NAMES[level] : "?????";
}

// One line with a single fprintf so that lines of different threads never mix.
void writeLine(FILE* file, int level, const char* message, const char* tag) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    struct tm local {};
    localtime_r(&seconds, &local);
    char stamp[80];
    strftime(stamp, sizeof stamp, "%F/%T", &local);
    // Zero padding keeps the fraction right: 1234 microseconds print as ".001234".
    fprintf(file, "%s.%06d %s %s:%s\n", stamp, static_cast<int>(now.tv_usec), tag, levelName(level), message);
}

// The shared engine on standard error; created once, never destroyed.
class StdioLoggerEngine : public Logger::Engine {
public:
    explicit StdioLoggerEngine(FILE* file) : file_(file) {}
    ~StdioLoggerEngine() override { fflush(file_); }
    void log(int level, const char* message, const char* tag) override { writeLine(file_, level, message, tag); }

    int level = Logger::INFO;

private:
    FILE* file_;
};

StdioLoggerEngine& sharedEngine() {
    // Initialisation of a local static runs once even when threads race to it.
    static StdioLoggerEngine* engine = [] {
        auto* created = new StdioLoggerEngine(stderr);
        setlinebuf(stderr);
        created->level = Logger::INFO;
        return created;
    }();
    return *engine;
}

}  // namespace

Logger::Engine::~Engine() = default;

Logger::Logger(const char* tag) : level_(INFO), engine_(nullptr), tag_(tag) {
    if (tag) {
        StdioLoggerEngine& engine = sharedEngine();
        level_ = engine.level;
        engine_ = &engine;
        return;
    }
    setlinebuf(stderr);
    writeLine(stderr, ERROR, "Initial logger with NULL tag.", "INIT");
    fflush(stderr);
}
