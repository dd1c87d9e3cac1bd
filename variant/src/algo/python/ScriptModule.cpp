/*
 * Exposes one thread's DriverContext and the reads fetched through it to Python scripts as the
 * built-in module `brevanto`. installScriptModule must succeed in a sub-interpreter before
 * newScriptContext makes a Context there; a fetch on that Context then hands out Read objects. The
 * Context holds the shared pointers to its fetched batches and each Read only a weak one, so
 * dropping the batches turns leftover Reads into Python errors instead of dangling pointers. Code
 * here runs with the interpreter lock held, except for the marked stretches in fetch_ref,
 * fetch_reads and coverage. Failures leave as a Python exception plus a null, false or negative
 * return.
 */
#include "algo/python/ScriptModule.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "algo/DriverContext.h"
#include "algo/TempFile.h"
#include "base/Exception.h"
#include "readdata/read/BAMRead.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"

namespace {

// The reads of one fetch, owned by the read source.
using Batch = std::vector<Read*>;

// The sum is 4 + 256 + 512 + 1024 = 1796. Supplementary alignments (2048) are not in it, so a
// script that wants them out has to pass a mask of its own.
constexpr uint32_t DEFAULT_FETCH_MASK = 1796;  // unmapped, secondary, QC failure, duplicate

// PyObject_New allocates this without running C++ constructors. newScriptContext therefore sets
// every field and builds the vector and the thread id in place, and contextDealloc destroys the
// vector by hand. A new field needs the same care at both ends.
struct ContextObject {
    // Must stay the first member: the casts between PyObject* and ContextObject* rely on both
    // starting at the same address.
    PyObject_HEAD
    const DriverContext* context;
    // Set from Python through `extension` and kept within [0, 2147483647] by its setter; the host
    // reads the pair with scriptContextExtension.
    int32_t before;
    int32_t after;
    // Written by advance() and by the host's setter, and read back by the host. Nothing here acts
    // on it.
    uint32_t neededStart;
    PyObject* readGroups;  // tuple or null
    // The lasting owners of the batches. Clearing this list is what makes lookupRead fail for the
    // Reads of those fetches.
    std::vector<std::shared_ptr<Batch>> batches;
    std::thread::id owner;  // an engine's context: its worker thread
    bool hasOwner;
    // A plain bool is enough, because it is read and written only while the interpreter lock is
    // held: set just before the lock is released and reset just after it is taken back.
    bool busy;  // a call runs with the lock released
};

// A handle rather than a copy: the batch and the index lead to the Read. The strong reference to
// the Context keeps the read group tuple reachable for as long as a script holds the object. It
// makes no cycle, since a Context refers to batches of C++ pointers and not to these Python
// objects.
struct ReadObject {
    PyObject_HEAD
    ContextObject* context;
    // The batch works as a token of validity. It holds plain pointers to reads owned elsewhere, so
    // an expired pointer here means that those reads may no longer be used.
    std::weak_ptr<Batch> batch;
    Py_ssize_t index;
    // The three cached values start null and are filled on first use by cached(). They are
    // released in readDealloc.
    PyObject* bases;
    PyObject* quals;
    PyObject* cigarBlocks;
};

// Zero-initialised; readyTypes fills them in.
PyTypeObject contextType{};
// Both type objects are defined ahead of the functions because newReadObject and contextCoverage
// need their addresses before the method tables exist.
PyTypeObject readType{};

// Latin-1 maps each byte 0 to 255 to one character, so arbitrary bytes from a file cannot cause a
// decoding error as they could with UTF-8.
PyObject* latin1(const char* text, size_t length) {
    return PyUnicode_DecodeLatin1(text, Py_ssize_t(length), nullptr);
}

// A null C string becomes None, which is how a missing name reaches the script.
PyObject* latin1(const char* text) {
    if (!text) Py_RETURN_NONE;
    return latin1(text, std::strlen(text));
}

PyObject* latin1(const std::string& text) {
    return latin1(text.data(), text.size());
}

// PyArg converter: a Python int in [0, 2^32).
int toU32(PyObject* object, void* out) {
    // The type test comes first so that a float or a str gives a TypeError. A bool passes, being a
    // subclass of int in Python.
    if (!PyLong_Check(object)) {
        PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(object)->tp_name);
        return 0;
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(object);
    // All bits set is both the error return and a possible value, so PyErr_Occurred decides. A
    // negative int ends here with an OverflowError already set; 2^64 - 1 has no error set and is
    // refused by the range test that follows.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return 0;
    if (value > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value does not fit in an unsigned 32-bit integer");
        return 0;
    }
    *static_cast<uint32_t*>(out) = static_cast<uint32_t>(value);
    return 1;
}

// PyArg converter: a str encoded as Latin-1 into a std::string, no NUL inside.
int toLatin1(PyObject* object, void* out) {
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "a str is required (got type %.200s)", Py_TYPE(object)->tp_name);
        return 0;
    }
    // A character above U+00FF has no Latin-1 byte; the encoder then sets the Python error and
    // returns null.
    PyObject* bytes = PyUnicode_AsLatin1String(object);
    if (!bytes) return 0;
    std::string text(PyBytes_AS_STRING(bytes), size_t(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    // The text is later passed on through c_str(), where a NUL would cut it short: "ab\0c" would
    // be taken for "ab".
    if (text.find('\0') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return 0;
    }
    *static_cast<std::string*>(out) = std::move(text);
    return 1;
}

// Refuses a call on an engine's context from another thread, and a second
// call while one runs with the lock released: the context's read source and
// reference belong to one thread.
bool claimContext(ContextObject* self) {
    // An algo's own context has no owner and skips this test. One made from a parent accepts only
    // the thread that created it, even though a script could pass the object to another engine.
    if (self->hasOwner && self->owner != std::this_thread::get_id()) {
        PyErr_SetString(PyExc_RuntimeError, "The context belongs to another engine's thread");
        return false;
    }
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, "The context is in use by another thread");
        return false;
    }
    // Success does not mark the context as busy. The caller does that itself around the stretch
    // where it gives up the lock.
    return true;
}

