/*
 * Signs requests with the current AWS keys and follows redirects to another region or endpoint. A
 * region learned in redirect is kept in region_ and overrides the credentials' region in each
 * later sign.
 */
#include "base/AwsAuth.h"

#include <ctime>
#include <utility>

bool validRegionName(const std::string& region) {
    if (region.empty()) return false;
    // The name comes from a response header and goes into later signatures, so other characters,
    // upper case included, are refused.
    for (char c : region) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

AWSAuth::AWSAuth(AWSCredentials* credentials, std::string service, bool completeHost, std::string endpointHost)
    : credentials_(credentials),
      service_(std::move(service)),
      completeHost_(completeHost),
      endpointHost_(std::move(endpointHost)) {}

// The refresh result is dropped on purpose of continuing: after a failed refresh the earlier keys
// are still in place and are used.
void AWSAuth::sign(HTTPRequest& request) {
    (void)credentials_->refresh();
    AwsKeys keys = credentials_->keys();
    std::string region = region_.empty() ? credentials_->region() : region_;
    signV4(request, service_, region, keys, time(nullptr), completeHost_);
}

void AWSAuth::redirect(HTTPRequest& request, const HTTPResponse& response) {
    auto regionHeader = response.headers.find("x-amz-bucket-region");
    if (regionHeader != response.headers.end() && validRegionName(regionHeader->second)) {
        size_t cut = request.host.find("." + service_ + ".");
        // Cuts the host back to its leading part: with service "s3",
        // "data.s3.eu-west-1.amazonaws.com" becomes "data".
        if (completeHost_ && cut != std::string::npos) request.host.resize(cut);
        region_ = regionHeader->second;
    }
    const std::string& content = response.content;
    size_t open = content.find("<Endpoint>");
    size_t close = content.find("</Endpoint>");
    // 10 is the length of "<Endpoint>", so an empty element is passed over.
    if (open != std::string::npos && close != std::string::npos && close > open + 10) {
        std::string host = content.substr(open + 10, close - open - 10);
        std::string suffix = AWS_DOMAIN_SUFFIX;
        bool underDomain = host.size() > suffix.size() &&
                           host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
        bool allowed = completeHost_ ? underDomain : host == endpointHost_;
        // These characters would bring a path, port, user part or header break into the host.
        if (allowed && host.find_first_of("/:@ \t\r\n") == std::string::npos) request.host = host;
    }
    HTTPAuth::redirect(request, response);
}
