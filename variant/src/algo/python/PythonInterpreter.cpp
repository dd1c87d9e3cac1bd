#include "algo/python/PythonInterpreter.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/RunExit.h"

namespace {

PyThreadState* mainThreadState = nullptr;
bool finalized = false;

// Never destroyed: an exit may flush while static destructors run.
std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<PyInterpreterState*>& registry() {
    static auto* live = new std::vector<PyInterpreterState*>;
    return *live;
}

// Writes out what print() and sys.stdout/sys.stderr buffered in every live
// sub-interpreter, with a thread state of its own in each. The registry lock
// is taken before the interpreter lock here and never the other way round,
// so an algo ending its sub-interpreter meanwhile waits. The exits call it
// from threads that do not hold the interpreter lock: every Python call of
// the program releases it before an exception or an exit can leave it.
void flushScriptOutput() {
    std::lock_guard<std::mutex> lock(registryMutex());
    if (registry().empty()) return;
    for (PyInterpreterState* interpreter : registry()) {
        PyThreadState* own = PyThreadState_New(interpreter);
        if (!own) continue;
        PyEval_RestoreThread(own);
        for (const char* name : {"stdout", "stderr"}) {
            PyObject* stream = PySys_GetObject(name);  // borrowed
            if (!stream || stream == Py_None) continue;
            PyObject* done = PyObject_CallMethod(stream, "flush", nullptr);
            if (done)
                Py_DECREF(done);
            else
                PyErr_Clear();
        }
        PyThreadState_Clear(own);
        PyThreadState_DeleteCurrent();
    }
}

// Throws RuntimeError for a failed initialisation step.
void check(const PyStatus& status, const char* what) {
    if (!PyStatus_Exception(status)) return;
    std::string text = std::string("Failed to start the Python interpreter: ") + what;
    if (status.err_msg) text += std::string(": ") + status.err_msg;
    throw RuntimeError(text);
}

}  // namespace

void startPythonInterpreter() {
    if (mainThreadState || finalized) {
        if (finalized) throw RuntimeError("Failed to start the Python interpreter: already finalised");
        return;
    }
    // Isolated pre-configuration: the process's locale stays as it is;
    // text encodings are UTF-8 whatever the locale says.
    PyPreConfig pre;
    PyPreConfig_InitIsolatedConfig(&pre);
    pre.utf8_mode = 1;
    check(Py_PreInitialize(&pre), "pre-initialisation");

    // Isolated configuration: safe_path (no script or current directory
    // in front of sys.path), no user site directory, no PYTHON* variables,
    // no signal handlers of Python's.
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.safe_path = 1;
    config.user_site_directory = 0;
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    const PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    check(status, "initialisation");
    mainThreadState = PyEval_SaveThread();
    addOutputFlusher(flushScriptOutput);
}

PyThreadState* pythonMainThreadState() {
    return mainThreadState;
}

void finalizePythonInterpreter() {
    if (!mainThreadState || liveSubInterpreters() != 0) return;
    PyEval_RestoreThread(mainThreadState);
    Py_FinalizeEx();
    mainThreadState = nullptr;
    finalized = true;
}

int liveSubInterpreters() {
    std::lock_guard<std::mutex> lock(registryMutex());
    return static_cast<int>(registry().size());
}

void enterSubInterpreter(PyInterpreterState* interpreter) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(interpreter);
}

void leaveSubInterpreter(PyInterpreterState* interpreter) {
    std::lock_guard<std::mutex> lock(registryMutex());
    std::vector<PyInterpreterState*>& live = registry();
    live.erase(std::remove(live.begin(), live.end(), interpreter), live.end());
}

PythonLock::PythonLock(PyThreadState* state) {
    PyEval_RestoreThread(state);
}

PythonLock::~PythonLock() {
    PyEval_SaveThread();
}
