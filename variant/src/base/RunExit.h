// How a run ends when it does not end normally: one thread ends the process,
// and before it does, the unfinished outputs and the run directory are
// removed and buffered output (C stdio, embedded interpreters) is flushed.
//
// The driver's failure exits (status 1 and 255 from main, the walkers, the
// merge thread) and the stop signals (StopSignals.h) go through here; the
// fatal-signal handler uses the async-signal-safe removals only.
#pragma once

#include <string>

// Records the run directory that every exit removes with the files directly
// in it, and holds it open (one descriptor), so an exit that finds no
// descriptor free still empties it. Main thread, right after creating it;
// "" forgets it and closes the descriptor (the normal end, once it removed
// the directory). A path of PATH_MAX characters or more is not recorded.
void setRunDirectoryToRemove(const std::string& path);

// Records the process group `group` (its leader's id) of a child the run
// started, so that every exit of the run - a failure, a stop signal, a
// crash - kills what is left of it: the child never outlives the driver.
// When an exit is already under way, the group is killed at once. False
// when every slot (8) is taken. Any thread.
bool enterChildGroup(int group);

// Kills what is left of `group` (the processes its leader started and left
// behind) and forgets it; after its leader was waited for. Any thread.
void leaveChildGroup(int group);

// Kills (SIGKILL) every recorded child group. Async-signal-safe.
void stopChildGroups();

// Removes the entries directly inside the directory open as `dirFd`: files,
// links (never followed) and empty directories. True when it is empty
// afterwards. A few passes at most, so files made meanwhile by other threads
// cannot keep it busy. Async-signal-safe: no allocation, no lock.
bool removeDirectoryEntries(int dirFd);

// Removes the directory `path` with its direct entries (removeDirectoryEntries;
// `path` itself must not be a link). True when it is gone or was never there.
// Async-signal-safe.
bool removeDirectoryWithEntries(const char* path);

// removeDirectoryWithEntries on the recorded run directory, if any, first
// moved aside to "<path>.removing" (where that name is free), so threads
// still running cannot add files to it meanwhile. Async-signal-safe.
void removeRecordedRunDirectory();

// Adds `flush`, which writes out output buffered by an embedded interpreter.
// Every exit after a failure or a stop signal calls it, from an ordinary
// thread that holds no lock of the program (never from a signal handler).
// Up to 4 flushers; any thread.
void addOutputFlusher(void (*flush)());

// Runs the flushers in order, then flushes stdout and stderr.
void flushBufferedOutput();

// Makes the calling thread the one that ends the process. When another
// thread's exit is already under way (a stop signal, another failure), the
// caller stays here until that exit ends the process. Call it before printing
// a failure, so a failure that the exit itself caused (a part file removed
// under a worker) stays silent. Again from the claiming thread: returns.
void claimExit();

// Notes that a stop signal arrived: from now on claimExit waits for the
// stop-signal thread's exit. Async-signal-safe.
void noteStopSignal();

// For the stop-signal thread: claims the exit without waiting. False when
// another thread had claimed it first.
bool takeExit();

// Prints a failure's text to standard error, URLs redacted (the text may
// name input URLs with credentials), with a newline unless it ends in one.
void printFailure(const char* text);

// Prints a status line to standard error unless an exit has been claimed,
// so a failure's text is always the run's last line.
void printWhileRunning(const char* line);

// What every failed run does before it ends: removes the unfinished outputs
// and the recorded run directory, then flushes buffered output. After
// claimExit.
void cleanUpAfterFailure();

// The end of a failed run: claimExit, cleanUpAfterFailure, and _Exit(status)
// (no destructors run: other threads still use the process-wide objects).
[[noreturn]] void exitAfterFailure(int status);
