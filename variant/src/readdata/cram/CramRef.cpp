// Reference window cache, whole-contig loading, the callbacks and the @SQ
// M5/UR header step.
#include "readdata/cram/CramRef.h"

#include <htslib/sam.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/Check.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/RunExit.h"
#include "base/ThreadCoop.h"
#include "readdata/cram/CramInternal.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Process-wide tuning of the reference caches, taken from environment variables. An unset variable
// keeps the fallback, while a value with no leading digits becomes 0 through atoi, not the
// fallback.
struct RefCacheSettings {
    int32_t cacheSize = 16;
    int32_t lenMin = 16384;
    int64_t totalLenMax = 0;
    int32_t preload = 0;
    int32_t dumpstat = 0;
    RefCacheSettings() {
        auto read = [](const char* name, int64_t fallback) {
            const char* v = getenv(name);
            return v ? static_cast<int64_t>(atoi(v)) : fallback;
        };
        cacheSize = static_cast<int32_t>(read("cram_ref_cache_size", 16));
        lenMin = static_cast<int32_t>(read("cram_ref_cache_len_min", 16384));
        totalLenMax = read("cram_ref_cache_total_len_max", 0);
        preload = static_cast<int32_t>(read("cram_ref_preload", 0));
        dumpstat = static_cast<int32_t>(read("cram_dumpstat", 0));
    }
};

// The environment is read on the first call and the result kept, so changing a variable later has
// no effect.
const RefCacheSettings& refCacheSettings() {
    static const RefCacheSettings s;
    return s;
}

// Totals for one reference path. Only the CramRef destructor adds to a row, so a cache that is
// still alive at exit is not counted. Clones carry their parent's name and therefore add to the
// same row.
struct StatRow {
    int64_t gets = 0, getLength = 0, fetches = 0, fetchLength = 0, purges = 0;
};

// The statistics table, printed at exit under cram_dumpstat.
struct StatTable {
    std::mutex mutex;
    std::map<std::string, StatRow> rows;
    ~StatTable() {
        if (!refCacheSettings().dumpstat) return;
        for (const auto& [name, r] : rows)
            fprintf(stderr, "CramRef stat: total %ld/%ld gets/len %ld/%ld reads/len %ld purges, %s\n", long(r.gets),
                    long(r.getLength), long(r.fetches), long(r.fetchLength), long(r.purges), name.c_str());
    }
};

StatTable& statTable() {
    static StatTable table;
    return table;
}

// The root-cache registry and its mutex are never destroyed. A failure ends
// the process where it is found (exit), with the run's root cache still
// registered and pool threads that may still open or drop caches: a registry
// torn down by the static destructors would leave them a dead map, and its
// caches unreachable.
std::mutex& registryMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::map<FAHandle*, CramRef*>& registry() {
    static auto* r = new std::map<FAHandle*, CramRef*>;
    return *r;
}

[[noreturn]] void throwMissing() {
    throw RuntimeError(errorFormat("CramRef: Missing reference\n"));
}

[[noreturn]] void throwUnknown(const char* name) {
    throw RuntimeError(errorMessage("CramRef: Unknow reference %s\n", name));
}

// Bases read per step of a whole-contig load. After each step the loader lets go of the fetch
// mutex and publishes its progress, so a reader waiting for the start of a contig need not wait
// for its end.
constexpr int64_t LOAD_PIECE = 0x800000;
// Bases fed to the digest per step, which bounds the window that digestTarget holds at one time.
constexpr int64_t MD5_PIECE = 0x400000;

}  // namespace

// With owns set, the cache deletes the handle along with itself, as clones do. Otherwise the
// handle belongs to the caller and must outlive the cache.
CramRef::CramRef(FAHandle* reference, bool owns) : reference_(reference) {
    if (reference) name_ = reference->path();
    if (owns) ownedReference_.reset(reference);
}

