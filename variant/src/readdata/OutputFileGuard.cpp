/*
 * Ties an entry in the table of unfinished outputs to an object's lifetime; done_ lets only the
 * first keep or discard release it.
 */
#include "readdata/OutputFileGuard.h"

#include "base/UnfinishedOutputs.h"

OutputFileGuard::OutputFileGuard(const std::string& path) : entry_(enterUnfinishedOutput(path.c_str())) {}

OutputFileGuard::~OutputFileGuard() {
    (void)discard();
}

void OutputFileGuard::keep() {
    if (done_) return;
    done_ = true;
    (void)leaveUnfinishedOutput(entry_, false);
}

bool OutputFileGuard::discard() {
    if (done_) return true;
    done_ = true;
    return leaveUnfinishedOutput(entry_, true);
}
