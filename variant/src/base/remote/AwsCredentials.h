// The process-wide AWS credential store: keys and region from the config and
// shared-credentials files, the instance-metadata service and the
// environment, reloaded from the source that supplied them when due.
//
// Settings: AWS_PROFILE, AWS_CONFIG_FILE, AWS_SHARED_CREDENTIALS_FILE,
// AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY / AWS_SESSION_TOKEN,
// AWS_DEFAULT_REGION, AWS_EC2_METADATA_SERVICE_ENDPOINT (default
// http://169.254.169.254) and AWS_EC2_METADATA_DISABLED ("true" turns the
// metadata service off).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "base/remote/AwsSigner.h"
#include "base/remote/CredentialStore.h"

using ProfileMap = std::map<std::string, std::string>;

// Reads `section` of an INI-style profile file into `pairs`. 0 read; 1 not
// read because it is unchanged (only with `stamp`: the file is examined 300 s
// after the stamp and read when its mtime is later); -1 failure (pairs read
// before a bad line stay).
[[nodiscard]] int loadProfileSection(const std::string& path, const std::string& section, ProfileMap& pairs,
                                     std::atomic<int64_t>* stamp);

// Temporary credentials from the metadata service at `endpoint` ("http://host[:port]")
// into `pairs`. 0 fetched; 1 not fetched, the held ones being valid for 300 s
// more (only with `stamp`, which receives the expiry); -1 failure (then the
// pairs must not be used).
[[nodiscard]] int fetchInstanceCredentials(const std::string& endpoint, ProfileMap& pairs,
                                           std::atomic<int64_t>* stamp);

class AWSCredentials : public CredentialStore<AWSCredentials, AwsKeys> {
public:
    // Resolves keys and region from the allowed `sources` (a mask of the
    // FROM_* bits; -1 all); `profile` null means AWS_PROFILE or "default".
    // Throws RuntimeError with the store's message when no keys result.
    AWSCredentials(int sources, const std::string* profile);

    // reloadPath(): the shared-credentials file or ".".
    const std::string& credentialsPath() const { return reloadPath(); }

private:
    int reload(AwsKeys& fresh) override;
};