// Takes the statistics mutex and then the registry mutex, one after the other, so the caller must
// hold neither. Every pointer handed out by this cache is dead afterwards, whether it was given
// back or not.
CramRef::~CramRef() {
    {
        std::lock_guard<std::mutex> lock(statTable().mutex);
        StatRow& r = statTable().rows[name_];
        r.gets += gets;
        r.getLength += getLength;
        r.fetches += fetches;
        r.fetchLength += fetchLength;
        r.purges += purges;
    }
    {
        // The registry mutex guards every parent link and children set.
        // Children belong to whoever cloned them (destroy): from here on
        // each stands alone.
        std::lock_guard<std::mutex> lock(registryMutex());
        if (parent_) parent_->children_.erase(this);
        for (CramRef* child : children_) child->parent_ = nullptr;
        children_.clear();
    }
    // A window that is still pinned is reported on stderr and freed all the same.
    for (auto& [key, entry] : windows_) {
        if (entry->pinCount > 0)
            fprintf(stderr, "ref %d:%d-%d refcnt %d\n", entry->refId, entry->start, entry->end, entry->pinCount);
        free(entry->buffer);
        delete entry;
    }
    windows_.clear();
    if (loadPool_) {
        // Loader tasks write straight into the entry buffers, so the pending ones must finish
        // before any buffer is freed. Entries exist only after setup_read_async has made the pool,
        // which is why they are freed inside this branch.
        for (CacheEntry* e : pendingLoads_)
            if (e->load.valid()) e->load.wait();
        loadPool_->join();
        loadPool_.reset();
        for (CacheEntry* e : entries_) {
            if (!e) continue;
            free(e->buffer);
            delete e;
        }
    }
}

// Returns the one root cache of this handle, creating it on first use. The registry is keyed by
// the handle's address and the root does not own the handle.
CramRef* CramRef::get(FAHandle* reference) {
    std::lock_guard<std::mutex> lock(registryMutex());
    CramRef*& slot = registry()[reference];
    if (!slot) slot = new CramRef(reference, false);
    return slot;
}

void CramRef::release(FAHandle* reference) {
    CramRef* cache = nullptr;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto it = registry().find(reference);
        if (it == registry().end()) return;
        cache = it->second;
        registry().erase(it);
    }
    // Deleted only after the registry mutex is released, because the destructor locks that same
    // non-recursive mutex.
    delete cache;
}

// Makes a child with its own copy of the FASTA handle, its own windows and its own mutexes, so
// threads that each use a clone do not block one another on window reads. Whole-contig requests
// still climb to the root. The caller owns the child and ends it with destroy.
CramRef* CramRef::clone(CramRef* parent) {
    if (!parent) return nullptr;
    std::unique_ptr<FAHandle> copy = parent->reference_ ? parent->reference_->clone() : nullptr;
    auto* child = new CramRef(copy.release(), true);
    child->name_ = parent->name_;
    child->parent_ = parent;
    std::lock_guard<std::mutex> lock(registryMutex());
    parent->children_.insert(child);
    return child;
}

size_t CramRef::childCount() {
    std::lock_guard<std::mutex> lock(registryMutex());
    return children_.size();
}

void CramRef::destroy(CramRef* cache) {
    if (!cache) return;
    if (cache->parent_) {
        std::lock_guard<std::mutex> lock(registryMutex());
        cache->parent_->children_.erase(cache);
        cache->parent_ = nullptr;
    }
    delete cache;
}

void releaseCramRef(FAHandle* reference) {
    CramRef::release(reference);
}

// The order matters: releasing the cache waits for loader tasks that still read through the
// handle. An entry left in the registry would also be found by a later handle allocated at the
// same address.
void ReleaseCramRefAndDelete::operator()(FAHandle* reference) const {
    releaseCramRef(reference);
    delete reference;
}

