#include "algo/python/PythonInterpreter.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <string>

#include "base/Exception.h"

namespace {

PyThreadState* mainThreadState = nullptr;
bool finalized = false;
std::atomic<int> subInterpreters{0};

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
}

PyThreadState* pythonMainThreadState() {
    return mainThreadState;
}

void finalizePythonInterpreter() {
    if (!mainThreadState || subInterpreters.load() != 0) return;
    PyEval_RestoreThread(mainThreadState);
    Py_FinalizeEx();
    mainThreadState = nullptr;
    finalized = true;
}

int liveSubInterpreters() {
    return subInterpreters.load();
}

void countSubInterpreter(int delta) {
    subInterpreters.fetch_add(delta);
}

PythonLock::PythonLock(PyThreadState* state) {
    PyEval_RestoreThread(state);
}

PythonLock::~PythonLock() {
    PyEval_SaveThread();
}
