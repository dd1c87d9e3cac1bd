// The part the process-wide cloud credential stores (AWSCredentials,
// AliyunCredentials) share: the allowed sources, the metadata-service
// switch, the keys and region under one lock, the reload stamp, the
// process-wide instance and the refresh that reloads the keys from the
// source that supplied them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/remote/CloudMetadata.h"

// The home directory: $HOME when `useEnvironment` and it is set, else the
// password database's entry for the effective user; empty when neither has one.
std::string homeDirectory(bool useEnvironment);

// Whether a profile file last read at `stamp` (its mtime then) is read again
// now: 0 yes, `stamp` taking the file's current mtime; 1 no, within 300 s of
// the stamp or unchanged since; -1 the file cannot be examined.
[[nodiscard]] int profileFileDue(const std::string& path, std::atomic<int64_t>& stamp);

// The whole text of the local profile file `path` into `text`; false when it
// cannot be opened (a read fault ends the text where it happens).
[[nodiscard]] bool readProfileFile(const std::string& path, std::string& text);

// `Derived` is the store (constructible from (int sources, const std::string*
// profile)); `Keys` its key record.
template <class Derived, class Keys>
class CredentialStore {
public:
    static constexpr int FROM_METADATA = 1;
    static constexpr int FROM_FILES = 2;
    static constexpr int FROM_ENVIRONMENT = 4;

    virtual ~CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // The process-wide store, Derived(-1, nullptr) made on first call (a
    // failure propagates and the next call tries again). Any thread.
    static Derived& instance() {
        static std::mutex made;
        static std::atomic<Derived*> store{nullptr};
        if (Derived* existing = store.load()) return *existing;
        auto fresh = std::make_unique<Derived>(-1, nullptr);
        std::lock_guard<std::mutex> lock(made);
        if (!store.load()) store.store(fresh.release());  // lives until the process ends
        return *store.load();
    }

    // Reloads the keys from their source when due; false when a reload was
    // due and failed (the keys held are kept). Any thread.
    bool refresh() {
        if (reloadPath_.empty()) return true;
        Keys fresh;
        const int result = reload(fresh);
        if (result != 0) return result > 0;
        std::lock_guard<std::mutex> lock(mutex_);
        keys_ = std::move(fresh);
        return true;
    }
    // Copies of the keys and the region, taken under the store's lock.
    Keys keys() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_;
    }
    std::string region() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return region_;
    }
    // Where refresh reloads from: a file path, "." for the metadata service,
    // empty for nowhere (keys from the environment, or none to reload).
    const std::string& reloadPath() const { return reloadPath_; }

protected:
    // `sources`: the FROM_* bits allowed (-1 all); the environment variable
    // `disabledSetting` set to "true" turns the metadata service off.
    CredentialStore(int sources, const char* disabledSetting) : sources_(sources), disabledSetting_(disabledSetting) {}

    bool metadataAllowed() const { return (sources_ & FROM_METADATA) && !settingIsTrue(disabledSetting_); }

    // Reads the keys again from reloadPath_ (not empty) into `fresh`: 0
    // read, 1 not due (the held keys stay), -1 failure.
    virtual int reload(Keys& fresh) = 0;

    mutable std::mutex mutex_;
    Keys keys_;
    std::string region_;
    std::string reloadPath_;
    // The profile (file section) the keys are read from.
    std::string profile_;
    std::string metadataEndpoint_;
    std::atomic<int64_t> stamp_{0};
    const int sources_;

private:
    const char* disabledSetting_;
};