// Switches this cache to whole-contig mode: one empty entry slot per contig, a pool for the loads,
// and preloadMode_, which from then on sends every fetch on this cache to fetchWhole. It takes no
// lock itself; fetchWhole calls it with cacheMutex_ held.
void CramRef::setup_read_async(std::vector<Contig>* contigs) {
    contigs_.clear();
    contigIndex_.clear();
    reference_->getContigs(contigs_, contigIndex_);
    if (contigs) *contigs = contigs_;
    entries_.assign(contigs_.size(), nullptr);
    loadPool_ = std::make_unique<thread_coop>();
    loadPool_->spawn([] {});
    preloadMode_ = true;
}

size_t CramRef::windowCount() {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    return windows_.size();
}

// Counts the bases held in windows only; contigs loaded whole are not included.
int64_t CramRef::heldLength() {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    return totalLength_;
}

// Returns -1 for a name the FASTA index does not have, which callers must tell apart from a contig
// of length 0. Throws if there is no reference at all.
int64_t CramRef::contigLength(const char* contig) const {
    if (!reference_) throwMissing();
    const FaiEntry* e = reference_->findEntry(contig);
    return e ? int64_t(e->length) : -1;
}

// The caller holds cacheMutex_ and has checked that the window has no pins, since a pinned one
// still has a pointer in use. The iterator is invalid afterwards.
void CramRef::dropWindow(std::map<Key, CacheEntry*>::iterator it) {
    CacheEntry* e = it->second;
    totalLength_ -= e->end - e->start;
    free(e->buffer);
    delete e;
    windows_.erase(it);
}

// Drops unpinned windows in key order, not by age, until the held length is within the limit. With
// a limit of 50000 and four free windows of 16384 bases (65536), dropping one leaves 49152 and the
// loop stops. With the default limit of 0, every unpinned window goes. The caller holds
// cacheMutex_.
void CramRef::evict() {
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (totalLength_ <= refCacheSettings().totalLenMax && refCacheSettings().totalLenMax > 0) break;
        if (it->second->pinCount > 0) {
            ++it;
            continue;
        }
        // The successor is taken first because dropWindow erases the element that it points to.
        auto next = std::next(it);
        dropWindow(it);
        ++purges;
        it = next;
        if (totalLength_ <= refCacheSettings().totalLenMax) break;
    }
}

// Coordinates are 0-based and half-open here. A clone has its own preloadMode_, so it keeps using
// windows after its root has switched to whole contigs, unless cram_ref_preload is set.
const char* CramRef::fetch(const char* contig, int64_t start, int64_t end, int whole, int64_t* loaded) {
    if (whole || preloadMode_ || refCacheSettings().preload) return fetchWhole(contig, start, end, loaded);
    return fetchWindow(contig, start, end);
}

