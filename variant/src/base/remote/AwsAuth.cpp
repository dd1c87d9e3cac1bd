/*
 * Signs S3 requests and takes in what a store answers about the right region and host. A region
 * learned in redirect() stays in region_ and overrides the credential store's region in later
 * sign() calls, whereas a new host is written only into the request at hand. The host checks also
 * serve the OSS authenticator.
 */
#include "base/remote/AwsAuth.h"

#include <strings.h>

#include <ctime>
#include <utility>

bool validRegionName(const std::string& region) {
    if (region.empty()) return false;
    for (char c : region) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

bool storeHostAllowed(const std::string& host, const std::string& domainSuffix, bool underDomain,
                      const std::string& endpointHost) {
    if (host.empty()) return false;
    if (!underDomain) return strcasecmp(host.c_str(), endpointHost.c_str()) == 0;
    if (host.find_first_of("/\\:@?#% \t\r\n") != std::string::npos) return false;
    // The host must be longer than the suffix, so the bare domain is refused, as is a name with an
    // empty first label.
    return host.size() > domainSuffix.size() && host[0] != '.' &&
           strcasecmp(host.c_str() + host.size() - domainSuffix.size(), domainSuffix.c_str()) == 0;
}

void followStoreLocation(HTTPRequest& request, const HTTPResponse& response, const std::string& domainSuffix,
                         bool underDomain, const std::string& endpointHost) {
    // The redirect is tried on a copy, so a refused host leaves the whole request as it was, not
    // just its host.
    HTTPRequest moved = request;
    HTTPAuth plain;
    plain.redirect(moved, response);
    if (strcasecmp(moved.host.c_str(), request.host.c_str()) == 0 ||
        storeHostAllowed(moved.host, domainSuffix, underDomain, endpointHost)) {
        request = std::move(moved);
    }
}

AWSAuth::AWSAuth(AWSCredentials* credentials, std::string service, bool completeHost, std::string endpointHost)
    : credentials_(credentials),
      service_(std::move(service)),
      completeHost_(completeHost),
      endpointHost_(std::move(endpointHost)) {}

void AWSAuth::sign(HTTPRequest& request) {
    (void)credentials_->refresh();
    AwsKeys keys = credentials_->keys();
    std::string region = region_.empty() ? credentials_->region() : region_;
    signV4(request, service_, region, keys, time(nullptr), completeHost_);
}

void AWSAuth::redirect(HTTPRequest& request, const HTTPResponse& response) {
    auto regionHeader = response.headers.find("x-amz-bucket-region");
    if (regionHeader != response.headers.end() && validRegionName(regionHeader->second)) {
        // With service "s3", a host starting "data.s3.eu-west-1." is cut back to "data", so that
        // the next signing can complete it for the new region.
        size_t cut = request.host.find("." + service_ + ".");
        if (completeHost_ && cut != std::string::npos) request.host.resize(cut);
        region_ = regionHeader->second;
    }
    const std::string& content = response.content;
    size_t open = content.find("<Endpoint>");
    size_t close = content.find("</Endpoint>");
    // 10 is the length of "<Endpoint>"; the comparison demands at least one character between the
    // tags and keeps the length below from wrapping.
    if (open != std::string::npos && close != std::string::npos && close > open + 10) {
        std::string host = content.substr(open + 10, close - open - 10);
        if (storeHostAllowed(host, AWS_DOMAIN_SUFFIX, completeHost_, endpointHost_)) request.host = host;
    }
    // Runs last, so an accepted "location" wins over <Endpoint>, and "same host" means the host as
    // changed above.
    followStoreLocation(request, response, AWS_DOMAIN_SUFFIX, completeHost_, endpointHost_);
}
