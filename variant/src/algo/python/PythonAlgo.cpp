/*
 * Runs a class from a user's Python script as an algorithm, inside a sub-interpreter of its own.
 * The script's instance is opened at init, asked for one engine object per worker engine, given
 * each engine's result through accumulate, and closed at finish. Each worker engine has its own
 * thread state and drives its script object through start, step and stop. Python objects are
 * touched only while the interpreter lock is held, and a failed call becomes a RuntimeError after
 * its error was handled. Engines and results must be destroyed before the algorithm, whose
 * destructor ends the interpreter they use.
 */
#include "algo/python/PythonAlgo.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/AlgoOption.h"
#include "algo/python/PythonInterpreter.h"
#include "algo/python/ScriptModule.h"
#include "base/Exception.h"

namespace {

// Longer messages are cut by snprintf to 255 characters and the terminating zero, which a long
// class name can cause.
constexpr size_t MODE_MESSAGE_SIZE = 256;

// Prints the pending Python error with its traceback and clears it. A
// SystemExit is cleared without a word when `quietExit` is set; otherwise
// it is displayed like any other error (PyErr_Print would end the process).
void printPythonError(bool quietExit) {
    // Lets callers report any failure without first checking that it left an error pending.
    if (!PyErr_Occurred()) return;
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        if (quietExit) {
            PyErr_Clear();
            return;
        }
        PyObject *type, *value, *traceback;
        // Fetching clears the error and hands over the references, hence the three releases below.
        // Normalizing turns the value into a real exception instance, which the traceback can then
        // be attached to.
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        if (traceback && value) PyException_SetTraceback(value, traceback);
        PyErr_Display(type, value, traceback);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
        return;
    }
    PyErr_Print();
}

// object.<method>(args...) by name; a new reference or null.
PyObject* callMethod(PyObject* object, const char* method, PyObject* arg) {
    PyObject* name = PyUnicode_FromString(method);
    if (!name) return nullptr;
    PyObject* result = arg ? PyObject_CallMethodObjArgs(object, name, arg, nullptr)
                           : PyObject_CallMethodObjArgs(object, name, nullptr);
    Py_DECREF(name);
    return result;
}

}  // namespace

PythonAlgo::PythonAlgo(const DriverContext* context, int argc, char** argv)
    : Algo(context, argc > 0 ? argv[0] : "Python") {
    // Only a starting value: loadScript sets the modes again from the methods the script's object
    // has.
    setSupportedModes(1u << MODE_TRAVERSAL);
    AlgoOptionTable table;  // no options
    // After help no script is loaded and interpreter_ stays null, so the destructor has nothing to
    // end.
    if (showHelp(table, "Usage for " + name() + ":\n  driver -r reference.fasta [driver_options] \\\n         --algo " +
                            name() + " script.py [class [args]]\n"))
        return;
    int longIndex = -1;
    // The table is empty, so any result but -1 means that an option stood before the script name.
    if (table.parse(argc, argv, &longIndex) != -1) throw InvalidArgument(name() + ": unknown option");
    int index = optind;
    if (index >= argc) throw InvalidArgument(name() + ": missing script file");
    script_ = argv[index++];
    readsFile(script_);
    if (index < argc) className_ = argv[index++];
    // For "script.py Caller a b" the class is Caller and classArgs is 2. Without a class name
    // className_ keeps its preset value and the count is 0.
    const int classArgs = argc - index;
    char** args = argv + index;

    startPythonInterpreter();
    PyThreadState* mainState = pythonMainThreadState();
    // Py_NewInterpreter needs the interpreter lock and makes the new thread state current, so the
    // main state is taken up first.
    PyEval_RestoreThread(mainState);
    PyThreadState* sub = Py_NewInterpreter();
    bool loaded = false;
    if (sub) {
        interpreter_ = sub;
        if (!installScriptModule())
            printPythonError(false);
        else
            loaded = loadScript(classArgs, args);
    } else {
        fprintf(stderr, "%s: Failed to create a Python sub-interpreter\n", name().c_str());
    }
    // Whether or not loading worked, the main state becomes current again before the lock is given
    // up, so the thread leaves with no Python state attached.
    PyThreadState_Swap(mainState);
    PyEval_SaveThread();
    if (interpreter_) enterSubInterpreter(PyThreadState_GetInterpreter(interpreter_));
    if (!loaded) {
        // A constructor that throws never gets its destructor run, so the sub-interpreter has to
        // be ended by hand here.
        endInterpreter();
        throw RuntimeError(name() + ": Error loading script file");
    }
}

