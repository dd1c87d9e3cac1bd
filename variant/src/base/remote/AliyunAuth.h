// The authenticator of "oss://" requests: signs each attempt with the keys
// of an AliyunCredentials store (OSS header signature).
#pragma once

#include <string>

#include "base/remote/AliyunCredentials.h"
#include "base/remote/HTTPMessage.h"

class AliyunAuth : public HTTPAuth {
public:
    // `credentials` is shared, not owned. With `completeHost` a bare bucket
    // host is completed to the bucket's regional endpoint name; without it
    // (a configured endpoint, path-style requests) the host is used as it is
    // and `endpointHost` is the only host a store answer may redirect to.
    AliyunAuth(AliyunCredentials* credentials, std::string service, bool completeHost, std::string endpointHost);

    // Refreshes the store (a failure keeps the keys held), then signs with
    // the store's keys and region.
    void sign(HTTPRequest& request) override;
    // Follows "location" only under the store's domain (or to the
    // configured endpoint host).
    void redirect(HTTPRequest& request, const HTTPResponse& response) override;

private:
    AliyunCredentials* credentials_;
    std::string service_;
    bool completeHost_;
    std::string endpointHost_;
};
