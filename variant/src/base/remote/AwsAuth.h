// The authenticator of "s3://" requests: signs each attempt with the keys of
// an AWSCredentials store and follows the store's wrong-region answers.
#pragma once

#include <string>

#include "base/remote/AwsCredentials.h"
#include "base/remote/HTTPMessage.h"

class AWSAuth : public HTTPAuth {
public:
    // `credentials` is shared, not owned. With `completeHost` a bare bucket
    // host is completed to the bucket's regional endpoint name; without it
    // (a configured endpoint) the host is used as it is and
    // `endpointHost` is the only host a store answer may redirect to.
    AWSAuth(AWSCredentials* credentials, std::string service, bool completeHost, std::string endpointHost);

    // Refreshes the store (a failure keeps the keys held), then signs with
    // the region override or the store's region.
    void sign(HTTPRequest& request) override;
    // Takes "x-amz-bucket-region" ([a-z0-9-]+ only) and an <Endpoint> of the
    // answer, then follows "location"; a new host is taken only under the
    // store's domain or when it is the configured endpoint host.
    void redirect(HTTPRequest& request, const HTTPResponse& response) override;

    const std::string& regionOverride() const { return region_; }

private:
    AWSCredentials* credentials_;
    std::string service_;
    bool completeHost_;
    std::string endpointHost_;
    std::string region_;
};

// True when `region` is not empty and made of a-z, 0-9 and '-'.
bool validRegionName(const std::string& region);

// Whether a store's answer may send a signed request to `host`: under
// `domainSuffix` for the store's own names (`underDomain`), else only the
// configured endpoint host; never a text with URL delimiters or blanks.
bool storeHostAllowed(const std::string& host, const std::string& domainSuffix, bool underDomain,
                      const std::string& endpointHost);
// Follows a "location" header of `response` (as HTTPAuth::redirect) only
// when the host stays the same or storeHostAllowed accepts the new one.
void followStoreLocation(HTTPRequest& request, const HTTPResponse& response, const std::string& domainSuffix,
                         bool underDomain, const std::string& endpointHost);