PythonAlgo::~PythonAlgo() {
    endInterpreter();
}

void PythonAlgo::endInterpreter() {
    // Makes a second call harmless, and covers objects that only showed help or got no
    // interpreter.
    if (!interpreter_) return;
    // Out of the exits' flush list first, without the interpreter lock.
    leaveSubInterpreter(PyThreadState_GetInterpreter(interpreter_));
    PyThreadState* mainState = pythonMainThreadState();
    PyEval_RestoreThread(interpreter_);
    // These references must go while their interpreter is still alive and current.
    // Py_EndInterpreter also requires that no other thread state of it remains, so the engines
    // must already be destroyed.
    Py_CLEAR(instance_);
    Py_CLEAR(contextObject_);
    Py_EndInterpreter(interpreter_);
    interpreter_ = nullptr;
    // Ending the interpreter leaves no current thread state, so the main one is put back in order
    // to release the lock through it.
    PyThreadState_Swap(mainState);
    PyEval_SaveThread();
}

bool PythonAlgo::loadScript(int count, char** args) {
    FILE* file = fopen(script_.c_str(), "r");
    if (!file) {
        fprintf(stderr, "%s: Failed to open script file %s, %s\n", name().c_str(), script_.c_str(), strerror(errno));
        return false;
    }
    // Run as the sub-interpreter's __main__; a SystemExit at top level is a
    // failed load like any other error, never the end of the process.
    PyObject* mainModule = PyImport_AddModule("__main__");  // borrowed
    PyObject* globals = mainModule ? PyModule_GetDict(mainModule) : nullptr;
    PyObject* fileName = PyUnicode_DecodeFSDefault(script_.c_str());
    PyObject* ran = nullptr;
    // The same dictionary serves as globals and locals, so top-level definitions become attributes
    // of __main__, where the class is looked up below. The 0 leaves closing the file to the fclose
    // here.
    if (globals && fileName && PyDict_SetItemString(globals, "__file__", fileName) == 0)
        ran = PyRun_FileExFlags(file, script_.c_str(), Py_file_input, globals, globals, 0, nullptr);
    Py_XDECREF(fileName);
    fclose(file);
    if (!ran) {
        printPythonError(false);
        return false;
    }
    Py_DECREF(ran);

    PyObject* cls = PyObject_GetAttrString(mainModule, className_.c_str());
    if (!cls) {
        printPythonError(false);
        return false;
    }
    if (!PyCallable_Check(cls)) {
        fprintf(stderr, "%s: %s is not callable\n", name().c_str(), className_.c_str());
        Py_DECREF(cls);
        return false;
    }
    PyObject* tuple = PyTuple_New(count + 1);
    bool ok = tuple != nullptr;
    if (ok) {
        contextObject_ = newScriptContext(context(), nullptr);
        ok = contextObject_ != nullptr;
        if (ok) {
            // PyTuple_SET_ITEM takes over a reference, so the member needs another one of its own.
            Py_INCREF(contextObject_);
            PyTuple_SET_ITEM(tuple, 0, contextObject_);
        }
    }
    for (int i = 0; ok && i < count; ++i) {
        PyObject* arg = PyUnicode_DecodeFSDefault(args[i]);
        ok = arg != nullptr;
        if (ok) PyTuple_SET_ITEM(tuple, i + 1, arg);
    }
    if (!ok) {
        printPythonError(false);
        // Slots not yet filled are null, which the tuple's release copes with. contextObject_ is
        // left for endInterpreter.
        Py_XDECREF(tuple);
        Py_DECREF(cls);
        return false;
    }
    // With the arguments a and b this calls cls(context, "a", "b").
    instance_ = PyObject_CallObject(cls, tuple);
    Py_DECREF(tuple);
    Py_DECREF(cls);
    if (!instance_) {
        // A constructor that calls sys.exit, for example after printing its own usage text, adds
        // no traceback, yet the load still counts as failed.
        printPythonError(true);
        return false;
    }
    uint32_t modes = supportedModes();
    const uint32_t traversal = (1u << MODE_TRAVERSAL) | (1u << MODE_SHARDED_TRAVERSAL);
    // Having "engine" turns on both traversal modes and having "run" the non-traversal one; a
    // missing method turns its modes off. A script with only "run" thus loses the traversal mode
    // set at construction.
    modes = PyObject_HasAttrString(instance_, "engine") ? modes | traversal : modes & ~traversal;
    modes = PyObject_HasAttrString(instance_, "run") ? modes | (1u << MODE_NON_TRAVERSAL)
                                                     : modes & ~(1u << MODE_NON_TRAVERSAL);
    setSupportedModes(modes);
    return true;
}

