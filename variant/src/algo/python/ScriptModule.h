// The built-in module `brevanto` that scripts of the Python algo see, with
// its types `Context` (a driver context: shard, reference bases, reads,
// coverage, temporary files) and `Read` (a view on one fetched read).
//
// Neither type can be created or subclassed from Python: contexts come as
// arguments, reads from Context.fetch_reads. Fetched reads stay owned by the
// read source; the context keeps each fetch's batch alive until the engine's
// step ends (releaseScriptBatches), after which the reads raise "The read
// has been purged". Text values are str decoded as Latin-1.
//
// Every function here needs the global interpreter lock held, with a thread
// state of the sub-interpreter the object belongs to current.
#pragma once

#include <cstdint>

struct _object;  // PyObject
struct DriverContext;

// Creates the module in the current sub-interpreter and enters it in
// sys.modules (so `import brevanto` finds it). False with a Python error set.
[[nodiscard]] bool installScriptModule();

// A new Context object (new reference) for `context` (kept, not owned).
// With `parent` (a Context) it takes the parent's extension and read-group
// tuple and may only be used on the calling thread (an engine's context);
// without one the extension is (0, 0) and the read groups come from the
// context's read cache. Null with a Python error set.
_object* newScriptContext(const DriverContext* context, _object* parent);

// Accessors of a Context object made by newScriptContext.
void scriptContextExtension(_object* context, int32_t& before, int32_t& after);
uint32_t scriptContextNeededStart(_object* context);
void setScriptContextNeededStart(_object* context, uint32_t start);
// Drops every batch of fetched reads the context holds.
void releaseScriptBatches(_object* context);
// Cuts the object off its driver context (which is about to go): its reads
// are purged and every later use that needs the driver context raises
// RuntimeError "The context is no longer valid".
void detachScriptContext(_object* context);
