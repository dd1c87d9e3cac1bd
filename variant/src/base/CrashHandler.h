// Process-level diagnostics: the fatal-signal and terminate handlers that
// print registers, a backtrace or the uncaught exception, and the operating
// system and processor report of the run header.
#pragma once

#include <csignal>

// Installs crashSignalHandler for SIGABRT, SIGBUS, SIGILL, SIGFPE and SIGSEGV
// (one-shot) and uncaughtExceptionHandler as the terminate handler. Call once
// from main before anything else.
void installCrashHandlers();
// Platform set-up after the handlers; nothing to do on this platform.
void platformInit();

// Prints "Registers:" with the interrupted context, removes the unfinished
// outputs (removeUnfinishedOutputs) and the run directory
// (removeRecordedRunDirectory), prints "Backtrace:" with the frames to
// stderr using only write(2), then returns so the signal's default action
// ends the process.
void crashSignalHandler(int signal, siginfo_t* info, void* context);
// Prints "Uncaught exception \"<type>\": <text>" to stderr and aborts.
[[noreturn]] void uncaughtExceptionHandler();

// The "os version:" and processor lines (NUL-terminated, at most 1,023
// characters); built on the first call, the same text afterwards. Any thread.
const char* CpuReport();