void PythonAlgo::callInstance(const char* method, PyObject* arg) {
    PyObject* result = callMethod(instance_, method, arg);
    if (!result) {
        // A SystemExit prints nothing, but the exception below is thrown all the same.
        printPythonError(true);
        throw RuntimeError(name() + ": python execution error");
    }
    Py_DECREF(result);
}

std::string PythonAlgo::modeRefusal() const {
    const int mode = context()->mode;
    // The remainder keeps the shift below 32, where it is defined. The cast makes a negative mode
    // usable too: -1 tests bit 31.
    if (supportedModes() & (1u << (static_cast<unsigned>(mode) % 32))) return "";
    char message[MODE_MESSAGE_SIZE];
    if (const char* modeName = runModeName(mode)) {
        snprintf(message, sizeof message, "%s does not support %s mode, %s.%s() method is not defined",
                 className_.c_str(), modeName, className_.c_str(), mode == MODE_NON_TRAVERSAL ? "run" : "engine");
    } else {
        snprintf(message, sizeof message, "%s unknown mode %d", className_.c_str(), mode);
    }
    return message;
}

void PythonAlgo::init() {
    Algo::init();
    PythonLock lock(interpreter_);
    callInstance("open", nullptr);
}

void PythonAlgo::finish() {
    PythonLock lock(interpreter_);
    // In non-traversal mode the whole work of the script happens here, between open and close. If
    // run fails, the exception skips close.
    if (context()->mode == MODE_NON_TRAVERSAL) callInstance("run", nullptr);
    callInstance("close", nullptr);
}

void PythonAlgo::merge(const Shard&, std::unique_ptr<Algo::Result> result) {
    if (!result) return;
    auto* own = static_cast<Result*>(result.get());
    PythonLock lock(interpreter_);
    PyObject* value = own->value;
    // The result object outlives this lock, and its destructor would take the lock again for a
    // value still set; with null it returns at once.
    own->value = nullptr;  // released here, under this lock
    try {
        // A null value reaches the script as None, so accumulate gets one argument in either case.
        callInstance("accumulate", value ? value : Py_None);
    } catch (...) {
        // The reference is dropped before the exception leaves, while the lock is still held.
        Py_XDECREF(value);
        throw;
    }
    Py_XDECREF(value);
}

std::unique_ptr<Algo::Engine> PythonAlgo::createEngine(const DriverContext* context) {
    auto engine = std::make_unique<Engine>(context, this);
    PyThreadState* state = PyThreadState_New(PyThreadState_GetInterpreter(interpreter_));
    if (!state) throw RuntimeError(name() + ": python execution error");
    PyEval_RestoreThread(state);
    // From here on the engine owns the thread state, so its destructor cleans up whatever fails
    // later.
    engine->state = state;
    engine->contextObject = newScriptContext(context, contextObject_);
    if (engine->contextObject) engine->object = callMethod(instance_, "engine", engine->contextObject);
    if (!engine->object) printPythonError(true);
    const bool ok = engine->object != nullptr;
    // The lock must be released before the throw: the destructor of the engine attaches this state
    // again and would otherwise wait for itself.
    PyEval_SaveThread();
    if (!ok) throw RuntimeError(name() + ": python execution error");
    return engine;
}

PythonAlgo::Engine::~Engine() {
    // Null when the thread state could not be created; there are then no Python objects to
    // release.
    if (!state) return;
    PyEval_RestoreThread(state);
    Py_CLEAR(object);
    // The script may keep the context object; the worker's context goes.
    if (contextObject) detachScriptContext(contextObject);
    Py_CLEAR(contextObject);
    PyThreadState_Clear(state);
    // Deletes the state and releases the lock in one step, so no PyEval_SaveThread follows.
    PyThreadState_DeleteCurrent();
}

