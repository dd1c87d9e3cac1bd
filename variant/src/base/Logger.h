// Tagged diagnostic lines on standard error. Each module that logs owns one
// static Logger with the module's name as tag; all loggers write through one
// shared engine in the form "<date>/<time>.<micros> <tag> <LEVEL>:<message>".
#pragma once

class Logger {
public:
    enum Level : int { ERROR = 0, WARN = 1, INFO = 2, DEBUG = 3, TRACE = 4 };

    // Destination of log lines; implementations must accept calls from any
    // thread and write each line in one piece.
    class Engine {
    public:
        virtual ~Engine();
        // Writes one line for `message` (a complete text) at `level`.
        virtual void log(int level, const char* message, const char* tag) = 0;
    };

    // `tag` must outlive the logger (a string literal). A non-null tag attaches
    // the logger to the shared stderr engine (created on first use) at its
    // level; a null tag writes one "Initial logger with NULL tag." line and
    // leaves a logger that never writes.
    explicit Logger(const char* tag);

    // Writes `message` when the logger has an engine and `level` is at most the
    // logger's level (INFO: levels 3 and 4 are dropped). Any thread.
    void log(int level, const char* message) const {
        if (engine_ && level_ >= level) engine_->log(level, message, tag_);
    }
    void warn(const char* message) const { log(WARN, message); }
    void info(const char* message) const { log(INFO, message); }

    int level() const { return level_; }

private:
    int level_;
    Engine* engine_;
    const char* tag_;
};
