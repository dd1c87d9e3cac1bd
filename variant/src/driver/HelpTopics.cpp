// The driver's help topics, registered before main runs.
#include "algo/AlgoRegistry.h"
#include "driver/HelpTopic.h"
#include "readdata/bam/CramOptionsHelp.h"
#include "readdata/read/ReadFilter.h"
#include "readdata/filter/ReadFlagMask.h"

namespace {

// Has exactly the HelpTopicHandler signature, so its address can be registered; the words pass
// through unchanged.
void readFlagBits(int argc, char** argv) {
    printBamFlagTable(argc, argv);
}

// The constructors do the registering and nothing reads these objects later: removing one drops
// its topic.
HelpTopicRegistrar cramReadOptions("cram_read_options", printCramReadOptionsHelp);
HelpTopicRegistrar cramWriteOptions("cram_write_options", printCramWriteOptionsHelp);
HelpTopicRegistrar readFlagBitsTopic("read_flag_bits", readFlagBits);
HelpTopicRegistrar readFilter("read_filter", printReadFilterHelp);
HelpTopicRegistrar algo("algo", showAlgoHelp);

}  // namespace
