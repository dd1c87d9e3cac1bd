// Algos built by name. Each algo family's registration file (compiled into
// an OBJECT library through variant_add_registrations, so the linker keeps
// it) registers each algo in one line:
//     namespace {
//     AlgoRegistrar<ReadWriterAlgo> readWriter("ReadWriter");
//     AlgoRegistrar<ProbeAlgo> probe("_Probe", Listing::HIDDEN);
//     }
// Registration happens during static initialisation only; afterwards the
// registry is read-only and needs no lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "base/Registry.h"

class AlgoBuilder {
public:
    virtual ~AlgoBuilder() = default;
    // A new algo built from main's (or the help) context and the segment
    // argv[0..argc) (argv[0] is the algo name), or null. Option faults
    // propagate as the algo constructor's exception.
    virtual std::unique_ptr<Algo> create(const DriverContext* context, int argc, char** argv) = 0;
};

// Builds algo class T through T(const DriverContext*, int argc, char** argv).
template <class T>
class TemplateAlgoBuilder : public AlgoBuilder {
public:
    std::unique_ptr<Algo> create(const DriverContext* context, int argc, char** argv) override {
        return std::make_unique<T>(context, argc, argv);
    }
};

class AlgoRegistry {
public:
    // Registers `builder` (not owned; a static object) under `name`; a later
    // registration under the same name replaces the earlier one. A hidden
    // algo is left out of help lists but can still be run by name.
    static void add(const char* name, AlgoBuilder* builder, Listing listing = Listing::SHOWN);
    // Builds the algo named argv[0]. An unknown name writes "Unknown algo %s\n"
    // to standard error and returns null; the builder's null or exception
    // passes through. Main thread.
    static std::unique_ptr<Algo> create(const DriverContext* context, int argc, char** argv);
    // Names of the listed algos in byte order.
    static std::vector<std::string> listNames();
};

// Registers algo class T under a name from a static initialiser, through its
// own TemplateAlgoBuilder<T> or a `Builder` derived from it; does nothing else.
template <class T, class Builder = TemplateAlgoBuilder<T>>
using AlgoRegistrar = Registrar<AlgoRegistry, Builder>;

// The help topic "algo": argv[0] is the topic name. Without further words it
// lists the listed algos; otherwise it builds each named algo in help mode,
// which prints its usage ("Unknown algo %s\n" for an unknown name). All
// output goes to standard error.
void showAlgoHelp(int argc, char** argv);