// Returns a pointer to base s inside a cached window and pins that window until giveBack. On a
// miss it reads a new window, reusing the bases of an overlapping one. A start beyond the contig's
// end yields an empty window without any read; a failed read yields null and leaves nothing
// pinned.
const char* CramRef::fetchWindow(const char* contig, int64_t s, int64_t e) {
    if (!reference_) throwMissing();
    const FaiEntry* fai = reference_->findEntry(contig);
    if (!fai) throwUnknown(contig);
    int32_t refId = static_cast<int32_t>(fai->orderIndex);
    int64_t contigLen = fai->length;
    // Requests past the contig's end are clamped to it.
    if (e > contigLen) e = contigLen;
    if (s < 0) s = 0;
    if (e < s) e = s;
    std::lock_guard<std::mutex> lock(cacheMutex_);
    ++gets;
    getLength += e - s;
    CacheEntry* hit = nullptr;
    CacheEntry* partial = nullptr;
    // The range covers the windows of this contig that start at or before s. One that reaches e
    // answers the request; failing that, the one reaching furthest past s supplies the first part
    // of the new window.
    auto lo = windows_.lower_bound(Key{refId, 0, 1});
    auto hi = windows_.upper_bound(Key{refId, int32_t(s), INT_MAX});
    for (auto it = lo; it != hi; ++it) {
        CacheEntry* w = it->second;
        if (w->end >= e) {
            hit = w;
            break;
        }
        if (w->end > s && (!partial || w->end > partial->end)) partial = w;
    }
    if (!hit) {
        // The pin keeps evict from freeing the overlapping window before its bases are copied
        // below.
        if (partial) ++partial->pinCount;
        if (int32_t(windows_.size()) > refCacheSettings().cacheSize || totalLength_ > refCacheSettings().totalLenMax)
            evict();
        // Short requests are widened so that neighbouring ones hit the same window. At the default
        // minimum, 100 bases become 16384, but from position 10000 of a contig of 20000 only the
        // remaining 10000 are read.
        int64_t length = std::max<int64_t>(e - s, refCacheSettings().lenMin);
        length = std::min<int64_t>(length, std::max<int64_t>(contigLen - s, 0));
        char* buffer = static_cast<char*>(malloc(length ? length : 1));
        int64_t from = s;
        // For a request of 20000 to 40000 and a cached window of 10000 to 30000, 10000 bases are
        // copied from offset 10000 and only 30000 to 40000 is read from the FASTA.
        if (partial) {
            std::memcpy(buffer, partial->buffer + (s - partial->start), partial->end - s);
            from = partial->end;
            --partial->pinCount;
        }
        if (from < s + length) {
            // fetchMutex_ is taken here while cacheMutex_ is held. Code that needs both must keep
            // this order, or it can deadlock with this function.
            std::lock_guard<std::mutex> fetchLock(fetchMutex_);
            int64_t n = reference_->fetch(contig, uint32_t(from), uint32_t(s + length), buffer + (from - s));
            if (n <= 0) {
                free(buffer);
                return nullptr;
            }
            ++fetches;
            fetchLength += n;
        }
        auto* w = new CacheEntry;
        w->refId = refId;
        w->start = int32_t(s);
        w->end = int32_t(s + length);
        w->buffer = buffer;
        // Set only when the window spans the full contig, as happens for a contig shorter than the
        // minimum length read from its start. giveBack drops such a window with its last pin.
        w->whole = length == contigLen ? 1 : 0;
        // This cannot replace another window: one with the same start and end would reach e and
        // would have been the hit.
        windows_[Key{refId, w->start, w->end}] = w;
        totalLength_ += length;
        hit = w;
    }
    ++hit->pinCount;
    const char* answer = hit->buffer + (s - hit->start);
    // giveBack receives nothing but the pointer, so this map is what leads it back to the window.
    pins_.emplace(answer, hit);
    return answer;
}

// Undoes one pin of fetchWindow. Null and unknown pointers are ignored. That includes pointers
// from fetchWhole, which are not recorded in pins_, so a contig loaded whole stays in memory until
// its cache is destroyed.
void CramRef::giveBack(const char* pointer) {
    if (!pointer) return;
    std::lock_guard<std::mutex> lock(cacheMutex_);
    auto it = pins_.find(pointer);
    if (it == pins_.end()) return;
    CacheEntry* w = it->second;
    pins_.erase(it);
    --w->pinCount;
    if (w->pinCount == 0 && w->whole) {
        auto wit = windows_.find(Key{w->refId, w->start, w->end});
        if (wit != windows_.end()) dropWindow(wit);
    }
    if (int32_t(windows_.size()) > refCacheSettings().cacheSize) evict();
}

// Forgets the loads that have finished, so pendingLoads_ does not grow with each contig. The
// caller holds cacheMutex_. For a contig with bases, end equal to size means the task has
// published its last piece and released that mutex, so the wait lasts only until the task returns.
void CramRef::collectLoads() {
    for (auto it = pendingLoads_.begin(); it != pendingLoads_.end();) {
        CacheEntry* e = *it;
        if (e->end == e->size) {
            if (e->load.valid()) e->load.wait();
            it = pendingLoads_.erase(it);
        } else {
            ++it;
        }
    }
}

