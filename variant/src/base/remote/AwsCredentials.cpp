/*
 * Gathers AWS keys and a region, with later sources overriding earlier ones: config file,
 * shared-credentials file, the metadata service if no credentials file was loaded, then the
 * environment. reloadPath_ records where reload() may look: the credentials file, "." for the
 * metadata service, or empty when the keys must stay as they are. The file reader and the metadata
 * fetch both fill a ProfileMap, from which the keys are picked under each source's own names. Both
 * also take stamp_, to skip work that is not yet due.
 */
#include "base/remote/AwsCredentials.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/Exception.h"
#include "base/remote/CloudJson.h"
#include "base/remote/CloudMetadata.h"

namespace {

const char* WHITE = " \t\n\v\f\r";
// The longest piece of a profile-file line read as one line.
constexpr size_t PIECE = 1023;

// A disallowed variable looks just like an unset one, so callers need only the null test.
const char* environment(const char* name, bool allowed) {
    return allowed ? getenv(name) : nullptr;
}

std::string lookup(const ProfileMap& pairs, const char* key) {
    auto it = pairs.find(key);
    return it == pairs.end() ? "" : it->second;
}

// The keys of a config or shared-credentials file section.
AwsKeys awsProfileKeys(const ProfileMap& pairs) {
    return {lookup(pairs, "aws_access_key_id"), lookup(pairs, "aws_secret_access_key"),
            lookup(pairs, "aws_session_token")};
}

// The keys of a metadata-service answer.
AwsKeys instanceKeys(const ProfileMap& pairs) {
    return {lookup(pairs, "AccessKeyId"), lookup(pairs, "SecretAccessKey"), lookup(pairs, "Token")};
}

// The AWS metadata service with its session-token handshake.
std::unique_ptr<MetadataClient> awsMetadata(const std::string& endpoint) {
    auto client = std::make_unique<MetadataClient>(endpoint);
    client->handshake("/latest/api/token", "X-aws-ec2-metadata-token-ttl-seconds", "X-aws-ec2-metadata-token");
    return client;
}

}  // namespace

int loadProfileSection(const std::string& path, const std::string& section, ProfileMap& pairs,
                       std::atomic<int64_t>* stamp) {
    if (stamp) {
        if (int due = profileFileDue(path, *stamp); due != 0) return due;
    }
    std::string text;
    if (!readProfileFile(path, text)) return -1;
    bool inSection = false;
    std::string currentKey;
    size_t currentIndent = 0;
    for (size_t at = 0; at < text.size();) {
        // Lines are taken in pieces of at most PIECE characters, a longer
        // line as several lines; a piece ends at a NUL.
        const size_t newline = text.find('\n', at);
        // A line of 2500 characters, newline included, comes as pieces of 1023, 1023 and 454.
        // After a NUL the rest of the piece is skipped, since `at` moves to `end` regardless.
        const size_t end = std::min(newline == std::string::npos ? text.size() : newline + 1, at + PIECE);
        std::string raw(text.data() + at, strnlen(text.data() + at, end - at));
        at = end;
        std::string line = trimWhiteSpace(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            std::string name = trimWhiteSpace(line.substr(1, line.size() - 2));
            // An empty header never matches, even for an empty `section`. A section that occurs
            // twice is read both times, later values replacing earlier ones.
            inSection = !name.empty() && name == section;
            // Otherwise an indented line after this header could be joined to a value of the
            // previous section.
            currentKey.clear();
            continue;
        }
        if (!inSection) continue;
        size_t indent = raw.find_first_not_of(WHITE);
        // Deeper indentation than the key's own continues its value: after "a = 1", an indented "b
        // = 2" makes the value of a "1\nb = 2" and no key b. currentIndent stays that of the key,
        // so further lines are measured against it.
        if (!currentKey.empty() && indent > currentIndent) {
            pairs[currentKey] += "\n" + line;
            continue;
        }
        // Only the first separator splits, so values may contain "=" or ":", as "key = ab=" gives
        // "ab=".
        size_t separator = line.find_first_of("=:");
        // Lines of other sections were skipped above, so a malformed line there does not fail the
        // load.
        if (separator == std::string::npos) return -1;
        std::string key = trimWhiteSpace(line.substr(0, separator));
        pairs[key] = trimWhiteSpace(line.substr(separator + 1));
        currentKey = key;
        currentIndent = indent;
    }
    // Also reached when the section does not exist; callers recognise that by `pairs` being empty.
    return 0;
}

int fetchInstanceCredentials(const std::string& endpoint, ProfileMap& pairs, std::atomic<int64_t>* stamp) {
    // The same 300 s margin as in the refresh contract: keys close to expiry are replaced while
    // they still work.
    if (stamp && stamp->load() >= time(nullptr) + 300) return 1;
    auto client = awsMetadata(endpoint);
    const std::string base = "/latest/meta-data/iam/security-credentials/";
    std::string role, answer;
    if (!client->get(base, role)) return -1;
    role = trimWhiteSpace(role.substr(0, role.find('\n')));
    if (!validRoleName(role)) return -1;
    if (!client->get(base + role, answer)) return -1;
    ProfileMap found;
    if (!jsonObjectStrings(answer, found)) return -1;
    // lookup() gives "" for missing members, so absent and empty keys are refused alike, before
    // `pairs` or the stamp is touched.
    if (lookup(found, "Code") != "Success" || lookup(found, "AccessKeyId").empty() ||
        lookup(found, "SecretAccessKey").empty()) {
        return -1;
    }
    std::string expiration = lookup(found, "Expiration");
    if (stamp && !expiration.empty()) {
        int64_t when = parseIsoUtc(expiration);
        // An unreadable expiry keeps the old stamp, yet the keys are still handed over.
        if (when >= 0) stamp->store(when);
    }
    pairs = std::move(found);
    return 0;
}

