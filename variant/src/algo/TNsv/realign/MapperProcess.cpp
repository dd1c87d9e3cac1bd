/*
 * Runs an external mapping program as a child process with its input and output tied to files, and
 * reports how it ended. mapperWords splits the command, startMapper spawns it, and waitMapper
 * collects its status; runMapper joins the last two. A child that was started must be passed to
 * waitMapper, which reaps it and undoes the enterChildGroup made at the start. Failures come back
 * as errno values, not exceptions.
 */
#include "algo/TNsv/realign/MapperProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/RunExit.h"

// POSIX leaves it to the program to declare this variable; the child inherits the driver's
// environment through it.
extern char** environ;

std::vector<std::string> mapperWords(const std::string& command) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
        size_t j = i;
        while (j < command.size() && command[j] != ' ' && command[j] != '\t') ++j;
        // The test drops the empty word that trailing blanks would leave: "prog -t  4 " gives
        // "prog", "-t" and "4".
        if (j > i) words.push_back(command.substr(i, j - i));
        i = j;
    }
    return words;
}

namespace {

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // Record which objects were initialised, since destroying one that was not is undefined.
    // prepare() can therefore return at any step and leave the cleanup to the destructor.
    bool haveActions = false, haveAttr = false;

    ~SpawnSetup() {
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
        if (haveAttr) posix_spawnattr_destroy(&attr);
    }

    // The posix_spawn calls return their error number and need not set errno, so the number is
    // passed up as the result; 0 means ready.
    int prepare(const MapperFiles& files) {
        int rc = posix_spawn_file_actions_init(&actions);
        if (rc != 0) return rc;
        haveActions = true;
        if ((rc = posix_spawn_file_actions_addopen(&actions, 0, files.input.c_str(), O_RDONLY, 0)) != 0) return rc;
        if ((rc = posix_spawn_file_actions_addopen(&actions, 1, files.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                                   0600)) != 0)
            return rc;
        if (!files.keepStderr && (rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0)) != 0)
            return rc;
        if ((rc = posix_spawnattr_init(&attr)) != 0) return rc;
        haveAttr = true;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        if ((rc = posix_spawnattr_setsigmask(&attr, &none)) != 0) return rc;
        if ((rc = posix_spawnattr_setsigdefault(&attr, &all)) != 0) return rc;
        // A group of its own, which every exit of the driver kills.
        if ((rc = posix_spawnattr_setpgroup(&attr, 0)) != 0) return rc;
        // The mask, the default signals and the group set above take effect only when their flags
        // are set here.
        return posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
};

}  // namespace

pid_t startMapper(const std::vector<std::string>& words, const std::string& lastArgument, const MapperFiles& files) {
    if (words.empty()) {
        errno = ENOENT;
        return -1;
    }
    // The array borrows the characters of `words` and `lastArgument`, so both must stay unchanged
    // until the spawn returns. The closing null pointer marks the end of the arguments.
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(const_cast<char*>(lastArgument.c_str()));
    argv.push_back(nullptr);
    SpawnSetup setup;
    int rc = setup.prepare(files);
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    (void)enterChildGroup(pid);
    return pid;
}

int mapperProgramError(const std::string& program) {
    if (program.empty()) return ENOENT;
    auto runnable = [](const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return errno;
        // A directory can have the execute bit too, so access() alone would accept it.
        if (!S_ISREG(st.st_mode)) return EACCES;
        return access(path.c_str(), X_OK) == 0 ? 0 : errno;
    };
    if (program.find('/') != std::string::npos) return runnable(program);
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/bin:/usr/bin";
    int error = ENOENT;
    size_t from = 0;
    for (;;) {
        const size_t colon = folders.find(':', from);
        const size_t length = colon == std::string::npos ? folders.size() - from : colon - from;
        // An empty PATH entry means the current folder: "/a::/b" tries /a/prog, ./prog and
        // /b/prog. A trailing colon gives one more empty entry at the end.
        std::string candidate = length == 0 ? std::string(".") : folders.substr(from, length);
        candidate.push_back('/');
        candidate.append(program);
        const int found = runnable(candidate);
        if (found == 0) return 0;
        // A program found but not runnable is the better reason.
        if (found != ENOENT && found != ENOTDIR) error = found;
        if (colon == std::string::npos) return error;
        from = colon + 1;
    }
}

MapperOutcome waitMapper(pid_t pid) {
    MapperOutcome outcome;
    outcome.started = true;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    leaveChildGroup(pid);
    if (got < 0) {
        // `started` stays true here; the -1 in `code` and the errno tell a failed wait from a
        // mapper that ended.
        outcome.error = errno;
        outcome.code = -1;
        return outcome;
    }
    // A signal number and an exit status can be equal: 9 with `signaled` set is a kill, 9 without
    // it is the program's own exit status.
    if (WIFSIGNALED(status)) {
        outcome.signaled = true;
        outcome.code = WTERMSIG(status);
    } else {
        outcome.code = WEXITSTATUS(status);
    }
    return outcome;
}

MapperOutcome runMapper(const std::vector<std::string>& words, const std::string& lastArgument,
                        const MapperFiles& files) {
    const pid_t pid = startMapper(words, lastArgument, files);
    if (pid < 0) {
        MapperOutcome outcome;
        outcome.error = errno;
        return outcome;
    }
    return waitMapper(pid);
}
