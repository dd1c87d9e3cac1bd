// The algo "Python": an analysis written as a Python 3 class.
//
// Command line: --algo Python script.py [class [args...]] (class "Algo" when
// not given). Each algo gets a sub-interpreter of its own, in which the
// module `brevanto` (ScriptModule.h) is installed and the script is run in
// `__main__`; the class is called with the algo's Context object and the
// class arguments as str, and the Algo contract maps onto its methods:
//   init -> instance.open()         createEngine -> instance.engine(ctx)
//   begin -> engine.start()         exec -> engine.step(start, end)
//   result -> engine.stop()         merge -> instance.accumulate(value)
//   finish -> instance.run() (non-traversal mode only), instance.close()
// Supported modes follow the instance: traversal modes with an attribute
// "engine", non-traversal with "run".
//
// Threads: algo-level calls (init and finish on the main thread, merge on
// the merge thread) use the sub-interpreter's first thread state; each
// engine has a thread state of its own, created on its worker thread. All
// Python work is serialised by the interpreter lock (PythonLock).
#pragma once

#include <memory>
#include <string>

#include "algo/Algo.h"
#include "algo/AlgoRegistry.h"

struct _object;  // PyObject
struct _ts;      // PyThreadState
struct _is;      // PyInterpreterState

class PythonAlgo : public Algo {
public:
    class Engine;
    class Result;

    // Parses the segment (no option is accepted: InvalidArgument name +
    // ": unknown option"; no script: name + ": missing script file"), creates
    // the sub-interpreter and loads the script; a failed load throws
    // RuntimeError name + ": Error loading script file" after the Python
    // error went to standard error. Help mode prints the usage only. Main
    // thread; the interpreter must have been started (startPythonInterpreter).
    PythonAlgo(const DriverContext* context, int argc, char** argv);
    // Ends the sub-interpreter; every engine must be gone already.
    ~PythonAlgo() override;

    // Checks the mode, then instance.open().
    void init() override;
    // The modes follow the instance's methods: engine() for the traversals,
    // run() for non-traversal.
    std::string modeRefusal() const override;
    // instance.run() in non-traversal mode, then instance.close().
    void finish() override;
    // instance.accumulate(value of the shard's stop()); merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    // A thread state of this sub-interpreter for the calling worker and
    // instance.engine(ctx); throws RuntimeError name + ": python execution
    // error" when that fails. Worker thread (the engine stays on it).
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;

    // Runs the script and builds the instance from `count` class arguments;
    // true when the instance was built (the Python error was printed
    // otherwise). Lock held, this sub-interpreter current.
    [[nodiscard]] bool loadScript(int count, char** args);

    const std::string& script() const { return script_; }
    const std::string& className() const { return className_; }

private:
    // instance.<method>(arg or nothing); throws RuntimeError name +
    // ": python execution error" after printing the Python error.
    void callInstance(const char* method, _object* arg);
    // Releases the instance and the context object and ends the
    // sub-interpreter (when there is one).
    void endInterpreter();

    _ts* interpreter_ = nullptr;
    _object* instance_ = nullptr;
    _object* contextObject_ = nullptr;
    std::string script_;
    std::string className_ = "Algo";
};

class PythonAlgo::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, PythonAlgo* algo) : Algo::Engine(context, algo) {}
    // Releases the engine and context objects and deletes the thread state.
    ~Engine() override;

    // engine.start(), then the read range widened by ctx.extension.
    void begin() override;
    // engine.step(start, end); the needed start follows ctx.advance; the
    // reads fetched during the step are released afterwards.
    void exec(uint32_t start, uint32_t end) override;
    // engine.stop() as the shard's result.
    std::unique_ptr<Algo::Result> result() override;

    _ts* state = nullptr;
    _object* object = nullptr;
    _object* contextObject = nullptr;

private:
    // engine.<method>(); a new reference. Throws like callInstance.
    _object* call(const char* method);
};

class PythonAlgo::Result : public Algo::Result {
public:
    // Takes over the reference `value` of an object of `interpreter`.
    Result(_object* value, _is* interpreter) : value(value), interpreter(interpreter) {}
    // Releases the value (under a thread state of its own when still held);
    // any thread that does not hold the interpreter lock, before the algo is
    // destroyed.
    ~Result() override;

    _object* value;
    _is* interpreter;
};

// The registry's builder for "Python": starts the interpreter on its first
// create and finalises it at exit.
class PythonAlgoBuilder : public TemplateAlgoBuilder<PythonAlgo> {
public:
    ~PythonAlgoBuilder() override;
    std::unique_ptr<Algo> create(const DriverContext* context, int argc, char** argv) override;

    _ts* mainThreadState = nullptr;
};
