// The external short-read mapper of the SV calling run, started without a
// shell: the words of the user's command (split at blanks, no quoting) are
// the program, looked up in PATH, and its leading arguments, and the
// reference path is the last argument. Standard input comes from the FASTQ
// file, standard output goes into the SAM file (created or truncated), and
// standard error to /dev/null unless the run is verbose. The child starts
// with an empty signal mask and default dispositions, so the stop signals
// the driver blocks or handles in its own threads stop it too. It leads a
// process group of its own, which every exit of the driver (a failure, a
// stop signal, a crash) kills, and what is left of the group once the
// mapper has ended is killed when it is waited for.
//
// Return codes, no exceptions. Main thread; one mapper at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The words of `command`, split at blanks and tabs; empty words dropped.
std::vector<std::string> mapperWords(const std::string& command);

struct MapperFiles {
    std::string input;   // standard input
    std::string output;  // standard output, created with mode 0600 or truncated
    bool keepStderr = false;
};

// 0 when `program` (a path, or a name looked up in PATH) is a runnable
// file, else the errno that says why not (ENOENT, EACCES).
int mapperProgramError(const std::string& program);

// Starts `words` + `lastArgument`. The child's id, or -1 with errno set
// when the program cannot be started (no words, not found, not executable,
// a file that cannot be opened).
pid_t startMapper(const std::vector<std::string>& words, const std::string& lastArgument, const MapperFiles& files);

// How a started mapper ended.
struct MapperOutcome {
    bool started = false;
    bool signaled = false;  // stopped by `code`; else exited with status `code`
    int code = 0;
    int error = 0;  // errno when not started, or when the wait failed
};

// Waits for the child `pid` (retrying on EINTR), then kills what is left
// of its group.
MapperOutcome waitMapper(pid_t pid);
// startMapper, then waitMapper.
MapperOutcome runMapper(const std::vector<std::string>& words, const std::string& lastArgument,
                        const MapperFiles& files);
