#include "base/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/ErrorMessage.h"
#include "base/RunExit.h"
#include "base/UnfinishedOutputs.h"

namespace {

const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];

// How long a stop waits for the flush of buffered output before it ends
// the process anyway (a reader that stopped reading, a busy interpreter);
// with the removals before it, a stop ends within 2 s.
constexpr long FLUSH_WAIT_MILLIS = 1500;

sigset_t blockedSet;  // the stop signals but SIGPIPE: blocked everywhere
sigset_t waitedSet;   // all stop signals: blocked in the waiting thread
pthread_t waiter;
sigset_t maskBefore;
struct sigaction actionsBefore[SIGNAL_COUNT];
int stopSignal = 0;

// Whether standard output or standard error is a pipe or socket whose
// reader is gone. Async-signal-safe.
bool standardStreamBroken() {
    struct pollfd fds[2] = {{STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    if (poll(fds, 2, 0) <= 0) return false;
    for (const pollfd& fd : fds) {
        if (fd.revents & (POLLERR | POLLHUP)) return true;
    }
    return false;
}

// Runs on whichever thread the signal reached. SIGINT, SIGTERM and SIGHUP
// get here only on a thread that unblocked them. A SIGPIPE the process
// raised itself comes from a write to a closed pipe or socket: only the
// standard streams' make it a stop; the write fails with EPIPE either way.
void handOver(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    const bool fromOutside = info && info->si_pid != getpid();
    if (signal != SIGPIPE || fromOutside || standardStreamBroken()) {
        noteStopSignal();
        pthread_kill(waiter, signal);
    }
    errno = savedErrno;
}

// The message and the flush, on a thread of their own: either may block.
void* flushAndExit(void*) {
    fputs(errorMessage("Stopped by signal %d (%s)\n", stopSignal, strsignal(stopSignal)), stderr);
    flushBufferedOutput();
    _Exit(128 + stopSignal);
}

[[noreturn]] void stop(int signal) {
    const int status = 128 + signal;
    const bool first = takeExit();
    // The children and both removals are done before anything that may
    // block.
    stopChildGroups();
    removeUnfinishedOutputs();
    removeRecordedRunDirectory();
    // Another exit was under way (a failure, or the end of a run): it does
    // its own flush; this signal only cuts it short.
    if (!first) _Exit(status);
    stopSignal = signal;
    pthread_t flusher;
    if (pthread_create(&flusher, nullptr, flushAndExit, nullptr) == 0) {
        // Until the flush ends the process, the time is up, or another
        // SIGINT, SIGTERM or SIGHUP asks again.
        timespec left{FLUSH_WAIT_MILLIS / 1000, (FLUSH_WAIT_MILLIS % 1000) * 1000000};
        siginfo_t info;
        while (sigtimedwait(&blockedSet, &info, &left) < 0 && errno == EINTR) {
        }
    }
    _Exit(status);
}

void* waitForStop(void*) {
    int signal = 0;
    while (sigwait(&waitedSet, &signal) != 0) {
    }
    stop(signal);
}

// A child made by fork gets the signal set-up of the process before
// installStopSignals: no waiting thread exists there.
void restoreInChild() {
    for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(STOP_SIGNALS[i], &actionsBefore[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
}

}  // namespace

void installStopSignals() {
    sigemptyset(&blockedSet);
    sigemptyset(&waitedSet);
    bool handled[SIGNAL_COUNT];
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        const int signal = STOP_SIGNALS[i];
        sigaction(signal, nullptr, &actionsBefore[i]);
        // A signal ignored from the start stays ignored (nohup, background
        // jobs, a parent that wants EPIPE).
        handled[i] = actionsBefore[i].sa_handler != SIG_IGN;
        if (!handled[i]) continue;
        sigaddset(&waitedSet, signal);
        if (signal != SIGPIPE) sigaddset(&blockedSet, signal);
    }
    // The waiting thread starts with every stop signal blocked; then SIGPIPE
    // goes back to what it was for this thread.
    pthread_sigmask(SIG_BLOCK, &waitedSet, &maskBefore);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const bool started = pthread_create(&waiter, &attributes, waitForStop, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
        return;
    }
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    if (!sigismember(&maskBefore, SIGPIPE)) pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);

    struct sigaction action {};
    action.sa_sigaction = handOver;
    action.sa_mask = waitedSet;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (handled[i]) sigaction(STOP_SIGNALS[i], &action, nullptr);
    }
    pthread_atfork(nullptr, nullptr, restoreInChild);
}