// Runs on the load pool and fills the buffer piece by piece, raising end after each one. Readers
// use only bases below end, and the buffer has its full size from the start, so pointers already
// handed out stay valid while the rest is loading.
void CramRef::loadContig(CacheEntry* entry) {
    for (int64_t from = 0; from < entry->size; from += LOAD_PIECE) {
        int64_t to = std::min<int64_t>(from + LOAD_PIECE, entry->size);
        int64_t n;
        {
            // Held for the read alone and released before cacheMutex_ is taken. Nesting the two
            // here would reverse the order used in fetchWindow.
            std::lock_guard<std::mutex> fetchLock(fetchMutex_);
            n = reference_->fetch(entry->name.c_str(), uint32_t(from), uint32_t(to), entry->buffer + from);
        }
        // A failed read ends the process. Waiters in fetchWhole wake only when end advances, so a
        // load that merely stopped would leave them blocked.
        if (n < 1) {
            claimExit();
            fprintf(stderr, "Failed to fetch reference %s:%d-%d\n", entry->name.c_str(), 1, entry->size);
            exitAfterFailure(1);
        }
        std::lock_guard<std::mutex> lock(cacheMutex_);
        ++fetches;
        entry->end = int32_t(to);
        loaded_.notify_all();
    }
}

// Serves the request from the root cache, so all clones share one copy of each contig and the
// root's counters. The first request for a contig queues its load, and each request waits just
// until the bases it needs have arrived.
const char* CramRef::fetchWhole(const char* contig, int64_t s, int64_t e, int64_t* loaded) {
    CramRef* root = this;
    for (;;) {
        if (!root->reference_) throwMissing();
        if (!root->parent_) break;
        root = root->parent_;
    }
    const FaiEntry* fai = root->reference_->findEntry(contig);
    if (!fai) throwUnknown(contig);
    // Requests past the contig's end are clamped, so a wait always ends.
    if (e > int64_t(fai->length)) e = fai->length;
    if (s < 0) s = 0;
    std::unique_lock<std::mutex> lock(root->cacheMutex_);
    ++root->gets;
    root->getLength += e - s;
    // Empty entries_ marks a cache that is not yet set up. The root's cacheMutex_ is held, so only
    // one thread does the setup.
    if (root->entries_.empty()) {
        if (refCacheSettings().preload) {
            fprintf(stderr, "CramRef preloads all references\n");
            root->setup_read_async();
            for (size_t i = 0; i < root->contigs_.size(); ++i) {
                auto* entry = new CacheEntry;
                entry->name = root->contigs_[i].name;
                entry->whole = 1;
                entry->refId = int32_t(i);
                entry->size = int32_t(root->contigs_[i].length);
                entry->buffer = static_cast<char*>(malloc(entry->size ? entry->size : 1));
                root->entries_[i] = entry;
                root->pendingLoads_.insert(entry);
                entry->load = root->loadPool_->submit([root, entry] { root->loadContig(entry); });
            }
        } else {
            root->setup_read_async();
        }
    }
    // Slots were filled in the order of contigs_ but are looked up by orderIndex, so the two
    // orders must agree.
    int32_t idx = int32_t(fai->orderIndex);
    if (idx < 0 || idx >= int32_t(root->entries_.size())) throwUnknown(contig);
    CacheEntry*& entry = root->entries_[idx];
    if (!entry) {
        entry = new CacheEntry;
        entry->name = contig;
        entry->whole = 1;
        entry->refId = idx;
        entry->size = int32_t(fai->length);
        entry->buffer = static_cast<char*>(malloc(entry->size ? entry->size : 1));
        root->collectLoads();
        root->pendingLoads_.insert(entry);
        CacheEntry* target = entry;
        entry->load = root->loadPool_->submit([root, target] { root->loadContig(target); });
    }
    CacheEntry* target = entry;
    // The wait releases cacheMutex_, which the loader needs to publish its progress. For a contig
    // of 20000000 bases and an end of 9000000, it returns after the second piece, and loaded
    // reports 16777216.
    root->loaded_.wait(lock, [&] { return target->end >= e; });
    if (loaded) *loaded = target->end;
    ++target->pinCount;
    return target->buffer + s;
}

// ---- Callbacks ----

