/*
 * Implements two stores behind one interface: names copied into memory chunks under a hash index,
 * and names kept as LMDB keys. loadFile turns text lines into calls of the virtual add, so one
 * reader fills either store. In the LMDB store, lookups and changes each run in a transaction of
 * their own on env_, which is null while the set is closed. A write that overflows the map reopens
 * the environment with a larger one and starts over.
 */
#include "readdata/filter/ReadNameSet.h"

#include <lmdb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"

namespace {

// Prints where and which LMDB call failed, then throws.
[[noreturn]] void mdbFailed(const char* file, int line, const char* call, int rc) {
    // Throwing ends no transaction, so a caller that holds one must abort it first; such calls
    // test rc themselves instead of using MDB_CHECK.
    fprintf(stderr, "%s:%d: %s: %s\n", file, line, call, mdb_strerror(rc));
    throw RuntimeError("mdb failed");
}

// Runs an LMDB call; any code but 0 is fatal.
#define MDB_CHECK(call)                                              \
    do {                                                             \
        const int mdbRc = (call);                                    \
        if (mdbRc != 0) mdbFailed(__FILE__, __LINE__, #call, mdbRc); \
    } while (0)

MDB_val keyOf(const char* name) {
    MDB_val key;
    key.mv_size = strlen(name);
    key.mv_data = const_cast<char*>(name);
    return key;
}

}  // namespace

StringSetBase::~StringSetBase() = default;

bool StringSetBase::loadFile(const std::string& path) {
    std::unique_ptr<IOHandle> in = openHandle(path, "r");
    if (!in) return false;
    constexpr int64_t BUFFER_SIZE = 65536;
    std::vector<char> buffer(BUFFER_SIZE);
    for (;;) {
        // One byte less than the buffer is asked for, so the zero written at *end below still fits
        // after a full read.
        const int64_t n = in->read_until(buffer.data(), BUFFER_SIZE - 1, '\n');
        if (n == 0) break;
        if (n < 0) {
            // The code is saved before close, which may change errno. Names added before the
            // failure stay in the set.
            const int error = in->errorCode ? in->errorCode : EIO;
            (void)in->close();
            errno = error;
            return false;
        }
        if (buffer[0] == '#') continue;
        char* begin = buffer.data();
        char* end = begin + n;
        while (begin < end && isspace(static_cast<unsigned char>(*begin))) ++begin;
        while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) --end;
        *end = 0;
        // A blank line arrives here as the empty name, which StringHashSet stores and StringMdbSet
        // ignores. For StringMdbSet each line is a separate write transaction.
        add(begin);
    }
    (void)in->close();
    return true;
}

// StringHashSet

size_t StringHashSet::Hash::operator()(const char* s) const {
    uint64_t h = 0;
    // Going through signed char gives bytes above 127 the same value whether plain char is signed
    // or not; the sum wraps modulo 2^64. Example: "ab" gives 97 * 131 + 98 = 12805.
    for (; *s; ++s) h = h * 131 + uint64_t(int64_t(static_cast<signed char>(*s)));
    return size_t(h);
}

bool StringHashSet::Equal::operator()(const char* a, const char* b) const {
    return strcmp(a, b) == 0;
}

StringHashSet::StringHashSet() {
    names_.max_load_factor(1.0f);
}

StringHashSet::~StringHashSet() = default;

bool StringHashSet::contains(const char* name) const {
    return names_.count(name) != 0;
}

size_t StringHashSet::size() const {
    return names_.size();
}

bool StringHashSet::add(const char* name) {
    if (names_.count(name)) return true;
    const size_t n = strlen(name) + 1;
    // A name is never split. With 1048570 bytes used, a 9-letter name needs 10, and 1048580
    // exceeds 1048576, so a new chunk starts and 6 bytes stay unused.
    if (!chunk_ || chunkUsed_ + n > chunkCapacity_) {
        chunkCapacity_ = std::max(CHUNK_SIZE, n);
        chunks_.push_back(std::make_unique<char[]>(chunkCapacity_));
        chunk_ = chunks_.back().get();
        chunkUsed_ = 0;
    }
    char* copy = chunk_ + chunkUsed_;
    memcpy(copy, name, n);
    // names_ keeps this pointer, so stored bytes must not move: chunks_ may reallocate its list,
    // but the arrays it owns stay put.
    names_.insert(copy);
    chunkUsed_ += n;
    return true;
}

// StringMdbSet

StringMdbSet::StringMdbSet() = default;

StringMdbSet::StringMdbSet(std::string filename, std::string rwMode, size_t mapsize) {
    open(std::move(filename), std::move(rwMode), mapsize);
}

StringMdbSet::~StringMdbSet() {
    close();
}

void StringMdbSet::open(std::string filename, std::string rwMode, size_t mapsize) {
    close();
    filename_ = std::move(filename);
    rwMode_ = std::move(rwMode);
    mapsize_ = mapsize;
    open();
}

