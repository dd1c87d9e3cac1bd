// The process-wide OSS credential store: keys and region from the JSON
// profile file ("/.aliyun/config.json" under the home directory; modes "AK",
// "StsToken" and "EcsRamRole") or, for an ECS RAM role, the instance-metadata
// service; reloaded from the source that supplied them when due.
//
// Settings: ALI_PROFILE (profile name; else the file's "current"),
// OSS_METADATA_SERVICE_ENDPOINT (default http://100.100.100.200) and
// OSS_METADATA_DISABLED ("true" turns the metadata service off).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "base/remote/CredentialStore.h"
#include "base/remote/OssSigner.h"

using AliyunProfile = std::map<std::string, std::string>;

// Copies the string members of profile `profile` (empty: the file's
// "current") of the JSON file at `path` into `members`. 0 found; 1 not read
// because unchanged (only with `stamp`, as loadProfileSection); -1 failure or
// no such profile.
[[nodiscard]] int loadAliyunProfile(const std::string& path, const std::string& profile, AliyunProfile& members,
                                    std::atomic<int64_t>* stamp);

// Temporary keys of RAM role `role` (empty: asked from the service) from the
// metadata service at `endpoint` ("http://host[:port]") into `keys`. 0
// fetched; 1 not fetched, the held ones being valid for 300 s more (only
// with `stamp`, which receives the expiry); -1 failure (`keys` unchanged).
[[nodiscard]] int fetchRamRoleCredentials(const std::string& endpoint, OssKeys& keys, const std::string& role,
                                          std::atomic<int64_t>* stamp);

class AliyunCredentials : public CredentialStore<AliyunCredentials, OssKeys> {
public:
    // Resolves keys and region from the allowed `sources` (FROM_* bits; -1
    // all); `profile` null means ALI_PROFILE or the file's current profile.
    // Throws RuntimeError "Unsupported auth mode <mode>" or "No aliyun
    // credential configured".
    AliyunCredentials(int sources, const std::string* profile);

    // reloadPath(): the JSON profile file or ".".
    const std::string& configPath() const { return reloadPath(); }

private:
    int reload(OssKeys& fresh) override;

    std::string ramRoleName_;
};
