/*
 * Finds AWS keys and a region in config files, the instance metadata service and environment
 * variables, and renews the keys later. The constructor goes through the sources in rising
 * precedence, each success overwriting keys_. credentialsPath_ then records where refresh looks: a
 * file path, "." for the metadata service, or empty for keys that stay fixed. stamp_ holds the
 * file's modification time in the first case and the keys' expiry in the second. Both loaders
 * return 0 for new values, 1 when nothing is due and -1 on failure.
 */
#include "base/AwsCredentials.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/CloudMetadata.h"
#include "base/Exception.h"

namespace {

const char* WHITE = " \t\n\v\f\r";

// A source that is not allowed looks just like an unset variable, so callers need no separate
// test.
const char* environment(const char* name, bool allowed) {
    return allowed ? getenv(name) : nullptr;
}

// A missing key reads as an empty string, so callers test for emptiness only.
std::string lookup(const ProfileMap& pairs, const char* key) {
    auto it = pairs.find(key);
    return it == pairs.end() ? "" : it->second;
}

// The AWS metadata service with its session-token handshake.
std::unique_ptr<MetadataClient> awsMetadata(const std::string& endpoint) {
    auto client = std::make_unique<MetadataClient>(endpoint);
    client->handshake("/latest/api/token", "X-aws-ec2-metadata-token-ttl-seconds", "X-aws-ec2-metadata-token");
    return client;
}

// Taken only to publish the shared object; later calls read the atomic pointer without it.
std::mutex instanceMutex;
std::atomic<AWSCredentials*> instancePointer{nullptr};

}  // namespace

// A file without the section still returns 0 and adds no pairs, so callers must look at the pairs
// to learn whether anything was found.
int loadProfileSection(const std::string& path, const std::string& section, ProfileMap& pairs,
                       std::atomic<int64_t>* stamp) {
    if (stamp) {
        // With a stored modification time of 1000 the file is not looked at up to time 1300. After
        // that it is reread only if its modification time is newer.
        if (time(nullptr) <= stamp->load() + 300) return 1;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return -1;
        if (st.st_mtime <= stamp->load()) return 1;
        stamp->store(st.st_mtime);
    }
    FILE* file = fopen(path.c_str(), "r");
    if (!file) return -1;
    char piece[1024];
    bool inSection = false;
    std::string currentKey;
    size_t currentIndent = 0;
    while (fgets(piece, sizeof piece, file)) {
        std::string raw = piece;
        std::string line = trimWhiteSpace(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            std::string name = trimWhiteSpace(line.substr(1, line.size() - 2));
            inSection = !name.empty() && name == section;
            // Otherwise an indented line after the section header would be joined to the last key
            // of an earlier section.
            currentKey.clear();
            continue;
        }
        if (!inSection) continue;
        size_t indent = raw.find_first_not_of(WHITE);
        // A line indented deeper than its key continues that key's value. After "s3 =", an
        // indented "region = x" is added to the value of "s3" and does not overwrite the profile's
        // own region. The indent comes from the raw text because the trimmed line has lost it.
        if (!currentKey.empty() && indent > currentIndent) {
            pairs[currentKey] += "\n" + line;
            continue;
        }
        // Splits at the first separator only, so a value may itself contain "=" or ":".
        size_t separator = line.find_first_of("=:");
        if (separator == std::string::npos) {
            fclose(file);
            return -1;
        }
        std::string key = trimWhiteSpace(line.substr(0, separator));
        pairs[key] = trimWhiteSpace(line.substr(separator + 1));
        currentKey = key;
        currentIndent = indent;
    }
    fclose(file);
    return 0;
}