// The driver context of a Context object, or null with RuntimeError once
// its engine is gone (a script may keep the object longer).
const DriverContext* liveContext(ContextObject* self) {
    // Callers return null at once when this does, so the exception set here is the one the script
    // sees.
    if (!self->context) PyErr_SetString(PyExc_RuntimeError, "The context is no longer valid");
    return self->context;
}

// --- Context ---------------------------------------------------------------

void contextDealloc(PyObject* object) {
    auto* self = reinterpret_cast<ContextObject*>(object);
    Py_XDECREF(self->readGroups);
    using BatchList = std::vector<std::shared_ptr<Batch>>;
    // Memory from PyObject_New is not destroyed by C++, so without this explicit call the shared
    // pointers and the vector's storage would leak. It has to come before tp_free gives the memory
    // back.
    self->batches.~BatchList();
    Py_TYPE(object)->tp_free(object);
}

PyObject* contextAdvance(PyObject* object, PyObject* args) {
    auto* self = reinterpret_cast<ContextObject*>(object);
    uint32_t pos = 0;
    if (!PyArg_ParseTuple(args, "O&:advance", toU32, &pos)) return nullptr;
    // Records the position without touching the read cache; the host fetches it through
    // scriptContextNeededStart.
    self->neededStart = pos;
    Py_RETURN_NONE;
}

