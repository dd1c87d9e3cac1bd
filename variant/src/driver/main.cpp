// Entry point of the driver: the process set-up, the command line
// (CommandLine.h), the run (Run.h), its release and the resource summary.
// Failures end the process where they are found (DriverExit.h): status 1 for
// the command line and opening, 255 for init, finish and the traversal.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "base/CrashHandler.h"
#include "base/RunExit.h"
#include "base/StopSignals.h"
#include "base/Timer.h"
#include "driver/CommandLine.h"
#include "driver/Run.h"

namespace {

// Codec buffers of a container or block (tens to hundreds of KiB) are
// allocated and freed thousands of times per second on every worker. With the
// allocator's defaults they are mapped and unmapped, or the heap top is
// returned and taken back, so each cycle costs fresh page faults (a quarter
// of a CRAM to BAM run's time went there). Fixed limits keep them in the heaps.
void tuneAllocator() {
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    // The stop signals are set up before any thread starts, so that every
    // thread inherits their mask.
    installCrashHandlers();
    installStopSignals();
    platformInit();
    tuneAllocator();

    std::string summary;
    int status = 0;
    {
        Run run(parseCommandLine(argc, argv));
        summary = run.execute();
        status = run.exitStatus();
    }  // the run is released here, the pool threads first, then the run directory
    fputs(summary.c_str(), stderr);
    NamedTimer::report(stderr);
    fflush(stderr);
    // A stop signal that came meanwhile ends the process from its own thread.
    claimExit();
    return status;
}