void StringMdbSet::open() {
    close();
    const bool readOnly = rwMode_ == "r";
    const unsigned int flag = readOnly ? MDB_RDONLY : MDB_WRITEMAP;
    MDB_env* env = nullptr;
    MDB_CHECK(mdb_env_create(&env));
    try {
        MDB_CHECK(mdb_env_set_maxreaders(env, 256 + 1));
        if (!readOnly) MDB_CHECK(mdb_env_set_mapsize(env, mapsize_));
        MDB_CHECK(mdb_env_set_maxdbs(env, 4));
        MDB_CHECK(mdb_env_open(env, filename_.c_str(), MDB_NOSYNC | flag | MDB_NOSUBDIR | MDB_NOLOCK, 0644));
        MDB_txn* txn = nullptr;
        MDB_CHECK(mdb_txn_begin(env, NULL, readOnly ? MDB_RDONLY : 0, &txn));
        const int rc = mdb_dbi_open(txn, NULL, readOnly ? 0 : MDB_CREATE, &dbi_);
        if (rc != 0) {
            mdb_txn_abort(txn);
            mdbFailed(__FILE__, __LINE__, "mdb_dbi_open(txn, NULL, readOnly ? 0 : MDB_CREATE, &dbi)", rc);
        }
        // dbi_ stays usable after this transaction only because it is committed; an abort would
        // close the handle.
        MDB_CHECK(mdb_txn_commit(txn));
    } catch (...) {
        mdb_env_close(env);
        throw;
    }
    // env_ is set last, so a failed open leaves the set closed, and later lookups and writes throw
    // instead of using a half-opened environment.
    env_ = env;
}

void StringMdbSet::close() {
    if (!env_) return;
    mdb_dbi_close(env_, dbi_);
    mdb_env_close(env_);
    env_ = nullptr;
}

bool StringMdbSet::contains(const char* name) const {
    if (!env_) throw RuntimeError("mdb failed");
    MDB_val key = keyOf(name);
    // No key can be empty or longer than the environment allows.
    if (key.mv_size == 0 || key.mv_size > size_t(mdb_env_get_maxkeysize(env_))) return false;
    MDB_txn* txn = nullptr;
    MDB_CHECK(mdb_txn_begin(env_, NULL, MDB_RDONLY, &txn));
    MDB_val value;
    const int rc = mdb_get(txn, dbi_, &key, &value);
    if (rc != 0 && rc != MDB_NOTFOUND) {
        mdb_txn_abort(txn);
        mdbFailed(__FILE__, __LINE__, "mdb_get(txn, dbi, &k, &v)", rc);
    }
    MDB_CHECK(mdb_txn_commit(txn));
    return rc == 0;
}

size_t StringMdbSet::size() const {
    if (!env_) throw RuntimeError("mdb failed");
    MDB_txn* txn = nullptr;
    MDB_CHECK(mdb_txn_begin(env_, NULL, MDB_RDONLY, &txn));
    MDB_stat mst;
    const int rc = mdb_stat(txn, dbi_, &mst);
    if (rc != 0) {
        mdb_txn_abort(txn);
        mdbFailed(__FILE__, __LINE__, "mdb_stat(txn, dbi, &mst)", rc);
    }
    MDB_CHECK(mdb_txn_commit(txn));
    return mst.ms_entries;
}

void StringMdbSet::grow() {
    MDB_envinfo info;
    MDB_CHECK(mdb_env_info(env_, &info));
    // The size is read from the environment because mapsize_ may differ from the map in use.
    // Example: 10485760 becomes 20971520. open closes the environment, so no transaction may be
    // live here.
    mapsize_ = info.me_mapsize * 2;
    open();
}

bool StringMdbSet::add(const char* name) {
    addAll({name});
    return true;
}

void StringMdbSet::addAll(const std::vector<std::string>& names) {
    if (!env_) throw RuntimeError("mdb failed");
    for (;;) {
        MDB_txn* txn = nullptr;
        MDB_CHECK(mdb_txn_begin(env_, NULL, 0, &txn));
        int rc = 0;
        for (const std::string& name : names) {
            if (name.empty()) continue;
            MDB_val key = keyOf(name.c_str());
            MDB_val value{0, nullptr};
            rc = mdb_put(txn, dbi_, &key, &value, MDB_NODUPDATA);
            if (rc != 0) break;
        }
        if (rc == 0) {
            rc = mdb_txn_commit(txn);
            if (rc == 0) return;
            if (rc != MDB_MAP_FULL) mdbFailed(__FILE__, __LINE__, "mdb_txn_commit(txn)", rc);
        } else {
            mdb_txn_abort(txn);
            if (rc != MDB_MAP_FULL) mdbFailed(__FILE__, __LINE__, "mdb_put(txn, dbi, &k, &v, MDB_NODUPDATA)", rc);
        }
        // Both branches above have ended the transaction. Nothing of the failed round was stored,
        // so the loop writes all names again through the new env_ and dbi_.
        grow();
    }
}

int StringMdbSet::remove(const char* name) {
    if (!env_) throw RuntimeError("mdb failed");
    MDB_val key = keyOf(name);
    // LMDB rejects an empty key with an error, so the name is reported as absent before a
    // transaction starts.
    if (key.mv_size == 0) return -1;
    MDB_txn* txn = nullptr;
    MDB_CHECK(mdb_txn_begin(env_, NULL, 0, &txn));
    const int rc = mdb_del(txn, dbi_, &key, NULL);
    if (rc != 0) {
        mdb_txn_abort(txn);
        if (rc == MDB_NOTFOUND) return -1;
        mdbFailed(__FILE__, __LINE__, "mdb_del(txn, dbi, &k, NULL)", rc);
    }
    MDB_CHECK(mdb_txn_commit(txn));
    return 0;
}