PyObject* contextFetchRef(PyObject* object, PyObject* args) {
    auto* self = reinterpret_cast<ContextObject*>(object);
    const DriverContext* dc = liveContext(self);
    if (!dc || !claimContext(self)) return nullptr;
    std::string contig;
    uint32_t start = 0, end = 0;
    // With a contig set, the script passes only start and end and the name comes from the driver
    // context. Without one, the name is a required first argument.
    if (dc->contig) {
        if (!PyArg_ParseTuple(args, "O&O&:fetch_ref", toU32, &start, toU32, &end)) return nullptr;
        contig = dc->contig->contig ? dc->contig->contig : "";
    } else if (!PyArg_ParseTuple(args, "O&O&O&:fetch_ref", toLatin1, &contig, toU32, &start, toU32, &end)) {
        return nullptr;
    }
    // PyErr_Format returns null whatever the message, which is why it can be returned directly as
    // the failed result. Equal start and end pass this test and lead to an empty string.
    if (end < start) return PyErr_Format(PyExc_ValueError, "fetch_ref: end %u is before start %u", end, start);
    // No reference gives None, but only after the arguments were checked, so wrong arguments raise
    // with or without a reference.
    if (!dc->reference) Py_RETURN_NONE;
    FAHandle* reference = dc->reference;
    const FaiEntry* entry = reference->findEntry(contig.c_str());
    if (!entry) return PyErr_Format(PyExc_RuntimeError, "fetch_ref: unknown contig %s", contig.c_str());
    // Clipped to the contig, so a huge end allocates nothing extra.
    const uint32_t clippedEnd = std::min(end, entry->length);
    // Covers an empty range as well as a start at or past the contig's end, and keeps the
    // subtraction below from wrapping. On a contig of length 1000, 990 to 2000 is clipped to 990
    // to 1000 and asks for 10 bases, while a start of 1000 returns "".
    if (start >= clippedEnd) return latin1("", 0);
    std::string buffer;
    try {
        buffer.resize(clippedEnd - start);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    int64_t fetched = -1;
    // While the lock is released, another Python thread may call into this same context; the flag
    // makes claimContext turn that call away.
    self->busy = true;
    Py_BEGIN_ALLOW_THREADS
    fetched = reference->fetch(contig.c_str(), start, clippedEnd, buffer.data());
    Py_END_ALLOW_THREADS
    self->busy = false;
    if (fetched < 0)
        return PyErr_Format(PyExc_RuntimeError, "fetch_ref: failed to fetch %s:%u-%u", contig.c_str(), start, end);
    // The fetch may deliver fewer bytes than requested, so the returned count sets the string's
    // length, capped at what the buffer holds.
    return latin1(buffer.data(), size_t(std::min<int64_t>(fetched, int64_t(buffer.size()))));
}

PyObject* newReadObject(ContextObject* context, const std::shared_ptr<Batch>& batch, Py_ssize_t index) {
    ReadObject* read = PyObject_New(ReadObject, &readType);
    if (!read) return nullptr;
    Py_INCREF(context);
    read->context = context;
    // Placement new is needed because the memory is raw; a plain assignment would treat its random
    // bytes as an existing weak pointer and try to release it.
    new (&read->batch) std::weak_ptr<Batch>(batch);
    read->index = index;
    read->bases = nullptr;
    read->quals = nullptr;
    read->cigarBlocks = nullptr;
    return reinterpret_cast<PyObject*>(read);
}

PyObject* contextFetchReads(PyObject* object, PyObject* args) {
    auto* self = reinterpret_cast<ContextObject*>(object);
    const DriverContext* dc = liveContext(self);
    if (!dc || !claimContext(self)) return nullptr;
    std::string contig;
    // The mask is optional and keeps this default when the script leaves it out, since
    // PyArg_ParseTuple does not touch the targets of absent arguments.
    uint32_t start = 0, end = 0, mask = DEFAULT_FETCH_MASK;
    if (dc->contig) {
        if (!PyArg_ParseTuple(args, "O&O&|O&:fetch_reads", toU32, &start, toU32, &end, toU32, &mask)) return nullptr;
    } else if (!PyArg_ParseTuple(args, "O&O&O&|O&:fetch_reads", toLatin1, &contig, toU32, &start, toU32, &end, toU32,
                                 &mask)) {
        return nullptr;
    }
    ReadCache* cache = dc->readCache;
    if (!cache) Py_RETURN_NONE;
    // Without a contig from the driver, the script names one and the call itself positions the
    // cache. With a contig, the cache stays where it is, so the reads of several fetches remain
    // usable side by side.
    const bool moveSource = dc->contig == nullptr;
    // Moving the source invalidates the reads of earlier fetches.
    if (moveSource) self->batches.clear();
    Batch reads;
    std::string failure;
    self->busy = true;
    Py_BEGIN_ALLOW_THREADS
    try {
        if (!moveSource) {
            cache->fetch(start, end, mask, reads);
        } else if (cache->setContig(contig.c_str())) {
            cache->loadWindow(start, end);
            cache->fetch(start, end, mask, reads);
        }
    } catch (const std::exception& e) {
        // No Python exception may be set while the lock is released, so the message is kept for
        // later. An empty one would look like success below and is replaced by a fixed text.
        failure = e.what();
        if (failure.empty()) failure = "fetch_reads failed";
    }
    Py_END_ALLOW_THREADS
    self->busy = false;
    if (!failure.empty()) {
        PyErr_SetString(PyExc_RuntimeError, failure.c_str());
        return nullptr;
    }
    PyObject* list = PyList_New(0);
    // An empty fetch returns its list without registering a batch.
    if (!list || reads.empty()) return list;
    // The vector moves into its final shared place before any Read is made, because each Read
    // stores a weak pointer to exactly this object along with its index.
    auto batch = std::make_shared<Batch>(std::move(reads));
    for (size_t i = 0; i < batch->size(); ++i) {
        PyObject* read = newReadObject(self, batch, Py_ssize_t(i));
        if (!read || PyList_Append(list, read) < 0) {
            Py_XDECREF(read);
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_Append takes a reference of its own, so the one from newReadObject is given up
        // here; otherwise no Read would ever be freed.
        Py_DECREF(read);
    }
    // The local shared pointer ends with this function. Storing it in the context is what keeps
    // the returned Reads valid after the call.
    self->batches.push_back(std::move(batch));
    return list;
}

// The read behind a Read object, or null with RuntimeError when purged.
const Read* lookupRead(ReadObject* self) {
    // The lock is only a test that the batch still exists. The shared pointer is dropped again on
    // return, so the raw pointer handed out holds for as long as the context keeps the batch, and
    // callers use it at once instead of storing it.
    std::shared_ptr<Batch> batch = self->batch.lock();
    if (!batch || self->index < 0 || size_t(self->index) >= batch->size()) {
        PyErr_SetString(PyExc_RuntimeError, "The read has been purged");
        return nullptr;
    }
    return (*batch)[size_t(self->index)];
}

// What coverage needs of a read, copied while the lock is held so that no
// read is touched after its owner may have moved on.
struct CoverageRead {
    uint32_t start = 0;
    uint32_t end = 0;
    int32_t length = 0;
    std::vector<CigarOp> cigar;
};

PyObject* contextCoverage(PyObject* object, PyObject* args) {
    (void)object;
    uint32_t start = 0, end = 0;
    PyObject* sequence = nullptr;
    if (!PyArg_ParseTuple(args, "O&O&O:coverage", toU32, &start, toU32, &end, &sequence)) return nullptr;
    if (!PySequence_Check(sequence)) {
        PyErr_SetString(PyExc_TypeError, "The third argument is not a sequence");
        return nullptr;
    }
    // Equal bounds are accepted and give an empty tuple; the test also keeps `end - start` from
    // wrapping to a huge size.
    if (end < start) return PyErr_Format(PyExc_ValueError, "coverage: end %u is before start %u", end, start);
    const Py_ssize_t count = PySequence_Size(sequence);
    if (count < 0) return nullptr;
    std::vector<CoverageRead> reads;
    std::vector<uint32_t> depth;
    try {
        // One counter is allocated per position of the range, so memory grows with its width. A
        // size that cannot be allocated becomes a MemoryError.
        reads.resize(size_t(count));
        depth.assign(end - start, 0);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_GetItem(sequence, i);
        if (!item) return nullptr;
        // An exact type test is enough, since readyTypes gives Read no flag that would allow
        // subclasses. It must come before the cast, which would otherwise reinterpret a foreign
        // object.
        if (!Py_IS_TYPE(item, &readType)) {
            Py_DECREF(item);
            return PyErr_Format(PyExc_TypeError, "Element %d is not a Read object", int(i));
        }
        const Read* read = lookupRead(reinterpret_cast<ReadObject*>(item));
        Py_DECREF(item);
        if (!read) return nullptr;
        CoverageRead& copy = reads[size_t(i)];
        copy.start = read->start;
        copy.end = read->end;
        copy.length = read->length;
        try {
            // A negative operation count is treated as zero; cast to size_t directly, it would
            // become an enormous size.
            copy.cigar.resize(size_t(std::max(read->cigarCount, 0)));
        } catch (const std::bad_alloc&) {
            return PyErr_NoMemory();
        }
        if (!copy.cigar.empty()) std::memcpy(copy.cigar.data(), read->cigar, copy.cigar.size() * sizeof(CigarOp));
    }
    if (start < end) {
        Py_BEGIN_ALLOW_THREADS
        for (const CoverageRead& copy : reads) {
            // The iterator works on a Read, so each copy is dressed up as a temporary one that
            // borrows the copied CIGAR. Only the fields set here are filled in from the copy.
            Read view;
            view.start = copy.start;
            view.end = copy.end;
            view.length = copy.length;
            view.cigar = copy.cigar.data();
            view.cigarCount = int32_t(copy.cigar.size());
            AlignmentBlockIterator it;
            AlignmentBlockIterator::init(view, it, start, end, ALIGN_BLOCK_MATCH);
            while (AlignmentBlockIterator::next(view, it)) {
                // Blocks are cut to the requested range so that the index stays inside `depth`.
                // For the range 100 to 105, a block from 98 to 103 is cut to 100 to 103 and raises
                // the first three counters, giving (1, 1, 1, 0, 0).
                const uint32_t from = std::max(it.refStart, start);
                const uint32_t to = std::min(it.refEnd, end);
                for (uint32_t pos = from; pos < to; ++pos) ++depth[pos - start];
            }
        }
        Py_END_ALLOW_THREADS
    }
    PyObject* tuple = PyTuple_New(Py_ssize_t(depth.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < depth.size(); ++i) {
        PyObject* value = PyLong_FromUnsignedLong(depth[i]);
        if (!value) {
            // The tuple may be dropped half filled: its remaining slots are null, and deallocation
            // skips those.
            Py_DECREF(tuple);
            return nullptr;
        }
        // PyTuple_SET_ITEM takes over the reference, so `value` must not be released afterwards.
        PyTuple_SET_ITEM(tuple, Py_ssize_t(i), value);
    }
    return tuple;
}

constexpr int DEFAULT_SUFFIX_LENGTH = 0;

PyObject* contextTempfile(PyObject* object, PyObject* args) {
    auto* self = reinterpret_cast<ContextObject*>(object);
    std::string name;
    int suffixLength = DEFAULT_SUFFIX_LENGTH;
    if (!PyArg_ParseTuple(args, "O&|i:tempfile", toLatin1, &name, &suffixLength)) return nullptr;
    if (suffixLength < 0) return PyErr_Format(PyExc_ValueError, "tempfile: negative suffix length %d", suffixLength);
    const DriverContext* dc = liveContext(self);
    if (!dc) return nullptr;
    const std::string& runDir = dc->runDir;
    try {
        // An empty run directory stands for the current directory.
        const TempFile file = tempfile(runDir.empty() ? std::string(".") : runDir, name, suffixLength);
        return latin1(file.path());
    } catch (const InvalidArgument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

PyObject* contextGetExtension(PyObject* object, void*) {
    auto* self = reinterpret_cast<ContextObject*>(object);
    return Py_BuildValue("(ii)", self->before, self->after);
}

int contextSetExtension(PyObject* object, PyObject* value, void*) {
    auto* self = reinterpret_cast<ContextObject*>(object);
    // Python calls a setter with a null value for `del ctx.extension`.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete the extension attribute");
        return -1;
    }
    if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
        PyErr_SetString(PyExc_TypeError, "The extension attribute value must be a tuple of size 2");
        return -1;
    }
    int32_t values[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
        PyObject* item = PyTuple_GET_ITEM(value, i);
        if (!PyLong_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "The extension attribute values must be integers");
            return -1;
        }
        const long number = PyLong_AsLong(item);
        // -1 is a legal result as well as the error mark. Without an error it goes on to the range
        // test, which refuses it; an int too large for a long keeps its OverflowError.
        if (number == -1 && PyErr_Occurred()) return -1;
        // A negative extension would wrap the engine's unsigned read range.
        if (number < 0 || number > INT32_MAX) {
            PyErr_SetString(PyExc_ValueError, "The extension attribute values must be in [0, 2147483647]");
            return -1;
        }
        values[i] = int32_t(number);
    }
    // The fields are stored only after both numbers have passed, so a rejected tuple leaves the
    // old extension in place.
    self->before = values[0];
    self->after = values[1];
    return 0;
}

PyObject* contextGetFragment(PyObject* object, void*) {
    const DriverContext* dc = liveContext(reinterpret_cast<ContextObject*>(object));
    if (!dc) return nullptr;
    if (!dc->contig) Py_RETURN_NONE;
    PyObject* name = latin1(dc->shard.contig);
    if (!name) return nullptr;
    // The N format hands the reference to `name` over to the tuple, so it is not released here.
    // The casts matter because k reads an unsigned long from the variable arguments.
    return Py_BuildValue("(Nkk)", name, static_cast<unsigned long>(dc->shard.start),
                         static_cast<unsigned long>(dc->shard.end));
}

PyObject* contextGetContig(PyObject* object, void*) {
    const DriverContext* dc = liveContext(reinterpret_cast<ContextObject*>(object));
    if (!dc) return nullptr;
    if (!dc->contig) Py_RETURN_NONE;
    PyObject* name = latin1(dc->contig->contig);
    if (!name) return nullptr;
    return Py_BuildValue("(Nkk)", name, static_cast<unsigned long>(dc->contig->start),
                         static_cast<unsigned long>(dc->contig->end));
}

PyObject* contextGetMode(PyObject* object, void*) {
    const DriverContext* dc = liveContext(reinterpret_cast<ContextObject*>(object));
    if (!dc) return nullptr;
    switch (dc->mode) {
        case MODE_TRAVERSAL:
            return PyUnicode_FromString("unsharded");
        case MODE_SHARDED_TRAVERSAL:
            return PyUnicode_FromString("sharded");
        case MODE_NON_TRAVERSAL:
            return PyUnicode_FromString("passthru");
        case MODE_HELP:
            return PyUnicode_FromString("help");
        default:
            Py_RETURN_NONE;
    }
}

PyObject* contextGetReadGroups(PyObject* object, void*) {
    PyObject* groups = reinterpret_cast<ContextObject*>(object)->readGroups;
    if (!groups) Py_RETURN_NONE;
    // The field is the context's own reference; the caller gets a new one, as Python expects of a
    // getter.
    Py_INCREF(groups);
    return groups;
}

// C++ exceptions must not cross the interpreter's frames: a method or
// getter that throws raises MemoryError or RuntimeError instead.
template <PyObject* (*F)(PyObject*, PyObject*)>
PyObject* guarded(PyObject* self, PyObject* args) {
    try {
        return F(self, args);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
}

template <PyObject* (*F)(PyObject*, void*)>
PyObject* guardedGet(PyObject* self, void* closure) {
    try {
        return F(self, closure);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return nullptr;
    }
}

// Passing the function as a template argument gives each one a wrapper with the plain signature
// Python calls, so no data pointer is needed to find the target. A new method should be wrapped in
// the same way.
PyMethodDef contextMethods[] = {
    {"advance", guarded<contextAdvance>, METH_VARARGS, "Advance the read cache"},
    {"fetch_ref", guarded<contextFetchRef>, METH_VARARGS, "Fetch the reference sequence"},
    {"fetch_reads", guarded<contextFetchReads>, METH_VARARGS, "Fetch reads"},
    {"coverage", guarded<contextCoverage>, METH_VARARGS, "Compute depth coverage"},
    {"tempfile", guarded<contextTempfile>, METH_VARARGS, "Create tempory file"},
    {nullptr, nullptr, 0, nullptr},
};

// The setter of `extension` stands here unwrapped; it works through the C API alone and reports
// errors by returning -1. Attributes with a null setter are read-only in Python.
PyGetSetDef contextGetSet[] = {
    {"extension", guardedGet<contextGetExtension>, contextSetExtension, "Read cache extension", nullptr},
    {"fragment", guardedGet<contextGetFragment>, nullptr, "Current fragment", nullptr},
    {"contig", guardedGet<contextGetContig>, nullptr, "Current contig", nullptr},
    {"mode", guardedGet<contextGetMode>, nullptr, "Job mode", nullptr},
    {"read_groups", guardedGet<contextGetReadGroups>, nullptr, "List of all read groups", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// One read-only mapping per read group of the merged header, tag to value.
PyObject* buildReadGroups(const BAMHeader& header) {
    // The tuple keeps the header's order, because readGetGroup uses a read group's index directly
    // as the position in it.
    PyObject* tuple = PyTuple_New(Py_ssize_t(header.readGroups.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < header.readGroups.size(); ++i) {
        PyObject* dict = PyDict_New();
        if (!dict) {
            Py_DECREF(tuple);
            return nullptr;
        }
        for (const auto& [key, value] : header.readGroups[i].attributes) {
            PyObject* k = latin1(key);
            // A failed key skips making the value and a failed value skips the insertion, so one
            // test of `rc` handles all three failures. PyDict_SetItem takes its own references,
            // hence both are released either way.
            PyObject* v = k ? latin1(value) : nullptr;
            const int rc = v ? PyDict_SetItem(dict, k, v) : -1;
            Py_XDECREF(k);
            Py_XDECREF(v);
            if (rc < 0) {
                Py_DECREF(dict);
                Py_DECREF(tuple);
                return nullptr;
            }
        }
        // The proxy holds the dict and offers no way to change it. That matters because engine
        // contexts share this tuple with the algo's context, so a change in one would show in the
        // others.
        PyObject* proxy = PyDictProxy_New(dict);
        Py_DECREF(dict);
        if (!proxy) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, Py_ssize_t(i), proxy);
    }
    return tuple;
}

// --- Read ------------------------------------------------------------------

void readDealloc(PyObject* object) {
    auto* self = reinterpret_cast<ReadObject*>(object);
    // The cached values may be null if they were never asked for, which Py_XDECREF accepts.
    Py_XDECREF(self->bases);
    Py_XDECREF(self->quals);
    Py_XDECREF(self->cigarBlocks);
    using WeakBatch = std::weak_ptr<Batch>;
    self->batch.~WeakBatch();
    Py_XDECREF(self->context);
    Py_TYPE(object)->tp_free(object);
}

// Each of these getters looks its read up again on every access, so a purged read raises instead
// of being dereferenced. `body` must return and can use `read`.
#define READ_GETTER(getterName, body)                              \
    PyObject* getterName(PyObject* object, void*) {                \
        const Read* read = lookupRead(reinterpret_cast<ReadObject*>(object)); \
        if (!read) return nullptr;                                 \
        body                                                       \
    }

READ_GETTER(readGetName, return latin1(read->name);)
READ_GETTER(readGetFlags, return PyLong_FromUnsignedLong(read->flag);)
READ_GETTER(readGetCigar, return latin1(readCigarToString(*read));)
READ_GETTER(readGetChr, return latin1(read->contigName());)
READ_GETTER(readGetStart, return PyLong_FromUnsignedLong(read->start);)
READ_GETTER(readGetEnd, return PyLong_FromUnsignedLong(read->end);)
READ_GETTER(readGetMateChr, return latin1(read->mateContigName());)
READ_GETTER(readGetMateStart, return PyLong_FromUnsignedLong(read->mateStart);)
READ_GETTER(readGetInsertSize, return PyLong_FromLong(read->insertSize);)
READ_GETTER(readGetMapQual, return PyLong_FromUnsignedLong(read->mapq);)

#undef READ_GETTER

PyObject* readGetGroup(PyObject* object, void*) {
    auto* self = reinterpret_cast<ReadObject*>(object);
    const Read* read = lookupRead(self);
    if (!read) return nullptr;
    PyObject* groups = self->context->readGroups;
    // A read without a group, a context without read groups and an index outside the tuple all
    // give None instead of an error.
    if (!read->readGroup || !groups || read->readGroup->index < 0 ||
        read->readGroup->index >= PyTuple_GET_SIZE(groups))
        Py_RETURN_NONE;
    PyObject* group = PyTuple_GET_ITEM(groups, read->readGroup->index);
    Py_INCREF(group);
    return group;
}

// Returns a new reference to *cache, building it with `make` the first time.
template <class Make>
PyObject* cached(PyObject*& cache, Make make) {
    // A failed build leaves the cache null with the Python error set, so the next access tries
    // again. Callers run lookupRead first, so a purged read raises even when its value is already
    // cached.
    if (!cache) {
        cache = make();
        if (!cache) return nullptr;
    }
    Py_INCREF(cache);
    return cache;
}

PyObject* readGetBases(PyObject* object, void*) {
    auto* self = reinterpret_cast<ReadObject*>(object);
    const Read* read = lookupRead(self);
    if (!read) return nullptr;
    // A read without stored bases gives None rather than an empty string.
    if (read->length <= 0) Py_RETURN_NONE;
    return cached(self->bases, [read] { return latin1(read->getSeq(), size_t(read->length)); });
}

PyObject* readGetQuals(PyObject* object, void*) {
    auto* self = reinterpret_cast<ReadObject*>(object);
    const Read* read = lookupRead(self);
    if (!read) return nullptr;
    if (read->length <= 0) Py_RETURN_NONE;
    return cached(self->quals, [read] {
        return PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(read->getQual()), read->length);
    });
}

// (letter, reference start, reference end, read start, read end) per CIGAR
// operation, hard clips left out.
PyObject* buildCigarBlocks(const Read& read) {
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    // `ref` follows the reference and `pos` the read, each moving only for operations that consume
    // it. With start 100 and 5S10M2D3M the blocks are (S, 100, 100, 0, 5), (M, 100, 110, 5, 15),
    // (D, 110, 112, 15, 15) and (M, 112, 115, 15, 18).
    uint32_t ref = read.start;
    int32_t pos = 0;
    for (int32_t i = 0; i < read.cigarCount; ++i) {
        const CigarOp op = cigarOpAt(read.cigar, size_t(i));
        const uint32_t code = cigarOpCode(op);
        const uint32_t length = cigarOpLength(op);
        // Hard-clipped bases are not stored in the read, so they take up no read positions.
        // Soft-clipped ones are stored and do get a block.
        if (cigarCodeLetter(code) == 'H') continue;
        const uint32_t refEnd = cigarCodeConsumesReference(code) ? ref + length : ref;
        const int32_t posEnd = cigarCodeConsumesQuery(code) ? pos + int32_t(length) : pos;
        const char letter = cigarCodeLetter(code);
        // `letter` is a single char with no terminating NUL, so the format passes its length of 1
        // explicitly.
        PyObject* block = Py_BuildValue("(s#kkii)", &letter, Py_ssize_t(1), static_cast<unsigned long>(ref),
                                        static_cast<unsigned long>(refEnd), pos, posEnd);
        if (!block || PyList_Append(list, block) < 0) {
            Py_XDECREF(block);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(block);
        ref = refEnd;
        pos = posEnd;
    }
    return list;
}

PyObject* readGetCigarBlocks(PyObject* object, void*) {
    auto* self = reinterpret_cast<ReadObject*>(object);
    const Read* read = lookupRead(self);
    if (!read) return nullptr;
    return cached(self->cigarBlocks, [read] { return buildCigarBlocks(*read); });
}

template <class T>
T loadValue(const uint8_t* p) {
    T value;
    // Auxiliary values lie at arbitrary byte offsets. Copying them avoids an unaligned access,
    // which a cast pointer would make. The bytes are taken in the host's order.
    std::memcpy(&value, p, sizeof value);
    return value;
}

PyObject* damagedAux() {
    PyErr_SetString(PyExc_RuntimeError, "Damaged auxiliary data");
    return nullptr;
}

// One scalar of type `type` at p, which must leave room before `end`.
PyObject* auxScalar(uint8_t type, const uint8_t* p, const uint8_t* end) {
    // Testing `p <= end` first matters: a negative difference cast to size_t would look like
    // plenty of room.
    auto room = [&](size_t n) { return p <= end && size_t(end - p) >= n; };
    switch (type) {
        case 'A':
            if (!room(1)) return damagedAux();
            return latin1(reinterpret_cast<const char*>(p), 1);
        case 'c':
            if (!room(1)) return damagedAux();
            return PyLong_FromLong(loadValue<int8_t>(p));
        case 'C':
            if (!room(1)) return damagedAux();
            return PyLong_FromLong(loadValue<uint8_t>(p));
        case 's':
            if (!room(2)) return damagedAux();
            return PyLong_FromLong(loadValue<int16_t>(p));
        case 'S':
            if (!room(2)) return damagedAux();
            return PyLong_FromLong(loadValue<uint16_t>(p));
        case 'i':
            if (!room(4)) return damagedAux();
            return PyLong_FromLong(loadValue<int32_t>(p));
        case 'I':
            if (!room(4)) return damagedAux();
            // The one integer type here that may not fit a 32-bit signed long, hence the unsigned
            // conversion.
            return PyLong_FromUnsignedLong(loadValue<uint32_t>(p));
        case 'f':
        case 'F':
            if (!room(4)) return damagedAux();
            return PyFloat_FromDouble(loadValue<float>(p));
        case 'd':
        case 'D':
            if (!room(8)) return damagedAux();
            return PyFloat_FromDouble(loadValue<double>(p));
        default:
            return PyErr_Format(PyExc_TypeError, "Unknown auxiliary data type '%c'", type);
    }
}

// The value whose type letter is at `value`; every read stays before `end`.
PyObject* auxValue(const uint8_t* value, const uint8_t* end) {
    if (value >= end) return damagedAux();
    const uint8_t type = value[0];
    const uint8_t* p = value + 1;
    if (type == 'Z' || type == 'H') {
        // The search is bounded by the record's end, so a string without its terminator is
        // reported as damaged instead of being read past the buffer.
        const void* nul = std::memchr(p, 0, size_t(end - p));
        if (!nul) return damagedAux();
        return latin1(reinterpret_cast<const char*>(p), size_t(static_cast<const uint8_t*>(nul) - p));
    }
    if (type != 'B') return auxScalar(type, p, end);
    // An array starts with one byte of element type and four bytes of element count.
    if (end - p < 5) return damagedAux();
    const uint8_t subtype = p[0];
    const size_t size = auxArrayElementSize(subtype);
    if (size == 0 || !std::strchr("cCsSiIfF", subtype))
        return PyErr_Format(PyExc_TypeError, "Unknown auxiliary data type '%c'", subtype);
    const int32_t count = loadValue<int32_t>(p + 1);
    const uint8_t* items = p + 5;
    // Dividing the remaining bytes avoids the overflow that multiplying the count could cause.
    // Three elements of two bytes with 5 bytes left: 5 / 2 = 2 is less than 3, so the data is
    // damaged. It also stops a false count from allocating a huge tuple.
    if (count < 0 || size_t(count) > size_t(end - items) / size) return damagedAux();
    PyObject* tuple = PyTuple_New(count);
    if (!tuple) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        PyObject* item = auxScalar(subtype, items + size_t(i) * size, end);
        if (!item) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, i, item);
    }
    return tuple;
}

PyObject* readAux(PyObject* object, PyObject* args) {
    auto* self = reinterpret_cast<ReadObject*>(object);
    PyObject* tagObject = Py_None;
    if (!PyArg_ParseTuple(args, "|O:aux", &tagObject)) return nullptr;
    std::string tag;
    if (tagObject != Py_None) {
        // The converter is called directly because None, meaning all tags, has to be let through
        // before the str test.
        if (!toLatin1(tagObject, &tag)) return nullptr;
        if (tag.size() != 2) return PyErr_Format(PyExc_ValueError, "aux: tag must have two characters");
    }
    const Read* read = lookupRead(self);
    if (!read) return nullptr;
    // Only a BAMRead carries a raw record to search; for another kind of read the answer is None,
    // with or without a tag.
    const auto* bam = dynamic_cast<const BAMRead*>(read);
    if (!bam) Py_RETURN_NONE;
    const BamRecord& record = bam->record;
    // The limit that all parsing below is checked against; a negative length counts as zero.
    const uint8_t* end = record.data + std::max(record.dataLength, 0);
    if (!tag.empty()) {
        const uint8_t* value = getAuxTag(record, tag.c_str());
        if (!value) Py_RETURN_NONE;
        return auxValue(value, end);
    }
    std::vector<const uint8_t*> tags;
    const bool damaged = listAuxTags(record, tags) < 0;
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    for (const uint8_t* t : tags) {
        // Each entry points at the two tag characters, so the type letter follows at offset 2.
        PyObject* value = auxValue(t + 2, end);
        // Both N arguments pass their references to the pair, so `value` needs no release even if
        // building it fails.
        PyObject* pair = value ? Py_BuildValue("(NN)", latin1(reinterpret_cast<const char*>(t), 2), value) : nullptr;
        if (!pair || PyList_Append(list, pair) < 0) {
            Py_XDECREF(pair);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(pair);
    }
    // A damaged record gives an error and not the tags found up to the damage, so a script cannot
    // mistake a partial list for a full one.
    if (damaged) {
        Py_DECREF(list);
        return damagedAux();
    }
    return list;
}

PyMethodDef readMethods[] = {
    {"aux", guarded<readAux>, METH_VARARGS, "Auxiliary data"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef readGetSet[] = {
    {"name", guardedGet<readGetName>, nullptr, "read name", nullptr},
    {"group", guardedGet<readGetGroup>, nullptr, "read group", nullptr},
    {"bases", guardedGet<readGetBases>, nullptr, "bases", nullptr},
    {"quals", guardedGet<readGetQuals>, nullptr, "quals", nullptr},
    {"flags", guardedGet<readGetFlags>, nullptr, "flags", nullptr},
    {"cigar", guardedGet<readGetCigar>, nullptr, "cigar", nullptr},
    {"cigar_blocks", guardedGet<readGetCigarBlocks>, nullptr, "cigar blocks", nullptr},
    {"chr", guardedGet<readGetChr>, nullptr, "chr", nullptr},
    {"start", guardedGet<readGetStart>, nullptr, "start", nullptr},
    {"end", guardedGet<readGetEnd>, nullptr, "end", nullptr},
    {"mate_chr", guardedGet<readGetMateChr>, nullptr, "mate_chr", nullptr},
    {"mate_start", guardedGet<readGetMateStart>, nullptr, "mate_start", nullptr},
    {"insert_size", guardedGet<readGetInsertSize>, nullptr, "insert_size", nullptr},
    {"map_qual", guardedGet<readGetMapQual>, nullptr, "map_qual", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- Module ----------------------------------------------------------------

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT,
    "brevanto",
    "Brevanto builtin module",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Readies both types once per process. The types are static and shared by
// the sub-interpreters, which all run under the one interpreter lock.
bool readyTypes() {
    // No mutex is needed, since callers hold the interpreter lock. The flag is set only after both
    // types are ready, so a failure is not remembered as success.
    static bool ready = false;
    if (ready) return true;
    // Neither creatable (no constructor, instantiation disallowed) nor
    // subclassable (no base-type flag) from Python.
    const unsigned long flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    // Static type objects hold a reference of their own for good.
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&contextType), 1);
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&readType), 1);
    contextType.tp_name = "brevanto.Context";
    contextType.tp_doc = "Context objects";
    contextType.tp_basicsize = sizeof(ContextObject);
    contextType.tp_flags = flags;
    contextType.tp_dealloc = contextDealloc;
    contextType.tp_methods = contextMethods;
    contextType.tp_getset = contextGetSet;
    readType.tp_name = "brevanto.Read";
    readType.tp_doc = "Read objects";
    readType.tp_basicsize = sizeof(ReadObject);
    readType.tp_flags = flags;
    readType.tp_dealloc = readDealloc;
    readType.tp_methods = readMethods;
    readType.tp_getset = readGetSet;
    // PyType_Ready also fills the slots left empty from the base type `object`, among them
    // tp_free, which both dealloc functions call.
    if (PyType_Ready(&contextType) < 0 || PyType_Ready(&readType) < 0) return false;
    ready = true;
    return true;
}

ContextObject* asContext(PyObject* object) {
    return reinterpret_cast<ContextObject*>(object);
}

}  // namespace

bool installScriptModule() {
    if (!readyTypes()) return false;
    PyObject* module = PyModule_Create(&moduleDef);
    if (!module) return false;
    // Being in the module table of the current sub-interpreter is what makes `import brevanto`
    // work without a file. The table is per sub-interpreter, so this runs once for each. It keeps
    // its own reference to the module, so ours is released next.
    const int rc = PyDict_SetItemString(PyImport_GetModuleDict(), "brevanto", module);
    Py_DECREF(module);
    return rc == 0;
}

PyObject* newScriptContext(const DriverContext* context, PyObject* parent) {
    ContextObject* self = PyObject_New(ContextObject, &contextType);
    if (!self) return nullptr;
    self->context = context;
    self->before = 0;
    self->after = 0;
    self->neededStart = 0;
    self->readGroups = nullptr;
    new (&self->batches) std::vector<std::shared_ptr<Batch>>();
    new (&self->owner) std::thread::id();
    self->hasOwner = false;
    self->busy = false;
    // With a parent, the extension is copied at this moment, so later changes to the parent's do
    // not arrive here, while the read group tuple is shared. The calling thread becomes the owner,
    // so an engine's context must be created on its worker.
    if (parent) {
        ContextObject* from = asContext(parent);
        self->before = from->before;
        self->after = from->after;
        Py_XINCREF(from->readGroups);
        self->readGroups = from->readGroups;
        self->owner = std::this_thread::get_id();
        self->hasOwner = true;
    } else if (context->readCache && context->readCache->header) {
        self->readGroups = buildReadGroups(*context->readCache->header);
        // Printing also clears the Python error, so the context is still returned, with
        // `read_groups` as None.
        if (!self->readGroups) PyErr_Print();
    }
    return reinterpret_cast<PyObject*>(self);
}

void scriptContextExtension(PyObject* context, int32_t& before, int32_t& after) {
    // The argument must be a Context from newScriptContext; the cast here and in the functions
    // below does not check it.
    before = asContext(context)->before;
    after = asContext(context)->after;
}

uint32_t scriptContextNeededStart(PyObject* context) {
    return asContext(context)->neededStart;
}

void setScriptContextNeededStart(PyObject* context, uint32_t start) {
    asContext(context)->neededStart = start;
}

void releaseScriptBatches(PyObject* context) {
    // Drops the reads of past fetches while the context stays usable. Strings a script already
    // took from them are copies and remain valid.
    asContext(context)->batches.clear();
}

void detachScriptContext(PyObject* context) {
    // Call this with the lock held before the driver context goes away. A script may still hold
    // the object: its fetches then raise because the pointer is null, and its old Reads raise
    // because their batches are gone.
    asContext(context)->batches.clear();
    asContext(context)->context = nullptr;
}
