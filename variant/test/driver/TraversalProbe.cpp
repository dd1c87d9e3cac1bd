#include "TraversalProbe.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "algo/AlgoOption.h"
#include "algo/AlgoRegistry.h"
#include "base/Exception.h"

namespace {

const AlgoOption PROBE_OPTIONS[] = {
    {"delay_us", required_argument, 0, nullptr},
    {"no_coor", no_argument, 0, nullptr},
    {"memory", required_argument, 0, nullptr},
    {"before", required_argument, 0, nullptr},
    {"after", required_argument, 0, nullptr},
    {"null", no_argument, 0, nullptr},
    {"exhausted_at", required_argument, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

class ProbeResult : public Algo::Result {
public:
    explicit ProbeResult(int64_t bytes) : bytes_(bytes) {}
    int64_t memoryUsage() const override { return bytes_; }

private:
    int64_t bytes_;
};

class ProbeEngine : public Algo::Engine {
public:
    ProbeEngine(const DriverContext* context, TraversalProbe* probe) : Engine(context, probe), probe_(probe) {}

    void begin() override {
        Engine::begin();
        const Shard& shard = context->shard;
        start = shard.start > probe_->before ? shard.start - probe_->before : 0;
        end = shard.end + probe_->after;
        taken.push_back(shard.index);
        if (probe_->delayMicros > 0) {
            // A fixed pseudo-random delay per shard, so shards finish out of order.
            const uint32_t mixed = static_cast<uint32_t>(shard.index) * 2654435761u;
            std::this_thread::sleep_for(std::chrono::microseconds((mixed >> 8) % probe_->delayMicros));
        }
    }
    void exec(uint32_t windowStart, uint32_t windowEnd) override {
        if (context->shard.index == probe_->exhaustedAt) throw std::bad_alloc();
        windows.push_back({context->shard.index, windowStart, windowEnd});
        start = windowEnd > probe_->before ? windowEnd - probe_->before : 0;
    }
    void exec_no_coor() override { ++unmappedBatches; }
    std::unique_ptr<Algo::Result> result() override {
        if (probe_->nullResults) return nullptr;
        return std::make_unique<ProbeResult>(probe_->memory);
    }

    std::vector<int> taken;
    std::vector<TraversalProbe::Window> windows;
    int unmappedBatches = 0;

private:
    TraversalProbe* probe_;
};

}  // namespace

TraversalProbe::TraversalProbe(const DriverContext* context, int argc, char** argv) : Algo(context, argv[0]) {
    addSupportedMode(MODE_SHARDED_TRAVERSAL);
    AlgoOptionTable table;
    table.addTable(PROBE_OPTIONS);
    int longIndex = 0;
    for (int c; (c = table.parse(argc, argv, &longIndex)) != -1;) {
        if (c != 0) throw InvalidArgument(name() + ": unknown option");
        const std::string option = table.row(longIndex).name;
        if (option == "delay_us") {
            delayMicros = static_cast<uint32_t>(atoi(optarg));
        } else if (option == "no_coor") {
            noCoor = true;
        } else if (option == "memory") {
            memory = atoll(optarg);
        } else if (option == "before") {
            before = static_cast<uint32_t>(atoi(optarg));
        } else if (option == "after") {
            after = static_cast<uint32_t>(atoi(optarg));
        } else if (option == "null") {
            nullResults = true;
        } else if (option == "exhausted_at") {
            exhaustedAt = atoi(optarg);
        }
    }
}

void TraversalProbe::merge(const Shard& shard, std::unique_ptr<Result>) {
    merged.push_back(std::to_string(shard.group) + " " + std::to_string(shard.index) + " " + shard.contig + " " +
                     std::to_string(shard.start) + " " + std::to_string(shard.end));
}

std::unique_ptr<Algo::Engine> TraversalProbe::createEngine(const DriverContext* context) {
    return std::make_unique<ProbeEngine>(context, this);
}

void TraversalProbe::destroyEngine(std::unique_ptr<Engine> engine) {
    auto* probe = static_cast<ProbeEngine*>(engine.get());
    std::lock_guard<std::mutex> guard(lock);
    takenPerEngine.push_back(probe->taken);
    windows.insert(windows.end(), probe->windows.begin(), probe->windows.end());
    unmappedBatches += probe->unmappedBatches;
}

namespace {
AlgoRegistrar<TraversalProbe> probeRegistrar("_TraversalProbe", Listing::HIDDEN);
}  // namespace
