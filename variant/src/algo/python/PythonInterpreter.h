// The process's one embedded Python 3 interpreter and the thread-state
// discipline every call into it follows.
//
// The interpreter is started once (isolated configuration: no signal
// handlers, no PYTHON* environment, neither the current directory nor the
// user site directory on sys.path, UTF-8 mode) and its main thread state is
// parked with the global interpreter lock released. Each `Python` algo runs in
// a sub-interpreter of its own; every thread that calls into Python makes an
// explicit thread state current with PythonLock. The PyGILState calls are
// never used: they do not work across sub-interpreters.
#pragma once

struct _ts;  // PyThreadState
struct _is;  // PyInterpreterState

// Starts the interpreter on its first call; later calls do nothing. Main
// thread. Throws RuntimeError when Python cannot be initialised.
void startPythonInterpreter();
// The parked main thread state; null until started.
_ts* pythonMainThreadState();
// Finalises the interpreter when it was started and no sub-interpreter is
// left (a process that exits with algos still alive leaves it alone, since
// finalising under live sub-interpreters aborts). Called at exit.
void finalizePythonInterpreter();

// The sub-interpreters alive, whose sys.stdout and sys.stderr every exit
// after a failure or a stop signal flushes (RunExit.h). Maintained by the
// Python algo: entered once made, left before it is ended, both without the
// interpreter lock. Any thread.
int liveSubInterpreters();
void enterSubInterpreter(_is* interpreter);
void leaveSubInterpreter(_is* interpreter);

// Makes `state` current, taking the global interpreter lock, for the scope;
// releases the lock (keeping `state` for the next user) at its end, also when
// an exception leaves the scope.
class PythonLock {
public:
    explicit PythonLock(_ts* state);
    ~PythonLock();
    PythonLock(const PythonLock&) = delete;
    PythonLock& operator=(const PythonLock&) = delete;
};