const char* get_ref(void* handle, const char* name, int64_t start, int64_t end, int whole, int64_t* loaded) {
    VARIANT_CHECK(handle, "CRAM reference handle must be bound");
    // Callers count from 1 with an inclusive end, the cache from 0 with an exclusive end, so only
    // the start shifts: bases 1 to 100 become 0 to 100.
    return static_cast<CramRef*>(handle)->fetch(name, start - 1, end, whole, loaded);
}

void free_ref(void* handle, const char* pointer) {
    VARIANT_CHECK(handle, "CRAM reference handle must be bound");
    static_cast<CramRef*>(handle)->giveBack(pointer);
}

int64_t get_ref_length(void* handle, const char* name) {
    VARIANT_CHECK(handle, "CRAM reference handle must be bound");
    return static_cast<CramRef*>(handle)->contigLength(name);
}

// Mode 0 asks the cache for just the given range, and the result should go back through
// cram_release_ref. Any other mode asks for the contig from base 1 and remembers it in the file,
// so later requests within the loaded part skip the cache and its mutex. Null means an unknown
// refId, no cache or a failed read.
const char* cram_fetch_ref(CramFile* file, CramRef* cache, int32_t refId, int64_t start, int64_t end, int mode) {
    if (!file || refId < 0 || refId >= int32_t(file->refNames.size())) return nullptr;
    CramRef* c = cache ? cache : file->ref;
    if (!c) return nullptr;
    const char* name = file->refNames[refId].c_str();
    if (mode == 0) return get_ref(c, name, start, end, 0, nullptr);
    if (file->fetchedRefId == refId && file->fetchedBases && end <= file->fetchedEnd)
        return file->fetchedBases + (start - 1);
    int64_t loaded = 0;
    const char* bases = get_ref(c, name, 1, end, mode, &loaded);
    if (!bases) return nullptr;
    file->fetchedRefId = refId;
    file->fetchedBases = bases;
    // This is how far the load had come, which may be short of the contig's end. A later request
    // beyond it goes through the cache again and moves the mark.
    file->fetchedEnd = loaded;
    return bases + (start - 1);
}

// Pins are kept per cache, so the cache argument must be the same as in the matching fetch; with
// another one the pointer is unknown and the pin stays.
void cram_release_ref(CramFile* file, CramRef* cache, const char* pointer) {
    CramRef* c = cache ? cache : (file ? file->ref : nullptr);
    if (c) free_ref(c, pointer);
}

// ---- @SQ M5 and UR ----

