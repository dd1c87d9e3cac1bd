// The driver's early exits from the main thread, and the failure rule of the
// phases that end at once with status 255.
//
// Exit statuses: 0; 1 for command-line and opening faults; 255 for an
// exception while reading the options and for failures in init, finish and
// the traversal; 128 + the signal for SIGINT, SIGTERM, SIGHUP and a broken
// standard output or error (base/StopSignals.h); the status of an algo's
// ExitRequest (base/Exception.h) for a run that otherwise ends normally,
// its outputs in place. Every failure exit claims the exit first (claimExit:
// one thread decides the status, and a failure caused by another exit's
// clean-up stays silent); no destructor of the run runs, and none of the
// static ones while pool threads are running.
#pragma once

#include <exception>
#include <string>

// Notes whether the run's pool threads are running: while they are, an early
// exit skips the static destructors, which those threads still use.
void setPoolThreadsRunning(bool running);

// Every early exit: claims the exit, removes the outputs left unfinished and
// the run directory with its part files, writes out buffered output (the
// scripts' too) and ends the process with `status`. Main thread.
[[noreturn]] void quitRun(int status);

// The text a failure prints: the exception's own, except for an allocation
// failure, whose text names nothing: "Error: out of memory " + `where`
// ("in init of Helicaro").
std::string failureText(const std::exception& e, const std::string& where);

// The failure rule for option processing, init, finish, the traversal and
// the pool threads: claims the exit, prints the text (failureText with
// `where`) and ends the process at once with status 255. Any thread.
[[noreturn]] void abortRun(const std::exception& e, const std::string& where = "during the run");
