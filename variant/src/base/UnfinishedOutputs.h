// The process-wide table of output files that are open and not finished, so
// that every failure exit removes them: the driver's exits with status 1 and
// 255, and the fatal signals of the crash handler. Writers join it through
// `OutputFileGuard` (readdata) with the temporary names their outputs are
// written under (final names are never in it); the exits call
// removeUnfinishedOutputs.
#pragma once

struct UnfinishedOutput;

// Creates `path` with open(path, flags, mode) (flags holding O_CREAT) and
// enters it, as one step for a failure sweep: a sweep that starts meanwhile
// waits until the file is entered, so no exit can come between the creation
// and the entry and leave the file behind. After a sweep nothing is created
// (-1, errno ECANCELED). The descriptor (`*entry` as enterUnfinishedOutput
// gives), or -1 with errno set (`*entry` null). Any thread.
int createUnfinishedOutput(const char* path, int flags, unsigned mode, UnfinishedOutput** entry);

// Enters `path`, a file this process has just opened for writing. Null (and
// nothing entered) for "", "-", a path of PATH_MAX characters or more, and
// anything that is not a regular file (a device such as /dev/null, a pipe, a
// remote URL). Once removeUnfinishedOutputs has run, the file is removed at
// once. Any thread.
UnfinishedOutput* enterUnfinishedOutput(const char* path);

// Takes `entry` (null: nothing) out of the table: the file is finished
// (remove false) or is removed now (remove true; only a regular file is
// unlinked). Also ends a claim. False when the removal failed and the file
// is still there. Any thread.
bool leaveUnfinishedOutput(UnfinishedOutput* entry, bool remove);

// Puts `entry` (null: true) out of a failure sweep's reach while its owner
// renames the file into place; the owner ends the claim with
// leaveUnfinishedOutput. False when a failure sweep has taken the file or
// has already run (the file is then gone or going, and the entry may only be
// passed to leaveUnfinishedOutput). Any thread.
bool claimUnfinishedOutput(UnfinishedOutput* entry);

// Unlinks every file in the table (regular files only) and makes files
// entered later go at once, so threads still running cannot leave a new one.
// Waits first for the owners' steps under way on other threads, however
// long they are held up (a hung owner for 60 s at most): a creation in
// createUnfinishedOutput, an entry being made, left or claimed (a claimed
// file is left to its owner, who renames it into place). Called in a signal
// handler on a thread that is inside such a step itself, it waits 2 s at
// most, since that step cannot end before the handler returns.
// Async-signal-safe: no allocation, no lock. Meant for exits after a failure;
// normal runs never call it.
void removeUnfinishedOutputs();
