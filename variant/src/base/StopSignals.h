// The stop signals: SIGINT, SIGTERM, SIGHUP, and SIGPIPE when standard
// output or standard error has lost its reader (or another process sends
// it). Each ends the run the way a failure does (RunExit.h) - unfinished
// outputs and the run directory removed, buffered output flushed - with the
// exit status 128 + the signal number and the line "Error: Stopped by signal
// <n> (<name>)" on standard error.
//
// SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken by one
// thread waiting in sigwait; SIGPIPE stays deliverable, so a write to a
// closed pipe or socket fails with EPIPE, and its handler only hands the
// signal over to that thread when the standard streams are broken. No
// handler does more than poll(2) and pthread_kill(3).
#pragma once

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (threads started
// later inherit the mask; children made by fork get the old mask back),
// starts the thread that waits for the stop signals and installs the
// hand-over handler. Call once from main before any other thread starts.
void installStopSignals();
