// Reference bases for the CRAM layer: a cache of reference windows per FASTA
// reader, shared by every CRAM file that uses that reader, with pin counts,
// size limits from the environment, a whole-contig loading mode on a private
// one-thread pool, per-thread child caches and statistics; the callbacks
// get_ref / free_ref / get_ref_length; and the @SQ M5/UR header step.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/reference/Contig.h"

class FAHandle;
class thread_coop;
struct CramFile;
struct sam_hdr_t;

class CramRef {
public:
    struct CacheEntry {
        std::string name;
        int32_t whole = 0;
        int32_t refId = 0;
        int32_t pinCount = 0;
        int32_t start = 0;
        int32_t end = 0;
        int32_t size = 0;
        char* buffer = nullptr;
        std::future<void> load;
    };

    ~CramRef();
    CramRef(const CramRef&) = delete;
    CramRef& operator=(const CramRef&) = delete;

    // The root cache of `reference` (created and registered on first use;
    // the reader is not owned). Any thread.
    static CramRef* get(FAHandle* reference);
    // Destroys the root cache of `reference` (its children stand alone from
    // then on); nothing when there is none. Any thread.
    static void release(FAHandle* reference);
    // A child cache over a private clone of the parent's reader, owned by the
    // caller, who destroys it with `destroy`.
    static CramRef* clone(CramRef* parent);
    // Destroys a child cache made by clone (unlinks it from its parent); null
    // does nothing.
    static void destroy(CramRef* cache);
    // Sets up the whole-contig mode; fills `contigs` when given.
    void setup_read_async(std::vector<Contig>* contigs = nullptr);

    // Bases of [start, end) (0-based); null when the reader yields nothing.
    // whole != 0: whole-contig mode, *loaded gets the bases loaded so far.
    // Throws RuntimeError for a missing reference or an unknown contig.
    const char* fetch(const char* contig, int64_t start, int64_t end, int whole, int64_t* loaded);
    // Gives back one answer of fetch; unknown pointers (whole-contig answers)
    // and null do nothing.
    void giveBack(const char* pointer);
    // Contig length from the .fai index, -1 for an unknown name.
    int64_t contigLength(const char* contig) const;

    FAHandle* reference() const { return reference_; }
    const std::string& name() const { return name_; }

    // Counters (read under the cache's lock by tests and the exit report).
    int64_t gets = 0;
    int64_t getLength = 0;
    int64_t fetches = 0;
    int64_t fetchLength = 0;
    int64_t purges = 0;
    // Windows held and bases in them, children not yet destroyed (tests).
    size_t windowCount();
    int64_t heldLength();
    size_t childCount();

private:
    CramRef(FAHandle* reference, bool owns);
    using Key = std::tuple<int32_t, int32_t, int32_t>;

    const char* fetchWindow(const char* contig, int64_t start, int64_t end);
    const char* fetchWhole(const char* contig, int64_t start, int64_t end, int64_t* loaded);
    void evict();
    void dropWindow(std::map<Key, CacheEntry*>::iterator it);
    void collectLoads();
    void loadContig(CacheEntry* entry);

    std::string name_;
    FAHandle* reference_ = nullptr;
    std::unique_ptr<FAHandle> ownedReference_;
    std::mutex cacheMutex_;
    std::mutex fetchMutex_;
    int64_t totalLength_ = 0;
    std::set<CramRef*> children_;
    std::map<Key, CacheEntry*> windows_;
    std::multimap<const char*, CacheEntry*> pins_;
    CramRef* parent_ = nullptr;
    bool preloadMode_ = false;
    std::condition_variable loaded_;
    std::unique_ptr<thread_coop> loadPool_;
    std::vector<CacheEntry*> entries_;
    std::set<CacheEntry*> pendingLoads_;
    std::vector<Contig> contigs_;
    std::map<std::string, int32_t> contigIndex_;
};

// Drops the cache bound to `reference` (before the reader is destroyed).
void releaseCramRef(FAHandle* reference);

// Drops the cache bound to a reader, then deletes the reader: the deleter of
// every reader that CRAM files may have used. A cache left behind leaks, and
// a later reader at the same address would be handed its windows.
struct ReleaseCramRefAndDelete {
    void operator()(FAHandle* reference) const;
};

// Adds M5 (where missing) and, with withLocation, UR (when the file names its
// reference) to every @SQ line of `header`. Digests are computed once per
// process (FASTA path, contig, length), in up to 16 groups in parallel.
// 0, or -1 for a missing reference entry, @SQ line, digest or tag update.
[[nodiscard]] int addReferenceTags(CramFile* file, sam_hdr_t* header, bool withLocation = true);

extern "C" {
// Callbacks of the file layer (the handle is the file's CramRef, never null).
const char* get_ref(void* handle, const char* name, int64_t start, int64_t end, int whole, int64_t* loaded);
void free_ref(void* handle, const char* pointer);
int64_t get_ref_length(void* handle, const char* name);
}

// The file's reference bases of target `refId`, 1-based [start, end], through
// `cache` (null: the file's own): mode 0 a window, else one whole-contig
// answer kept per file. Null for a target outside the reference list.
const char* cram_fetch_ref(CramFile* file, CramRef* cache, int32_t refId, int64_t start, int64_t end, int mode);
void cram_release_ref(CramFile* file, CramRef* cache, const char* pointer);