PyObject* PythonAlgo::Engine::call(const char* method) {
    // The caller must hold the lock and owns the returned reference. On failure the batches are
    // released before the error is printed and thrown.
    PyObject* result = callMethod(object, method, nullptr);
    if (!result) {
        releaseScriptBatches(contextObject);
        printPythonError(true);
        throw RuntimeError(algo->name() + ": python execution error");
    }
    return result;
}

void PythonAlgo::Engine::begin() {
    Algo::Engine::begin();
    PythonLock lock(state);
    Py_DECREF(call("start"));
    // The read range, widened after start() so that the script may change
    // the extension for the shard it begins.
    int32_t before = 0, after = 0;
    scriptContextExtension(contextObject, before, after);
    const uint32_t shardStart = context->shard.start;
    const uint32_t shardEnd = context->shard.end;
    // Clamped at 0 because the subtraction is unsigned: with an extension of 250, shard start 1000
    // gives 750 and shard start 100 gives 0.
    start = uint32_t(before) < shardStart ? shardStart - uint32_t(before) : 0;
    // Added in 64 bits so that a shard end near the 32-bit limit cannot wrap. With shard end 9900,
    // extension 200 and contig end 10000, the range ends at 10000.
    const uint64_t wideEnd = uint64_t(shardEnd) + uint32_t(after);
    const uint64_t contigEnd = context->contig ? context->contig->end : UINT32_MAX;
    end = uint32_t(std::min(wideEnd, contigEnd));
    setScriptContextNeededStart(contextObject, start);
}

void PythonAlgo::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    PythonLock lock(state);
    // The default for this step is that nothing before the window's end is needed any more. If the
    // value is 1900 after the window 1000 to 2000, start becomes 1900; if untouched, it becomes
    // 2000.
    setScriptContextNeededStart(contextObject, windowEnd);
    PyObject* name = PyUnicode_FromString("step");
    // Each step runs only if the one before succeeded, so a single check of the result catches
    // every failure with its error still pending.
    PyObject* first = name ? PyLong_FromLong(int32_t(windowStart)) : nullptr;
    PyObject* second = first ? PyLong_FromLong(int32_t(windowEnd)) : nullptr;
    PyObject* result = second ? PyObject_CallMethodObjArgs(object, name, first, second, nullptr) : nullptr;
    Py_XDECREF(second);
    Py_XDECREF(first);
    Py_XDECREF(name);
    if (!result) {
        releaseScriptBatches(contextObject);
        printPythonError(true);
        throw RuntimeError(algo->name() + ": python execution error");
    }
    Py_DECREF(result);
    start = scriptContextNeededStart(contextObject);
    releaseScriptBatches(contextObject);
}

std::unique_ptr<Algo::Result> PythonAlgo::Engine::result() {
    PythonLock lock(state);
    PyObject* value = call("stop");
    // The result takes over the reference and remembers the interpreter, which its destructor
    // needs to make a thread state there.
    return std::make_unique<PythonAlgo::Result>(value, PyThreadState_GetInterpreter(state));
}

PythonAlgo::Result::~Result() {
    if (!value) return;
    // A thread state of its own: the result may go on any thread.
    PyThreadState* own = PyThreadState_New(interpreter);
    PyEval_RestoreThread(own);
    Py_CLEAR(value);
    PyThreadState_Clear(own);
    PyThreadState_DeleteCurrent();
}

PythonAlgoBuilder::~PythonAlgoBuilder() {
    // Finalizes only if create got as far as starting Python; the algorithms made here must be
    // gone by then.
    if (mainThreadState) finalizePythonInterpreter();
}

std::unique_ptr<Algo> PythonAlgoBuilder::create(const DriverContext* context, int argc, char** argv) {
    startPythonInterpreter();
    // Stored before the algorithm is built, so that Python is finalized even when its constructor
    // throws.
    mainThreadState = pythonMainThreadState();
    return TemplateAlgoBuilder<PythonAlgo>::create(context, argc, argv);
}