namespace {

// Work and result for one @SQ line. Status 0 means not digested, 1 that md5 holds 32 hex digits
// and a terminating null, and -1 that it failed.
struct DigestTask {
    CramFile* file;
    sam_hdr_t* header;
    char md5[33] = {};
    int32_t target = 0;
    int status = 0;
};

// Digests already computed in this process, by FASTA path, contig name and
// length: every CRAM file of a run digests the same reference, and each
// part of a parallel output needs the digests for its encoder's header.
std::mutex digestMutex;
std::map<std::string, std::string> digestCache;

// The null characters keep the parts apart. Without them, chr1 with length 23 and chr12 with
// length 3 would share a key.
std::string digestKey(const CramFile* file, const char* name, int64_t length) {
    std::string key = file->referencePath;
    key.push_back('\0');
    key += name;
    key.push_back('\0');
    key += std::to_string(length);
    return key;
}

// Files without a reference path are never cached, as nothing in the key would tell their
// references apart. The copy of 33 bytes relies on digestTarget storing exactly 32 digits.
bool cachedDigest(DigestTask& t, const char* name, int64_t length) {
    if (t.file->referencePath.empty()) return false;
    std::lock_guard<std::mutex> lock(digestMutex);
    auto it = digestCache.find(digestKey(t.file, name, length));
    if (it == digestCache.end()) return false;
    std::memcpy(t.md5, it->second.c_str(), 33);
    t.status = 1;
    return true;
}

// Computes the MD5 of one target, or takes it from the process cache, and reports through status.
// A line that already has M5 is left at status 0. The header is only read here, as several tasks
// share it.
void digestTarget(DigestTask& t, CramRef* cache) {
    const char* name = sam_hdr_tid2name(t.header, t.target);
    kstring_t value = KS_INITIALIZE;
    bool hasM5 = sam_hdr_find_tag_id(t.header, "SQ", "SN", name, "M5", &value) == 0;
    ks_free(&value);
    if (hasM5) return;
    if (t.target >= int32_t(t.file->refLengths.size())) {
        t.status = -1;
        return;
    }
    int64_t length = t.file->refLengths[t.target];
    // A header that claims more bases than the FASTA holds is digested over
    // the bases that exist, never past the fetched window.
    CramRef* source = cache ? cache : t.file->ref;
    if (!source) {
        t.status = -1;
        return;
    }
    int64_t faiLength = source->contigLength(t.file->refNames[t.target].c_str());
    if (faiLength < 0) {
        t.status = -1;
        return;
    }
    length = std::min(length, faiLength);
    if (cachedDigest(t, name, length)) return;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        t.status = -1;
        return;
    }
    // A length of 10000000 is digested in three pieces, ending at 4194304, 8388608 and 10000000.
    // Each is given back before the next is fetched, so one window at most is pinned per task.
    for (int64_t from = 0; from < length; from += MD5_PIECE) {
        int64_t to = std::min(length, from + MD5_PIECE);
        const char* piece = cram_fetch_ref(t.file, cache, t.target, from + 1, to, 0);
        if (!piece) {
            t.status = -1;
            return;
        }
        EVP_DigestUpdate(ctx.get(), piece, to - from);
        cram_release_ref(t.file, cache, piece);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1 || digestLength != 16) {
        t.status = -1;
        return;
    }
    static const char HEX[] = "0123456789abcdef";
    // High half of the byte first: 0xa7 becomes the characters a and 7.
    for (int i = 0; i < 16; ++i) {
        t.md5[2 * i] = HEX[digest[i] >> 4];
        t.md5[2 * i + 1] = HEX[digest[i] & 15];
    }
    t.md5[32] = 0;
    t.status = 1;
    if (!t.file->referencePath.empty()) {
        std::lock_guard<std::mutex> lock(digestMutex);
        digestCache[digestKey(t.file, name, length)] = t.md5;
    }
}

// True when every @SQ line without M5 has its digest in the process cache
// (the tasks then hold them), so no digest needs computing.
bool allDigestsCached(std::vector<DigestTask>& tasks) {
    for (DigestTask& t : tasks) {
        const char* name = sam_hdr_tid2name(t.header, t.target);
        kstring_t value = KS_INITIALIZE;
        bool hasM5 = sam_hdr_find_tag_id(t.header, "SQ", "SN", name, "M5", &value) == 0;
        ks_free(&value);
        if (hasM5) continue;
        CramRef* source = t.file->ref;
        int64_t faiLength = source ? source->contigLength(t.file->refNames[t.target].c_str()) : -1;
        if (faiLength < 0) return false;
        if (!cachedDigest(t, name, std::min<int64_t>(t.file->refLengths[t.target], faiLength))) return false;
    }
    return true;
}

}  // namespace

