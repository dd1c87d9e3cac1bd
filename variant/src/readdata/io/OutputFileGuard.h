// Output files a user sees are written under a temporary name beside the
// final one and moved into place only once complete, so a final name never
// holds a partial file and a failed run leaves the previous file untouched.
//
// The temporary name is "<folder>/.<name>.<6 letters or digits>.tmp", where
// <folder>/<name> is the final path (for a final name that is a symbolic link
// to a regular file, the link's target). It is created with O_CREAT|O_EXCL
// (mode 0666 less the umask) and written through the descriptor made with it.
// Until the file is finished it is in the process-wide table of unfinished
// outputs (base/UnfinishedOutputs.h), which the failure exits and fatal
// signals empty without running any destructor.
//
// Written directly under the given name: "-" (standard output), remote URLs
// ("scheme://...") and existing files that are not regular files (/dev/null,
// a pipe). Only regular-file and remote outputs get index files beside them.
//
// An index is guarded together with its data file: its keep() hands the
// finished file to the data file's guard, whose keep() moves both into place
// in this order: the stale index at the final name is removed, the data
// file renamed, then the index. A reader meanwhile sees the old data file
// without index or the new one without index, never an index beside a data
// file it was not made for. A guard and the index guards made with it are
// used by one thread at a time (the writer's).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class IOHandle;
struct UnfinishedOutput;

// Holding the moves: between holdOutputMoves() and releaseHeldOutputs(), a
// keep() that would rename a finished data file (and the indexes handed to
// it) into place records the move instead; the files stay under their
// temporary names and in the table of unfinished outputs, so a failure exit
// meanwhile removes them with everything else. A run of several outputs
// holds them until its last output is complete, so a failure after one
// output was kept still leaves none of them. Files whose final name lies in
// the folder `scratchFolder` (the run directory, whose part files are read
// back during the run) move at once. Any thread.
void holdOutputMoves(const std::string& scratchFolder);
// Makes the held moves in the order they were recorded and stops holding.
// Throws RuntimeError as keep() does on the first move that fails; the moves
// after it stay unfinished (a failure exit removes them). Main thread.
void releaseHeldOutputs();

// True when an output at `path` gets index files: a regular file, a name
// that does not exist yet, or a remote URL; false for "", "-" and existing
// files of other kinds.
bool outputTakesIndex(const std::string& path);

class OutputFileGuard {
public:
    struct InPlace {};

    // Prepares the output `path` before anything is written (see above).
    // `data`: the guard of the data file this file indexes; it must outlive
    // this guard's keep(). When the temporary file cannot be created, the
    // opening functions below fail with its errno.
    explicit OutputFileGuard(const std::string& path, OutputFileGuard* data = nullptr);
    // Guards a scratch file written where it is (a part file the caller
    // created in the private run directory). Construct it once the file is
    // open, so a file this process never opened is never removed; only a
    // regular file is guarded. keep() leaves it in place.
    OutputFileGuard(const std::string& path, InPlace);
    // Removes what was written unless keep() was called.
    ~OutputFileGuard();
    OutputFileGuard(const OutputFileGuard&) = delete;
    OutputFileGuard& operator=(const OutputFileGuard&) = delete;

    // Where the bytes go: the temporary name, else the given name.
    const std::string& path() const { return writePath_; }
    // Whether index files belong beside this output (outputTakesIndex).
    bool takesIndex() const { return takesIndex_; }
    // A descriptor open for writing, owned by the caller: the one made with
    // the temporary file (handed out once), else the given name opened for
    // writing (standard output duplicated for "-"). -1 with errno set on
    // failure.
    int takeDescriptor();
    // The output as a channel: over takeDescriptor() for local files, else
    // openHandle(path(), "w"). Null with errno set on failure.
    std::unique_ptr<IOHandle> openChannel();
    // openChannel, inside a BGZF channel when the given name's last
    // component ends in ".gz" (as openHandleAuto).
    std::unique_ptr<IOHandle> openChannelAuto();
    // The output as a stdio stream with `mode` ("w", "wb"); null on failure.
    FILE* openStream(const char* mode);

    // `indexPath` is this output's index: keep() removes a stale regular
    // file at its final name even when no new index was written. Index
    // guards made with this guard as `data` declare themselves.
    void addIndex(const std::string& indexPath);

    // The file is complete. Data file (or a file without data guard): moves
    // it and the indexes handed to it into place. Index: hands it to its
    // data file's guard (moved at once when that guard writes directly or is
    // done). Throws RuntimeError "Failed to move output %s into place: %s\n"
    // when a rename fails or a failure exit has removed the files; what is
    // still under temporary names is removed then.
    void keep();
    // keep(), the move made at once even while moves are held: for a file
    // that stays whatever happens later in the run (the complete count
    // table a later step of the same algo starts from).
    void keepAtOnce();
    // Removes what was written, and the indexes handed to it, and stops
    // guarding; true when nothing was left behind.
    bool discard();

private:
    enum Mode { RENAME, DIRECT, IN_PLACE };
    // An index file of this data file: its final name and, once handed over,
    // its temporary file.
    struct Index {
        std::string finalPath;
        std::string tempPath;
        UnfinishedOutput* entry = nullptr;
        bool handedOver = false;
    };
    // Takes a finished index file over (index guard's keep).
    void adopt(const std::string& finalPath, const std::string& tempPath, UnfinishedOutput* entry);
    // Moves this file and its handed-over indexes into place, or records
    // the move while moves are held.
    void commit();
    static void moveIntoPlace(const std::string& writePath, const std::string& finalPath, UnfinishedOutput* entry,
                              std::vector<Index>& indexes);

    Mode mode_ = DIRECT;
    std::string name_;       // as given
    std::string finalPath_;  // where keep() moves the file
    std::string writePath_;
    int fd_ = -1;
    int createError_ = 0;  // errno of a failed creation
    UnfinishedOutput* entry_ = nullptr;
    OutputFileGuard* data_ = nullptr;
    std::vector<Index> indexes_;
    bool takesIndex_ = false;
    bool done_ = false;
    bool atOnce_ = false;  // keepAtOnce: not held
};
