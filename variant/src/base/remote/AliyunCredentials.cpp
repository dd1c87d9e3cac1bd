/*
 * Finds OSS keys and a region at construction and fetches the keys again on reload. The
 * constructor reads the JSON profile first, and the profile's mode decides whether the keys come
 * from that file or from the ECS metadata service. reloadPath_ carries the decision over to
 * reload(): a file path means reading the profile again, "." means asking the metadata service.
 * stamp_ is handed to either source so that a reload which is not yet due ends early.
 */
#include "base/remote/AliyunCredentials.h"

#include <cstdlib>
#include <ctime>
#include <memory>

#include "base/Exception.h"
#include "base/remote/AwsAuth.h"
#include "base/remote/CloudJson.h"
#include "base/remote/CloudMetadata.h"

namespace {

// An absent member reads as an empty string, so callers test for empty and not for presence.
std::string member(const AliyunProfile& members, const char* name) {
    auto it = members.find(name);
    return it == members.end() ? "" : it->second;
}

// The ECS metadata service with its session-token handshake.
std::unique_ptr<MetadataClient> ecsMetadata(const std::string& endpoint) {
    auto client = std::make_unique<MetadataClient>(endpoint);
    client->handshake("/latest/api/token", "X-aliyun-ecs-metadata-token-ttl-seconds", "X-aliyun-ecs-metadata-token");
    return client;
}

// Modes whose keys stand in the profile itself, so that the file alone is enough for a reload.
bool fileMode(const std::string& mode) {
    return mode == "AK" || mode == "StsToken";
}

// The keys of an "AK" or "StsToken" profile.
OssKeys aliyunProfileKeys(const AliyunProfile& members) {
    return {member(members, "access_key_id"), member(members, "access_key_secret"), member(members, "sts_token")};
}

}  // namespace

int loadAliyunProfile(const std::string& path, const std::string& profile, AliyunProfile& members,
                      std::atomic<int64_t>* stamp) {
    // A nonzero answer is returned before the file is opened, leaving `members` untouched.
    if (stamp) {
        if (int due = profileFileDue(path, *stamp); due != 0) return due;
    }
    std::string text;
    if (!readProfileFile(path, text)) return -1;
    return jsonProfileStrings(text, profile, members) ? 0 : -1;
}

int fetchRamRoleCredentials(const std::string& endpoint, OssKeys& keys, const std::string& role,
                            std::atomic<int64_t>* stamp) {
    // With an expiry of 10000 the held keys are kept up to time 9700; from 9701 on new ones are
    // fetched.
    if (stamp && stamp->load() >= time(nullptr) + 300) return 1;
    auto client = ecsMetadata(endpoint);
    const std::string base = "/latest/meta-data/ram/security-credentials/";
    std::string name = role;
    if (name.empty()) {
        if (!client->get(base, name)) return -1;
        // Of several listed roles the first is taken: "app\nother" gives "app". Without a newline
        // the whole answer is the name.
        name = trimWhiteSpace(name.substr(0, name.find('\n')));
    }
    // Configured or answered, the name is checked before it becomes part of the request path.
    if (!validRoleName(name)) return -1;
    std::string answer;
    if (!client->get(base + name, answer)) return -1;
    OssKeys fresh;
    int64_t expiry = -1;
    JsonStrings document;
    if (!jsonObjectStrings(answer, document)) return -1;
    // Tells a missing member from an empty one: an answer without "SecurityToken" fails below,
    // while an empty token is accepted.
    auto text = [&document](const char* key, std::string& out) {
        auto it = document.find(key);
        if (it == document.end()) return false;
        out = it->second;
        return true;
    };
    std::string code, expiration;
    if (!text("Code", code) || code != "Success") return -1;
    // Without "Expiration" the expiry stays -1: the keys are still delivered, but the stamp is not
    // moved.
    if (text("Expiration", expiration)) expiry = parseIsoUtc(expiration);
    if (!text("AccessKeyId", fresh.accessKeyId) || !text("AccessKeySecret", fresh.accessKeySecret) ||
        !text("SecurityToken", fresh.securityToken)) {
        return -1;
    }
    // Keys of an incomplete answer are never used.
    if (fresh.accessKeyId.empty() || fresh.accessKeySecret.empty()) return -1;
    // Stamp and keys are written only after the last check, so a failed fetch changes neither.
    if (stamp && expiry >= 0) stamp->store(expiry);
    keys = std::move(fresh);
    return 0;
}