// Adds M5 to each @SQ line that lacks it and, if asked, sets UR on every line. Returns 0, or -1 at
// the first failure; lines handled before it keep their new tags. Digests are computed in
// parallel, but the header is changed only afterwards, on the calling thread.
int addReferenceTags(CramFile* file, sam_hdr_t* header, bool withLocation) {
    if (!file || !header) return -1;
    int32_t n = sam_hdr_nref(header);
    std::vector<DigestTask> tasks(n);
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        tasks[i].file = file;
        tasks[i].header = header;
        tasks[i].target = i;
        if (i >= int32_t(file->refNames.size())) return -1;
        total += sam_hdr_tid2len(header, i);
    }
    // Digest what the process has not digested yet, in parallel.
    std::vector<CramRef*> caches;
    if (!allDigestsCached(tasks)) {
        // Up to 16 groups of consecutive targets of about equal total length.
        constexpr int GROUPS = 16;
        // The division gives 0 for fewer than 16 bases in total, and a share of 0 would close a
        // group at every target, even an empty one, so 1 is used instead.
        int64_t share = total / GROUPS;
        if (total < GROUPS) share = 1;
        std::vector<std::pair<int32_t, int32_t>> groups;
        int32_t first = 0;
        int64_t sum = 0;
        for (int32_t i = 0; i < n && int(groups.size()) < GROUPS; ++i) {
            sum += sam_hdr_tid2len(header, i);
            if (sum >= share) {
                groups.emplace_back(first, i + 1);
                first = i + 1;
                sum = 0;
            }
        }
        // Targets left over form a last group or, once there are 16, join the final one. With 31
        // targets of one base the share is 1: fifteen groups hold one target each and the last
        // takes the other 16.
        if (first < n && int(groups.size()) < GROUPS)
            groups.emplace_back(first, n);
        else if (first < n)
            groups.back().second = n;
        caches.assign(groups.size(), nullptr);
        // A clone per group lets the tasks read side by side; on a shared cache each window read
        // would hold cacheMutex_ against the others.
        for (size_t g = 0; g < groups.size(); ++g)
            if (file->ref) caches[g] = CramRef::clone(file->ref);
        {
            thread_coop pool;
            std::vector<std::future<void>> done;
            for (size_t g = 0; g < groups.size(); ++g) {
                // The group index is copied because the loop variable moves on, while the vectors
                // are shared by reference and outlive the pool. Groups do not overlap, so each
                // task record is written by one thread.
                done.push_back(pool.submit([&, g] {
                    for (int32_t t = groups[g].first; t < groups[g].second; ++t) {
                        // A failure marks this target alone, and the rest of the group is still
                        // digested.
                        try {
                            digestTarget(tasks[t], caches[g]);
                        } catch (const Exception&) {
                            tasks[t].status = -1;
                        }
                    }
                }));
            }
            for (int i = 0; i < GROUPS; ++i) pool.spawn([] {});
            for (auto& d : done) d.wait();
            pool.join();
        }
    }
    int result = 0;
    for (int32_t i = 0; i < n && result == 0; ++i) {
        const char* name = sam_hdr_tid2name(header, i);
        kstring_t value = KS_INITIALIZE;
        bool hasM5 = sam_hdr_find_tag_id(header, "SQ", "SN", name, "M5", &value) == 0;
        ks_free(&value);
        if (!hasM5) {
            if (tasks[i].status == 0) {
                try {
                    digestTarget(tasks[i], file->ref);
                } catch (const Exception&) {
                    tasks[i].status = -1;
                }
            }
            if (tasks[i].status != 1 ||
                sam_hdr_update_line(header, "SQ", "SN", name, "M5", tasks[i].md5, nullptr) != 0) {
                result = -1;
                break;
            }
        }
        if (withLocation && !file->referencePath.empty()) {
            std::string ur;
            const std::string& p = file->referencePath;
            // A relative path is made absolute with the working directory: ref/hg.fa under
            // /data/run becomes /data/run/ref/hg.fa. If the directory cannot be read or the joined
            // path would reach 1024 characters, the path is used as given, cut to 1023.
            if (p[0] == '/') {
                ur = p;
            } else {
                char cwd[1024];
                if (getcwd(cwd, sizeof cwd) && strlen(cwd) + 1 + p.size() < 1024)
                    ur = std::string(cwd) + "/" + p;
                else
                    ur = p.substr(0, 1023);
            }
            if (sam_hdr_update_line(header, "SQ", "SN", name, "UR", ur.c_str(), nullptr) != 0) result = -1;
        }
    }
    // Reached on success and on failure, since the loop above breaks instead of returning. A
    // return added after the clones are made would leak them.
    for (CramRef* c : caches) CramRef::destroy(c);
    return result;
}