AWSCredentials::AWSCredentials(int sources, const std::string* profile)
    : CredentialStore(sources, "AWS_EC2_METADATA_DISABLED") {
    const bool env = sources & FROM_ENVIRONMENT;
    const bool files = sources & FROM_FILES;
    metadataEndpoint_ = metadataEndpointSetting("AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://169.254.169.254");
    const char* profileVariable = environment("AWS_PROFILE", env);
    std::string configSection;
    if (profile || (profileVariable && *profileVariable)) {
        profile_ = profile ? *profile : profileVariable;
        // For profile "dev" the config file is searched for [profile dev] but the credentials file
        // for [dev]. With no profile named, both use [default].
        configSection = "profile " + profile_;
    } else {
        profile_ = configSection = "default";
    }
    const std::string home = homeDirectory(env);

    bool fileKeys = false;
    if (files) {
        ProfileMap pairs;
        if (const char* value = environment("AWS_CONFIG_FILE", env)) {
            // A file named explicitly in the environment must load, unlike the default one. No
            // stamp is passed, because reloads never return to the config file.
            if (loadProfileSection(value, configSection, pairs, nullptr) < 0) {
                throw RuntimeError(std::string("Failed to load from AWS_CONFIG_FILE ") + value);
            }
        } else if (!home.empty()) {
            // A missing or unreadable default config file is no error.
            (void)loadProfileSection(home + "/.aws/config", configSection, pairs, nullptr);
        }
        if (!pairs.empty()) {
            keys_ = awsProfileKeys(pairs);
            region_ = lookup(pairs, "region");
        }
        pairs.clear();
        if (const char* value = environment("AWS_SHARED_CREDENTIALS_FILE", env)) {
            reloadPath_ = value;
            if (loadProfileSection(reloadPath_, profile_, pairs, &stamp_) < 0) {
                throw RuntimeError("Failed to load from AWS_SHARED_CREDENTIALS_FILE " + reloadPath_);
            }
        } else if (!home.empty()) {
            reloadPath_ = home + "/.aws/credentials";
            // Clearing the path both permits the metadata lookup below and keeps reload() away
            // from a file that could not be read.
            if (loadProfileSection(reloadPath_, profile_, pairs, &stamp_) < 0) reloadPath_.clear();
        }
        fileKeys = !pairs.empty();
        // The keys are replaced as a set, so a session token from the config file is never paired
        // with a key from this file.
        if (fileKeys) keys_ = awsProfileKeys(pairs);
    }
    // A loaded credentials file rules out the metadata service even if it lacked the section. When
    // the service is asked and fails, keys from the config file stay in use.
    if (reloadPath_.empty() && metadataAllowed()) {
        ProfileMap pairs;
        // Keys of a failed answer are never used.
        if (fetchInstanceCredentials(metadataEndpoint_, pairs, &stamp_) == 0) {
            reloadPath_ = ".";
            keys_ = instanceKeys(pairs);
        }
    } else if (!fileKeys && reloadPath_ != ".") {
        // The credentials file supplied no keys: a refresh must not replace
        // the config file's keys from it.
        reloadPath_.clear();
    }
    const char* keyId = environment("AWS_ACCESS_KEY_ID", env);
    const char* secret = environment("AWS_SECRET_ACCESS_KEY", env);
    // One half alone is an error, so that it is not combined with the other half from a file or
    // the metadata service.
    if (keyId || secret) {
        if (!keyId || !secret) {
            throw RuntimeError("Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");
        }
        const char* token = getenv("AWS_SESSION_TOKEN");
        keys_ = {keyId, secret, token ? token : ""};
        reloadPath_.clear();  // a refresh must not replace keys given in the environment
    }
    if (keys_.accessKeyId.empty() || keys_.secretAccessKey.empty()) throw RuntimeError("No aws credential configured");
    // Comes after the files, so it beats the config file's region; set but empty, it clears that
    // region and the lookup below runs.
    if (const char* value = environment("AWS_DEFAULT_REGION", env)) region_ = value;
    if (region_.empty() && metadataAllowed()) {
        std::string zone;
        // Dropping trailing non-digits turns the zone "us-east-1a" into the region "us-east-1"; an
        // answer without digits ends empty and gets the default.
        if (awsMetadata(metadataEndpoint_)->get("/latest/meta-data/placement/availability-zone", zone)) {
            while (!zone.empty() && !isdigit(static_cast<unsigned char>(zone.back()))) zone.pop_back();
            region_ = zone;
        }
    }
    if (region_.empty()) region_ = "us-east-1";
}

int AWSCredentials::reload(AwsKeys& fresh) {
    ProfileMap pairs;
    if (reloadPath_ == ".") {
        const int result = fetchInstanceCredentials(metadataEndpoint_, pairs, &stamp_);
        // `fresh` is filled only on success; 1 (not due) and -1 go back to the caller unchanged.
        if (result == 0) fresh = instanceKeys(pairs);
        return result;
    }
    const int result = loadProfileSection(reloadPath_, profile_, pairs, &stamp_);
    if (result != 0) return result;
    fresh = awsProfileKeys(pairs);
    // A file that loads but no longer has the section or a complete key pair counts as a failure.
    // `fresh` is already overwritten by then, so the result must be checked before using it.
    return fresh.accessKeyId.empty() || fresh.secretAccessKey.empty() ? -1 : 0;
}
