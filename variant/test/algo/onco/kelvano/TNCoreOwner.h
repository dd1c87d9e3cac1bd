// _TNCoreOwner: a test-only owner of the tumor-normal caller core, so that
// the core runs through a driver before its real owner exists. It applies
// the core's tumor-normal defaults and the owner presets, maps a few
// options onto the parameter block and the inputs, builds the core, gives
// the driver one core engine per worker and forwards init, merge and
// finish. Linked only into driver_onco_testkit and the tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"

class TNCoreOwner : public Algo {
public:
    // Options: --tumor_sample, --normal_sample, --dbsnp (contigs checked),
    // --cosmic and --pon (repeatable), --given, --area_info, --bam_output,
    // --trim_primer (also clip_by_minbq), --syn_mode (syn debug mode 4) and
    // --param NAME=VALUE (repeatable, over paramFields()); then the output.
    // Throws InvalidArgument on a bad command line and the core's faults.
    TNCoreOwner(const DriverContext* context, int argc, char** argv);
    ~TNCoreOwner() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Sets the field `name` of `block` from `value`; false for a name the
    // table does not know.
    static bool setParam(VIrivudavivaRovu::ExtendedParam& block, const std::string& name, const std::string& value);

    std::unique_ptr<VIrivudavivaRovu> core;
};