int fetchInstanceCredentials(const std::string& endpoint, ProfileMap& pairs, std::atomic<int64_t>* stamp) {
    // The stamp is the expiry time here: keys that expire at 10:00 are kept until 9:55 and fetched
    // anew after that.
    if (stamp && stamp->load() >= time(nullptr) + 300) return 1;
    auto client = awsMetadata(endpoint);
    const std::string base = "/latest/meta-data/iam/security-credentials/";
    std::string role, answer;
    if (!client->get(base, role)) return -1;
    // Only the first line of the answer is used, and it is checked before it becomes part of the
    // next request path.
    role = trimWhiteSpace(role.substr(0, role.find('\n')));
    if (!validRoleName(role)) return -1;
    if (!client->get(base + role, answer)) return -1;
    ProfileMap found;
    try {
        nlohmann::json document = nlohmann::json::parse(answer);
        if (!document.is_object()) return -1;
        for (const auto& [name, value] : document.items()) {
            // Members that are not strings are left out and later read as missing.
            if (value.is_string()) found[name] = value.get<std::string>();
        }
    } catch (const nlohmann::json::exception&) {
        return -1;
    }
    if (lookup(found, "Code") != "Success" || lookup(found, "AccessKeyId").empty() ||
        lookup(found, "SecretAccessKey").empty()) {
        return -1;
    }
    std::string expiration = lookup(found, "Expiration");
    if (stamp && !expiration.empty()) {
        int64_t when = parseIsoUtc(expiration);
        // An expiry that does not parse leaves the stamp alone, so it cannot postpone the next
        // fetch.
        if (when >= 0) stamp->store(when);
    }
    // Reached only after all checks, so a failed fetch leaves the caller's pairs untouched.
    pairs = std::move(found);
    return 0;
}

AWSCredentials::AWSCredentials(int sources, const std::string* profile) : sources_(sources) {
    const bool env = sources & FROM_ENVIRONMENT;
    const bool files = sources & FROM_FILES;
    metadataEndpoint_ = metadataEndpointSetting("AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://169.254.169.254");
    const char* profileVariable = environment("AWS_PROFILE", env);
    if (profile || (profileVariable && *profileVariable)) {
        profile_ = profile ? *profile : profileVariable;
        // The two files name sections differently: profile "dev" is "[profile dev]" in the config
        // file but "[dev]" in the credentials file.
        configSection_ = "profile " + profile_;
    } else {
        profile_ = configSection_ = "default";
    }
    std::string home;
    if (const char* value = environment("HOME", env)) {
        home = value;
    } else if (const passwd* user = getpwuid(geteuid())) {
        home = user->pw_dir;
    }

    bool fileKeys = false;
    if (files) {
        ProfileMap pairs;
        if (const char* value = environment("AWS_CONFIG_FILE", env)) {
            configPath_ = value;
            // A file named by the variable must load, while a default path that fails is just
            // dropped. The null stamp makes the config file load unconditionally.
            if (loadProfileSection(configPath_, configSection_, pairs, nullptr) < 0) {
                throw RuntimeError("Failed to load from AWS_CONFIG_FILE " + configPath_);
            }
        } else if (!home.empty()) {
            configPath_ = home + "/.aws/config";
            if (loadProfileSection(configPath_, configSection_, pairs, nullptr) < 0) configPath_.clear();
        }
        if (!pairs.empty()) {
            keys_ = {lookup(pairs, "aws_access_key_id"), lookup(pairs, "aws_secret_access_key"),
                     lookup(pairs, "aws_session_token")};
            region_ = lookup(pairs, "region");
        }
        // Without this the config file's pairs would count as keys from the credentials file in
        // fileKeys below.
        pairs.clear();
        if (const char* value = environment("AWS_SHARED_CREDENTIALS_FILE", env)) {
            credentialsPath_ = value;
            if (loadProfileSection(credentialsPath_, profile_, pairs, &stamp_) < 0) {
                throw RuntimeError("Failed to load from AWS_SHARED_CREDENTIALS_FILE " + credentialsPath_);
            }
        } else if (!home.empty()) {
            credentialsPath_ = home + "/.aws/credentials";
            if (loadProfileSection(credentialsPath_, profile_, pairs, &stamp_) < 0) credentialsPath_.clear();
        }
        fileKeys = !pairs.empty();
        if (fileKeys) {
            keys_ = {lookup(pairs, "aws_access_key_id"), lookup(pairs, "aws_secret_access_key"),
                     lookup(pairs, "aws_session_token")};
        }
    }
    // The metadata service is asked only when no credentials file was loaded.
    if (credentialsPath_.empty() && metadataAllowed()) {
        ProfileMap pairs;
        // Keys of a failed answer are never used.
        if (fetchInstanceCredentials(metadataEndpoint_, pairs, &stamp_) == 0) {
            // Marks the metadata service as the source for refresh.
            credentialsPath_ = ".";
            keys_ = {lookup(pairs, "AccessKeyId"), lookup(pairs, "SecretAccessKey"), lookup(pairs, "Token")};
        }
    } else if (!fileKeys && credentialsPath_ != ".") {
        // The credentials file supplied no keys: a refresh must not replace
        // the config file's keys from it.
        credentialsPath_.clear();
    }
    const char* keyId = environment("AWS_ACCESS_KEY_ID", env);
    const char* secret = environment("AWS_SECRET_ACCESS_KEY", env);
    // Keys from the environment win over all earlier ones, but half a pair is an error and not a
    // reason to fall back.
    if (keyId || secret) {
        if (!keyId || !secret) {
            throw RuntimeError("Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");
        }
        // Needs no permission test: keyId is non-null only when the environment is an allowed
        // source.
        const char* token = getenv("AWS_SESSION_TOKEN");
        keys_ = {keyId, secret, token ? token : ""};
        credentialsPath_.clear();  // a refresh must not replace keys given in the environment
    }
    if (keys_.accessKeyId.empty() || keys_.secretAccessKey.empty()) throw RuntimeError("No aws credential configured");
    if (const char* value = environment("AWS_DEFAULT_REGION", env)) region_ = value;
    if (region_.empty() && metadataAllowed()) {
        std::string zone;
        if (awsMetadata(metadataEndpoint_)->get("/latest/meta-data/placement/availability-zone", zone)) {
            while (!zone.empty() && !isdigit(static_cast<unsigned char>(zone.back()))) zone.pop_back();
            region_ = zone;
        }
    }
    if (region_.empty()) region_ = "us-east-1";
}

