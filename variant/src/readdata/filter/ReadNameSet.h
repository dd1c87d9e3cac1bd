// Sets of read names: StringHashSet keeps them in memory, StringMdbSet as the
// keys of an LMDB database in one file that later runs open without loading.
// Both read name files the same way (loadFile). Sets are filled on one thread
// before a run and only read during it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

struct MDB_env;

class StringSetBase {
public:
    virtual ~StringSetBase();
    // Whether the set holds `name` (whole bytes, case-sensitive).
    virtual bool contains(const char* name) const = 0;
    // Number of distinct names.
    virtual size_t size() const = 0;
    // Adds `name`; true, also when it was present.
    virtual bool add(const char* name) = 0;
    // Adds the names of a text file, one per line: lines starting with '#'
    // are skipped, white space around a name is removed. False (errno set)
    // when the file cannot be opened or a read fails part way.
    virtual bool loadFile(const std::string& path);
};

// Names stored back to back in large chunks, with a hash index of pointers
// into them. contains may run on many threads once filling is done.
class StringHashSet : public StringSetBase {
public:
    static constexpr size_t CHUNK_SIZE = 1048576;

    StringHashSet();
    ~StringHashSet() override;
    StringHashSet(const StringHashSet&) = delete;
    StringHashSet& operator=(const StringHashSet&) = delete;

    bool contains(const char* name) const override;
    size_t size() const override;
    // Names longer than a chunk get a chunk of their own size.
    bool add(const char* name) override;

private:
    struct Hash {
        size_t operator()(const char* s) const;
    };
    struct Equal {
        bool operator()(const char* a, const char* b) const;
    };

    size_t chunkUsed_ = 0;
    size_t chunkCapacity_ = 0;
    char* chunk_ = nullptr;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::unordered_set<const char*, Hash, Equal> names_;
};

// Names as keys (with empty values) of the unnamed database of an LMDB file
// (no sub-directory, no lock file, writes not synced). Mode "r" opens an
// existing file read-only; mode "w" creates it (permission 0644) or opens it
// for writing. The file has no lock: only one process may write a set file
// at a time, and no process may read it meanwhile. Every LMDB failure prints
// "<source>:<line>: <call>: <LMDB error text>" to standard error and throws
// RuntimeError "mdb failed". contains and size may run on many threads; only
// one thread may write.
class StringMdbSet : public StringSetBase {
public:
    // A closed set; open it with open(filename, mode, mapsize).
    StringMdbSet();
    // Stores the arguments and opens the file; throws as above.
    StringMdbSet(std::string filename, std::string rwMode, size_t mapsize);
    ~StringMdbSet() override;
    StringMdbSet(const StringMdbSet&) = delete;
    StringMdbSet& operator=(const StringMdbSet&) = delete;

    // Stores the arguments and opens the file; throws as above.
    void open(std::string filename, std::string rwMode, size_t mapsize);
    // (Re)opens `filename` in the stored mode; throws as above.
    void open();
    void close();

    // One read-only transaction per call. The empty name and names longer
    // than LMDB's key limit (511 bytes) are never held.
    bool contains(const char* name) const override;
    size_t size() const override;
    // One write transaction; a full map doubles the map size and writes
    // again. The empty name (never a read name, not a valid key) is ignored;
    // a name over the key limit fails like any LMDB call.
    bool add(const char* name) override;
    // All names in one write transaction, restarted after growing.
    void addAll(const std::vector<std::string>& names);
    // 0 after deleting the key, -1 when it was absent.
    [[nodiscard]] int remove(const char* name);

    const std::string& filename() const { return filename_; }
    size_t mapsize() const { return mapsize_; }

private:
    // Doubles the environment's map size.
    void grow();

    MDB_env* env_ = nullptr;
    unsigned int dbi_ = 0;
    std::string filename_;
    std::string rwMode_ = "r";
    size_t mapsize_ = 0;
};
