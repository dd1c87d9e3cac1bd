// One run of the driver once its command line is parsed: the reference and
// the inputs opened into one read cache, the contig list, the algos, the pool
// threads, the read filters, init, the traversal and finish. From its start
// the run holds the moves of finished outputs into place (holdOutputMoves,
// readdata/io/OutputFileGuard.h) and releases them after the last finish, so
// a failure in any algo's finish leaves no output of the run. Releasing the
// run is its destructor's work, in the reverse of the member order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/DriverContext.h"
#include "base/ThreadCoop.h"
#include "driver/CommandLine.h"
#include "driver/TraverseRegion.h"
#include "readdata/cram/CramRef.h"
#include "readdata/reference/Contig.h"

class Algo;
class BAMHandle;
class FAHandle;
class IntervalList;
class ReadCache;
class ReadFilter;
class ReadHeaderModifier;

class Run {
public:
    // Takes over what the command line holds; opens nothing yet.
    explicit Run(CommandLine commandLine);
    // Stops the pool threads, then releases the algos, the read cache, the
    // inputs, the read filters and header modifiers the cache did not take,
    // the reference and the intervals, and removes the run directory.
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Prints the "cmdline: " line, runs every phase up to the algos' finish
    // and returns what the summary prints before the timers (in the
    // traversal modes the "contig: " line). A failure ends the process
    // (DriverExit.h). Main thread, once.
    [[nodiscard]] std::string execute();
    // The status the process ends with once the run is released: 0, or the
    // first ExitRequest an algo's finish threw (the other algos finished
    // and every output moved into place all the same).
    int exitStatus() const { return exitStatus_; }

private:
    // The run directory once created; removed with what is left in it.
    struct RunDirectory {
        std::string path;
        RunDirectory() = default;
        ~RunDirectory();
        RunDirectory(const RunDirectory&) = delete;
        RunDirectory& operator=(const RunDirectory&) = delete;
    };

    // The pool's threads once started; stopped and joined when released.
    class PoolThreads {
    public:
        PoolThreads() = default;
        ~PoolThreads();
        PoolThreads(const PoolThreads&) = delete;
        PoolThreads& operator=(const PoolThreads&) = delete;
        void start(thread_coop& pool, int count);

    private:
        thread_coop* pool_ = nullptr;
    };

    void openInputs();
    void buildContigList();
    void buildAlgos(std::string& header);
    void refuseOutputsOverInputs() const;
    void refuseUncreatableOutputs() const;
    void installReadFilters();
    void finishReadFilters();
    std::string traverse(const std::vector<Algo*>& algos);

    int exitStatus_ = 0;
    // Plain settings and lists, freed last.
    DriverOptions options_;
    std::vector<AlgoSegment> segments_;
    std::string fullCommandLine_;
    std::vector<std::pair<std::string, std::string>> intervalTextContigs_;
    std::vector<RunFile> inputFiles_;  // the driver options' own
    DriverContext context_;            // main's context, handed to every algo
    std::vector<Contig> contigList_;   // reference or merged-header order
    std::map<std::string, int32_t> contigIndexByName_;
    std::vector<GenomeRegion> contigs_;  // the contig list with "NO_COOR" last
    ContigIndexMap tids_;

    // Released from the last member up. The pool object outlives all that
    // may hold it; its threads stop before anything else goes.
    thread_coop pool_;
    RunDirectory runDirectory_;
    std::unique_ptr<IntervalList> intervals_;
    std::unique_ptr<FAHandle, ReleaseCramRefAndDelete> reference_;  // its CRAM reference cache goes first
    std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers_;  // the cache takes them
    std::vector<std::unique_ptr<ReadFilter>> readFilters_;        // the cache takes them
    std::vector<std::unique_ptr<BAMHandle>> inputs_;
    // Reads its inputs while it clears its window, so it goes before them.
    std::unique_ptr<ReadCache> readCache_;
    std::vector<std::unique_ptr<Algo>> algos_;
    PoolThreads poolThreads_;
};