bool AWSCredentials::metadataAllowed() const {
    return (sources_ & FROM_METADATA) && !settingIsTrue("AWS_EC2_METADATA_DISABLED");
}

AWSCredentials& AWSCredentials::instance() {
    if (AWSCredentials* existing = instancePointer.load()) return *existing;
    // -1 has every bit set and so allows every source. Construction may read files and the
    // network, so it runs before the lock; when two threads get here together, the later one's
    // object is destroyed on return.
    auto made = std::make_unique<AWSCredentials>(-1, nullptr);
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!instancePointer.load()) instancePointer.store(made.release());  // lives until the process ends
    return *instancePointer.load();
}

bool AWSCredentials::refresh() {
    if (credentialsPath_.empty()) return true;
    ProfileMap pairs;
    AwsKeys fresh;
    if (credentialsPath_ == ".") {
        int result = fetchInstanceCredentials(metadataEndpoint_, pairs, &stamp_);
        // 1 means that the present keys are still current, which counts as success; -1 leaves
        // keys_ as they were.
        if (result != 0) return result > 0;
        fresh = {lookup(pairs, "AccessKeyId"), lookup(pairs, "SecretAccessKey"), lookup(pairs, "Token")};
    } else {
        int result = loadProfileSection(credentialsPath_, profile_, pairs, &stamp_);
        if (result != 0) return result > 0;
        fresh = {lookup(pairs, "aws_access_key_id"), lookup(pairs, "aws_secret_access_key"),
                 lookup(pairs, "aws_session_token")};
        // Incomplete keys are refused before they can replace working ones.
        if (fresh.accessKeyId.empty() || fresh.secretAccessKey.empty()) return false;
    }
    // Locked only for the swap, so keys() does not wait for file or network access.
    std::lock_guard<std::mutex> lock(mutex_);
    keys_ = std::move(fresh);
    return true;
}

// Returns a copy, so a signer keeps a matching set of key, secret and token while another thread
// refreshes.
AwsKeys AWSCredentials::keys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
}

std::string AWSCredentials::region() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return region_;
}