AliyunCredentials::AliyunCredentials(int sources, const std::string* profile)
    : CredentialStore(sources, "OSS_METADATA_DISABLED") {
    const bool env = sources & FROM_ENVIRONMENT;
    metadataEndpoint_ = metadataEndpointSetting("OSS_METADATA_SERVICE_ENDPOINT", "http://100.100.100.200");
    const char* profileVariable = env ? getenv("ALI_PROFILE") : nullptr;
    if (profile) {
        profile_ = *profile;
    } else if (profileVariable) {
        profile_ = profileVariable;
    }
    const std::string home = homeDirectory(env);
    AliyunProfile members;
    if ((sources & FROM_FILES) && !home.empty()) {
        reloadPath_ = home + "/.aliyun/config.json";
        // The null stamp makes this first load unconditional. A failure is not an error yet: with
        // no members read, the RAM role is tried below.
        if (loadAliyunProfile(reloadPath_, profile_, members, nullptr) != 0) reloadPath_.clear();
    }
    // The role mode is assumed only when no profile was read; a profile that lacks "mode" yields
    // an empty mode and ends in the "Unsupported auth mode" error.
    const std::string mode = members.empty() ? "EcsRamRole" : member(members, "mode");
    std::string region = member(members, "region_id");
    if (fileMode(mode)) {
        keys_ = aliyunProfileKeys(members);
    } else if (mode == "EcsRamRole") {
        ramRoleName_ = member(members, "ram_role_name");
        // In this mode the file gives only the role name and region, so reloads must not go back
        // to it for keys.
        reloadPath_.clear();
        if (metadataAllowed() && fetchRamRoleCredentials(metadataEndpoint_, keys_, ramRoleName_, &stamp_) == 0) {
            reloadPath_ = ".";
        }
    } else {
        throw RuntimeError("Unsupported auth mode " + mode);
    }
    if (keys_.accessKeyId.empty() || keys_.accessKeySecret.empty())
        throw RuntimeError("No aliyun credential configured");
    // The region becomes part of a host name: only [a-z0-9-]+ is taken.
    if (!validRegionName(region)) region.clear();
    if (region.empty() && metadataAllowed()) {
        std::string answer;
        if (ecsMetadata(metadataEndpoint_)->get("/latest/meta-data/region-id", answer) &&
            validRegionName(trimWhiteSpace(answer))) {
            region = trimWhiteSpace(answer);
        }
    }
    if (region.empty()) region = "cn-hangzhou";
    // Added after validation and defaulting, so it applies to a region from any source:
    // "cn-beijing" becomes "cn-beijing-internal".
    if (mode == "EcsRamRole") region += "-internal";
    region_ = region;
}

int AliyunCredentials::reload(OssKeys& fresh) {
    if (reloadPath_ == ".") return fetchRamRoleCredentials(metadataEndpoint_, fresh, ramRoleName_, &stamp_);
    AliyunProfile members;
    const int result = loadAliyunProfile(reloadPath_, profile_, members, &stamp_);
    if (result != 0) return result;
    // The file may have changed since construction; a profile now in another mode is a failed
    // reload, not a switch to the metadata service.
    if (!fileMode(member(members, "mode"))) return -1;
    fresh = aliyunProfileKeys(members);
    return fresh.accessKeyId.empty() || fresh.accessKeySecret.empty() ? -1 : 0;
}
