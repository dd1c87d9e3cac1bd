/*
 * Runs a Python child that serves objects over loopback, and swaps environment variables for one
 * scope. The constructor forks, then polls until the child has written its port file or has
 * exited; a failed start leaves port_ empty and a reason in failure_. The child belongs to the
 * object, whose destructor kills and reaps it. takeLog() reads the log file from where the
 * previous call stopped.
 */
#include "support/ObjectStoreMock.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/TestSupport.h"

#ifndef OBJECT_STORE_MOCK
#define OBJECT_STORE_MOCK "object_store_mock.py"
#endif

namespace testkit {

ObjectStoreMock::ObjectStoreMock(const std::string& root, const std::string& stateDir, const std::string& certFile,
                                 const std::string& keyFile)
    : scheme_(certFile.empty() ? "http" : "https") {
    portFile_ = stateDir + "/mock-" + scheme_ + ".port";
    logFile_ = stateDir + "/mock-" + scheme_ + ".log";
    // A port file left by an earlier mock in the same stateDir would end the wait below at once
    // with a stale port.
    unlink(portFile_.c_str());
    pid_ = fork();
    if (pid_ == 0) {
        // This setting survives execl, so the interpreter also dies when the test process ends
        // without running the destructor.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (certFile.empty()) {
            execl(testkit::PYTHON, testkit::PYTHON, OBJECT_STORE_MOCK, root.c_str(), portFile_.c_str(),
                  logFile_.c_str(), static_cast<char*>(nullptr));
        } else {
            execl(testkit::PYTHON, testkit::PYTHON, OBJECT_STORE_MOCK, root.c_str(), portFile_.c_str(),
                  logFile_.c_str(), certFile.c_str(), keyFile.c_str(), static_cast<char*>(nullptr));
        }
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 then shows up in failure_.
        _exit(127);
    }
    if (pid_ < 0) {
        failure_ = "object store mock: fork failed";
        return;
    }
    int status = 0;
    bool exited = false;
    const bool written = waitFor([&] {
        if (access(portFile_.c_str(), R_OK) == 0) return true;
        // WNOHANG keeps the poll from blocking. A match also reaps the child, so a start that
        // fails early ends the wait without using up the timeout.
        exited = exited || waitpid(pid_, &status, WNOHANG) == pid_;
        return exited;
    });
    if (written && !exited) {
        port_ = readFile(portFile_);
        return;
    }
    if (exited) {
        // The child is already reaped, and its pid may be reused; -1 keeps the destructor from
        // signalling another process. After a timeout pid_ stays, so the destructor still ends the
        // child.
        pid_ = -1;
        failure_ = "object store mock exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                   " before it listened";
    } else {
        failure_ = "object store mock did not listen within " + std::to_string(WAIT_SECONDS) + " s";
    }
}

ObjectStoreMock::~ObjectStoreMock() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string ObjectStoreMock::url(const std::string& tail) const {
    return scheme_ + "://127.0.0.1:" + port_ + "/" + tail;
}

std::string ObjectStoreMock::takeLog() {
    std::string all = access(logFile_.c_str(), R_OK) == 0 ? readFile(logFile_) : "";
    std::string fresh = all.substr(seen_);
    // A byte offset into the log: with 120 bytes at one call and 200 at the next, the second
    // returns the last 80.
    seen_ = all.size();
    return fresh;
}

ScopedEnvironment::ScopedEnvironment(const Settings& settings) {
    for (const auto& [name, value] : settings) {
        const char* old = getenv(name);
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Backwards, because a name listed twice has its first new value saved by the second entry;
    // undoing in reverse ends on the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
}

}  // namespace testkit
