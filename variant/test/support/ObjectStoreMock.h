// The loopback object-store mock (variant/test/readdata/object_store_mock.py)
// as a child process, and a scoped setter of environment variables.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// Serves the files of `root` on 127.0.0.1 (https with `certFile` and
// `keyFile`, PEM); killed with its owner, or with the test process. It is
// ready once it has written its port, which it does after it listens;
// ready() is false when it exited first or did not get there within
// WAIT_SECONDS, and failure() then says which.
class ObjectStoreMock {
public:
    ObjectStoreMock(const std::string& root, const std::string& stateDir, const std::string& certFile = "",
                    const std::string& keyFile = "");
    ~ObjectStoreMock();
    ObjectStoreMock(const ObjectStoreMock&) = delete;
    ObjectStoreMock& operator=(const ObjectStoreMock&) = delete;

    bool ready() const { return !port_.empty(); }
    // Why the mock is not ready ("" when it is).
    const std::string& failure() const { return failure_; }
    const std::string& port() const { return port_; }
    // "http[s]://127.0.0.1:PORT/" + tail.
    std::string url(const std::string& tail) const;
    // Logged requests since the last call, one "METHOD PATH RANGE" per line.
    std::string takeLog();

private:
    pid_t pid_ = -1;
    std::string scheme_, portFile_, logFile_, port_, failure_;
    size_t seen_ = 0;
};

// Sets environment variables for one scope (a null value unsets) and
// restores the previous values at its end.
using Settings = std::vector<std::pair<const char*, const char*>>;

class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const Settings& settings);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testkit
